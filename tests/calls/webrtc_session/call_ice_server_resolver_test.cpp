// The ICE servers of a call: the chat's TURN servers probed by a TCP connect and ordered by it,
// the latency cache and its clearing, and the deployment's fallbacks (none shipped).
#include "calls/webrtc_session/call_ice_server_resolver.h"

#include "calls/webrtc/turn_credentials_service.h"
#include "config/api_config.h"
#include "core/clock.h"
#include "services/api/api_service.h"
#include "support/coturn_relay.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::runTask;

namespace {

constexpr const char* kRoute = "/api/v1/webrtc/turn-credentials";

// Runs the real credentials service and resolver against a fake HTTP service, each object built
// from the one before it. The manual clock moves by advance() alone, and the fallbacks are read
// through a callback, so a test may change them after the resolver is built.
class CallIceServerResolverTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    ApiConfig::configure(tamrix::testing::loopbackHosts());
    api = std::make_unique<ApiService>(ApiServiceOptions{fake.baseUrl(), nullptr, QString("tok"), nullptr});
    turn = std::make_unique<TurnCredentialsService>(*api, clock);
    resolver = std::make_unique<CallIceServerResolver>(
        *turn, clock, [this](const QString& line) { log << line; }, [this] { return fallbacks; });
  }
  // The host configuration is static and would outlive the test, so it is put back to the
  // defaults.
  void TearDown() override { ApiConfig::configure(ServerHostSettings{}); }

  void answerUrls(const QStringList& urls) {
    Json list = Json::array();
    for (const QString& url : urls) list.push_back(toStd(url));
    fake.onJson("POST", kRoute, Json{{"urls", list}, {"username", "u"}, {"credential", "c"}, {"ttl", 600}});
  }
  // Probes answer from this table (host:port -> ms; absent: unreachable) and are counted.
  void probeFrom(std::map<QString, int> latencies) {
    // Replaces the TCP connect, so no case touches the network. Each call is noted before its
    // answer is looked up, which makes unreachable servers count as probed too; they answer 9999,
    // the value the real probe gives for a closed port.
    resolver->setProbe([this, latencies](QString host, quint16 port, std::chrono::milliseconds) -> QCoro::Task<int> {
      const QString key = QStringLiteral("%1:%2").arg(host).arg(port);
      probed << key;
      const auto it = latencies.find(key);
      const int ms = it == latencies.end() ? 9999 : it->second;
      // The inner lambda takes the value as a parameter because parameters are copied into the
      // coroutine's frame. A capture would live in the temporary closure, which is gone once this
      // statement ends.
      return [](int value) -> QCoro::Task<int> { co_return value; }(ms);
    });
  }
  static QStringList urlsOf(const Json& entry) {
    QStringList urls;
    for (const Json& url : entry["urls"]) urls << QString::fromStdString(url.get<std::string>());
    return urls;
  }

  tamrix::testing::FakeService fake;
  ManualClock clock;
  // Members are destroyed in reverse, so the resolver goes before the credentials service it was
  // built on, and that before the API service.
  std::unique_ptr<ApiService> api;
  std::unique_ptr<TurnCredentialsService> turn;
  std::unique_ptr<CallIceServerResolver> resolver;
  CallIceServerResolver::Fallbacks fallbacks;
  QStringList log;
  QStringList probed;
};

TEST_F(CallIceServerResolverTest, TheOwnEntryListsReachableServersFastestFirst) {
  struct Case {
    const char* name;
    QStringList urls;
    std::map<QString, int> latencies;
    // UDP URLs of all reachable servers come first, fastest first, and the TCP and TLS ones
    // follow. In the first case a (10 ms) precedes b (30 ms) in the UDP part, then comes a's TCP
    // URL, then b's three others. The server given as turns: also gets plain turn: URLs.
    QStringList expected;
    // Every server asked, in alphabetical order, including those that the result leaves out.
    QStringList probes;
  } cases[] = {
      {"a faster UDP server and a TLS one",
       {"turn:a.example:3478?transport=udp", "turns:b.example:443?transport=tcp"},
       {{"a.example:3478", 10}, {"b.example:443", 30}},
       {"turn:a.example:3478?transport=udp", "turn:b.example:443?transport=udp", "turn:a.example:3478?transport=tcp",
        "turns:b.example:443?transport=tcp", "turn:b.example:443?transport=tcp", "turns:b.example:443"},
       {"a.example:3478", "b.example:443"}},
      {"a server without a port is probed on 3478 and named without one",
       {"turn:c.example"},
       {{"c.example:3478", 5}},
       {"turn:c.example?transport=udp", "turn:c.example?transport=tcp"},
       {"c.example:3478"}},
      {"a refused server is left out",
       {"turn:a.example:3478", "turn:down.example:3478"},
       {{"a.example:3478", 12}},
       {"turn:a.example:3478?transport=udp", "turn:a.example:3478?transport=tcp"},
       {"a.example:3478", "down.example:3478"}},
      {"a UDP and a TLS URL of one server are one server",
       {"turn:d.example:443?transport=udp", "turns:d.example:443?transport=tcp"},
       {{"d.example:443", 8}},
       {"turn:d.example:443?transport=udp", "turns:d.example:443?transport=tcp", "turn:d.example:443?transport=tcp",
        "turns:d.example:443"},
       {"d.example:443"}},
  };
  for (const Case& c : cases) {
    resolver->clearLatencyCache();
    // The answer carries a ttl of 600 and the clock stands still between cases, so credentials
    // kept from one case could stand in for the next one's URLs. New services start with none.
    turn = std::make_unique<TurnCredentialsService>(*api, clock);
    resolver = std::make_unique<CallIceServerResolver>(
        *turn, clock, [this](const QString& line) { log << line; }, [this] { return fallbacks; });
    probed.clear();
    answerUrls(c.urls);
    // Has to follow the rebuilding above, since the probe is set on the resolver object and a new
    // one would connect for real.
    probeFrom(c.latencies);
    const Json servers = runTask(resolver->resolveIceServers(7), 5s);
    // However many servers there are, they share one entry, as they share one user name and
    // credential.
    ASSERT_EQ(servers.size(), 1u) << c.name;
    EXPECT_EQ(urlsOf(servers[0]), c.expected) << c.name;
    EXPECT_EQ(servers[0]["username"], "u");
    QStringList sortedProbes = probed;
    // The order in which servers are probed is not part of the expectation, only which ones and
    // how often.
    sortedProbes.sort();
    EXPECT_EQ(sortedProbes, c.probes) << c.name;
  }
}

TEST_F(CallIceServerResolverTest, TheSameServersAreProbedOnceIn300sAndAgainAfterANetworkChange) {
  answerUrls({"turn:a.example:3478"});
  probeFrom({{"a.example:3478", 10}});
  runTask(resolver->resolveIceServers(7), 5s);
  // One second short of the limit, so the first measurement still serves.
  clock.advance(299s);
  runTask(resolver->resolveIceServers(7), 5s);
  EXPECT_EQ(probed.size(), 1);
  EXPECT_EQ(log.filter(QStringLiteral("🧠 TURN latency cache hit: 1 server(s)")).size(), 1);
  resolver->clearLatencyCache();
  runTask(resolver->resolveIceServers(7), 5s);
  EXPECT_EQ(probed.size(), 2);
  // Counted from the second measurement, made at 299 s: at 600 s it is 301 s old and past the
  // limit.
  clock.advance(301s);
  runTask(resolver->resolveIceServers(7), 5s);
  EXPECT_EQ(probed.size(), 3) << "an older measurement is measured again";
}

TEST_F(CallIceServerResolverTest, FallbacksAreDeploymentValuesAndTheRelayNeedsItsCredentials) {
  fake.onJson("POST", kRoute, Json{{"detail", "down"}}, 503);
  // Nothing answers a probe in this test, yet the fallback relay is returned further down: being
  // unreachable here does not remove it.
  probeFrom({});
  EXPECT_EQ(runTask(resolver->resolveIceServers(7), 5s), Json::array()) << "nothing ships built in";
  EXPECT_EQ(log.filter(QStringLiteral("⚠️ Не удалось получить TURN креды: ")).size(), 1);

  // In order: two STUN hosts, the relay host, its user name (empty at first) and its credential.
  fallbacks = {QStringLiteral("stun1.example"), QStringLiteral("stun2.example"), QStringLiteral("relay.example"),
               QString(), QStringLiteral("secret")};
  Json servers = runTask(resolver->resolveIceServers(7), 5s);
  ASSERT_EQ(servers.size(), 2u) << "a relay without a user name is left out";
  // The deployment gives bare host names; the resolver adds the port, a different one for the
  // first and the second STUN host.
  EXPECT_EQ(servers[0]["urls"], "stun:stun1.example:19302");
  EXPECT_EQ(servers[1]["urls"], "stun:stun2.example:3478");

  fallbacks.relayUsername = QStringLiteral("relay-user");
  servers = runTask(resolver->resolveIceServers(7), 5s);
  ASSERT_EQ(servers.size(), 3u);
  // The expected list comes from the resolver's own builder, so this checks that the relay's URLs
  // are used, not what they look like.
  EXPECT_EQ(urlsOf(servers[2]), CallIceServerResolver::buildFallbackRelayUrls(QStringLiteral("relay.example")));
  EXPECT_EQ(servers[2]["username"], "relay-user");
  EXPECT_EQ(servers[2]["credential"], "secret");
}

// The real probe: a TCP connect to coturn's port succeeds, one to a closed port does not.
TEST_F(CallIceServerResolverTest, TheProbeConnectsToTheRelaysPortAndNotToAClosedOne) {
  if (!tamrix::testing::CoturnRelay::available()) GTEST_SKIP() << "turnserver is not installed (scripts/install-deps)";
  tamrix::testing::CoturnRelay relay;
  ASSERT_TRUE(relay.start()) << relay.output().toStdString();
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  // Read before closing, because a server that no longer listens reports port 0. The system picked
  // a free port, so after the close a connect to it should be refused.
  const quint16 closedPort = closed.serverPort();
  closed.close();
  const QString up = QStringLiteral("127.0.0.1:%1").arg(relay.port());
  const QString down = QStringLiteral("127.0.0.1:%1").arg(closedPort);
  // No probe was set in this test, so this goes through the real connect. Servers are named as
  // host:port, without a scheme.
  const std::vector<TurnServerLatency> results = runTask(resolver->testTurnServersLatency({up, down}), 10s);
  ASSERT_EQ(results.size(), 2u);
  // Results are matched by name, so their order does not matter.
  for (const TurnServerLatency& r : results) {
    if (r.server == up) {
      EXPECT_LT(r.latencyMs, 2000);
    }
    if (r.server == down) {
      EXPECT_EQ(r.latencyMs, 9999);
    }
  }
}

}  // namespace
