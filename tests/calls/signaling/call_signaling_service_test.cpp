/*
 * Drives CallSignalingService against an in-process fake server over real loopback sockets, while
 * the channel's timers run on a clock the tests move by hand. The fixture joins one channel to
 * that server and records both ends: callbacks and log lines on the channel's side, sockets, URLs
 * and frames on the server's. Tests set the server's behaviour first, then connect, wait in real
 * time for the I/O to settle, and only then advance the clock to fire the next reconnect.
 * ApiConfig and the log observer are reached by static calls, so the fixture sets them up before a
 * test and puts them back after.
 */
#include "calls/signaling/call_signaling_service.h"

#include "calls/call_keys_fixture.h"
#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "logging/leveled_logger.h"
#include "services/realtime/websocket_service.h"
#include "support/clock_waits.h"

#include <QTcpServer>
#include <QUrlQuery>
#include <QWebSocket>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// One channel, its REST client and a recorder for what passes through them. Tests read the
// recorded lists rather than mocks, so a check that something did not happen needs a later event
// to wait for first.
class CallSignalingServiceTest : public CallKeysFixture {
protected:
  // The order matters: hosts are configured before the client and channel exist, and callbacks and
  // recorders are in place before a test can connect, so the first frame, URL or log line is
  // already captured.
  void SetUp() override {
    CallKeysFixture::SetUp();
    ApiConfig::configure(ServerHostSettings{});
    ApiConfig::setPinnedToBaseUrl(true);
    restClient = std::make_unique<ApiService>(ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, &apiClock});
    // The channel takes the hand-driven clock while the REST client has apiClock, so advancing
    // `clock` is what fires reconnect delays and ends cooldowns.
    channel = std::make_unique<CallSignalingService>(*restClient, clock);
    CallSignalingCallbacks callbacks;
    callbacks.onMessage = [this](const Json& message) { messages.push_back(message); };
    callbacks.onError = [this](const QString& error) { errors.push_back(error); };
    callbacks.onDisconnect = [this] { ++disconnects; };
    callbacks.onReconnect = [this] { ++reconnects; };
    // Answers with whatever freshToken holds at that moment and notes the reason, which lets a
    // test tell which path of the channel asked for a token. An unset freshToken stands for a
    // refresh that yields nothing.
    callbacks.onRefreshToken = [this](QString reason) -> QCoro::Task<std::optional<QString>> {
      refreshReasons.push_back(reason);
      std::optional<QString> next = freshToken;
      co_return next;
    };
    channel->setCallbacks(callbacks);
    QObject::connect(&service, &FakeService::webSocketConnected, &service, [this](QWebSocket* socket, const QUrl& url) {
      sockets.push_back(socket);
      urls.push_back(url);
    });
    QObject::connect(&service, &FakeService::webSocketMessage, &service,
                     [this](QWebSocket*, const QString& frame) { frames.push_back(frame); });
    // The observer is one for the whole process, so the earlier one is kept for TearDown to
    // restore.
    previousObserver =
        LeveledLogger::setObserver([this](LeveledLogger::Level, const QString& name, const QString& line) {
          // Lines of other loggers are left out; otherwise counts made with linesWith() could
          // include them.
          if (name == QLatin1String("CallSignalingService")) lines.push_back(line);
        });
    channel->setCallContext("call-1", "call-token", std::nullopt);
  }
  void TearDown() override {
    // The observer captures this fixture, so it goes before anything is torn down and no later log
    // line can reach a dead object.
    LeveledLogger::setObserver(previousObserver);
    // The channel was built on a reference to the REST client and must go before it.
    channel.reset();
    ApiConfig::configure(ServerHostSettings{});
  }

  // Waits for both ends, because the channel can be connected before the server's signal has run
  // here; afterwards sockets.back() is valid. The list is not cleared, so this wait proves
  // something only for a test's first connection.
  void connectNow() {
    runTask(channel->connect());
    ASSERT_TRUE(channel->isConnected());
    ASSERT_TRUE(waitUntil([&] { return !sockets.empty(); }));
  }
  // Counts lines that contain the part, not equal ones, so a shorter part may match several
  // messages.
  int linesWith(const QString& part) const { return static_cast<int>(lines.filter(part).size()); }
  // Counts upgrade requests, the refused ones included, whereas `sockets` grows only when a
  // connection is made.
  int upgradesAsked() const { return countOfPath("/ws/webrtc"); }
  int countOfPath(const char* path) const { return service.countOf("GET", QString::fromLatin1(path)); }

  std::unique_ptr<ApiService> restClient;
  std::unique_ptr<CallSignalingService> channel;
  std::vector<Json> messages;
  QStringList errors;
  int disconnects = 0;
  int reconnects = 0;
  QStringList refreshReasons;
  std::optional<QString> freshToken;
  // In order of connection: back() is the newest, and the size tells how many connections were
  // made so far.
  std::vector<QWebSocket*> sockets;
  std::vector<QUrl> urls;
  QStringList frames;
  QStringList lines;
  LeveledLogger::Observer previousObserver;
};

TEST_F(CallSignalingServiceTest, TheUrlCarriesSchemePortTokenAndCallIdOfTheBaseUrl) {
  // Every reserved character here would change the query if left raw: `&` would end the token and
  // `+` may be read as a space. They must come out as %26 and %2B, the slash as %2F and ü as its
  // two UTF-8 bytes.
  channel->setCallContext("c/1 ü", "a b+c&d", std::nullopt);
  struct Case {
    const char* base;
    const char* url;
  };
  const std::vector<Case> cases = {
      {"https://h", "wss://h:443/ws/webrtc?token=a%20b%2Bc%26d&call_id=c%2F1%20%C3%BC"},
      {"http://h:8080", "ws://h:8080/ws/webrtc?token=a%20b%2Bc%26d&call_id=c%2F1%20%C3%BC"},
      {"http://h", "ws://h:80/ws/webrtc?token=a%20b%2Bc%26d&call_id=c%2F1%20%C3%BC"},
      {"https://h:8443", "wss://h:8443/ws/webrtc?token=a%20b%2Bc%26d&call_id=c%2F1%20%C3%BC"},
  };
  for (const Case& c : cases) {
    const QUrl url = channel->webSocketUrl(c.base);
    EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), std::string(c.url)) << c.base;
    EXPECT_EQ(QUrlQuery(url).queryItemValue("token", QUrl::FullyDecoded), QStringLiteral("a b+c&d"));
    EXPECT_FALSE(WebSocketService::hiddenTokenUri(url).contains("a%20b")) << "logs show no token";
  }

  // A run pinned to one server signals there even while a call session names another owner (the
  // loopback service's own host is no managed host, so the session falls back to the primary one).
  ApiConfig::setPinnedToBaseUrl(true);
  ApiConfig::beginCallRoutingSession(QStringLiteral("127.0.0.1"));
  EXPECT_EQ(channel->webSocketUrl("http://127.0.0.1:8787").host(), QStringLiteral("127.0.0.1"));
  // The routing session lives in ApiConfig, not in the channel, so it is ended here rather than
  // left to reach later tests.
  ApiConfig::endCallRoutingSession();
  ApiConfig::setPinnedToBaseUrl(false);
}

// Needs no fixture, as the rules under test are static functions of an error text or an attempt
// number.
TEST(CallSignalingServiceRules, ErrorClassesAndReconnectDelays) {
  struct Case {
    const char* error;
    bool auth;
    bool transient;
  };
  const std::vector<Case> cases = {
      {"WebSocketUpgradeRefused: HTTP 401 Unauthorized", true, false},
      {"WebSocketUpgradeRefused: HTTP 403 Forbidden", true, false},
      {"WebSocketUpgradeRefused: HTTP 502 Bad Gateway", false, true},
      {"SocketException: Connection refused (Connection refused)", false, true},
      {"SocketException: Connection reset by peer (The remote host closed the connection)", false, true},
      {"TimeoutException: connection timed out (Socket operation timed out)", false, true},
      {"HandshakeException: Connection terminated during handshake (SSL handshake failed)", false, false},
      {"server said: invalid JWT", true, false},
      {"Refusing ws:// without TLS to example.org", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallSignalingService::isAuthConnectionError(c.error), c.auth) << c.error;
    EXPECT_EQ(CallSignalingService::isTransientConnectionError(c.error), c.transient) << c.error;
  }
  // Attempts count from 1 and the delay doubles from 500 ms: attempt 4 waits 4000, and attempt 5
  // would wait 8000 but is capped at 5000.
  const std::vector<int64_t> delays = {500, 1000, 2000, 4000, 5000, 5000, 5000};
  for (size_t i = 0; i < delays.size(); ++i)
    EXPECT_EQ(CallSignalingService::reconnectDelayMs(static_cast<int>(i) + 1), delays[i]) << "attempt " << i + 1;
  // Doubling 500 ms 29 times exceeds 32 bits, so a late attempt must still land on the cap and not
  // on an overflowed value.
  EXPECT_EQ(CallSignalingService::reconnectDelayMs(30), 5000);
}

// A server that greets a connection writes its first frames right behind the handshake answer,
// often in the same packet: they reach the owner, once each and in order.
TEST_F(CallSignalingServiceTest, FramesThatComeWithTheHandshakeReachTheOwnerOnce) {
  // Connected before the handshake, so both frames are written from within the server's connected
  // signal. The fixture's own slot was connected earlier and has recorded the socket by then.
  QObject::connect(&service, &FakeService::webSocketConnected, &service, [this](QWebSocket* socket, const QUrl&) {
    service.sendFrame(socket, R"({"type":"participants-list","participants":[7]})");
    service.sendFrame(socket, R"({"type":"user-joined","userId":8})");
  });
  connectNow();
  ASSERT_TRUE(waitUntil([&] { return messages.size() >= 2; }));
  // Frames of one connection keep their order, so once the marker is here a second copy of the
  // greeting, delivered late, would show in the list compared below.
  service.sendFrame(sockets.back(), R"({"type":"marker"})");
  ASSERT_TRUE(waitUntil([&] { return !messages.empty() && messages.back() == Json{{"type", "marker"}}; }));
  EXPECT_EQ(messages, (std::vector<Json>{Json{{"type", "participants-list"}, {"participants", {7}}},
                                         Json{{"type", "user-joined"}, {"userId", 8}}, Json{{"type", "marker"}}}));
}

TEST_F(CallSignalingServiceTest, AConnectWaitingOnAnUnansweredHandshakeEndsWhenTheServiceGoes) {
  // A peer that takes the connection and never answers the upgrade, as a stalled gateway does.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  ApiService api(ApiServiceOptions{QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()), nullptr,
                                   std::nullopt, &apiClock});
  auto stalled = std::make_unique<CallSignalingService>(api, clock);
  stalled->setCallContext("call-1", "call-token", std::nullopt);
  auto connecting = stalled->connect();
  // A pending connection shows that TCP is up, so connect() is now held by the missing upgrade
  // answer and not by the dial.
  ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
  ASSERT_FALSE(connecting.isReady());
  // Destroys the service while its connect() is suspended. The task object outlives it and must
  // still finish, or whoever awaits it would hang for good.
  stalled.reset();
  EXPECT_TRUE(waitUntil([&] { return connecting.isReady(); }));
}

TEST_F(CallSignalingServiceTest, FramesAtTheLimitsPassAndOneCharacterMoreIsDropped) {
  connectNow();
  // Builds a bare JSON string whose two quotes count towards the length, so the frame is valid
  // JSON and has exactly the wanted size.
  auto quoted = [](int length) { return QStringLiteral("\"") + QString(length - 2, QLatin1Char('x')) + "\""; };
  struct Case {
    int length;
    bool passes;
  };
  for (const Case& c : std::vector<Case>{{CallSignalingService::kMaxIncomingChars, true},
                                         {CallSignalingService::kMaxIncomingChars + 1, false}}) {
    messages.clear();
    service.sendFrame(sockets.back(), quoted(c.length));
    service.sendFrame(sockets.back(), "{\"type\":\"marker\"}");
    ASSERT_TRUE(waitUntil([&] { return !messages.empty() && messages.back() == Json{{"type", "marker"}}; }));
    // With the marker, a frame at the limit makes two messages; one character more leaves the
    // marker alone.
    EXPECT_EQ(messages.size(), c.passes ? 2u : 1u) << c.length;
  }
  // 262145 is the first refused length, which puts the incoming limit at 262144. The line must
  // appear once, so the frame at the limit logged nothing.
  EXPECT_EQ(linesWith("⚠️ Signaling message dropped: too large (262145 bytes)"), 1);
  // The text frame sent behind the binary one must still arrive, which shows that the binary frame
  // does not end the connection.
  sockets.back()->sendBinaryMessage("binary frames are not ours");
  service.sendFrame(sockets.back(), "{\"type\":\"after-binary\"}");
  ASSERT_TRUE(waitUntil([&] { return messages.back() == Json{{"type", "after-binary"}}; }));
  EXPECT_EQ(channel->decodeFailures(), 0);

  // {"p":"…"} is eight characters around the padding.
  for (const Case& c : std::vector<Case>{{CallSignalingService::kMaxOutgoingChars, true},
                                         {CallSignalingService::kMaxOutgoingChars + 1, false}}) {
    frames.clear();
    channel->send(Json{{"p", toStd(QString(c.length - 8, QLatin1Char('y')))}});
    channel->send(Json{{"type", "marker"}});
    ASSERT_TRUE(waitUntil([&] { return !frames.isEmpty() && frames.back() == "{\"type\":\"marker\"}"; }));
    EXPECT_EQ(frames.size(), c.passes ? 2 : 1) << c.length;
    if (c.passes) {
      // Holds only while the JSON is written without spaces; the padding is worked out from that
      // form, 524280 characters for the limit of 524288.
      EXPECT_EQ(frames.front().size(), c.length);
    }
  }
  EXPECT_EQ(linesWith("⚠️ Signaling message too large, dropped (524289 bytes)"), 1);
}

TEST_F(CallSignalingServiceTest, FailedReconnectsBackOffAndTheThirtyFirstIsRefused) {
  // 502 belongs to the transient errors, so each refusal leads to another scheduled attempt until
  // the attempts run out.
  service.refuseWebSocket("/ws/webrtc", 502);
  runTask(channel->connect());  // a transient failure does not reach the caller
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(
      linesWith(
          "⚠️ Временная ошибка (502/refused), пробуем переподключиться..."),
      1);
  std::vector<int64_t> delays;
  // Each round waits for a timer of exactly the expected delay, fires it, then waits for the
  // request to reach the server. The first connect() asked once already, hence attempt + 1. Moving
  // on earlier would race the failure that arms the next timer.
  for (int attempt = 1; attempt <= CallSignalingService::kMaxReconnectAttempts; ++attempt) {
    const auto delay = std::chrono::milliseconds(CallSignalingService::reconnectDelayMs(attempt));
    ASSERT_TRUE(advanceWhenArmedFor(clock, delay)) << "attempt " << attempt;
    delays.push_back(delay.count());
    ASSERT_TRUE(waitUntil([&] { return upgradesAsked() == attempt + 1; })) << "attempt " << attempt;
  }
  // The error comes only after the last allowed attempt has been refused as well; that refusal
  // arms no further timer.
  ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
  EXPECT_EQ(std::vector<int64_t>(delays.begin(), delays.begin() + 6),
            (std::vector<int64_t>{500, 1000, 2000, 4000, 5000, 5000}));
  EXPECT_EQ(errors, QStringList{"Превышено количество попыток переподключения"});
  EXPECT_EQ(clock.activeTimerCount(), 0);
  // Scheduled attempts ask for a token too. None is offered in this test, and the attempts go on
  // regardless.
  EXPECT_EQ(refreshReasons.front(), QStringLiteral("scheduled_reconnect_attempt_1"));
  EXPECT_EQ(disconnects, 1) << "failed reconnects do not tell the owner again";
}

TEST_F(CallSignalingServiceTest, RefusedForAuthReconnectsWithAFreshTokenOrFailsTheCaller) {
  struct Case {
    int status;
    std::optional<QString> fresh;
    bool throws;
  };
  // A refresh that returns only a blank counts as no token, just like one that returns nothing:
  // both make connect() throw.
  for (const Case& c : std::vector<Case>{{401, "fresh-token", false},
                                         {403, "fresh-token", false},
                                         {401, std::nullopt, true},
                                         {403, QString(" "), true}}) {
    channel->setCallContext("call-1", "old-token", std::nullopt);
    service.refuseWebSocket("/ws/webrtc", c.status);
    freshToken = c.fresh;
    errors.clear();
    bool threw = false;
    try {
      runTask(channel->connect());
    } catch (const AppException& e) {
      threw = true;
      EXPECT_TRUE(e.message().contains(QString::number(c.status))) << e.message().toStdString();
    }
    EXPECT_EQ(threw, c.throws) << c.status;
    // With a fresh token connect() returns normally although nothing is connected yet; the
    // reconnect is only scheduled.
    EXPECT_EQ(channel->isReconnectScheduled(), !c.throws) << c.status;
    // The caller learns of the failure from the exception, so the error callback must not report
    // it a second time.
    EXPECT_TRUE(errors.isEmpty()) << c.status;
    // Read before the clock moves, since a scheduled attempt can ask for a token under a reason of
    // its own.
    EXPECT_EQ(refreshReasons.back(), QStringLiteral("connect_auth_error"));
    if (c.throws) {
      // A blank answer must not overwrite the token the channel holds.
      EXPECT_EQ(channel->token(), QStringLiteral("old-token"));
      continue;
    }
    EXPECT_EQ(channel->token(), c.fresh);
    // Has to come before the clock advances, or the scheduled attempt would be refused again.
    service.acceptWebSocket("/ws/webrtc");
    // Both successful rounds wait the first delay of 500 ms, so the attempt count does not carry
    // over from one round to the next.
    ASSERT_TRUE(advanceWhenArmedFor(clock, std::chrono::milliseconds(500)));
    ASSERT_TRUE(waitUntil([&] { return channel->isConnected(); }));
    EXPECT_EQ(QUrlQuery(urls.back()).queryItemValue("token"), QStringLiteral("fresh-token"));
    EXPECT_EQ(QUrlQuery(urls.back()).queryItemValue("call_id"), QStringLiteral("call-1"));
    runTask(channel->disconnect());
  }
  // Two of the four cases got a token and connected, and each told the owner once.
  EXPECT_EQ(reconnects, 2);
}

TEST_F(CallSignalingServiceTest, ASecondForcedReconnectWithinASecondIsSkipped) {
  // Without a call context there is nothing to connect to, so the forced reconnect must not even
  // reach the server.
  channel->clearContext();
  channel->forceReconnect("without-context");
  EXPECT_EQ(upgradesAsked(), 0);
  channel->setCallContext("call-1", "call-token", std::nullopt);
  connectNow();
  channel->forceReconnect("first");
  channel->forceReconnect("second");
  EXPECT_EQ(linesWith("⏭️ forceReconnect skip: in-flight [second]"), 1);
  // Waits for the in-flight mark to clear as well; otherwise the third call would be skipped for
  // that reason and not for the cooldown.
  ASSERT_TRUE(
      waitUntil([&] { return sockets.size() == 2 && channel->isConnected() && !channel->isForceReconnectInFlight(); }));
  // However long the waits took in real time, the channel's clock has not moved, so this call
  // falls inside the cooldown.
  channel->forceReconnect("third");
  EXPECT_EQ(linesWith("⏭️ forceReconnect skip: cooldown [third]"), 1);
  // One entry in all: neither the call without a context nor the two skipped ones asked for a
  // token.
  EXPECT_EQ(refreshReasons, QStringList{"force_reconnect_first"});
  EXPECT_EQ(disconnects, 0) << "a forced reconnect closes without telling the owner";
  EXPECT_EQ(reconnects, 1);
  // One millisecond past the second, so the next call is accepted whichever way the boundary
  // itself is counted.
  clock.advance(std::chrono::milliseconds(1'001));
  channel->forceReconnect("fourth");
  ASSERT_TRUE(waitUntil([&] { return sockets.size() == 3 && channel->isConnected(); }));
}

TEST_F(CallSignalingServiceTest, AnErrorAndTheEndOfTheStreamTellTheOwnerBothAndReconnectOnce) {
  connectNow();
  // Drops the connection without a closing handshake, so the channel sees a socket error and then
  // the end of the stream.
  sockets.back()->abort();
  ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty() && disconnects == 1; }));
  // Whatever else the aborted socket reports comes as calls queued behind these two.
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors.front().startsWith("SocketException: ")) << errors.front().toStdString();
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(channel->reconnectAttempts(), 1);
  // Two events arrived but only one timer may be armed; a second one would open two connections
  // for the same call.
  EXPECT_EQ(clock.armedTimerDelays(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)}));
  ASSERT_TRUE(advanceWhenArmedFor(clock, std::chrono::milliseconds(500)));
  ASSERT_TRUE(waitUntil([&] { return channel->isConnected() && reconnects == 1; }));

  // The server closing cleanly is a disconnect without an error.
  lines.clear();
  service.webSockets().back()->close();
  ASSERT_TRUE(waitUntil([&] { return disconnects == 2; }));
  EXPECT_EQ(errors.size(), 1);
  EXPECT_EQ(linesWith("📴 Сигнализация отключена сервером"), 1);
  EXPECT_EQ(linesWith("⚠️ Сигнализация закрыта"), 0);
  // Whatever reconnect the server's close had armed must be gone after a deliberate disconnect.
  runTask(channel->disconnect());
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(CallSignalingServiceTest, ALookupFailureMovesToTheFallbackHostUntilThatOneFailsToo) {
  // The primary host does not resolve (".invalid" never does); the secondary is this machine, where
  // the TLS handshake fails against the plain loopback service.
  ServerHostSettings hosts;
  hosts.primaryHost = QStringLiteral("primary.invalid");
  hosts.secondaryHost = QStringLiteral("localhost");
  ApiConfig::configure(hosts);
  ApiConfig::setPinnedToBaseUrl(true);
  // Carries the loopback service's port, so that after the move to localhost the attempt reaches a
  // listening server.
  const QString base = QStringLiteral("https://primary.invalid:%1").arg(service.port());
  ApiService remote(ApiServiceOptions{base, nullptr, std::nullopt, &apiClock});
  CallSignalingService walking(remote, clock);
  // Borrows the fixture's callbacks, so `disconnects` counts for this channel; the fixture's own
  // channel never connects in this test.
  walking.setCallbacks(channel->callbacks());
  walking.setCallContext("call-1", "call-token", std::nullopt);
  EXPECT_EQ(walking.webSocketUrl(base).host(), QStringLiteral("primary.invalid"));

  // The name lookup runs in real time and may be slow to fail, hence the long limit.
  runTask(walking.connect(), std::chrono::milliseconds(20'000));
  EXPECT_EQ(walking.fallbackChain(), QStringList{"localhost"});
  // Index 0 means the first fallback host is in use; -1, checked further down, means the preferred
  // host.
  EXPECT_EQ(walking.fallbackIndex(), 0);
  EXPECT_EQ(walking.dnsFallbackAttempts(), 1);
  EXPECT_EQ(linesWith("🔄 CALL WS fallback: primary.invalid → localhost (step 1/1)"), 1);
  EXPECT_EQ(walking.webSocketUrl(base).host(), QStringLiteral("localhost"));
  EXPECT_EQ(disconnects, 1) << "a lookup failure is transient";

  ASSERT_TRUE(advanceWhenArmedFor(clock, std::chrono::milliseconds(500)));
  // A timer of 1000 ms is the delay of attempt 2, so its arming proves that the attempt on
  // localhost has failed. It is not fired, which keeps the state between the two attempts open to
  // inspection.
  ASSERT_TRUE(waitForTimerArmedFor(clock, std::chrono::milliseconds(1000), std::chrono::milliseconds(20'000)));
  // A transient failure there penalises the fallback host: it leaves the chain, and the next
  // attempt goes to the preferred host again.
  EXPECT_TRUE(ApiConfig::isHostPenalized("localhost"));
  EXPECT_TRUE(walking.fallbackChain().isEmpty());
  EXPECT_EQ(walking.fallbackIndex(), -1);
  EXPECT_EQ(walking.dnsFallbackAttempts(), 0);
  EXPECT_EQ(walking.webSocketUrl(base).host(), QStringLiteral("primary.invalid"));
  // Still the single line from the first step: going back to the preferred host is not logged as a
  // fallback.
  EXPECT_EQ(linesWith("🔄 CALL WS fallback"), 1);
  runTask(walking.disconnect());
}

TEST_F(CallSignalingServiceTest, FiveUndecodableFramesInARowForceAReconnect) {
  connectNow();
  auto bad = [&](int n) {
    for (int i = 0; i < n; ++i) service.sendFrame(sockets.front(), "{not json");
  };
  // Eight bad frames in all, but the good one between them starts the count again, so neither run
  // of four reaches five.
  bad(4);
  service.sendFrame(sockets.front(), "{\"type\":\"ok\"}");
  bad(4);
  // A count of 4 also holds before the good frame arrives, so the message is awaited along with
  // it.
  ASSERT_TRUE(waitUntil([&] { return messages.size() == 1 && channel->decodeFailures() == 4; }));
  EXPECT_EQ(sockets.size(), 1u);
  // The fifth in a row. Only this frame may open the second connection.
  bad(1);
  ASSERT_TRUE(waitUntil([&] { return sockets.size() == 2 && channel->isConnected(); }));
  EXPECT_EQ(linesWith("⚠️ CALL_WS: too many decode failures, force reconnect"), 1);
  EXPECT_EQ(channel->decodeFailures(), 0);
}

TEST_F(CallSignalingServiceTest, WrappingSealsForThePeerFallsBackToPlainOrFailsInStrictMode) {
  // The third party has keys but no device on the server, which makes sealing fail on the sender's
  // own side.
  CallParty& a = addParty(0);
  CallParty& b = addParty(1);
  CallParty& unregistered = addParty(2, false);
  connectNow();
  auto lastFrame = [&] { return parseJson(frames.back().toUtf8()).value_or(Json()); };

  // Wrapping off: plain with the target.
  runTask(channel->sendE2E(Json{{"type", "offer"}}, 7));
  ASSERT_TRUE(waitUntil([&] { return frames.size() == 1; }));
  EXPECT_EQ(lastFrame(), (Json{{"type", "offer"}, {"target", 7}}));
  channel->setStrictE2E(true);
  // Strict mode refuses to send in plain even when no wrapping was ever enabled.
  EXPECT_THROW(runTask(channel->sendE2E(Json{{"type", "offer"}}, 7)), AppException);

  // Strict, and the device is not on the server: both strict warnings, then the error.
  channel->enableE2ESignaling(unregistered.manager.get());
  lines.clear();
  try {
    runTask(channel->sendE2E(Json{{"type", "candidate"}}, b.userId));
    ADD_FAILURE() << "expected the strict-mode error";
  } catch (const AppException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("E2E signaling encrypt failed (strict mode)"));
  }
  ASSERT_EQ(lines.size(), 2) << lines.join(" | ").toStdString();
  EXPECT_TRUE(lines[0].contains("🚫 E2E signaling strict-mode: encrypt failed → error (type=candidate"))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains("🚫 E2E signaling strict-mode: exception → error (type=candidate"))
      << lines[1].toStdString();

  // Not strict: plain, and plain without asking again until the next call.
  channel->setStrictE2E(false);
  // The first candidate tries to seal, fails and marks the peer; the second goes out plain at
  // once. The frame count reaches 3 because the strict attempts above sent nothing.
  runTask(channel->sendE2E(Json{{"type", "candidate"}, {"n", 1}}, b.userId));
  runTask(channel->sendE2E(Json{{"type", "candidate"}, {"n", 2}}, b.userId));
  ASSERT_TRUE(waitUntil([&] { return frames.size() == 3; }));
  EXPECT_EQ(lastFrame(), (Json{{"type", "candidate"}, {"n", 2}, {"target", b.userId}}));
  EXPECT_EQ(unregistered.linesWith("мой ключ не на сервере"), 2) << "the strict attempt and the first plain one";
  EXPECT_EQ(channel->plainFallbackPeers(), std::set<int64_t>{b.userId});

  // Sealed for B by A, opened at B's channel with A as the sender the server stamped.
  channel->setCallContext("call-1", "call-token", std::nullopt);
  channel->enableE2ESignaling(a.manager.get());
  const Json offer{{"type", "offer"}, {"sdp", "v=0"}};
  runTask(channel->sendE2E(offer, b.userId));
  ASSERT_TRUE(waitUntil([&] { return frames.size() == 4; }));
  const Json wrapped = lastFrame();
  EXPECT_EQ(wrapped["type"], "e2e_signaling");
  EXPECT_EQ(wrapped["target"], b.userId);
  // Only opens payloads and never connects, so it needs no callbacks or call context.
  CallSignalingService atB(*restClient, clock);
  EXPECT_EQ(runTask(atB.decryptIncomingE2E(wrapped["payload"], a.userId)), std::nullopt) << "no key manager set";
  atB.enableE2ESignaling(b.manager.get());
  // Switching wrapping off must not take the key manager away: a sealed message from the peer can
  // still be opened.
  atB.disableE2ESignaling();
  EXPECT_EQ(runTask(atB.decryptIncomingE2E(wrapped["payload"], a.userId)), std::optional<Json>(offer));
  // The same payload under another sender's id does not open, so the result depends on the sender
  // the server names.
  EXPECT_EQ(runTask(atB.decryptIncomingE2E(wrapped["payload"], unregistered.userId)), std::nullopt);
}

}  // namespace
