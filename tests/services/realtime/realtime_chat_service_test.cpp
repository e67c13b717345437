/*
 * Drives RealtimeChatService over its WebSocket transport against a fake server and checks how
 * events are spread, replayed and guarded by token and cooldown rules. The fixture records what
 * leaves the service through its Qt signals and its external listeners; captured log lines show
 * decisions that have no other visible effect. Events pushed by the server arrive in order on one
 * channel, so a test pushes a known event last and waits for it before it judges the earlier ones.
 * Cooldowns, token retries and replay ages follow a clock moved by hand. The last test needs no
 * service and checks the static retry rules.
 */
#include "services/realtime/realtime_chat_service.h"

#include "core/clock.h"
#include "platform/preferences.h"
#include "services/realtime/realtime_transport_client.h"
#include "services/realtime/transport_preference_cache.h"
#include "support/event_loop.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_service.h"
#include "support/realtime_doubles.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::makeRealtimeHandler;
using tamrix::ManualClock;
using tamrix::RealtimeChatService;
using tamrix::RealtimeHandler;
using tamrix::TransportPreference;
using tamrix::TransportPreferenceCache;
using tamrix::platform::Preferences;
using namespace tamrix::testing;

namespace {

class RealtimeChatServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(http.start());
    endpoint = std::make_unique<FakeRealtimeEndpoint>(http);
    addressing.setBaseUrl(http.baseUrl());
    prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    // The cache keeps its preference per network; a fixed interface list makes each lookup find
    // the same one.
    cache = std::make_unique<TransportPreferenceCache>(prefs.get(), clock, [] {
      return std::vector<tamrix::NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    service = std::make_unique<RealtimeChatService>(session, addressing, routing, *cache, clock);
    QObject::connect(service.get(), &RealtimeChatService::newMessage,
                     [this](const Json& m) { newMessages.push_back(m); });
    QObject::connect(service.get(), &RealtimeChatService::messageUpdated,
                     [this](const Json& m) { updates.push_back(m); });
    QObject::connect(service.get(), &RealtimeChatService::typing, [this](const Json& m) { typing.push_back(m); });
    QObject::connect(service.get(), &RealtimeChatService::taskEvent,
                     [this](const QString& type, const Json&) { taskEvents.append(type); });
  }
  // Returns the handler because removal needs the same one that was registered. Callers that never
  // remove it can ignore the result.
  RealtimeHandler listen(const QString& type) {
    auto handler = makeRealtimeHandler([this, type](const Json& payload) { external.append({type, payload}); });
    service->addExternalListener(type, handler);
    return handler;
  }
  int externalCount(const QString& type) const {
    int n = 0;
    for (const auto& e : external) n += e.first == type ? 1 : 0;
    return n;
  }
  // Waits for both sides. The server's count tells a new channel from an old one that is still
  // open, and the service's own flag shows that it has noticed the connect. Counting from the
  // current number lets a test call this more than once.
  void connectAndWait() {
    const int before = endpoint->connectionCount();
    service->connectWebSocket();
    ASSERT_TRUE(
        waitUntil([&] { return endpoint->connectionCount() == before + 1 && service->isWebSocketConnected(); }));
  }

  // Declared before the preferences that live in it, so the directory is removed only after they
  // are gone.
  TempDir dir;
  FakeService http;
  std::unique_ptr<FakeRealtimeEndpoint> endpoint;
  TestSession session;
  TestAddressing addressing;
  TestRouting routing;
  ManualClock clock;
  std::unique_ptr<Preferences> prefs;
  std::unique_ptr<TransportPreferenceCache> cache;
  std::unique_ptr<RealtimeChatService> service;
  std::vector<Json> newMessages, updates, typing;
  QStringList taskEvents;
  QList<QPair<QString, Json>> external;
};

TEST_F(RealtimeChatServiceTest, ServerEventsFanOutByTypeToTheStreamsAndTheListeners) {
  RealtimeLogCapture logs;
  const RealtimeHandler presence = listen("presence_updated");
  service->addExternalListener("presence_updated", presence);  // twice: called twice
  listen("call_invite");
  connectAndWait();
  EXPECT_EQ(service->currentTransportLabel(), QStringLiteral("WS"));
  EXPECT_EQ(runTask(cache->get()), TransportPreference::ws) << "a WebSocket connect is remembered for the network";

  struct Case {
    const char* type;
    Json data;
    Json update;  // what the message-update stream gets; null for none
  };
  const Json edited{{"messageId", 5}, {"chatId", 3}, {"message", {{"content", "new"}}}};
  // Each type is turned into its own form of update. The chat id may be nested, as 11 is in the
  // first case, or spelled chat_id as in the invite, and comes out as chatId at the top. A read
  // receipt turns readBy 99 into userId 99, and a deletion for oneself drops keys it does not
  // know, such as extra.
  const std::vector<Case> cases = {
      {"chat_message_updated", Json{{"data", {{"chatId", 11}}}},
       Json{{"type", "chat_message_updated"}, {"chatId", 11}, {"data", {{"data", {{"chatId", 11}}}}}}},
      {"chat_message_edited", edited,
       Json{{"action", "edit"},
            {"messageId", 5},
            {"chatId", 3},
            {"content", "new"},
            {"message", {{"content", "new"}}},
            {"type", "chat_message_edited"},
            {"data", edited}}},
      {"chat_message_deleted_for_me", Json{{"messageId", 6}, {"chatId", 3}, {"extra", 1}},
       Json{{"action", "delete"}, {"messageId", 6}, {"chatId", 3}}},
      {"message_read", Json{{"messageId", 7}, {"chatId", 3}, {"readBy", 99}},
       Json{{"type", "message_read"},
            {"messageId", 7},
            {"chatId", 3},
            {"userId", 99},
            {"data", {{"messageId", 7}, {"chatId", 3}, {"readBy", 99}}}}},
      {"chat_invite", Json{{"chat_id", 12}},
       Json{{"type", "chat_invite"}, {"chatId", 12}, {"data", {{"chat_id", 12}}}}},
      // A nested key read from a `data` that is not a map: that handler fails, nothing is published.
      {"chat_created", Json{{"data", "oops"}}, Json()},
  };
  for (const auto& c : cases) {
    updates.clear();
    endpoint->push(c.type, c.data);
    // A marker sent behind the event under test. Once it arrives, that event has been handled,
    // which is the only way to see that a case publishes nothing. It also shows that a failed
    // handler does not stop later events.
    endpoint->push("typing", Json{{"chatId", 3}, {"userId", 4}, {"userName", "Аня"}, {"isTyping", false}});
    // Taken after the pushes, this count is right only because nothing is delivered before
    // waitUntil runs the event loop.
    const size_t before = typing.size();
    ASSERT_TRUE(waitUntil([&] { return typing.size() == before + 1; })) << c.type;
    if (c.update.is_null())
      EXPECT_TRUE(updates.empty()) << c.type;
    else
      EXPECT_EQ(updates, std::vector<Json>{c.update})
          << c.type << " " << tamrix::dumpJson(updates.empty() ? Json() : updates[0]).toStdString();
  }
  EXPECT_EQ(typing.back(), (Json{{"chatId", 3}, {"userId", 4}, {"isTyping", false}, {"userName", "Аня"}}));

  // The id comes as text, yet the replay below finds the message under the number 42.
  endpoint->push("chat_message", Json{{"chat_id", "42"}, {"sender_id", 5}, {"text", "hi"}});
  endpoint->push("task_deleted", Json{{"task_id", 8}});
  endpoint->push("presence_updated", Json{{"userId", 5}});
  endpoint->push("call_invite", Json{{"callId", "c1"}});
  // A type with no handler is ignored; the pushes further down still arrive on the same channel.
  endpoint->push("never_registered", Json{{"x", 1}});
  ASSERT_TRUE(waitUntil([&] { return externalCount("call_invite") == 1; }));
  EXPECT_EQ(newMessages.size(), 1u);
  EXPECT_EQ(service->recentNewMessageEventsForChat(42).size(), 1u);
  EXPECT_EQ(taskEvents, QStringList{"task_deleted"});
  // One push and two registrations of the same handler make two calls.
  EXPECT_EQ(externalCount("presence_updated"), 2);
  EXPECT_EQ(logs.countRemote("WS: chat_message"), 1);

  // One removal leaves one registration; removing an unknown type does nothing.
  service->removeExternalListener("presence_updated", presence);
  service->removeExternalListener("not_there", presence);
  endpoint->push("presence_updated", Json{{"userId", 6}});
  // Sent last as the marker: when its second call is in, the presence event before it has been
  // handled.
  endpoint->push("call_invite", Json{{"callId", "c2"}});
  ASSERT_TRUE(waitUntil([&] { return externalCount("call_invite") == 2; }));
  // Two calls from before and one from the registration that is left.
  EXPECT_EQ(externalCount("presence_updated"), 3);
}

// A member starts typing, then stops: each form of "stopped" a server may send leaves the stream
// at "not typing" for that member, while a typing event without a flag still means typing.
TEST_F(RealtimeChatServiceTest, TypingEventsCarryWhetherTheMemberStillTypes) {
  connectAndWait();
  struct Case {
    const char* type;
    Json data;
    bool isTyping;
  };
  // Both spellings of the flag are read, and both spellings of the ids. The type goes before the
  // flag: typing_stop means stopped even when it carries is_typing true.
  const std::vector<Case> cases = {
      {"typing", Json{{"chatId", 3}, {"userId", 4}, {"is_typing", false}}, false},
      {"typing", Json{{"chatId", 3}, {"userId", 4}, {"isTyping", false}}, false},
      {"typing_stop", Json{{"chatId", 3}, {"userId", 4}}, false},
      {"typing_stop", Json{{"chatId", 3}, {"userId", 4}, {"is_typing", true}}, false},
      {"typing", Json{{"chatId", 3}, {"userId", 4}}, true},
      {"typing", Json{{"chatId", 3}, {"userId", 4}, {"is_typing", true}}, true},
      {"typing", Json{{"chat_id", 3}, {"user_id", 4}, {"is_typing", false}}, false},
  };
  for (const auto& c : cases) {
    const size_t before = typing.size();
    // A start is sent first in each round, so a "stopped" has something to change and cannot pass
    // on a value left by the round before.
    endpoint->push("typing", Json{{"chatId", 3}, {"userId", 4}, {"is_typing", true}});
    endpoint->push(c.type, c.data);
    ASSERT_TRUE(waitUntil([&] { return typing.size() >= before + 2; })) << c.type << " " << c.data.dump();
    // The last two entries are the start and the case, in that order.
    EXPECT_EQ(typing[typing.size() - 2]["isTyping"], Json(true)) << c.data.dump();
    EXPECT_EQ(typing.back()["isTyping"], Json(c.isTyping)) << c.type << " " << c.data.dump();
    EXPECT_EQ(typing.back()["userId"], Json(4));
    EXPECT_EQ(typing.back()["chatId"], Json(3));
  }
}

TEST_F(RealtimeChatServiceTest, ReplayKeepsTheLastTwentyOfAChatForTenSeconds) {
  for (int i = 0; i < 25; ++i) {
    // The handler is called directly, without a connection. 25 messages 100 ms apart take 2.5 s,
    // well inside the ten seconds, so only the limit of twenty can drop any: 0 to 4 go and 5 to 24
    // stay.
    service->onNewMessage(Json{{"chatId", "42"}, {"n", i}});
    clock.advance(100ms);
  }
  // The chat id is also found inside the nested message. The message after this one has no chat
  // id; it is published but belongs to no replay.
  service->onNewMessage(Json{{"message", {{"chat_id", 7}}}, {"n", 100}});
  service->onNewMessage(Json{{"text", "no chat"}});
  EXPECT_EQ(newMessages.size(), 27u) << "every message is published";
  const auto replay = service->recentNewMessageEventsForChat(42);
  ASSERT_EQ(replay.size(), 20u);
  EXPECT_EQ(replay.front()["n"], 5);
  EXPECT_EQ(replay.back()["n"], 24);
  EXPECT_EQ(service->recentNewMessageEventsForChat(7).size(), 1u);
  // The newest message of chat 42 is now 11.1 s old and that of chat 7 is 11 s old, so both lists
  // are empty by age.
  clock.advance(11s);
  EXPECT_TRUE(service->recentNewMessageEventsForChat(42).empty());
  EXPECT_TRUE(service->recentNewMessageEventsForChat(7).empty());

  // A chatId that is present but not a number ends the search, even with a good chat_id beside it.
  // A null chatId counts as absent, and chat_id is used.
  EXPECT_EQ(RealtimeChatService::extractChatId(Json{{"chatId", "x"}, {"chat_id", 5}}), std::nullopt);
  EXPECT_EQ(RealtimeChatService::extractChatId(Json{{"chatId", nullptr}, {"chat_id", 5}}), 5);
}

TEST_F(RealtimeChatServiceTest, WaitsForATokenTenTimesThenGivesUp) {
  RealtimeLogCapture logs;
  session.setToken(std::nullopt);
  service->connectWebSocket();
  // Twelve steps are two more than the ten retries, so an eleventh would show up in the log.
  for (int i = 0; i < 12; ++i) clock.advance(300ms);
  for (int n = 1; n <= 10; ++n)
    EXPECT_EQ(logs.countLocal(QStringLiteral("🔌 WebSocket: токен пока null, retry %1/10 через 300мс").arg(n)), 1) << n;
  EXPECT_EQ(logs.countLocal("токен всё ещё null после 10 попыток"), 1);
  // The count is back at 0, so the connect below would again have all ten retries.
  EXPECT_EQ(service->tokenWaitRetries(), 0);
  EXPECT_EQ(service->currentTransport(), nullptr);

  session.setToken(QStringLiteral("tok-1"));
  service->connectWebSocket();
  ASSERT_TRUE(waitUntil([&] { return service->isWebSocketConnected(); }));
}

TEST_F(RealtimeChatServiceTest, ATokenChangeReplacesTheTransportAndASecondConnectJoinsTheFirst) {
  RealtimeLogCapture logs;
  const RealtimeHandler disconnected = listen("disconnected");
  service->connectWebSocket();
  // Called while the first connect is still under way, which is the state this check needs; the
  // log line shows that the call was noticed and dropped.
  service->connectWebSocket();
  EXPECT_EQ(logs.countLocal("🔌 Realtime transport уже подключен или подключается"), 1);
  ASSERT_TRUE(waitUntil([&] { return service->isWebSocketConnected(); }));
  EXPECT_EQ(endpoint->connectionCount(), 1);

  // The new token alone does nothing. The next connect compares it with the one the transport was
  // built with and replaces the transport.
  session.setToken(QStringLiteral("tok-2"));
  connectAndWait();
  EXPECT_EQ(logs.countLocal("🔄 Realtime transport config changed, recreating instance"), 1);
  // The second connect joined the first: the next channel the server saw is the new token's, and
  // a channel of its own would have reached the server before it.
  EXPECT_EQ(endpoint->connectionCount(), 2);
  // Channels are numbered from 0, so 1 is the second one.
  EXPECT_EQ(endpoint->tokenOf(1), QStringLiteral("tok-2"));
  // Only the new channel stays open; the replaced one has been closed at the server too.
  ASSERT_TRUE(waitUntil([&] { return endpoint->openConnections() == 1; }));
  // The replacement counts as one disconnect for the listeners. The explicit disconnect below adds
  // the second, and does so before the call returns.
  EXPECT_EQ(externalCount("disconnected"), 1);

  service->disconnectWebSocket();
  EXPECT_EQ(service->currentTransport(), nullptr);
  EXPECT_EQ(externalCount("disconnected"), 2);
}

TEST_F(RealtimeChatServiceTest, ARejectedTokenRefreshesOnceAndWaitsToBeAskedAgain) {
  RealtimeLogCapture logs;
  endpoint->setAcceptedToken(QStringLiteral("good"));
  endpoint->setRejectReason("expired");
  session.setToken(QStringLiteral("stale"));
  session.refreshUrl = http.baseUrl() + "/api/v1/auth/refresh-token";
  // The delayed answer keeps the refresh running long enough for a second rejection to fall inside
  // it.
  http.on("POST", "/api/v1/auth/refresh-token", [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"token", "good"}}).after(400);
  });
  listen("disconnected");

  service->connectWebSocket();
  ASSERT_TRUE(waitUntil([&] { return http.countOf("POST", "/api/v1/auth/refresh-token") == 1; }));
  EXPECT_EQ(service->currentTransport(), nullptr) << "the rejected transport is dropped";
  EXPECT_TRUE(service->isWebSocketCooldownActive());
  EXPECT_EQ(externalCount("disconnected"), 1);
  EXPECT_EQ(logs.countLocal("🛑 WS auth_failed: reason=expired"), 1);
  EXPECT_EQ(logs.countRemote("QUIC_RT_RECOVERY event=auth_invalid action=request_reauth_then_cooldown"), 1);

  // Asked again while the refresh runs: rejected again, and the rejection joins that refresh.
  service->connectWebSocket();
  // Both conditions are needed: the count shows that the second channel reached the server, and
  // the missing transport shows that its rejection was handled.
  ASSERT_TRUE(waitUntil([&] { return endpoint->connectionCount() == 2 && service->currentTransport() == nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return logs.countRemote("event=auth_refresh_completed result=success") == 1; }));
  // A second refresh would start from what the first one's end queued: let that run.
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_EQ(http.countOf("POST", "/api/v1/auth/refresh-token"), 1);
  EXPECT_EQ(session.refreshCalls, 1);
  // A successful refresh does not shorten the cooldown; it runs its full 180 seconds.
  EXPECT_EQ(logs.countRemote("QUIC_RT_RECOVERY event=auth_refresh_ok_keep_cooldown cooldown_sec=180"), 1);
  EXPECT_EQ(endpoint->connectionCount(), 2) << "nothing reconnects by itself";

  // The cooldown ends after 180 s; a later rejection makes a refresh of its own.
  clock.advance(180s);
  EXPECT_FALSE(service->isWebSocketCooldownActive());
  EXPECT_EQ(logs.countRemote("event=cooldown_expired reason=will_retry_quic_after_auth_refresh"), 1);
  // The earlier refresh is over, so this rejection has none to join and the request count goes
  // from 1 to 2.
  service->connectWebSocket();
  ASSERT_TRUE(waitUntil([&] { return http.countOf("POST", "/api/v1/auth/refresh-token") == 2; }));
  ASSERT_TRUE(waitUntil([&] { return logs.countRemote("event=auth_refresh_completed result=success") == 2; }));
}

TEST_F(RealtimeChatServiceTest, FallbackRequestsOverTheWebSocketOnlyActOnAuthRejection) {
  connectAndWait();
  // The reason is blank on purpose: it names no rejection of the token, so the channel stays up.
  endpoint->push("fallback_required", Json{{"reason", "  "}});
  // The marker behind the request; once it arrives, the request has been handled and the checks
  // below mean something.
  endpoint->push("typing", Json{{"chatId", 1}});
  ASSERT_TRUE(waitUntil([&] { return typing.size() == 1; }));
  EXPECT_TRUE(service->isWebSocketConnected()) << "a QUIC fallback means nothing to a WebSocket transport";
  EXPECT_EQ(session.refreshCalls, 0);

  // The same event with this reason drops the transport, starts the cooldown and refreshes the
  // token, even over a WebSocket.
  endpoint->push("fallback_required", Json{{"reason", "auth_invalid"}});
  ASSERT_TRUE(waitUntil([&] { return session.refreshCalls == 1; }));
  EXPECT_EQ(service->currentTransport(), nullptr);
  EXPECT_TRUE(service->isWebSocketCooldownActive());
  service->disconnectWebSocket();
  // An explicit disconnect ends the cooldown at once; the clock has not moved.
  EXPECT_FALSE(service->isWebSocketCooldownActive());
}

TEST(RealtimeRetryRules, BudgetsAndDelaysPerReason) {
  struct Case {
    const char* reason;
    int budget;
    std::vector<int> delaysMs;
  };
  // The delay is a base for the reason times the number of the attempt: the third try waits 3 x
  // 5000 = 15000 ms after a failed connect and 3 x 800 = 2400 ms after a change of network path. A
  // budget of 0 means that QUIC is not tried again for that reason.
  const std::vector<Case> cases = {
      {"quic_connect_failed", 4, {5000, 10000, 15000, 20000}},
      {"pong_timeout", 3, {1000, 2000, 3000}},
      {"transport_listener_fallback", 3, {1000, 2000, 3000}},
      {"android_network_path_change", 3, {800, 1600, 2400}},
      {"quic_bootstrap_timeout", 0, {}},
      {"quic_read_buffer_overflow", 0, {}},
      {"missing_token", 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RealtimeChatService::maxRetryAttemptsForReason(c.reason), c.budget) << c.reason;
    EXPECT_EQ(RealtimeChatService::canRetryQuicFallback(c.reason), c.budget > 0) << c.reason;
    // Attempts are counted from 1, hence the i + 1. Reasons without a budget have no delays listed
    // and skip the loop.
    for (size_t i = 0; i < c.delaysMs.size(); ++i)
      EXPECT_EQ(RealtimeChatService::retryDelayForReason(c.reason, int(i) + 1).count(), c.delaysMs[i]) << c.reason;
  }
}

}  // namespace
