/*
 * Checks how AppConfig::init() settles the active server from the built-in hosts and an
 * environment variable, and that ApiConfig follows the outcome. The fixture restores the built-in
 * hosts around each test and removes the variable afterwards, since both outlive the test that set
 * them.
 */
#include "config/app_config.h"

#include "config/api_config.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using tamrix::ApiConfig;
using tamrix::AppConfig;

namespace {

class AppConfigTest : public ::testing::Test {
protected:
  void SetUp() override {
    ApiConfig::configure(tamrix::ServerHostSettings{});
  }
  void TearDown() override {
    qunsetenv(AppConfig::kServerUrlEnv);
    ApiConfig::configure(tamrix::ServerHostSettings{});
  }
};

TEST_F(AppConfigTest, BuildNumberIsKnownBeforeInit) {
  EXPECT_EQ(AppConfig::buildNumber(), "30");
  EXPECT_EQ(AppConfig::packageInfo(), std::nullopt);
  EXPECT_EQ(AppConfig::apiBaseUrl(), "https://api.tamrix.app");
  EXPECT_EQ(AppConfig::apiBaseUrl(), ApiConfig::publicBaseUrl());
  tamrix::testing::runTask(AppConfig::init());
  ASSERT_TRUE(AppConfig::packageInfo().has_value());
  EXPECT_EQ(AppConfig::packageInfo()->buildNumber, "30");
}

TEST_F(AppConfigTest, LoopbackOverrideMovesTheActiveServer) {
  // The variable has to be in place before init() runs, which is where the override takes effect.
  qputenv(AppConfig::kServerUrlEnv, "http://127.0.0.1:8787");
  tamrix::testing::runTask(AppConfig::init());
  EXPECT_EQ(AppConfig::serverUrlOverride(), "http://127.0.0.1:8787");
  EXPECT_EQ(AppConfig::apiBaseUrl(), "http://127.0.0.1:8787");
  EXPECT_EQ(ApiConfig::publicBaseUrl(), "http://127.0.0.1:8787");
  // The realtime channel stays on the pinned server although the managed hosts are enabled.
  EXPECT_EQ(ApiConfig::resolvePreferredRealtimeHost(ApiConfig::publicBaseUrl()), "127.0.0.1");
  // The reset lifts the pin: the same loopback base URL now gives the managed host again.
  AppConfig::resetForTests();
  EXPECT_EQ(ApiConfig::resolvePreferredRealtimeHost("http://127.0.0.1:8787"), "api.tamrix.app");
}

TEST_F(AppConfigTest, PlainHttpOverrideOffLoopbackIsIgnored) {
  // The address isn't loopback, so the override is dropped as a whole and the built-in https
  // server stays active.
  qputenv(AppConfig::kServerUrlEnv, "http://203.0.113.50:8787");
  tamrix::testing::runTask(AppConfig::init());
  EXPECT_EQ(AppConfig::serverUrlOverride(), std::nullopt);
  EXPECT_EQ(ApiConfig::publicBaseUrl(), "https://api.tamrix.app");
}

}  // namespace
