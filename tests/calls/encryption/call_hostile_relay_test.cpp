#include "app_shell/notification_router/notification_service.h"
#include "calls/core/call_service_router_port.h"
#include "calls/core/flows/call_join_flow.h"
#include "calls/core/flows/call_signaling_sender.h"
#include "calls/encryption/call_keys_in_call_fixture.h"
#include "platform/app_lifecycle.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/transport_preference_cache.h"
#include "support/fake_realtime_endpoint.h"
#include "support/open_requests.h"
#include "support/realtime_doubles.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

const Json kCandidate{
    {"type", "ice-candidate"},
    {"candidate",
     Json{{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}};

// Anna calls Boris with frame encryption on; Vera, a third account of the same service, is on
// the call's relay with a signaling client of her own (the server lists her as a member, yet
// allows the call to Anna and Boris alone), and the relay or the key service may rewrite what
// they carry. What Anna does is what really reaches her through those sockets.
class CallHostileRelayTest : public CallKeysInCallFixture {
protected:
  void SetUp() override {
    CallKeysInCallFixture::SetUp();
    vera = &addParty(2);
  }
  void TearDown() override {
    closeAnnasRealtimeChannel();
    veraCalls.reset();
    veraChannel.reset();
    CallKeysInCallFixture::TearDown();
  }

  void setStrict(bool strict) {
    for (CallParty* party : {anna, boris}) {
      party->prefs->setBool(QStringLiteral("calls_strict_e2e_signaling"), strict);
      party->prefs->setBool(QStringLiteral("calls_strict_e2ee"), strict);
    }
    rebuild();
  }

  // Vera takes a token, joins and connects to the relay; her channel only records what it gets.
  void letVeraOntoTheRelay(const QString& callId) {
    FakeCallState::Call* call = callsHere.call(callId);
    ASSERT_NE(call, nullptr);
    call->members.push_back(vera->slot);
    call->extra["allowed_participants"] = Json::array({anna->userId, boris->userId});
    veraChannel = std::make_unique<CallSignalingService>(*vera->api, channelClock);
    veraPermissions = std::make_unique<PermissionService>(hostChannel, *vera->prefs, clock);
    CallParty* p = vera;
    veraCalls = std::make_unique<CallService>(takeCollaborators(
        *vera, *veraChannel, veraWebrtc, *veraPermissions, nullptr, [p] { return std::optional<int64_t>(p->userId); },
        [p] { return std::optional<QString>(p->slot); }));
    // Her own client: it keeps what the relay hands it and answers nothing.
    veraChannel->callbacks().onMessage = [this](const Json& message) { veraReceived.push_back(message); };
    veraCalls->beginAcceptedCall(callId, call->chatId, false, anna->userId);
    runTask(veraCalls->joinFlow().issueCallToken());
    runTask(veraCalls->joinFlow().joinCall());
    runTask(veraCalls->connectSignaling());
    ASSERT_TRUE(waitUntil([&] { return callsHere.relayPeers(callId) == 3; }));
  }
  void veraSends(Json message) { veraChannel->send(message); }
  // Anna's requests of `method` to `path`.
  int annaRequests(const QString& path, const char* method) const {
    const QByteArray annas = "Bearer " + anna->api->token().value_or(QString()).toUtf8();
    const auto requests = service.requestsTo(path);
    return int(std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest& request) {
      return request.method == QLatin1String(method) && request.header("Authorization") == annas;
    }));
  }
  // Anna's GETs of the call. Her status poll of the call's set-up asks the same path every two
  // seconds: a test that counts them stops it, and moves the clock only where it says.
  int annaAsked(const QString& callId) const {
    return annaRequests(QStringLiteral("/api/v1/webrtc/calls/") + callId, "GET");
  }
  // Anna's publications (POST) and fetches (GET) of the call's key bundles.
  int annaKeyRequests(const QString& callId, const char* method) const {
    return annaRequests(QStringLiteral("/api/v1/encryption/calls/%1/keys").arg(callId), method);
  }
  // The last answer of the server is a second old, and whatever moving the clock started is over.
  ::testing::AssertionResult lastAnswerASecondOld() {
    calls->statusPoller().stop();
    clock.advance(CallSignalingDispatcher::kConfirmationReuse);
    return networkWorkEnded({anna->api.get(), boris->api.get(), vera->api.get()}, &service);
  }

  // Anna's realtime channel (`/ws` of the loopback service) routed into her call service by the
  // notification router, as the window wires them. What the endpoint pushes is what a relay of
  // that channel delivers, a lax one also what a third account wrote.
  void openAnnasRealtimeChannel() {
    closeAnnasRealtimeChannel();
    realtime = std::make_unique<FakeRealtimeEndpoint>(service);
    addressing.setBaseUrl(service.baseUrl());
    realtimeCache = std::make_unique<TransportPreferenceCache>(anna->prefs.get(), clock, [] {
      return std::vector<NetworkInterfaceAddress>{{"eth0", "192.168.1.23", false}};
    });
    realtimeClient =
        std::make_unique<RealtimeChatService>(realtimeSession, addressing, realtimeRouting, *realtimeCache, clock);
    routerPort = std::make_unique<CallServiceRouterPort>(*calls);
    NotificationService::Deps deps;
    deps.prefs = anna->prefs.get();
    deps.clock = &clock;
    deps.lifecycle = &AppLifecycle::instance();
    router = std::make_unique<NotificationService>(deps);
    router->setCallService(routerPort.get());
    router->setChatService(realtimeClient.get());
    realtimeClient->connectWebSocket();
    ASSERT_TRUE(waitUntil([&] { return realtimeClient->isWebSocketConnected() && realtime->openConnections() == 1; }));
  }
  void closeAnnasRealtimeChannel() {
    router.reset();
    routerPort.reset();
    realtimeClient.reset();
    realtimeCache.reset();
    realtime.reset();
  }

  bool keysExchanged() {
    return anna->manager->hasKeyForParticipant(boris->userId) && boris->manager->hasKeyForParticipant(anna->userId);
  }
  bool annaWrote(const QString& part) const { return annaSaid(part) > 0; }
  // Of the events posted for the call, those named `event` (and, when given, said to be strict or not).
  int securityEventsNamed(const QString& callId, const char* event, std::optional<bool> strict = std::nullopt) {
    const FakeCallState::Call* call = callsHere.call(callId);
    if (!call) return 0;
    return int(std::count_if(call->securityEvents.begin(), call->securityEvents.end(), [&](const Json& body) {
      if (body.value("event", Json()) != event) return false;
      return !strict || body.value("details", Json::object()).value("strict", Json()) == *strict;
    }));
  }
  // Takes the signature out of whatever of Boris's the key service lists or the relay carries.
  void stripBorisSignatures() {
    const int64_t b = boris->userId;
    callKeys.setListRewrite([b](Json& entry) {
      if (entry.value("user_id", Json()) == b && entry["metadata"].is_object()) entry["metadata"].erase("signature");
    });
    callsHere.setRelayRewrite([b](Json& message) {
      if (message.value("userId", Json()) == b && message.value("type", "") == "e2e_signaling" &&
          message["payload"].is_object())
        message["payload"].erase("signature");
    });
  }

  // What Vera must not have got from Anna in the call: an offer, a candidate, an envelope (a
  // wrapped message key), a transport or key message, a frame key in Anna's bundles, a look-up
  // of her devices; nor may she count as a member, a joiner or a peer.
  void expectVeraGotNothing(const QString& callId) {
    const int64_t a = anna->userId;
    const int64_t v = vera->userId;
    const QString veraId = QString::number(v);
    const CallSessionState& call = calls->state();
    EXPECT_FALSE(call.isGroupCall);
    EXPECT_EQ(call.allowedParticipantIds.count(v), 0u);
    EXPECT_EQ(call.joinedPeers.count(v), 0u);
    EXPECT_EQ(call.participants.count(v), 0u);
    EXPECT_EQ(webrtc.peerUserIds(), std::vector<int>{int(boris->userId)});
    for (const Json& entry : callKeys.bundlesOf(callId)) {
      if (entry.value("user_id", Json()) != a) continue;
      const Json& metadata = entry["metadata"];
      for (const Json& id : metadata["participants"]) EXPECT_NE(id, v);
      for (const auto& [key, wrapped] : metadata["encrypted_keys"].items())
        EXPECT_FALSE(QString::fromStdString(key).startsWith(veraId + QLatin1Char(':'))) << key;
    }
    for (const auto& request : service.requestsTo(QStringLiteral("/api/v1/encryption/keys/batch-devices")))
      for (const Json& id : request.json().value_or(Json()).value("userIds", Json::array())) EXPECT_NE(id, v);
    for (const Json& message : veraReceived) {
      if (message.value("userId", Json()) != a) continue;
      const std::string type = message.value("type", "");
      EXPECT_NE(message.value("target", Json()), v) << type;
      for (const char* refused : {"offer", "answer", "ice-candidate", "e2e_signaling", "transport-capabilities",
                                  "transport-selected", "public_key_response"})
        EXPECT_NE(type, refused);
    }
  }

  CallParty* vera = nullptr;
  WebRTCService veraWebrtc{testSources(), clock, remoteLogger()};
  std::unique_ptr<PermissionService> veraPermissions;
  std::unique_ptr<CallSignalingService> veraChannel;
  std::unique_ptr<CallService> veraCalls;
  std::vector<Json> veraReceived;
  std::unique_ptr<FakeRealtimeEndpoint> realtime;
  TestSession realtimeSession{QStringLiteral("tok-anna")};
  TestAddressing addressing;
  TestRouting realtimeRouting;
  std::unique_ptr<TransportPreferenceCache> realtimeCache;
  std::unique_ptr<RealtimeChatService> realtimeClient;
  std::unique_ptr<CallServiceRouterPort> routerPort;
  std::unique_ptr<NotificationService> router;
};

// Vera names herself in a relayed `call_updated`, says she joined, lists herself, offers and asks
// for keys: Anna asks the server, which allows the call to two, and gives Vera nothing, in the
// default and the strict mode. The call stays direct, Vera's `user-left` starts no recovery, and
// Boris's hangup still ends it.
TEST_F(CallHostileRelayTest, AThirdAccountOnTheRelayGetsNothingOfTheCallAndChangesNothing) {
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "default");
    setStrict(strict);
    veraReceived.clear();
    service.clearRequests();
    const QString callId = callAndAccept();
    letVeraOntoTheRelay(callId);
    const int64_t a = anna->userId;
    const int64_t v = vera->userId;
    const QString veraId = QString::number(v);
    veraSends(
        Json{{"type", "call_updated"},
             {"payload", Json{{"call_type", "group"}, {"allowed_participants", Json::array({a, boris->userId, v})}}}});
    veraSends(Json{{"type", "user-joined"}, {"displayName", "Vera"}});
    veraSends(Json{{"type", "participants-list"}, {"participants", Json::array({a, boris->userId, v})}});
    veraSends(
        Json{{"type", "transport-capabilities"}, {"supports_quic", true}, {"pfs_bundle_v2", true}, {"target", a}});
    veraSends(Json{{"type", "offer"}, {"sdp", "v=0"}, {"target", a}});
    veraSends(Json{{"type", "public_key_request"}, {"nonce", "AAAAAAAAAAAAAAAAAAAAAA=="}, {"target", a}});
    ASSERT_TRUE(waitUntil(
        [&] {
          return annaWrote(QStringLiteral("⚠️ user-joined от user %1 проигнорирован").arg(v)) &&
                 annaWrote(QStringLiteral("⚠️ call_updated от user %1").arg(v)) &&
                 // strict refuses a plain offer before it asks who sent it
                 annaWrote(QStringLiteral("offer от user %1 ").arg(v)) &&
                 annaWrote(
                     QStringLiteral("⚠️ public_key_request от user %1 проигнорирован").arg(v)) &&
                 annaWrote(
                     QStringLiteral("⚠️ transport-capabilities от user %1 проигнорирован").arg(v));
        },
        15s))
        << calls->log().lines().join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return keysExchanged(); }, 15s));

    expectVeraGotNothing(callId);

    veraSends(Json{{"type", "user-left"}});
    ASSERT_TRUE(waitUntil([&] { return annaWrote(QStringLiteral("⚠️ user-left ignored: user %1").arg(v)); }));
    EXPECT_FALSE(annaWrote(QStringLiteral("direct_peer_left_signal")));
    EXPECT_NE(calls->state().phase, CallPhase::reconnecting);

    runTask(borisCalls->hangup(), 10s);
    ASSERT_TRUE(waitUntil([&] { return calls->state().phase == CallPhase::ended || !calls->hasActiveCall(); }, 10s));
    veraCalls.reset();
    veraChannel.reset();
  }
}

// Vera's `call_updated` naming her in a group call reaches Anna on the realtime channel, and then
// her `user-joined` on the call socket: Anna asks the server, which allows the call to two, and
// gives Vera nothing, in the default and the strict mode.
TEST_F(CallHostileRelayTest, ACallUpdateOnTheRealtimeChannelLetsNobodyIn) {
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "default");
    setStrict(strict);
    openAnnasRealtimeChannel();
    veraReceived.clear();
    const QString callId = callAndAccept();
    letVeraOntoTheRelay(callId);
    ASSERT_TRUE(waitUntil([&] { return keysExchanged(); }, 15s));
    const int64_t v = vera->userId;
    ASSERT_TRUE(lastAnswerASecondOld());
    const int asked = annaAsked(callId);
    realtime->push(QStringLiteral("call_updated"),
                   Json{{"call_id", toStd(callId)},
                        {"call_type", "group"},
                        {"reason", "participants_invited"},
                        {"allowed_participants", Json::array({anna->userId, boris->userId, v})}});
    ASSERT_TRUE(waitUntil([&] {
      return annaWrote(QStringLiteral("📞 call_updated(ws): type=group, reason=participants_invited")) &&
             annaAsked(callId) == asked + 1 && !calls->dispatcher().followUpQuestionArmed();
    }));
    const int refused = calls->dispatcher().refusedMessages();
    veraSends(Json{{"type", "user-joined"}, {"displayName", "Vera"}});
    ASSERT_TRUE(waitUntil([&] { return calls->dispatcher().refusedMessages() > refused; }))
        << calls->log().lines().join('\n').toStdString();
    EXPECT_TRUE(annaWrote(QStringLiteral("⚠️ user-joined от user %1 проигнорирован").arg(v)));
    // Anything Anna would send Vera goes out within these rounds of the loop.
    ASSERT_TRUE(waitForQueuedCalls());
    expectVeraGotNothing(callId);

    runTask(borisCalls->hangup(), 10s);
    ASSERT_TRUE(waitUntil([&] { return !calls->hasActiveCall(); }, 10s));
    veraCalls.reset();
    veraChannel.reset();
  }
}

// A member on the relay sends a thousand `call_updated`: each only makes Anna ask the server, and
// her questions go one at a time, none within a second of the last answer: two in that second.
TEST_F(CallHostileRelayTest, AThousandCallUpdatesOfAMemberCostTwoQuestionsInASecond) {
  const QString callId = callAndAccept();
  letVeraOntoTheRelay(callId);
  ASSERT_TRUE(waitUntil([&] { return keysExchanged(); }, 15s));
  // The clock then stands until the updates were handled.
  ASSERT_TRUE(lastAnswerASecondOld());
  const int asked = annaAsked(callId);
  const int v = int(vera->userId);
  constexpr int kUpdates = 1000;
  const QString line =
      QStringLiteral("⚠️ call_updated от user %1: участники сверяются с сервером")
          .arg(v);
  const int seen = annaSaid(line);
  for (int i = 0; i < kUpdates; ++i)
    veraSends(Json{{"type", "call_updated"}, {"payload", {{"call_type", "group"}, {"allowed_participants", {v}}}}});
  ASSERT_TRUE(waitUntil([&] { return annaSaid(line) - seen == kUpdates; }, scaled(30s)));
  ASSERT_TRUE(networkWorkEnded({anna->api.get()}, &service));
  EXPECT_EQ(annaAsked(callId) - asked, 1);
  ASSERT_TRUE(calls->dispatcher().followUpQuestionArmed());
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallSignalingDispatcher::kConfirmationReuse));
  ASSERT_TRUE(waitUntil([&] { return annaAsked(callId) - asked >= 2; }));
  ASSERT_TRUE(networkWorkEnded({anna->api.get()}, &service));
  EXPECT_EQ(annaAsked(callId) - asked, 2);
  EXPECT_FALSE(calls->dispatcher().followUpQuestionArmed());
  EXPECT_FALSE(calls->state().isGroupCall);
  EXPECT_EQ(calls->state().allowedParticipantIds.count(vera->userId), 0u);
}

// Boris, listed in the call, says a thousand times that he joined, and so does the server naming
// nobody: Anna publishes her keys anew and fetches the peers' at once and once more when the
// second is over, not once a frame; a join after that second still gets both at once.
TEST_F(CallHostileRelayTest, AThousandJoinsCostTwoKeyPublicationsAndTwoKeyFetchesInASecond) {
  const QString callId = callAndAccept();
  ASSERT_TRUE(waitUntil([&] { return keysExchanged(); }, 15s));
  borisCalls->statusPoller().stop();
  // Anna's user-joined frames, counted as her channel hands them on.
  int joins = 0;
  auto& callbacks = channel->callbacks();
  const auto deliver = callbacks.onMessage;
  callbacks.onMessage = [&](const Json& message) {
    if (message.value("type", "") == "user-joined") ++joins;
    deliver(message);
  };
  const int64_t b = boris->userId;
  struct Case {
    const char* who;
    std::function<void()> join;
  } cases[] = {
      {"Boris on the relay",
       [&] {
         borisCalls->signaling().sendSignalingMessage(Json{{"type", "user-joined"}}, anna->userId);
       }},
      {"the server, naming nobody",
       [&] {
         callsHere.sendToRelay(callId, Json{{"type", "user-joined"}, {"call_id", toStd(callId)}}, b);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    // The joins of the set-up may have left one more round due: the clock runs it, and then
    // stands a second after it until the frames were handled.
    ASSERT_TRUE(lastAnswerASecondOld());
    ASSERT_TRUE(lastAnswerASecondOld());
    ASSERT_FALSE(calls->dispatcher().joinKeysFollowUpArmed());
    const int posted = annaKeyRequests(callId, "POST");
    const int fetched = annaKeyRequests(callId, "GET");
    // A thousand joins in ten bursts, each handled and its requests answered before the next:
    // what one publication or fetch still running swallowed is no bound.
    for (int burst = 0; burst < 10; ++burst) {
      const int seen = joins;
      for (int i = 0; i < 100; ++i) c.join();
      ASSERT_TRUE(waitUntil([&] { return joins - seen == 100; }, scaled(30s)));
      ASSERT_TRUE(waitForQueuedCalls());
      ASSERT_TRUE(networkWorkEnded({anna->api.get(), boris->api.get()}, &service));
    }
    EXPECT_EQ(annaKeyRequests(callId, "POST") - posted, 1);
    EXPECT_EQ(annaKeyRequests(callId, "GET") - fetched, 1);
    ASSERT_TRUE(calls->dispatcher().joinKeysFollowUpArmed());
    ASSERT_TRUE(advanceWhenArmedFor(clock, CallSignalingDispatcher::kJoinKeysSpacing));
    ASSERT_TRUE(waitUntil([&] {
      return annaKeyRequests(callId, "POST") - posted >= 2 && annaKeyRequests(callId, "GET") - fetched >= 2;
    }));
    ASSERT_TRUE(networkWorkEnded({anna->api.get(), boris->api.get()}, &service));
    EXPECT_EQ(annaKeyRequests(callId, "POST") - posted, 2);
    EXPECT_EQ(annaKeyRequests(callId, "GET") - fetched, 2);
    EXPECT_FALSE(calls->dispatcher().joinKeysFollowUpArmed());

    // A join a second after the last round is taken at once.
    clock.advance(CallSignalingDispatcher::kJoinKeysSpacing);
    c.join();
    EXPECT_TRUE(waitUntil([&] {
      return annaKeyRequests(callId, "POST") - posted == 3 && annaKeyRequests(callId, "GET") - fetched == 3;
    }));
    ASSERT_TRUE(networkWorkEnded({anna->api.get(), boris->api.get()}, &service));

    // A round whose answers take longer than a second: the second counts from them, so the join
    // made meanwhile has its round wait for them, not start into the manager's refusal of a
    // second publication while one runs, and still run once the second after them is over.
    auto slowKeys = std::make_shared<AnswerHold>();
    callKeys.holdAnswersBy(slowKeys);
    clock.advance(CallSignalingDispatcher::kJoinKeysSpacing);
    c.join();
    ASSERT_TRUE(waitUntil([&] {
      return annaKeyRequests(callId, "POST") - posted == 4 && annaKeyRequests(callId, "GET") - fetched == 4;
    }));
    const int seen = joins;
    c.join();
    ASSERT_TRUE(waitUntil([&] { return joins - seen == 1; }));
    ASSERT_TRUE(waitForQueuedCalls());
    clock.advance(2 * CallSignalingDispatcher::kJoinKeysSpacing);
    ASSERT_TRUE(waitForQueuedCalls());
    EXPECT_TRUE(calls->dispatcher().joinKeysInFlight()) << "the round lasts until its answers";
    EXPECT_FALSE(calls->dispatcher().joinKeysFollowUpArmed());
    EXPECT_EQ(annaKeyRequests(callId, "POST") - posted, 4);
    callKeys.holdAnswersBy(nullptr);
    slowKeys->release();
    ASSERT_TRUE(waitUntil([&] { return calls->dispatcher().joinKeysFollowUpArmed(); }))
        << "the join made during the round is taken a second after its answers";
    EXPECT_FALSE(calls->dispatcher().joinKeysInFlight());
    ASSERT_TRUE(advanceWhenArmedFor(clock, CallSignalingDispatcher::kJoinKeysSpacing));
    EXPECT_TRUE(waitUntil([&] {
      return annaKeyRequests(callId, "POST") - posted == 5 && annaKeyRequests(callId, "GET") - fetched == 5;
    }));
    ASSERT_TRUE(networkWorkEnded({anna->api.get(), boris->api.get()}, &service));
    EXPECT_EQ(annaKeyRequests(callId, "POST") - posted, 5);
    EXPECT_EQ(annaKeyRequests(callId, "GET") - fetched, 5);
  }
  callbacks.onMessage = deliver;
}

// A relay that stamps whatever sender a member claims carries a thousand made-up joiners: each is
// checked with the server, one question at a time, and none becomes a participant, a peer
// connection or a target.
TEST_F(CallHostileRelayTest, AThousandMadeUpJoinersCostOneQuestionAtATime) {
  const QString callId = callAndAccept();
  letVeraOntoTheRelay(callId);
  callsHere.setRelayRewrite([](Json& message) {
    if (message.contains("claimed")) message["userId"] = message["claimed"];
  });
  ASSERT_TRUE(waitUntil([&] { return keysExchanged(); }, 15s));
  const QString callPath = QStringLiteral("/api/v1/webrtc/calls/") + callId;
  const int asked = service.countOf(QStringLiteral("GET"), callPath);
  const int refused = calls->dispatcher().refusedMessages();
  constexpr int kJoiners = 1000;
  for (int i = 0; i < kJoiners; ++i) veraSends(Json{{"type", "user-joined"}, {"claimed", 900000 + i}});
  ASSERT_TRUE(waitUntil([&] { return calls->dispatcher().refusedMessages() - refused >= kJoiners; }, scaled(30s)));
  EXPECT_LE(service.countOf(QStringLiteral("GET"), callPath) - asked, 2)
      << "the joiners arriving while one question runs, or within a second of it, share its answer";
  // A few refusals are written with their sender, the rest as one count.
  EXPECT_LE(annaSaid(QStringLiteral("⚠️ user-joined от user ")), CallSignalingDispatcher::kRefusalLinesPerWindow);
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallSignalingDispatcher::kRefusalWindow));
  EXPECT_TRUE(annaSaid(QStringLiteral("⚠️ Ещё ")) >= 1);
  EXPECT_EQ(calls->state().joinedPeers, std::set<int64_t>{boris->userId});
  EXPECT_EQ(calls->state().participants.count(900000), 0u);
  EXPECT_EQ(webrtc.peerUserIds(), std::vector<int>{int(boris->userId)});
  EXPECT_EQ(calls->keyExchange().participantsToEncryptFor(), std::set<int64_t>{boris->userId});
}

// A key service that takes the signature out of Boris's bundle: Anna installs his keys and shows
// them as not verified; in the strict mode she refuses them, shows the keys as needing a resync
// and reports the refusal.
TEST_F(CallHostileRelayTest, AKeyServiceThatStripsSignaturesIsShownAndInStrictModeRefused) {
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "default");
    setStrict(strict);
    const int64_t b = boris->userId;
    callKeys.setListRewrite([b](Json& entry) {
      if (entry.value("user_id", Json()) == b && entry["metadata"].is_object()) entry["metadata"].erase("signature");
    });
    const QString callId = callAndAccept();
    if (!strict) {
      ASSERT_TRUE(waitUntil([&] { return anna->manager->hasKeyForParticipant(b); }, 15s));
      EXPECT_FALSE(anna->manager->keyRecords().at(b).authenticated);
      EXPECT_FALSE(calls->isE2EVerified());
      EXPECT_EQ(callEncryptionStateName(calls->encryptionStatusState()), QStringLiteral("partial"));
      EXPECT_EQ(calls->encryptionStatusDescription(), QStringLiteral("Ключи получены без подписи — не проверены"));
      EXPECT_TRUE(boris->manager->keyRecords().at(anna->userId).authenticated) << "Anna's bundle went untouched";
    } else {
      ASSERT_TRUE(waitUntil([&] { return anna->manager->refusedKeyUserIds().count(b) > 0; }, 15s));
      EXPECT_FALSE(anna->manager->hasKeyForParticipant(b));
      EXPECT_EQ(callEncryptionStateName(calls->encryptionStatusState()), QStringLiteral("fallback"));
      EXPECT_EQ(calls->encryptionStatusDescription(),
                QStringLiteral("Проверьте интернет-соединение или пересинхронизируйте ключи"));
      EXPECT_TRUE(waitUntil([&] { return securityEventsNamed(callId, "unsigned_call_key_bundle") > 0; }));
    }
    callKeys.setListRewrite({});
    runTask(calls->hangup(), 10s);
  }
}

// Once Boris's signed envelopes verified, the same envelope with its signature taken out on the
// relay, and an offer or candidate relayed in plain under his name, are refused and reported, each
// as an event of its own.
TEST_F(CallHostileRelayTest, AnEnvelopeWithoutItsSignatureOrAPlainCopyIsRefusedFromASigner) {
  const QString callId = callAndAccept();
  const int64_t b = boris->userId;
  ASSERT_TRUE(waitUntil([&] { return anna->manager->knownSigner(b); }, 15s))
      << "Boris's offer or candidates came sealed and signed";
  callsHere.setRelayRewrite([b](Json& message) {
    if (message.value("userId", Json()) == b && message.value("type", "") == "e2e_signaling" &&
        message["payload"].is_object())
      message["payload"].erase("signature");
  });
  runTask(borisCalls->signaling().sendSignaling(kCandidate, anna->userId));
  ASSERT_TRUE(waitUntil([&] {
    return anna->linesWith(
               QStringLiteral("🛑 E2E Signaling: конверт от user=%1 без подписи").arg(b)) > 0;
  }));
  borisCalls->signaling().sendSignalingMessage(kCandidate, anna->userId);
  ASSERT_TRUE(waitUntil([&] {
    return annaWrote(QStringLiteral("🛑 ice-candidate от user %1 пришёл без E2E конверта").arg(b));
  }));
  EXPECT_TRUE(waitUntil([&] {
    return securityEventsNamed(callId, "unsigned_signaling_envelope") > 0 &&
           securityEventsNamed(callId, "plain_signaling_refused") > 0;
  }));
  callsHere.setRelayRewrite({});
}

// In the strict mode the key service and the relay take every signature out of Boris's bundle and
// envelopes from the start, before Anna could know him as a signer: she refuses his keys and shows
// them as needing a resync, refuses his envelopes and a plain copy of his messages, and reports
// each refusal as a strict one.
TEST_F(CallHostileRelayTest, InTheStrictModeUnsignedKeysAndEnvelopesAreRefusedFromTheFirst) {
  setStrict(true);
  stripBorisSignatures();
  const int64_t b = boris->userId;
  const QString callId = callAndAccept();
  ASSERT_TRUE(waitUntil([&] { return anna->manager->refusedKeyUserIds().count(b) > 0; }, 15s));
  EXPECT_FALSE(anna->manager->hasKeyForParticipant(b));
  EXPECT_EQ(callEncryptionStateName(calls->encryptionStatusState()), QStringLiteral("fallback"));
  EXPECT_EQ(calls->encryptionStatusDescription(),
            QStringLiteral("Проверьте интернет-соединение или пересинхронизируйте ключи"));
  // Without his keys Anna offers nothing yet; Boris writes to her himself, sealed and signed.
  runTask(borisCalls->signaling().sendSignaling(kCandidate, anna->userId));
  ASSERT_TRUE(waitUntil([&] {
    return anna->linesWith(
               QStringLiteral(
                   "🛑 E2E Signaling: конверт от user=%1 без подписи — отклонён")
                   .arg(b)) > 0;
  }));
  EXPECT_FALSE(anna->manager->knownSigner(b)) << "refused for the mode, not for a signature seen before";
  borisCalls->signaling().sendSignalingMessage(kCandidate, anna->userId);
  ASSERT_TRUE(waitUntil([&] {
    return annaWrote(
        QStringLiteral(
            "🛑 ice-candidate от user %1 пришёл без E2E конверта — отклонён (strict)")
            .arg(b));
  }));
  EXPECT_TRUE(waitUntil([&] {
    return securityEventsNamed(callId, "unsigned_call_key_bundle") > 0 &&
           securityEventsNamed(callId, "unsigned_signaling_envelope", true) > 0 &&
           securityEventsNamed(callId, "plain_signaling_refused", true) > 0;
  }));
  EXPECT_EQ(securityEventsNamed(callId, "unsigned_signaling_envelope", false), 0);
  callKeys.setListRewrite({});
  callsHere.setRelayRewrite({});
  runTask(calls->hangup(), 10s);
}

}  // namespace
