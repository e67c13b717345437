// The router and Boris's call service together, as the main window wires them: the loopback call
// server pushes its call events on Boris's notification stream, the router's gates pass them to
// the call service through its port, and the call service's answers go back the same way.
#include "calls/core/call_service_router_port.h"

#include "app_shell/notification_router/notification_service.h"
#include "calls/core/call_incoming_fixture.h"
#include "services/account/token_manager.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/sse_notification_service.h"
#include "services/realtime/sse_server_routing.h"
#include "services/realtime/transport_preference_cache.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_sse_endpoint.h"
#include "support/log_capture.h"
#include "support/realtime_doubles.h"

#include <QUrl>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The stream's addressing over the loopback service.
class LoopbackStreamRouting : public SseServerRouting {
public:
  explicit LoopbackStreamRouting(QString base) : publicBase(std::move(base)) {}
  QString publicBase;
  // The API prefix is appended to the loopback service's own address, so the stream is opened on
  // the server the fake stream endpoint is attached to.
  QString baseUrl() const override { return publicBase + "/api/v1"; }
  QString normalizePublicBaseUrl(const QString& url) const override { return url.trimmed(); }
  QString normalizeTlsSafeBaseUrl(const QString& url) const override { return url; }
  // The empty chain here and the false from `hostFallbackAllowed` offer the stream no host besides
  // the loopback one.
  QStringList buildDnsFallbackChainForBaseUrl(const QString&) const override { return {}; }
  QString resolvePreferredRealtimeHost(const QString& base) const override { return QUrl(base).host(); }
  void reportResolvedHost(const QString&, const QString&, bool) override {}
  void clearRealtimePenalty(const QString&) override {}
  void penalizeRealtimeHost(const QString&) override {}
  bool hostFallbackAllowed() const override { return false; }
  bool callRoutingSessionActive() const override { return false; }
  void reportObservedRealtimeLegacyRuntime(const QString&, const std::optional<QString>&, bool) override {}
};

// Taken by value because a coroutine keeps its by-value parameters in its own frame; a reference
// could point at a list the caller has already destroyed.
QCoro::Task<QList<AccountProfileMeta>> accountsOf(QList<AccountProfileMeta> accounts) { co_return accounts; }

class CallServiceRouterPortTest : public CallIncomingFixture {
protected:
  // The server side comes first (both endpoints and the pushes), then Boris's stored identity,
  // then the clients built over it, and the router last, because it is handed raw pointers to the
  // others. Both connections are confirmed open before a test body runs, so an event pushed by its
  // first line has somewhere to go.
  void SetUp() override {
    CallIncomingFixture::SetUp();
    sse = std::make_unique<FakeSseEndpoint>(service);
    chats.setSse(sse.get());
    realtime = std::make_unique<FakeRealtimeEndpoint>(service);
    // The realtime endpoint learns whose connection it holds from the token, which is how a push
    // addressed to a slot finds Boris's socket.
    realtime->setAccountOfToken([this](const QString& token) { return auth.slotOfToken(token); });
    // Every call event reaches Boris twice, on his stream and on his realtime channel.
    callsHere.setPushes(sse.get(), realtime.get());
    boris->prefs->setInt("current_user_id", boris->userId);
    boris->prefs->setString("current_user_slot_id", boris->slot);
    tokens = std::make_unique<TokenManager>(boris->storage, *boris->prefs);
    runTask(tokens->saveToken(boris->api->token().value()));
    stream = std::make_unique<SseNotificationService>(clock);
    stream->setServerRouting(std::make_shared<LoopbackStreamRouting>(service.baseUrl()));
    stream->setPreferences(boris->prefs.get());
    stream->setTokenManager(tokens.get());
    session.setToken(boris->api->token());
    addressing.setBaseUrl(service.baseUrl());
    // One made-up network interface stands in for the machine's real ones, so what the cache works
    // from does not vary with where the test runs.
    cache = std::make_unique<TransportPreferenceCache>(boris->prefs.get(), clock, [] {
      return std::vector<NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    channel = std::make_unique<RealtimeChatService>(session, addressing, realtimeRouting, *cache, clock);

    NotificationService::Deps deps;
    deps.prefs = boris->prefs.get();
    deps.clock = &clock;
    deps.lifecycle = &AppLifecycle::instance();
    deps.sse = stream.get();
    deps.tokens = tokens.get();
    stored = {storedAccount(*boris)};
    // The lambda reads `stored` when the router asks and not when it is built, so an account a
    // test appends later is included in the next answer.
    deps.activeAccounts = [this] { return accountsOf(stored); };
    deps.deviceIds = boris->deviceIds.get();
    router = std::make_unique<NotificationService>(deps);
    router->setApiService(boris->api.get());
    router->setCallService(&borisCalls->routerPort());
    router->setChatService(channel.get());
    runTask(router->initialize());
    runTask(router->onAuthReady());
    // Both ends are checked: the client believes it is connected and the endpoint counts one open
    // stream. A push made before the endpoint has the stream would have no receiver.
    ASSERT_TRUE(waitUntil([&] { return stream->isConnected() && sse->openStreamCount() == 1; }))
        << "the stream did not open";
    channel->connectWebSocket();
    ASSERT_TRUE(waitUntil([&] { return channel->isWebSocketConnected() && realtime->connectionCount() == 1; }))
        << "the realtime channel did not open";
  }
  // Events pushed to Boris behind the others on both his channels, and seen: whatever either
  // channel carried before them has been handled.
  ::testing::AssertionResult bothChannelsRoundTrip() {
    // Capturing starts before the pushes, since the stream's marker is recognised by the warning
    // it leaves in the log.
    LogCapture logs;
    int typed = 0;
    const RealtimeHandler typing = makeRealtimeHandler([&typed](const Json&) { ++typed; });
    channel->addExternalListener(QStringLiteral("typing"), typing);
    // The event names no target account, so the router drops it with a warning. That makes it a
    // marker for the stream that changes nothing in the account or the call.
    sse->pushToAccounts({boris->slot}, Json{{"type", "session_revoked"}});
    realtime->pushToAccounts({boris->slot}, QStringLiteral("typing"), Json{{"chatId", 0}, {"userId", 0}});
    // The two channels are independent, so each needs its own marker back: the counter answers for
    // the realtime channel, the warning for the stream.
    const bool back = waitUntil([&] {
      return typed == 1 &&
             !logs.warningsWith(QStringLiteral("session_revoked (sse): target account not resolved")).isEmpty();
    });
    // The handler holds a reference to the local `typed`, so it is taken off before the function
    // can return, also when the wait has failed.
    channel->removeExternalListener(QStringLiteral("typing"), typing);
    if (!back) return ::testing::AssertionFailure() << "the round trips on Boris's channels did not come back";
    if (!waitForQueuedCalls()) return ::testing::AssertionFailure() << "queued calls did not run";
    return ::testing::AssertionSuccess();
  }

  static AccountProfileMeta storedAccount(const CallParty& party) {
    AccountProfileMeta account;
    account.slotId = party.slot;
    account.state = QStringLiteral("active");
    account.linkedUserId = party.userId;
    return account;
  }
  // The router goes first because it holds raw pointers to the stream and the chat channel. The
  // base fixture, which owns Boris's api, preferences and call service, is torn down after all
  // three.
  void TearDown() override {
    router.reset();
    channel.reset();
    stream.reset();
    CallIncomingFixture::TearDown();
  }

  QList<AccountProfileMeta> stored;  // the accounts saved on Boris's installation
  std::unique_ptr<FakeSseEndpoint> sse;
  std::unique_ptr<TokenManager> tokens;
  std::unique_ptr<SseNotificationService> stream;
  std::unique_ptr<FakeRealtimeEndpoint> realtime;
  // The session, addressing, routing and cache are declared ahead of `channel`, which is built
  // over them; members are destroyed in reverse order, so they outlast it.
  TestSession session;
  TestAddressing addressing;
  TestRouting realtimeRouting;
  std::unique_ptr<TransportPreferenceCache> cache;
  std::unique_ptr<RealtimeChatService> channel;
  std::unique_ptr<NotificationService> router;
};

TEST_F(CallServiceRouterPortTest, APushedInviteRingsIsAcceptedUnderItsAccountAndEndsWithTheCallersHangup) {
  const QString callId = placeCall(directChat());
  ASSERT_TRUE(waitUntil([&] { return bs().phase == CallPhase::ringingIn; })) << callPhaseName(bs().phase).toStdString();
  ASSERT_EQ(bs().pendingInvite->callId, callId);
  // Both deliveries have come; it rang once.
  ASSERT_TRUE(waitUntil([&] {
    // Looks through the recorded traffic for the invite sent by the server over the web socket.
    // The ringing awaited above proves one delivery, not that the second one has left the server.
    for (const RecordedFrame& frame : service.frames())
      if (frame.fromService && frame.channel == RecordedFrame::Channel::webSocket && frame.bytes.contains("call_invite"))
        return true;
    return false;
  }));
  // A frame that was sent need not have been handled yet. The markers travel behind it, so after
  // the round trip a second ringing would already be in `borisPhases` and the count below can be
  // trusted to be final.
  ASSERT_TRUE(bothChannelsRoundTrip());
  EXPECT_EQ(std::count(borisPhases.begin(), borisPhases.end(), CallPhase::ringingIn), 1);
  EXPECT_EQ(bs().inviteRecipientSlotId, boris->slot.toUpper());
  EXPECT_EQ(bs().inviteRecipientUserId, boris->userId);
  EXPECT_EQ(borisCalls->routerPort().incomingInvite()->callId, callId);

  runTask(borisCalls->routerPort().acceptInvite(*bs().pendingInvite, false), 15s);
  EXPECT_EQ(bs().phase, CallPhase::connecting);
  // The invite is for the account already in use, so accepting it must not go through an account
  // switch.
  EXPECT_EQ(switches, 0);
  EXPECT_TRUE(waitUntil([&] { return calls->state().phase == CallPhase::connecting; }, 10s));
  // The server tells Boris's own account that he answered; this device is the one it names.
  ASSERT_TRUE(bothChannelsRoundTrip());
  // The round trip has carried the news of the answer to Boris's own device; had it been taken for
  // an answer given elsewhere, the call would have left `connecting` by now.
  EXPECT_EQ(bs().phase, CallPhase::connecting);

  runTask(calls->hangup(), 5s);
  EXPECT_TRUE(waitUntil([&] { return bs().phase == CallPhase::ended; }, 10s)) << callPhaseName(bs().phase).toStdString();
}

TEST_F(CallServiceRouterPortTest, AnInviteForTheOtherStoredAccountIsAcceptedAfterSwitchingToIt) {
  CallParty& carol = addParty(0, false);
  // The router was built with Boris's account alone; it sees Carol's through the `activeAccounts`
  // lambda.
  stored.push_back(storedAccount(carol));
  // Carol's account is stored on Boris's installation: the server knows his device as hers too.
  auth.account(carol.slot)->encryptionKeys[boris->deviceId()] = QStringLiteral("k");
  const int64_t chat = chats.createChat(anna->slot, {carol.slot}, QStringLiteral("direct"));
  switchLandsOn = std::pair<QString, int64_t>{carol.slot, carol.userId};
  // The simulated switch swaps the token of Boris's api for Carol's, so the join that follows is
  // made in her name. The server's `joined` set, checked at the end, holds her slot for that
  // reason.
  onSwitch = [&] { boris->api->setToken(carol.api->token()); };

  runTask(calls->starts().startCallFromChat(chat, QStringLiteral("Carol"),
                                            Json::array({member(*anna), member(carol)}), false,
                                            QStringLiteral("direct")));
  const QString callId = calls->state().currentCallId();
  ASSERT_TRUE(waitUntil([&] { return bs().phase == CallPhase::ringingIn; })) << callPhaseName(bs().phase).toStdString();
  EXPECT_EQ(bs().inviteRecipientUserId, carol.userId);

  runTask(borisCalls->routerPort().acceptInvite(*bs().pendingInvite, false), 15s);
  EXPECT_EQ(switches, 1);
  // The slot is compared in upper case, the form in which the service hands it to the switch.
  EXPECT_EQ(switchedTo, carol.slot.toUpper());
  EXPECT_EQ(bs().phase, CallPhase::connecting) << callPhaseName(bs().phase).toStdString();
  EXPECT_TRUE(callsHere.call(callId)->joined.count(carol.slot));
}

TEST_F(CallServiceRouterPortTest, TheCallersCancelStopsTheRingingInviteAsAMissedCall) {
  const QString callId = placeCall(directChat());
  ASSERT_TRUE(waitUntil([&] { return bs().phase == CallPhase::ringingIn; }));
  runTask(calls->cancelCall(), 5s);
  // The invite was not accepted, so this side returns to `idle` and not to `ended`, and the reason
  // tells a withdrawn invite from other ways back to idle.
  EXPECT_TRUE(waitUntil([&] { return bs().phase == CallPhase::idle; }, 10s)) << callPhaseName(bs().phase).toStdString();
  EXPECT_EQ(bs().lastPhaseReason, QStringLiteral("remote_cancel"));
  EXPECT_TRUE(waitUntil([&] { return borisLogged(QStringLiteral("📵 Пропущенный вызов записан")); }));
  // The id stays marked with the status poller after the phase is idle again.
  EXPECT_TRUE(borisCalls->statusPoller().isIncomingCallSuppressed(callId));
}

}  // namespace
