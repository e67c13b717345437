/*
 * Tests how the QUIC settings provider keeps its snapshot of the routing configuration current.
 * The provider loads once when constructed and again on refresh, after its own writes and after
 * runtime reports. Tests replace the loader with one that is held open, counted or made to fail,
 * so they control when and how each load ends. The configuration itself is static and shared, so
 * the fixture resets it and lends it a fresh preference store for each test.
 */
#include "providers/quic_settings_provider.h"

#include "config/quic_routing_config.h"
#include "core/one_shot_latch.h"
#include "platform/preferences.h"
#include "support/event_loop.h"
#include "support/failing_writes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::platform::Preferences;
using tamrix::testing::waitUntil;

namespace {

class QuicSettings : public ::testing::Test {
protected:
  void SetUp() override {
    // Runs calls still queued from an earlier test now, before the shared state is reset, so they
    // cannot act on this test's configuration.
    QCoreApplication::processEvents();
    QuicRoutingConfig::resetForTests();
    prefs = Preferences::open(dir.path());
    // A fatal failure here makes gtest skip the test body, which would otherwise dereference a
    // null store.
    ASSERT_TRUE(prefs);
    QuicRoutingConfig::setPreferences(prefs.get());
  }
  void TearDown() override {
    // The configuration was given a raw pointer. TearDown runs before the fixture's members are
    // destroyed, so the pointer is withdrawn while the store still exists.
    QuicRoutingConfig::setPreferences(nullptr);
  }

  tamrix::testing::TempDir dir;
  std::unique_ptr<Preferences> prefs;
};

// Loads held open by the test: each call waits for its own release, so they can end out of order.
struct HeldLoads {
  // Entries stand in the order of the calls, so index 0 is the load the constructor starts.
  // Ownership is shared between this list and the coroutine waiting on the latch.
  std::vector<std::shared_ptr<OneShotLatch<QuicRoutingSnapshot>>> pending;

  // The loader captures this object, which is why tests declare it before the provider that uses
  // it. The latch is listed during the call itself, so a test can count loads without running the
  // event loop.
  QuicSettingsProvider::SnapshotLoader loader() {
    return [this]() -> QCoro::Task<QuicRoutingSnapshot> {
      auto latch = std::make_shared<OneShotLatch<QuicRoutingSnapshot>>();
      pending.push_back(latch);
      return wait(latch);
    };
  }
  static QCoro::Task<QuicRoutingSnapshot> wait(std::shared_ptr<OneShotLatch<QuicRoutingSnapshot>> latch) {
    co_await latch->wait();
    co_return latch->outcome();
  }
};

QuicRoutingSnapshot snapshotWithGlobal(bool global) {
  QuicRoutingSnapshot snapshot;
  snapshot.globalEnabled = global;
  // Each service gets the same mode, so two such snapshots differ in the global switch alone.
  for (QuicServiceKind kind : kQuicServiceKinds) snapshot.modes[kind] = QuicServiceRouteMode::useGlobal;
  return snapshot;
}

TEST_F(QuicSettings, FirstSnapshotComesAfterConstructionAndUnreportedServicesReadAsInitial) {
  HeldLoads loads;
  QuicSettingsProvider provider(loads.loader());
  // Until the first load ends the provider holds the empty snapshot.
  EXPECT_FALSE(provider.isLoaded());
  ASSERT_EQ(loads.pending.size(), 1u);
  int announcements = 0;
  QObject::connect(&provider, &QuicSettingsProvider::changed, [&] { ++announcements; });
  // The tests look at the provider straight after a release, without turning the event loop, so
  // the waiting load is expected to finish within this call.
  loads.pending[0]->release(QuicRoutingConfig::loadSnapshot());
  EXPECT_TRUE(provider.isLoaded());
  EXPECT_EQ(announcements, 1);
  for (QuicServiceKind kind : kQuicServiceKinds) {
    EXPECT_EQ(provider.overrideFor(kind), QuicServiceRouteMode::useGlobal);
    // Nothing has been reported for these services yet, so the provider has to supply the initial
    // status itself instead of leaving a gap.
    EXPECT_EQ(provider.runtimeFor(kind).label, QuicRuntimeStatus::initial(kind).label);
    EXPECT_EQ(provider.runtimeFor(kind).transport, QuicTransportKind::legacy);
  }
}

TEST_F(QuicSettings, AnOlderRefreshEndingLastNeverReplacesANewerSnapshot) {
  HeldLoads loads;
  QuicSettingsProvider provider(loads.loader());
  provider.refresh();
  provider.refresh();
  ASSERT_EQ(loads.pending.size(), 3u);
  // The newest of the three loads ends first and switches the global flag on. The two older ones
  // then end with false and must be dropped, because the order of starting counts and not the
  // order of ending.
  loads.pending[2]->release(snapshotWithGlobal(true));
  EXPECT_TRUE(provider.snapshot().globalEnabled);
  loads.pending[1]->release(snapshotWithGlobal(false));
  loads.pending[0]->release(snapshotWithGlobal(false));
  EXPECT_TRUE(provider.snapshot().globalEnabled);
}

TEST_F(QuicSettings, ABurstOfRuntimeReportsGivesOneRefreshAndShowsTheNewStatus) {
  int loadsStarted = 0;
  QuicSettingsProvider provider([&loadsStarted]() -> QCoro::Task<QuicRoutingSnapshot> {
    ++loadsStarted;
    // The inner lambda is the coroutine and captures nothing, so its task stays valid after the
    // temporary lambda is gone. It never suspends, so the load is complete when the constructor
    // returns.
    return []() -> QCoro::Task<QuicRoutingSnapshot> { co_return QuicRoutingConfig::loadSnapshot(); }();
  });
  ASSERT_EQ(loadsStarted, 1);
  ASSERT_TRUE(provider.isLoaded());
  // The labels run from "QUIC #0" to "QUIC #4". The single reload happens after the last report,
  // so it shows #4.
  for (int i = 0; i < 5; ++i)
    QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::filesUpload, QuicTransportKind::quic,
                                           QStringLiteral("QUIC #%1").arg(i));
  // Nothing reloads inside the reporting call; the next turn of the loop reloads once.
  EXPECT_EQ(loadsStarted, 1);
  ASSERT_TRUE(waitUntil([&] { return loadsStarted > 1; }, 5s));
  // Gives any further queued reload its chance to run, so the count of 2 below really means one
  // reload for five reports.
  QCoreApplication::processEvents();
  EXPECT_EQ(loadsStarted, 2);
  EXPECT_EQ(provider.runtimeFor(QuicServiceKind::filesUpload).transport, QuicTransportKind::quic);
  EXPECT_EQ(provider.runtimeFor(QuicServiceKind::filesUpload).label, "QUIC #4");
}

TEST_F(QuicSettings, WritesGoToTheRoutingConfigurationAndRefresh) {
  QuicSettingsProvider provider;
  ASSERT_TRUE(provider.isLoaded());
  EXPECT_TRUE(provider.setGlobalEnabled(true));
  EXPECT_TRUE(provider.setServiceMode(QuicServiceKind::api, QuicServiceRouteMode::legacy));
  EXPECT_TRUE(provider.snapshot().globalEnabled);
  EXPECT_EQ(provider.overrideFor(QuicServiceKind::api), QuicServiceRouteMode::legacy);
  // Reads the store directly, which shows that the write was saved and not just reflected in the
  // provider's snapshot.
  EXPECT_TRUE(QuicRoutingConfig::isGlobalEnabled(*prefs));
  // The reset moves every service back to the global switch and leaves the switch alone.
  EXPECT_TRUE(provider.resetOverridesToGlobal());
  EXPECT_EQ(provider.overrideFor(QuicServiceKind::api), QuicServiceRouteMode::useGlobal);
  EXPECT_TRUE(provider.snapshot().globalEnabled);
}

TEST_F(QuicSettings, AFailingWriteOrLoadIsLoggedAndKeepsTheSnapshot) {
  tamrix::testing::LogCapture log;
  bool failLoads = false;
  QuicSettingsProvider provider([&failLoads]() -> QCoro::Task<QuicRoutingSnapshot> {
    // This lambda is not a coroutine, so the exception leaves the call itself before there is a
    // task to await. The provider has to catch it there too.
    if (failLoads) throw std::runtime_error("store gone");
    return []() -> QCoro::Task<QuicRoutingSnapshot> { co_return QuicRoutingConfig::loadSnapshot(); }();
  });
  ASSERT_TRUE(provider.isLoaded());
  const QuicRoutingSnapshot before = provider.snapshot();

  // Done after a successful load, so there is a real snapshot to keep. The failed write returns
  // false and must not show the new value.
  tamrix::testing::failWritesTo(dir.file("preferences.sqlite"), "prefs");
  EXPECT_FALSE(provider.setGlobalEnabled(true));
  EXPECT_EQ(provider.snapshot(), before);

  failLoads = true;
  // The loader's exception must not escape from refresh. The failed write was logged first and
  // this failure second, the order in which the warnings are checked.
  provider.refresh();
  EXPECT_EQ(provider.snapshot(), before);
  ASSERT_TRUE(waitUntil([&] { return log.warnings().size() >= 2; }, 5s));
  EXPECT_TRUE(log.warnings()[0].contains("QUIC settings")) << log.warnings()[0].toStdString();
  EXPECT_TRUE(log.warnings()[1].contains("store gone")) << log.warnings()[1].toStdString();
}

}  // namespace
