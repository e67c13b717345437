/*
 * Checks how the choice of QUIC for the realtime channel depends on a stored route mode and a
 * library flag, and how reports about the running channel become the status that others read.
 */
#include "services/realtime/quic_realtime_routing.h"

#include "config/quic_routing_config.h"
#include "platform/preferences.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using tamrix::QuicRealtimeRouting;
using tamrix::QuicRoutingConfig;
using tamrix::QuicServiceKind;
using tamrix::QuicTransportKind;

namespace {

class QuicRealtimeRoutingTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = tamrix::platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
  }
  tamrix::testing::TempDir dir;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
};

TEST_F(QuicRealtimeRoutingTest, QuicIsWantedOnlyWhenRoutedThereAndTheLibraryIsReady) {
  QuicRealtimeRouting routing(prefs.get());
  // Without preferences there is no stored mode to read, and the answer is no.
  EXPECT_FALSE(QuicRealtimeRouting(nullptr).isQuicWantedAndAvailable());
  prefs->setString(QuicRoutingConfig::routeModeKey(QuicServiceKind::realtimeChat), "quic");
  // The flag is static, so this check needs it to be still unset in the process.
  EXPECT_FALSE(routing.isQuicWantedAndAvailable()) << "library not ready";
  QuicRoutingConfig::setQuicLibraryReady(true);
  EXPECT_TRUE(routing.isQuicWantedAndAvailable());
  // The same routing object sees the new mode, so the mode is read on each call and not kept from
  // construction.
  prefs->setString(QuicRoutingConfig::routeModeKey(QuicServiceKind::realtimeChat), "legacy");
  EXPECT_FALSE(routing.isQuicWantedAndAvailable());
}

TEST_F(QuicRealtimeRoutingTest, ReportsWhatTheRealtimeChannelRunsOn) {
  QuicRealtimeRouting routing(prefs.get());
  // A report of false keeps its reason as the last error and names legacy as the fallback.
  routing.reportQuicRuntime(false, QStringLiteral("quic_bootstrap_timeout"));
  auto status = QuicRoutingConfig::runtimeStatus(QuicServiceKind::realtimeChat);
  EXPECT_EQ(status.transport, QuicTransportKind::legacy);
  EXPECT_EQ(status.label, QStringLiteral("Fallback to Legacy"));
  EXPECT_EQ(status.fallbackTransport, QuicTransportKind::legacy);
  EXPECT_EQ(status.lastError, QStringLiteral("quic_bootstrap_timeout"));

  // A report of true clears both the fallback and the error left by the one before.
  routing.reportQuicRuntime(true, std::nullopt);
  status = QuicRoutingConfig::runtimeStatus(QuicServiceKind::realtimeChat);
  EXPECT_EQ(status.transport, QuicTransportKind::quic);
  EXPECT_EQ(status.label, QStringLiteral("QUIC realtime active"));
  EXPECT_FALSE(status.fallbackTransport.has_value());
  EXPECT_FALSE(status.lastError.has_value());
}

}  // namespace
