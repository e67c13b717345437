#include "config/api_config.h"
#include "core/clock.h"
#include "platform/server_latency_probe.h"
#include "support/event_loop.h"
#include "support/loopback_hosts.h"

#include <QElapsedTimer>
#include <QMap>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::ApiConfig;
using tamrix::testing::runTask;

namespace {

// Measurement over real sockets: listeners on 127.0.0.1 and 127.0.0.2, nothing on 127.0.0.3.
TEST(ServerMeasurement, ConnectsToListeningPortsAndCachesTheFullSet) {
  QTcpServer primary, secondary;
  ASSERT_TRUE(primary.listen(QHostAddress("127.0.0.1"), 0));
  ASSERT_TRUE(secondary.listen(QHostAddress("127.0.0.2"), primary.serverPort()));
  ApiConfig::configure(tamrix::testing::loopbackHosts(primary.serverPort()));
  ApiConfig::setLatencyProbe({});

  QElapsedTimer elapsed;
  elapsed.start();
  const auto results = runTask(ApiConfig::measureAllServers({}));
  EXPECT_LT(elapsed.elapsed(), 2000);  // a refusing host does not cost the whole connect time-out
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results.back().host, "127.0.0.3");  // closed: last, unreachable
  EXPECT_EQ(results.back().latency, ApiConfig::kUnreachableLatency);
  for (int i = 0; i < 2; ++i) EXPECT_LT(results[i].latency, 4000) << results[i].toString().toStdString();
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return primary.hasPendingConnections(); }, 2000ms));

  // A second full measurement within 300 s reuses the list: the closed host would now be open.
  QTcpServer late;
  ASSERT_TRUE(late.listen(QHostAddress("127.0.0.3"), primary.serverPort()));
  EXPECT_EQ(runTask(ApiConfig::measureAllServers({"127.0.0.3", "127.0.0.2", "127.0.0.1"})), results);
  // A subset is always measured afresh and never cached.
  const auto subset = runTask(ApiConfig::measureAllServers({"127.0.0.3"}));
  ASSERT_EQ(subset.size(), 1u);
  EXPECT_LT(subset[0].latency, 4000);
  ApiConfig::resetLatencyCache();
  EXPECT_LT(runTask(ApiConfig::measureAllServers({})).back().latency, 4000);
  ApiConfig::configure(tamrix::ServerHostSettings{});
}

// An address the kernel refuses inside the connect call (the broadcast address has no route)
// fails the measurement at once: the whole connect time-out would hold the start-up's server
// selection for as long.
TEST(ServerMeasurement, AnAddressRefusedAtOnceIsUnreachableWithoutTheTimeOut) {
  const auto latency = runTask(tamrix::ServerLatencyProbe::measure("255.255.255.255", 443, 60s), 5000ms);
  EXPECT_EQ(latency, tamrix::ServerLatencyProbe::kUnreachable);
}

// Selection rules with chosen latencies and the test clock.
class ServerSelectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ApiConfig::setClock(&clock);
    ApiConfig::configure(tamrix::testing::namedHosts());
    ApiConfig::setLatencyProbe([this](QString host, quint16, std::chrono::milliseconds) -> QCoro::Task<int> {
      ++probes;
      return immediate(latencies.value(host, ApiConfig::kUnreachableLatency));
    });
  }
  void TearDown() override {
    ApiConfig::setLatencyProbe({});
    ApiConfig::setClock(nullptr);
    ApiConfig::configure(tamrix::ServerHostSettings{});
  }
  static QCoro::Task<int> immediate(int value) { co_return value; }
  std::optional<QString> select() {
    ApiConfig::resetLatencyCache();
    return runTask(ApiConfig::selectBestServer());
  }

  tamrix::ManualClock clock;
  QMap<QString, int> latencies;
  int probes = 0;
  const QString P = "p.example", S = "s.example", F = "127.0.0.3";
};

TEST_F(ServerSelectionTest, SecondaryTakesOverOnlyAfterASustainedStreak) {
  latencies = {{P, 300}, {S, 50}, {F, 40}};
  EXPECT_EQ(select(), P);  // streak starts
  EXPECT_EQ(ApiConfig::switchStreakCount(), 1);
  clock.advance(300s);
  EXPECT_EQ(select(), P);
  clock.advance(299s);
  EXPECT_EQ(select(), P);  // three in a row, but 599 s
  clock.advance(1s);
  EXPECT_EQ(select(), S);
  EXPECT_EQ(ApiConfig::publicBaseUrl(), "https://s.example");
}

TEST_F(ServerSelectionTest, MarginMustBeStrictlyExceeded) {
  latencies = {{P, 300}, {S, 80}};
  EXPECT_EQ(select(), P);
  EXPECT_EQ(ApiConfig::switchStreakCount(), 0);
  latencies[S] = 79;
  select();
  EXPECT_EQ(ApiConfig::switchStreakCount(), 1);
  // A penalised secondary is never better: the streak is cleared.
  ApiConfig::penalizeRealtimeHost(S);
  EXPECT_EQ(select(), P);
  EXPECT_EQ(ApiConfig::switchStreakCount(), 0);
}

TEST_F(ServerSelectionTest, DownHostsAndNothingReachable) {
  struct Case {
    int a, b, c;
    std::optional<QString> chosen;
  };
  ApiConfig::penalizeRealtimeHost(S);  // does not matter when the primary is down
  const Case cases[] = {
      {9999, 120, 30, S},
      {9999, 9999, 30, P},  // only the IPv4 fallback: the primary host is applied
      {40, 9999, 9999, P},
  };
  for (const auto& c : cases) {
    latencies = {{P, c.a}, {S, c.b}, {F, c.c}};
    EXPECT_EQ(select(), c.chosen);
    EXPECT_EQ(ApiConfig::publicBaseUrl(), "https://" + *c.chosen);
  }
  ApiConfig::applyBaseUrl("https://custom.example");
  latencies = {};
  EXPECT_EQ(select(), std::nullopt);
  EXPECT_EQ(ApiConfig::publicBaseUrl(), "https://custom.example");
}

TEST_F(ServerSelectionTest, ManualModeMeasuresNothing) {
  ApiConfig::applyBaseUrl("https://custom.example:8443");
  ApiConfig::configureRuntimeRouting(false, true, {P, S});
  EXPECT_EQ(select(), "custom.example");
  EXPECT_EQ(probes, 0);
}

TEST_F(ServerSelectionTest, FullSetMeasurementIsReusedFor300Seconds) {
  latencies = {{P, 10}, {S, 20}, {F, 30}};
  runTask(ApiConfig::measureAllServers({}));
  clock.advance(299s);
  runTask(ApiConfig::measureAllServers({}));
  EXPECT_EQ(probes, 3);
  clock.advance(1s);
  runTask(ApiConfig::measureAllServers({}));
  EXPECT_EQ(probes, 6);
}

}  // namespace
