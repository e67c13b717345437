/*
 * Exercises the WebSocket service against a fake server in the same process: building the address,
 * delivering frames, ending channels, refusing bad settings and moving between the primary and the
 * fallback host. The fixture gives each service shared addressing and routing doubles and a manual
 * clock, and its handlers collect events in one list. Network traffic is real and arrives through
 * the event loop, so tests wait for a condition before they check, while pings, probes and
 * reconnects follow the clock that the test moves.
 */
#include "services/realtime/websocket_service.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "services/realtime/api_config_realtime_addressing.h"
#include "support/event_loop.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_service.h"
#include "support/realtime_doubles.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::AppException;
using tamrix::Json;
using tamrix::makeRealtimeHandler;
using tamrix::ManualClock;
using tamrix::WebSocketService;
using namespace tamrix::testing;

namespace {

// The scheme maps https to wss and http to ws, the port is the one in the base URL or else 443 or
// 80, and any base path is replaced by /ws. A preferred host takes the place of the base host
// unless it is empty.
TEST(WebSocketServiceUri, SchemePortPathAndTokenFollowTheBaseUrl) {
  struct Case {
    const char* base;
    const char* preferredHost;
    const char* uri;
  };
  const std::vector<Case> cases = {
      {"https://api.example.org:8443", "rt.example.org", "wss://rt.example.org:8443/ws?token=a%2Bb%2Fc%3D%20d"},
      {"http://api.example.org", "", "ws://api.example.org:80/ws?token=a%2Bb%2Fc%3D%20d"},
      {"https://api.example.org/api/v1/", "", "wss://api.example.org:443/ws?token=a%2Bb%2Fc%3D%20d"},
  };
  ManualClock clock;
  TestRouting routing;
  for (const auto& c : cases) {
    TestAddressing addressing;
    addressing.preferredHost = c.preferredHost;
    WebSocketService ws(c.base, "a+b/c= d", addressing, routing, clock);
    const QUrl uri = ws.buildWebSocketUri();
    // The plus sign must go out as %2B, because many query parsers read a bare plus as a space and
    // would see a different token.
    EXPECT_EQ(uri.toString(QUrl::FullyEncoded).toStdString(), std::string(c.uri)) << c.base;
    EXPECT_EQ(QUrlQuery(uri).queryItemValue("token", QUrl::FullyDecoded), QStringLiteral("a+b/c= d"));
    EXPECT_EQ(WebSocketService::hiddenTokenUri(uri).contains("token=TOKEN_HIDDEN"), true);
  }
  TestAddressing addressing;
  // Construction accepts an unusable base URL; the exception comes when the address is built.
  WebSocketService broken("not a url", "t", addressing, routing, clock);
  try {
    broken.buildWebSocketUri();
    ADD_FAILURE() << "expected a failure";
  } catch (const AppException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Некорректный baseUrl для WebSocket: not a url"));
  }
}

TEST(WebSocketServiceErrorSummary, TrimsCutsAndHidesTheToken) {
  EXPECT_EQ(WebSocketService::errorSummary("   "), QStringLiteral("unknown_error"));
  const QString longText(200, QLatin1Char('e'));
  // Trimming comes before cutting: the 202 characters become 200, of which the first 180 stay and
  // three dots follow.
  EXPECT_EQ(WebSocketService::errorSummary(" " + longText + " "), longText.left(180) + "...");
  const QString summary = WebSocketService::errorSummary("upgrade of ws://h:1/ws?token=s3cr3t failed");
  EXPECT_FALSE(summary.contains("s3cr3t")) << summary.toStdString();
  // The address around the token stays in the summary, so a failure can still be traced to its
  // host and path.
  EXPECT_TRUE(summary.startsWith("upgrade of ws://h:1/ws?token=")) << summary.toStdString();
}

// Services are local to a test body, so they are gone before the fixture's clock and doubles.
// Services made in one test share the events list, so a count covers them all.
class WebSocketServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(http.start());
    endpoint = std::make_unique<FakeRealtimeEndpoint>(http);
  }
  std::unique_ptr<WebSocketService> make(const QString& token = QStringLiteral("secret-token-42")) {
    auto ws = std::make_unique<WebSocketService>(http.baseUrl(), token, addressing, routing, clock);
    for (const char* type : {"connected", "disconnected", "chat_message", "typing", "auth_failed", "welcome"}) {
      // The type is copied into the handler because the loop variable is gone by the time an event
      // arrives.
      ws->on(type, makeRealtimeHandler([this, t = QString(type)](const Json& payload) {
               events.append({t, payload});
             }));
    }
    return ws;
  }
  int count(const QString& type) const {
    int n = 0;
    for (const auto& e : events) n += e.first == type ? 1 : 0;
    return n;
  }

  FakeService http;
  std::unique_ptr<FakeRealtimeEndpoint> endpoint;
  TestAddressing addressing;
  TestRouting routing;
  ManualClock clock;
  QList<QPair<QString, Json>> events;
};

// One connection carries good and bad frames in turn. A bad frame must cost only itself: later
// frames still arrive and the socket stays open.
TEST_F(WebSocketServiceTest, DeliversFramesByTypeAndNeverLogsTheToken) {
  RealtimeLogCapture logs;
  auto ws = make();
  ws->connect();
  ASSERT_TRUE(waitUntil([&] { return count("connected") == 1; }));
  EXPECT_TRUE(ws->isConnected());
  EXPECT_EQ(endpoint->tokenOf(0), QStringLiteral("secret-token-42"));
  EXPECT_EQ(endpoint->connectionUrls().value(0).path(), QStringLiteral("/ws"));
  EXPECT_TRUE(routing.legacy.contains("WebSocket active"));
  EXPECT_TRUE(addressing.resolved.contains("ws:127.0.0.1"));

  endpoint->push("chat_message", Json{{"chatId", 7}, {"text", "привет"}});
  endpoint->pushRaw(R"({"type":"typing"})");                        // no data: an empty map
  endpoint->pushRaw(R"({"type":"chat_message","data":[1,2]})");     // data not a map: dropped
  endpoint->pushRaw(R"({"data":{"chatId":1}})");                    // no type: nothing
  endpoint->pushRaw(R"(not json)");                                 // dropped
  endpoint->pushRaw(R"({"type":"welcome","message":"hi again"})");  // logged only
  endpoint->push("chat_message", Json{{"chatId", 8}});
  // The last push comes after all the others on the one stream: once it is read, so were they.
  ASSERT_TRUE(waitUntil([&] { return count("chat_message") == 2; }));
  EXPECT_EQ(count("typing"), 1);
  EXPECT_EQ(count("welcome"), 0);
  // Index 0 holds the connected event, so the first chat message is at 1 and the typing event at
  // 2.
  EXPECT_EQ(events[1].second, (Json{{"chatId", 7}, {"text", "привет"}}));
  EXPECT_EQ(events[2].second, Json::object());
  EXPECT_TRUE(ws->isConnected()) << "bad frames leave the socket open";
  // The two are the frame whose data is a list and the one that is not JSON. A frame without a
  // type is dropped without an error entry.
  EXPECT_EQ(logs.countRemote("WS: Message parse error"), 2);
  EXPECT_EQ(logs.countLocal("👋 hi again"), 1);

  EXPECT_EQ(logs.local.filter("🔌 Подключение к WebSocket: ws://127.0.0.1:").filter("/ws?token=TOKEN_HIDDEN").size(), 1)
      << logs.local.join('\n').toStdString();
  // This covers local and remote lines alike, since the token is part of the address and could
  // slip into any message that quotes it.
  for (const QString& line : logs.all()) EXPECT_FALSE(line.contains("secret-token-42")) << line.toStdString();
}

// Both ways of ending a channel are tried, by the client and by the server, and each must give one
// event even though a later close or a second disconnect follows.
TEST_F(WebSocketServiceTest, DisconnectedIsEmittedOncePerChannel) {
  auto ws = make();
  ws->connect();
  ASSERT_TRUE(waitUntil([&] { return count("connected") == 1; }));
  ws->disconnect();
  // There is no wait here: disconnect emits the event before it returns.
  EXPECT_EQ(count("disconnected"), 1);
  EXPECT_FALSE(ws->isConnected());
  // The server has the close once its side is gone; what that close stirs on our side is queued.
  ASSERT_TRUE(waitUntil([&] { return endpoint->openConnections() == 0; }));
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_EQ(count("disconnected"), 1) << "the close that follows belongs to the old channel";

  // A server drop ends the next channel: one more event.
  ws->connect();
  ASSERT_TRUE(waitUntil([&] { return count("connected") == 2; }));
  endpoint->dropAll();
  ASSERT_TRUE(waitUntil([&] { return count("disconnected") == 2; }));
  // The server drop has already ended this channel, so disconnecting now must not add a third
  // event.
  ws->disconnect();
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_EQ(count("disconnected"), 2);
  EXPECT_TRUE(routing.legacy.contains("WebSocket closed | legacy_ws_closed"));
}

TEST_F(WebSocketServiceTest, AConnectWithoutUsableBaseUrlOrTokenOpensNothing) {
  RealtimeLogCapture logs;
  WebSocketService broken("::", "t", addressing, routing, clock);
  // Here connect does not throw as buildWebSocketUri does: it logs the failure, reports it to the
  // routing double and returns with nothing in progress.
  broken.connect();
  EXPECT_FALSE(broken.isConnecting());
  EXPECT_EQ(logs.countRemote("WS: Connection failed"), 1);
  ASSERT_FALSE(routing.legacy.isEmpty());
  EXPECT_TRUE(routing.legacy.back().startsWith("WebSocket connect error | "));

  // The token rides in the URL: no plain ws:// channel leaves this machine.
  WebSocketService plain("http://api.example.org", "t", addressing, routing, clock);
  plain.connect();
  EXPECT_FALSE(plain.isConnecting());
  // The capture spans the whole test, so this total includes the failure of the first service.
  EXPECT_EQ(logs.countRemote("WS: Connection failed"), 2);

  auto noToken = make(QString());
  noToken->connect();
  EXPECT_FALSE(noToken->isConnecting());
  // A missing token takes its own path, with a local message in place of another remote failure
  // entry.
  EXPECT_EQ(logs.countLocal("❌ Токен обязателен для WebSocket соединения"), 1);
  // A channel that does connect, opened after the refused ones: once the server has it, a channel
  // any of them had opened would have come first.
  auto fence = make();
  fence->connect();
  ASSERT_TRUE(waitUntil([&] { return count("connected") == 1; }));
  EXPECT_EQ(endpoint->connectionCount(), 1);
  EXPECT_EQ(endpoint->tokenOf(0), QStringLiteral("secret-token-42"));
}

// The kind of error decides the move. A failed host lookup, a refused connection or an upgrade
// answered with 502 moves at once, a timeout needs a second one, and a certificate failure does
// not move at all.
TEST_F(WebSocketServiceTest, QualifyingErrorsMoveToTheFallbackHostAtMostFourTimes) {
  addressing.fallbackHost = QStringLiteral("rt-backup.example.org");
  struct Step {
    const char* error;
    bool onFallbackAfter;
    int activationsAfter;
  };
  // Each run starts on a fresh transport.
  const std::vector<std::vector<Step>> runs = {
      {{"SocketException: Failed host lookup: 'rt.example.org'", true, 1}},
      {{"TimeoutException: connection timed out", false, 0}, {"TimeoutException: connection timed out", true, 1}},
      {{"WebSocketException: Connection to 'https://rt.example.org' was not upgraded: 502", true, 1}},
      {{"HandshakeException: certificate", false, 0}},
  };
  for (const auto& run : runs) {
    // The timeout count and the fallback state belong to the service, so a new one per run keeps
    // one run from helping the next.
    auto ws = make();
    for (const auto& step : run) {
      ws->handleError(step.error);
      EXPECT_EQ(ws->isOnFallbackHost(), step.onFallbackAfter) << step.error;
      EXPECT_EQ(ws->fallbackActivations(), step.activationsAfter) << step.error;
    }
  }
  EXPECT_EQ(addressing.penalized.size(), 0) << "no host was known yet";

  // Four activations, then a fifth qualifying error moves nowhere.
  auto ws = make();
  addressing.fallbackHost = QStringLiteral("a.example.org");
  ws->handleError("SocketException: Connection refused");
  // The first move went to a.example.org. The loop then moves to h0, h1 and h2, which makes four,
  // and the error with h3 on offer is ignored. A new name each round shows which move was the
  // last.
  for (int i = 0; i < 4; ++i) {
    addressing.fallbackHost = QStringLiteral("h%1.example.org").arg(i);
    ws->handleError("SocketException: Connection refused");
  }
  EXPECT_EQ(ws->fallbackActivations(), 4);
  EXPECT_EQ(ws->fallbackHost(), QStringLiteral("h2.example.org"));

  // With fallback switched off in the addressing, even an error that qualifies at once must leave
  // the host alone.
  addressing.fallbackAllowed = false;
  auto disallowed = make();
  disallowed->handleError("SocketException: Failed host lookup");
  EXPECT_FALSE(disallowed->isOnFallbackHost());
}

// Follows one service through a whole cycle: refused on the primary, connected on the fallback,
// one failed probe, one answered probe, then the return. The steps build on each other, as the
// clock, log counts and event counts run on from start to end.
TEST_F(WebSocketServiceTest, ARefusedPrimaryMovesTheNextConnectToTheFallbackHostAndBackAfterAProbe) {
  RealtimeLogCapture logs;
  addressing.preferredHost = QStringLiteral("127.0.0.2");  // nothing listens there
  addressing.fallbackHost = QStringLiteral("127.0.0.1");
  http.on("GET", "/api/health", [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"status", "down"}}, 503);
  });
  auto ws = make();
  ws->connect();
  // A refused connect still ends in a disconnected event, though no connected event came before
  // it.
  ASSERT_TRUE(waitUntil([&] { return ws->isOnFallbackHost() && count("disconnected") == 1; }));
  EXPECT_FALSE(ws->isConnected());
  EXPECT_FALSE(ws->isConnecting());
  EXPECT_EQ(count("connected"), 0);

  ws->connect();
  ASSERT_TRUE(waitUntil([&] { return count("connected") == 1; }));
  EXPECT_EQ(logs.countLocal("🔄 Используем fallback host для WS: 127.0.0.1"), 1);
  EXPECT_EQ(ws->currentHost(), QStringLiteral("127.0.0.1"));

  // Stable for 130 s: pings every 30 s are answered; four more events make eight signals.
  for (int i = 0; i < 4; ++i) {
    // The count is taken before the clock moves, so the wait below sees the ping of this round.
    // Waiting for its signal too keeps the next 30 s from starting before the answer is in.
    const int pings = endpoint->pingsReceived();
    clock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return ws->stabilitySignals() == i + 1 && endpoint->pingsReceived() == pings + 1; }));
  }
  // Four rounds of 30 s and these 10 s make 130 s on the fallback host; four ping signals and four
  // typing events make the eight signals.
  clock.advance(10s);
  for (int i = 0; i < 4; ++i) endpoint->push("typing", Json{{"chatId", i}});
  // Both conditions are needed: the request reaches the server before its answer has been handled,
  // and the log line checked next depends on that answer.
  ASSERT_TRUE(waitUntil([&] { return http.countOf("GET", "/api/health") == 1 && !ws->isProbeInFlight(); }));
  EXPECT_EQ(logs.countLocal("⚠️ WS primary probe failed: 503"), 1);
  EXPECT_TRUE(ws->isOnFallbackHost()) << "a failed probe keeps the fallback host";
  endpoint->push("typing", Json{{"chatId", 9}});
  // The event that would start a second probe has been handled, and a probe starts as it is handled.
  ASSERT_TRUE(waitUntil([&] { return count("typing") == 5; }));
  EXPECT_FALSE(ws->isProbeInFlight()) << "no second probe within 30 s";
  EXPECT_EQ(http.countOf("GET", "/api/health"), 1);

  // A 404 counts as an answer: back to the primary, close with 1000 and reconnect by itself.
  http.on("GET", "/api/health", [](const RecordedRequest&) { return FakeResponse::json(Json::object(), 404); });
  // This takes the clock past the pause between probes, so a second probe may start and meets the
  // 404 set above.
  clock.advance(30s);
  ASSERT_TRUE(waitUntil([&] { return !ws->isOnFallbackHost(); }));
  EXPECT_EQ(http.countOf("GET", "/api/health"), 2);
  EXPECT_EQ(count("disconnected"), 2) << "the refused first connect, then the return";
  EXPECT_EQ(logs.countLocal("🔄 Переподключение через 3с (попытка 1/10)"), 1);
  // Counted after the switch back, so the difference below is the reconnect alone and not the
  // refused first attempt.
  const int attemptsBefore = logs.countLocal("🔌 Подключение к WebSocket: ws://127.0.0.2");
  // This goes beyond the logged delay of 3 s, so the pending reconnect falls due without a call to
  // connect, and it aims at the primary host.
  clock.advance(3600ms);
  EXPECT_EQ(logs.countLocal("🔌 Подключение к WebSocket: ws://127.0.0.2"), attemptsBefore + 1);
}

// Uses the real addressing over ApiConfig in place of the double, to show that both fit together
// up to a live connection.
TEST_F(WebSocketServiceTest, ConnectsToTheActiveServerOfTheProcessWideAddressing) {
  tamrix::ServerHostSettings hosts;
  hosts.primaryHost = QStringLiteral("127.0.0.1");
  hosts.secondaryHost = QStringLiteral("localhost");
  tamrix::ApiConfig::configure(hosts);
  // The hosts are configured before the base URL is applied, and the assertion below confirms that
  // the addressing reports that URL before a service is built on it.
  tamrix::ApiConfig::applyBaseUrl(http.baseUrl());
  tamrix::ApiConfigRealtimeAddressing apiAddressing;
  ASSERT_EQ(apiAddressing.currentBaseUrl(), http.baseUrl());
  WebSocketService ws(apiAddressing.currentBaseUrl(), "tok", apiAddressing, routing, clock);
  int connected = 0;
  // This service does not come from make, so it needs its own handler and counter.
  ws.on("connected", makeRealtimeHandler([&](const Json&) { ++connected; }));
  ws.connect();
  ASSERT_TRUE(waitUntil([&] { return connected == 1; }));
  EXPECT_EQ(endpoint->tokenOf(0), QStringLiteral("tok"));
  ws.disconnect();
  // ApiConfig is shared by the whole process, so default settings are put back for tests that run
  // after this one.
  tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
}

}  // namespace
