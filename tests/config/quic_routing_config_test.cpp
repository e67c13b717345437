/*
 * Checks which services should use QUIC and what is shown as their transport. The wish comes from
 * stored preferences: a global switch, a mode per service that overrides it, and a legacy
 * preference for calls. Runtime reports and the readiness of the library are static state beside
 * them, and a snapshot joins the two, with a reported status winning over a derived one. The
 * fixture opens preferences in a temporary directory, hands over a raw pointer to them and resets
 * the static state before and after each test.
 */
#include "config/quic_routing_config.h"

#include "platform/preferences.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::platform::Preferences;
using tamrix::testing::runTask;

namespace {

class QuicRouting : public ::testing::Test {
protected:
  void SetUp() override {
    // Reports of an earlier test may still be on their way to listeners.
    QCoreApplication::processEvents();
    QuicRoutingConfig::resetForTests();
    prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    QuicRoutingConfig::setPreferences(prefs.get());
  }
  // The preferences and a test's library initialiser belong to this test: they go before it does.
  void TearDown() override {
    QuicRoutingConfig::setPreferences(nullptr);
    QuicRoutingConfig::resetForTests();
  }

  bool desired(QuicServiceKind kind) { return QuicRoutingConfig::isQuicDesiredForService(*prefs, kind); }
  // Reads the legacy key directly, so a test can tell whether a sync has rewritten it.
  std::optional<QString> callsMode() { return prefs->getString(QuicRoutingConfig::kCallsTransportModeKey); }

  tamrix::testing::TempDir dir;
  std::unique_ptr<Preferences> prefs;
};

TEST_F(QuicRouting, ModesOverrideTheGlobalSwitch) {
  // With nothing stored no service wants QUIC, and asking doesn't write any routing key, as the
  // next check shows.
  for (auto kind : kQuicServiceKinds) EXPECT_FALSE(desired(kind));
  EXPECT_FALSE(QuicRoutingConfig::hasRoutingPrefs(*prefs));

  struct Case {
    const char* stored;
    QuicServiceRouteMode mode;
  };
  // Stored text is read without regard to outer spaces or letter case, and an unknown word such as
  // "websocket" counts as following the global switch.
  for (const Case& c : std::vector<Case>{{"  QUIC ", QuicServiceRouteMode::quic},
                                         {"Legacy", QuicServiceRouteMode::legacy},
                                         {"Global", QuicServiceRouteMode::useGlobal},
                                         {"websocket", QuicServiceRouteMode::useGlobal}}) {
    SCOPED_TRACE(c.stored);
    prefs->setString("quic_route_mode_api_v1", c.stored);
    EXPECT_EQ(QuicRoutingConfig::overrideForService(*prefs, QuicServiceKind::api), c.mode);
  }

  QuicRoutingConfig::setGlobalEnabled(true);
  QuicRoutingConfig::setServiceMode(QuicServiceKind::filesUpload, QuicServiceRouteMode::legacy);
  QuicRoutingConfig::setServiceMode(QuicServiceKind::realtimeChat, QuicServiceRouteMode::useGlobal);
  // The loop above left "websocket" stored for this service. That reads as useGlobal, so the
  // switch turned on just now decides.
  EXPECT_TRUE(desired(QuicServiceKind::api));
  EXPECT_FALSE(desired(QuicServiceKind::filesUpload));
  // Choosing useGlobal through the setter writes the word "global" and keeps the key, unlike the
  // reset below, which removes the keys.
  EXPECT_EQ(prefs->getString("quic_route_mode_realtimeChat_v1"), QStringLiteral("global"));

  // Only the overrides go; the global switch stays on. filesUpload, set to legacy a moment ago,
  // therefore wants QUIC afterwards.
  QuicRoutingConfig::resetOverridesToGlobal();
  for (auto kind : kQuicServiceKinds) EXPECT_FALSE(prefs->containsKey(QuicRoutingConfig::routeModeKey(kind)));
  EXPECT_EQ(prefs->getBool("quic_global_enabled_v1"), true);
  EXPECT_TRUE(desired(QuicServiceKind::filesUpload));
}

TEST_F(QuicRouting, KeepsTheLegacyCallPreferenceInLine) {
  // Without routing keys the legacy preference alone decides, and nothing is written.
  prefs->setString("calls_transport_mode", "quic");
  EXPECT_TRUE(QuicRoutingConfig::shouldUseQuicForCalls(*prefs));
  QuicRoutingConfig::syncLegacyCallTransportPref(*prefs);
  EXPECT_EQ(callsMode(), QStringLiteral("quic"));

  // A global switch written off, no call keys: the legacy "quic" stays in force.
  QuicRoutingConfig::setGlobalEnabled(false);
  EXPECT_TRUE(QuicRoutingConfig::shouldUseQuicForCalls(*prefs));
  EXPECT_EQ(callsMode(), QStringLiteral("quic"));

  // A call key exists now: the routing decides and the sync follows it.
  QuicRoutingConfig::setServiceMode(QuicServiceKind::callsMedia, QuicServiceRouteMode::legacy);
  EXPECT_FALSE(QuicRoutingConfig::shouldUseQuicForCalls(*prefs));
  // Setting a mode also brings the legacy key into line: it changed from "quic" to "webrtc"
  // without an explicit sync call here.
  EXPECT_EQ(callsMode(), QStringLiteral("webrtc"));

  // Signaling on the global switch, media legacy: one of the two wants QUIC, so calls do.
  QuicRoutingConfig::setGlobalEnabled(true);
  EXPECT_TRUE(QuicRoutingConfig::shouldUseQuicForCalls(*prefs));
  EXPECT_EQ(callsMode(), QStringLiteral("quic"));
}

TEST_F(QuicRouting, SnapshotShowsReportsAndDerivesTheRest) {
  // Nothing has been reported yet, so each label up to the first report below is derived from the
  // preferences and the readiness of the library.
  auto snap = QuicRoutingConfig::snapshotFromPrefs(*prefs);
  EXPECT_FALSE(snap.globalEnabled);
  EXPECT_EQ(snap.runtime.at(QuicServiceKind::api).label, QStringLiteral("Legacy"));
  EXPECT_EQ(snap.runtime.at(QuicServiceKind::api).reason,
            QuicRoutingConfig::diagnosticsHintForService(QuicServiceKind::api));
  // Unlike api, the media service gets no reason while it is on legacy.
  EXPECT_FALSE(snap.runtime.at(QuicServiceKind::callsMedia).reason);
  prefs->setString("calls_transport_mode", "quic");
  snap = QuicRoutingConfig::snapshotFromPrefs(*prefs);
  // With no routing keys stored, the legacy call preference alone puts the call services on QUIC,
  // and the label says where that came from.
  EXPECT_EQ(snap.runtime.at(QuicServiceKind::callsSignaling).label, QStringLiteral("Legacy call pref: QUIC"));
  EXPECT_EQ(snap.runtime.at(QuicServiceKind::callsSignaling).transport, QuicTransportKind::quic);

  QuicRoutingConfig::setGlobalEnabled(true);
  QuicRoutingConfig::setServiceMode(QuicServiceKind::filesDownload, QuicServiceRouteMode::legacy);
  snap = QuicRoutingConfig::snapshotFromPrefs(*prefs);
  // QUIC is wanted through the global switch but the library isn't ready, so the label tells of a
  // fallback. filesDownload, set to legacy by choice, shows plain "Legacy" below.
  EXPECT_EQ(snap.runtime.at(QuicServiceKind::api).label, QStringLiteral("Fallback to Legacy"));
  EXPECT_EQ(snap.runtime.at(QuicServiceKind::api).reason,
            QuicRoutingConfig::fallbackReasonForDesiredQuic(QuicServiceKind::api));
  EXPECT_EQ(snap.runtime.at(QuicServiceKind::filesDownload).label, QStringLiteral("Legacy"));
  // Only the readiness changes here, not the preferences. It turns the fallback into "QUIC
  // requested", which is still no claim that QUIC is in use.
  QuicRoutingConfig::setQuicLibraryReady(true);
  snap = QuicRoutingConfig::snapshotFromPrefs(*prefs);
  EXPECT_EQ(snap.runtime.at(QuicServiceKind::api).label, QStringLiteral("QUIC requested"));
  EXPECT_EQ(snap.runtime.at(QuicServiceKind::api).transport, QuicTransportKind::quic);

  // A reported status stays as reported whatever the preferences say later.
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::api, QuicTransportKind::quic, "QUIC API active");
  QuicRoutingConfig::setServiceMode(QuicServiceKind::api, QuicServiceRouteMode::legacy);
  snap = QuicRoutingConfig::snapshotFromPrefs(*prefs);
  EXPECT_EQ(snap.runtime.at(QuicServiceKind::api).label, QStringLiteral("QUIC API active"));
  // The mode follows the preferences even where the label is held by a report, so the two may
  // differ for one service.
  EXPECT_EQ(snap.modes.at(QuicServiceKind::api), QuicServiceRouteMode::legacy);
  // This call takes no preferences argument, so it relies on the ones the fixture registered.
  EXPECT_EQ(QuicRoutingConfig::loadSnapshot().modes, snap.modes);
}

TEST_F(QuicRouting, RuntimeReportsMergeAndArriveLater) {
  std::vector<QuicRuntimeStatus> seen;
  auto connection = QObject::connect(&QuicRoutingConfig::runtimeUpdates(), &QuicRoutingConfig::runtimeUpdated,
                                     [&](const QuicRuntimeStatus& s) { seen.push_back(s); });

  QuicRuntimeStatus::Changes fallback;
  fallback.fallbackTransport = QuicTransportKind::legacy;
  fallback.reason = "quic failed";
  fallback.lastError = "ConnectionLost";
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::realtimeChat, QuicTransportKind::legacy, "WS", fallback);
  EXPECT_TRUE(seen.empty());  // listeners hear of it after the call returned
  EXPECT_FALSE(QuicRoutingConfig::isRealtimeTransportHealthy());
  QuicRuntimeStatus::Changes keep;
  // Changes that set nothing leave the earlier fields alone: the error from the first report
  // outlives a later report of QUIC.
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::realtimeChat, QuicTransportKind::quic, "QUIC", keep);
  EXPECT_EQ(QuicRoutingConfig::runtimeStatus(QuicServiceKind::realtimeChat).lastError,
            QStringLiteral("ConnectionLost"));
  EXPECT_FALSE(QuicRoutingConfig::isRealtimeTransportHealthy());  // the fallback mark is still set
  QuicRuntimeStatus::Changes clear;
  // An unset field means "keep", so removing a value needs a flag of its own.
  clear.clearFallback = clear.clearReason = clear.clearLastError = true;
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::realtimeChat, QuicTransportKind::quic, "QUIC", clear);
  EXPECT_TRUE(QuicRoutingConfig::isRealtimeTransportHealthy());
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return seen.size() == 3; }, 1000ms));
  // Each listener call carries the status as it was when reported: the first still has its reason,
  // although it was cleared before the signal arrived.
  EXPECT_EQ(seen[0].reason, QStringLiteral("quic failed"));
  EXPECT_FALSE(seen[2].reason);

  // A legacy success while QUIC is wanted but the library is missing still shows the fallback.
  QuicRoutingConfig::setServiceMode(QuicServiceKind::api, QuicServiceRouteMode::quic);
  QuicRoutingConfig::reportObservedLegacyRuntime(QuicServiceKind::api, "HTTPS Legacy", std::nullopt, true);
  auto api = QuicRoutingConfig::runtimeStatus(QuicServiceKind::api);
  EXPECT_EQ(api.label, QStringLiteral("Fallback to Legacy"));
  EXPECT_EQ(api.fallbackTransport, QuicTransportKind::legacy);
  EXPECT_EQ(api.reason, QuicRoutingConfig::fallbackReasonForDesiredQuic(QuicServiceKind::api));
  QuicRoutingConfig::setServiceMode(QuicServiceKind::api, QuicServiceRouteMode::legacy);
  // The same observation with QUIC no longer wanted keeps the caller's label and removes the
  // fallback mark and reason left by the previous report.
  QuicRoutingConfig::reportObservedLegacyRuntime(QuicServiceKind::api, "HTTPS Legacy");
  api = QuicRoutingConfig::runtimeStatus(QuicServiceKind::api);
  EXPECT_EQ(api.label, QStringLiteral("HTTPS Legacy"));
  EXPECT_FALSE(api.fallbackTransport);
  EXPECT_FALSE(api.reason);
  // The listener refers to the local vector, and the api reports just made may still be on their
  // way. Left connected, it could write to the vector after the test has ended.
  QObject::disconnect(connection);
}

TEST_F(QuicRouting, LibraryInitialisationIsSharedAndRetried) {
  int runs = 0;
  QString outcome = "fail";
  // The lambda is a coroutine, so its captures live in the closure and not in the coroutine's
  // frame. The stored initializer must therefore stay alive until a run is over, and the two
  // locals must outlive it as well.
  QuicRoutingConfig::setQuicLibraryInitializer([&runs, &outcome]() -> QCoro::Task<void> {
    ++runs;
    // Suspending here keeps the first run open long enough for the second caller to arrive during
    // it.
    co_await QCoro::sleepFor(20ms);
    if (outcome == "fail") throw std::runtime_error("no library");
    if (outcome == "already") throw std::runtime_error("QUIC library Already Initialized");
  });
  auto both = runTask([]() -> QCoro::Task<std::pair<bool, bool>> {
    // QCoro tasks start running when they are created, so the second call meets the first one's
    // run still in progress. Both share it: the initializer runs once and its failure reaches both
    // as false, not as an exception.
    auto a = QuicRoutingConfig::ensureQuicLibraryInitialized();
    auto b = QuicRoutingConfig::ensureQuicLibraryInitialized();
    const bool first = co_await a;
    const bool second = co_await b;
    co_return std::pair{first, second};
  }());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(both, std::pair(false, false));
  EXPECT_FALSE(QuicRoutingConfig::isQuicTransportAvailable(QuicServiceKind::api));

  // A failed run isn't kept as the final answer, so the next call runs the initializer again. An
  // exception saying the library is already initialised counts as success, whatever its letter
  // case.
  outcome = "already";
  EXPECT_TRUE(runTask(QuicRoutingConfig::ensureQuicLibraryInitialized()));
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(QuicRoutingConfig::quicLibraryReady());
  // After a success the initializer is left alone: the answer is true at once and the run count
  // stays at 2.
  EXPECT_TRUE(runTask(QuicRoutingConfig::ensureQuicLibraryInitialized()));
  EXPECT_EQ(runs, 2);
}

}  // namespace
