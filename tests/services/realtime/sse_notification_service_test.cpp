#include "services/realtime/sse_notification_service.h"

#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/token_manager.h"
#include "services/realtime/sse_server_routing.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/fake_sse_endpoint.h"
#include "support/log_capture.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::SseNotificationService;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::FakeSseEndpoint;
using tamrix::testing::LogCapture;
using tamrix::testing::RecordedRequest;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

// The addressing as the stream sees it, over the loopback service, with a chain and records.
class LoopbackRouting : public tamrix::SseServerRouting {
public:
  explicit LoopbackRouting(QString base) : publicBase(std::move(base)) {}

  QString publicBase;
  QStringList chain;
  bool fallbackAllowed = true;
  QStringList penalized;
  QStringList resolved;
  QStringList runtimeLabels;

  QString baseUrl() const override { return publicBase + "/api/v1"; }
  QString normalizePublicBaseUrl(const QString& url) const override { return url.trimmed(); }
  QString normalizeTlsSafeBaseUrl(const QString& url) const override { return url; }
  QStringList buildDnsFallbackChainForBaseUrl(const QString&) const override { return chain; }
  QString resolvePreferredRealtimeHost(const QString& base) const override { return QUrl(base).host(); }
  void reportResolvedHost(const QString& host, const QString& channel, bool) override {
    resolved.append(channel + ":" + host);
  }
  void clearRealtimePenalty(const QString&) override {}
  void penalizeRealtimeHost(const QString& host) override { penalized.append(host); }
  bool hostFallbackAllowed() const override { return fallbackAllowed; }
  bool callRoutingSessionActive() const override { return false; }
  void reportObservedRealtimeLegacyRuntime(const QString& label, const std::optional<QString>&, bool) override {
    runtimeLabels.append(label);
  }
};

class SseNotificationServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    prefs = tamrix::platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    tokens = std::make_unique<tamrix::TokenManager>(storage, *prefs);
    routing = std::make_shared<LoopbackRouting>(service.baseUrl());
    stream = std::make_unique<SseNotificationService>(clock);
    stream->setServerRouting(routing);
    stream->setPreferences(prefs.get());
    stream->setTokenManager(tokens.get());
    stream->updateAuthToken("tok-1");
    stream->onCallInvite = [this](const Json& e) { received.append({"invite", e}); };
    stream->onChatMessage = [this](const Json& e) { received.append({"chat", e}); };
    stream->onSessionRevoked = [this](const Json& e) { received.append({"revoked", e}); };
    stream->onRuntimeAction = [this](const Json& e) { received.append({"action", e}); };
    stream->onConnected = [this] { ++connectedCalls; };
    stream->onDisconnected = [this](const std::optional<QString>&) { ++disconnectedCalls; };
  }

  std::vector<RecordedRequest> streamRequests() const {
    return service.requestsTo(SseNotificationService::kStreamPath);
  }

  // Waits until the stream has armed its next reconnect and gives its delay.
  std::chrono::milliseconds armedDelay() {
    EXPECT_TRUE(waitUntil([&] { return stream->pendingReconnectDelay().has_value() && !stream->isConnecting(); }))
        << "no reconnect was armed";
    return stream->pendingReconnectDelay().value_or(-1ms);
  }

  void connectAndWait() {
    runTask(stream->connect());
    ASSERT_TRUE(waitUntil([&] { return stream->isConnected(); }));
  }

  FakeService service;
  FakeSseEndpoint sse{service};
  tamrix::ManualClock clock;
  tamrix::testing::TempDir dir;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  tamrix::platform::MemorySecureStore secureStore;
  tamrix::SecureStorageService storage{secureStore};
  std::unique_ptr<tamrix::TokenManager> tokens;
  std::shared_ptr<LoopbackRouting> routing;
  std::unique_ptr<SseNotificationService> stream;
  QList<QPair<QString, Json>> received;
  int connectedCalls = 0;
  int disconnectedCalls = 0;
  LogCapture logs;
};

TEST_F(SseNotificationServiceTest, RequestCarriesOnlyTheStreamHeadersAndTheBearerToken) {
  prefs->setString("user_slot_id", " ab12cd ");
  connectAndWait();
  const auto requests = streamRequests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests.front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  // Beside the three, only what the HTTP stack itself puts on every request.
  const QList<QByteArray> transport = {"host", "connection", "accept-encoding", "accept-language", "user-agent"};
  for (const QByteArray& name : request.headerNames()) {
    const QByteArray lower = name.toLower();
    if (lower == "authorization" || lower == "accept" || lower == "cache-control") continue;
    EXPECT_TRUE(transport.contains(lower)) << "unexpected header " << name.toStdString();
  }
  EXPECT_EQ(stream->slotKey(), "AB12CD");
  EXPECT_EQ(connectedCalls, 1);
  EXPECT_EQ(routing->resolved, QStringList{"sse:127.0.0.1"});
  EXPECT_EQ(routing->runtimeLabels, QStringList{"SSE active"});
}

TEST_F(SseNotificationServiceTest, OnlyDataLinesWithTheSpaceBecomeEventsWhateverTheLineEnds) {
  // Written slowly, cut in awkward places, with every kind of line end.
  sse.setPlans({FakeSseEndpoint::streaming(
      {": keep-alive\n", "event: call_invite\r\nid: 7\r\n", "data: {\"type\":\"call_invite\",\"call_id\":\"c1\"}\r",
       "\n", "data:{\"type\":\"call_invite\",\"call_id\":\"no-space\"}\n", "data: [1,2]\n", "data: not json\n",
       "data: {\"type\":\"chat_message_updated\"}\ndata: {\"type\":\"heartbeat\"}\ndata: {\"type\":\"ping\"}\n",
       "data: {\"type\":\"other\"}\nretry: 100\n\n",
       QStringLiteral("data: {\"type\":\"chat_message\",\"text\":\"при").toUtf8(), QStringLiteral("вет\"}\r").toUtf8(),
       "data: {\"type\":\"session_revoked\"}\n"},
      20)});
  connectAndWait();
  ASSERT_TRUE(waitUntil([&] { return received.size() >= 3; }));
  ASSERT_EQ(received.size(), 3);
  EXPECT_EQ(received[0].first, "invite");
  EXPECT_EQ(received[0].second, (Json{{"type", "call_invite"}, {"call_id", "c1"}}));
  EXPECT_EQ(received[1].first, "chat");
  EXPECT_EQ(received[1].second["text"], "привет");
  EXPECT_EQ(received[2].first, "revoked");
  EXPECT_EQ(logs.warningsWith("⚠️ SSE: Failed to parse event: ").size(), 2);
  EXPECT_EQ(logs.warningsWith("🚫 SSE: Session revoked received").size(), 1);
  EXPECT_TRUE(stream->isConnected());
  EXPECT_EQ(disconnectedCalls, 0);
}

TEST_F(SseNotificationServiceTest, MalformedUtf8IsAStreamErrorThatTearsDownAndReconnectsAtOnce) {
  sse.setPlans({FakeSseEndpoint::streaming({"data: {\"type\":\"call_invite\"}\n", "data: \xC3\x28\n"}, 20),
                FakeSseEndpoint::streaming()});
  connectAndWait();
  EXPECT_EQ(armedDelay(), 0ms);
  EXPECT_FALSE(stream->isConnected());
  EXPECT_EQ(received.size(), 1);
  EXPECT_EQ(disconnectedCalls, 1);
  EXPECT_EQ(logs.errors().filter("❌ SSE: Stream error").size(), 1);
  clock.advance(0ms);
  EXPECT_TRUE(waitUntil([&] { return stream->isConnected(); }));
  EXPECT_EQ(sse.connections(), 2);
}

TEST_F(SseNotificationServiceTest, StreamEndsAndFailuresFollowTheBackoffLadderUntilTheAttemptLimit) {
  sse.setPlans({FakeSseEndpoint::ending(), FakeSseEndpoint::answering(500)});
  runTask(stream->connect());
  EXPECT_EQ(connectedCalls, 1);
  // (base delay in seconds, whether the scheduling counts as an attempt)
  const std::pair<int, bool> ladder[] = {{0, true},  {1, true},  {2, true},   {4, true},  {8, true}, {16, true},
                                         {30, true}, {30, true}, {30, false}, {30, true}, {30, true}};
  int attempts = 0;
  std::vector<int64_t> failureTimes;  // each step's connection is answered 500 at this clock time
  for (const auto& [seconds, counted] : ladder) {
    const std::chrono::milliseconds delay = armedDelay();
    if (counted) ++attempts;
    EXPECT_EQ(stream->reconnectAttempts(), attempts) << "at the " << seconds << " s step";
    EXPECT_GE(delay, std::chrono::milliseconds(seconds * 1000)) << seconds;
    // Jitter below half a second on every non-zero delay; the budget pause has none.
    EXPECT_LT(delay, std::chrono::milliseconds(seconds * 1000 + (seconds == 0 || !counted ? 1 : 500))) << seconds;
    const int before = sse.connections();
    clock.advance(delay);
    failureTimes.push_back(clock.monotonicMs());
    ASSERT_TRUE(waitUntil([&] { return sse.connections() == before + 1; }));
  }
  ASSERT_TRUE(waitUntil([&] { return !logs.errors().filter("❌ SSE: Max reconnect attempts reached").isEmpty(); }));
  EXPECT_FALSE(stream->pendingReconnectDelay());
  EXPECT_EQ(logs.warningsWith("⚠️ SSE: reconnect budget exhausted, pausing retries").size(), 1);
  // Failures within 8 s of the first one (at 0, 1, 3 and 7 s plus the random jitter) give one
  // line; the next line carries the count of the ones it held back.
  int withinWindow = 0;
  for (size_t i = 1; i < failureTimes.size() && failureTimes[i] - failureTimes[0] < 8000; ++i) ++withinWindow;
  ASSERT_GE(withinWindow, 2);
  const QStringList failures = logs.errors().filter("❌ SSE: Connection failed with status 500");
  ASSERT_GE(failures.size(), 2);
  EXPECT_EQ(failures[0], "❌ SSE: Connection failed with status 500 ");
  EXPECT_EQ(failures[1], QString("❌ SSE: Connection failed with status 500 (suppressed %1) ").arg(withinWindow));
  // Only an outside call starts it again.
  sse.setPlans({FakeSseEndpoint::streaming()});
  runTask(stream->reconnect());
  EXPECT_TRUE(waitUntil([&] { return stream->isConnected(); }));
  EXPECT_EQ(stream->reconnectAttempts(), 0);
}

TEST_F(SseNotificationServiceTest, A401WithASuccessfulRefreshReconnectsAtOnceWithTheNewToken) {
  runTask(tokens->saveRefreshToken("refresh-1"));
  service.onJson("POST", "/api/v1/auth/refresh-token", Json{{"token", "tok-2"}, {"refresh_token", "refresh-2"}});
  sse.setPlans({FakeSseEndpoint::answering(401), FakeSseEndpoint::streaming()});
  runTask(stream->connect());
  EXPECT_EQ(armedDelay(), 0ms);
  const auto refreshes = service.requestsTo("/api/v1/auth/refresh-token");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].json(), (Json{{"refresh_token", "refresh-1"}}));
  EXPECT_EQ(refreshes[0].header("Content-Type"), "application/json");
  EXPECT_EQ(runTask(tokens->getToken()), "tok-2");
  EXPECT_EQ(runTask(tokens->getRefreshToken()), "refresh-2");
  clock.advance(0ms);
  ASSERT_TRUE(waitUntil([&] { return stream->isConnected(); }));
  EXPECT_EQ(streamRequests().back().header("Authorization"), "Bearer tok-2");
  EXPECT_EQ(
      logs.warningsWith("⚠️ SSE: 401 получен, пытаюсь refresh token перед reconnect").size(), 1);
}

TEST_F(SseNotificationServiceTest, A401WithoutARefreshTokenOpensTheCircuitForThirtySeconds) {
  sse.setPlans({FakeSseEndpoint::answering(401), FakeSseEndpoint::streaming()});
  runTask(stream->connect());
  EXPECT_EQ(armedDelay(), 30s);
  EXPECT_TRUE(stream->isAuthCircuitOpen());
  EXPECT_EQ(logs.warningsWith("⚠️ SSE: refresh пропущен — нет refresh token").size(), 1);
  EXPECT_EQ(logs.warningsWith("⚠️ SSE: auth circuit-breaker открыт на 30с").size(), 1);
  EXPECT_TRUE(service.requestsTo("/api/v1/auth/refresh-token").empty());
  clock.advance(29s);
  EXPECT_EQ(sse.connections(), 1);
  // At its very end the circuit still holds for a moment, so the attempt waits one more second.
  clock.advance(1s);
  EXPECT_EQ(armedDelay(), 1s);
  EXPECT_EQ(logs.warningsWith("⚠️ SSE: auth circuit-breaker открыт, пауза 0с").size(), 1);
  clock.advance(1s);
  EXPECT_TRUE(waitUntil([&] { return stream->isConnected(); }));
  EXPECT_EQ(sse.connections(), 2);
  EXPECT_FALSE(stream->isAuthCircuitOpen());
}

TEST_F(SseNotificationServiceTest, GatewayErrorsMoveToTheNextHostOfTheChainAndOtherStatusesDoNot) {
  routing->chain = {"localhost", "127.0.0.2", "127.0.0.3"};
  sse.setPlans({FakeSseEndpoint::answering(503), FakeSseEndpoint::answering(500)});
  runTask(stream->connect());
  armedDelay();
  EXPECT_EQ(stream->fallbackIndex(), 0);
  EXPECT_EQ(routing->penalized, QStringList{"127.0.0.1"});
  EXPECT_EQ(logs.warningsWith("🔄 SSE fallback: 127.0.0.1 -> localhost (status_503)").size(), 1);

  clock.advance(stream->pendingReconnectDelay().value());
  ASSERT_TRUE(waitUntil([&] { return sse.connections() == 2; }));
  EXPECT_TRUE(streamRequests().back().header("Host").startsWith("localhost:"));
  armedDelay();
  EXPECT_EQ(stream->fallbackIndex(), 0);
  EXPECT_EQ(routing->penalized, QStringList{"127.0.0.1"});

  // A new server starts the rotation over.
  stream->setBaseUrl(service.baseUrl() + "/api/v1/");
  EXPECT_EQ(stream->baseUrlOverride(), service.baseUrl());
  EXPECT_EQ(stream->fallbackIndex(), -1);
}

TEST_F(SseNotificationServiceTest, ExplicitPortZeroIsDroppedFromTheBaseUrl) {
  routing->fallbackAllowed = false;
  stream->setBaseUrl("http://127.0.0.1:0/api/v1");
  EXPECT_EQ(stream->baseUrlOverride(), "http://127.0.0.1:0");
  runTask(stream->connect());
  armedDelay();
  EXPECT_EQ(stream->activeBaseUrl(), "http://127.0.0.1");
}

TEST_F(SseNotificationServiceTest, NoResponseHeadWithinTenSecondsIsAConnectionError) {
  sse.setPlans({FakeSseEndpoint::delayed(60'000)});
  QPointer<SseNotificationService> guard(stream.get());
  stream->connect();
  ASSERT_TRUE(waitUntil([&] { return sse.connections() == 1; }));
  clock.advance(9s);
  EXPECT_TRUE(stream->isConnecting());
  clock.advance(1s);
  EXPECT_EQ(armedDelay(), 0ms);
  EXPECT_FALSE(stream->isConnected());
  EXPECT_EQ(logs.errors().filter("❌ SSE: Connection error").size(), 1);
  EXPECT_EQ(routing->runtimeLabels, QStringList{"SSE connect error"});
}

TEST_F(SseNotificationServiceTest, ADisconnectDuringAPendingConnectEndsThatAttemptForGood) {
  // The head comes late, after the router paused the stream.
  sse.setPlans({FakeSseEndpoint::delayed(300), FakeSseEndpoint::streaming()});
  auto attempt = stream->connect();
  ASSERT_TRUE(waitUntil([&] { return sse.connections() == 1; }));
  stream->disconnect("adaptive_disabled:test");
  // The attempt ends once it has seen it was let go of; nothing of it runs after that.
  runTask(std::move(attempt));
  EXPECT_FALSE(stream->isConnected());
  EXPECT_FALSE(stream->isConnecting());
  EXPECT_FALSE(stream->pendingReconnectDelay());
  EXPECT_EQ(connectedCalls, 0);

  // A 401 whose refresh is still running when the stream is paused: no circuit, no reconnect.
  runTask(tokens->saveRefreshToken("refresh-1"));
  service.on("POST", "/api/v1/auth/refresh-token", [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"token", "tok-2"}}).after(300);
  });
  sse.setPlans({FakeSseEndpoint::answering(401)});
  auto refreshing = stream->connect();
  ASSERT_TRUE(waitUntil([&] { return service.countOf("POST", "/api/v1/auth/refresh-token") == 1; }));
  stream->disconnect("runtime_policy_applied:test");
  // The attempt ends after the refresh's answer came and was taken.
  runTask(std::move(refreshing));
  EXPECT_EQ(runTask(tokens->getToken()), "tok-2");
  EXPECT_FALSE(stream->pendingReconnectDelay());
  EXPECT_FALSE(stream->isAuthCircuitOpen());
  EXPECT_FALSE(stream->isConnecting());

  // The stream still opens on the next call.
  sse.setPlans({FakeSseEndpoint::streaming()});
  connectAndWait();
  EXPECT_EQ(connectedCalls, 1);

  // The service itself going away while a head is awaited ends the attempt quietly.
  stream->disconnect("test");
  sse.setPlans({FakeSseEndpoint::delayed(200)});
  auto orphaned = stream->connect();
  ASSERT_TRUE(waitUntil([&] { return sse.connections() == 3; }));
  stream.reset();
  runTask(std::move(orphaned));
  EXPECT_EQ(connectedCalls, 1);
}

TEST_F(SseNotificationServiceTest, WithoutATokenAnAttemptEndsWithoutReconnecting) {
  stream->updateAuthToken(std::nullopt);
  runTask(stream->connect());
  EXPECT_FALSE(stream->isConnecting());
  EXPECT_FALSE(stream->pendingReconnectDelay());
  EXPECT_EQ(sse.connections(), 0);
  EXPECT_EQ(logs.warningsWith("⚠️ SSE: No auth token available").size(), 1);
  // An older version's plain token still opens the stream.
  prefs->setString("access_token", "legacy-tok");
  connectAndWait();
  EXPECT_EQ(streamRequests().back().header("Authorization"), "Bearer legacy-tok");
}

TEST_F(SseNotificationServiceTest, DisposeKeepsOnlyTheRuntimeControlCallbacks) {
  stream->onRuntimePolicyChanged = [](const Json&) {};
  connectAndWait();
  stream->dispose();
  EXPECT_FALSE(stream->isConnected());
  EXPECT_FALSE(stream->bearerToken());
  EXPECT_FALSE(stream->onCallInvite);
  EXPECT_FALSE(stream->onChatMessage);
  EXPECT_FALSE(stream->onSessionRevoked);
  EXPECT_FALSE(stream->onConnected);
  EXPECT_FALSE(stream->onDisconnected);
  EXPECT_TRUE(stream->onRuntimeAction);
  EXPECT_TRUE(stream->onRuntimePolicyChanged);
  EXPECT_EQ(disconnectedCalls, 0);
}

TEST(SseNotificationServiceRules, RecoverableErrorsAndErrorSummaries) {
  const std::pair<const char*, bool> errors[] = {
      {"SocketException: Failed host lookup: 'x'", true},
      {"Connection timed out", true},
      {"HandshakeException: CERTIFICATE_VERIFY_FAILED", true},
      {"HTTP 502", true},
      {"Connection refused", false},
      {"FormatException", false},
  };
  for (const auto& [text, recoverable] : errors)
    EXPECT_EQ(SseNotificationService::isRecoverableError(QString(text)), recoverable) << text;
  EXPECT_FALSE(SseNotificationService::isRecoverableError(std::nullopt));
  EXPECT_EQ(SseNotificationService::errorSummary("  "), "unknown_error");
  EXPECT_EQ(SseNotificationService::errorSummary(QString(200, 'x')), QString(180, 'x') + "...");
  EXPECT_EQ(SseNotificationService::reconnectDelayFor(0, 300), 0ms);
  EXPECT_EQ(SseNotificationService::reconnectDelayFor(6, 499), 30499ms);
  EXPECT_EQ(SseNotificationService::reconnectDelayFor(42, 0), 30s);
}

}  // namespace

namespace {

TEST(SseNotificationServiceAddressing, TheProcessWideAddressingChoosesTheServerAndLearnsTheSseHost) {
  tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
  FakeService service;
  ASSERT_TRUE(service.start());
  FakeSseEndpoint sse(service);
  tamrix::ApiConfig::applyBaseUrl(service.baseUrl());
  tamrix::ManualClock clock;
  SseNotificationService stream(clock);
  stream.updateAuthToken("tok");
  runTask(stream.connect());
  ASSERT_TRUE(waitUntil([&] { return stream.isConnected(); }));
  EXPECT_EQ(sse.connections(), 1);
  EXPECT_EQ(tamrix::ApiConfig::lastSseHost(), "127.0.0.1");
  stream.dispose();
  tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
}

}  // namespace
