/*
 * Puts the notification router between real stream, REST and realtime clients on a loopback
 * service and fakes for the call service and the notification server. SetUp() builds the parts in
 * order of dependence and ends with build(), which wires the router; start() then signs in and
 * opens both connections. After that pushSse() and pushWs() send events in, and tests read the
 * effects from http, unread, notificationServer and port. The router gets raw pointers to the
 * fixture's members, so it has to go before them.
 */
#pragma once

#include "app_shell/notification_router/notification_service.h"
#include "core/errors/app_exception.h"
#include "platform/app_lifecycle.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_id_helper.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/call_events/call_service_port.h"
#include "services/chat/unread_count_service.h"
#include "services/notifications/local_notifications_gateway.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/sse_notification_service.h"
#include "services/realtime/sse_server_routing.h"
#include "services/realtime/transport_preference_cache.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_notification_server.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_service.h"
#include "support/fake_sse_endpoint.h"
#include "support/log_capture.h"
#include "support/realtime_doubles.h"
#include "support/temp_dir.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <utility>

namespace tamrix::testing {

// The call service as the router sees it: state the test sets, and every call recorded.
class RecordingCallPort : public CallServicePort {
public:
  std::optional<QString> callId() const override { return currentCallId; }
  CallPhase phase() const override { return currentPhase; }
  std::optional<CallInvite> incomingInvite() const override { return held; }
  bool hasActiveCall() const override { return active; }
  std::optional<int64_t> currentUserId() const override { return userId; }
  std::optional<QString> currentSlotId() const override { return slotId; }
  // True for the current call alone; with no current call the comparison with the empty optional
  // is false whatever id is asked for.
  bool isLocalAcceptInFlightForCall(const QString& id) const override { return acceptInFlight && id == currentCallId; }
  // An invite is the account's own when its caller is the current user. If either id is missing
  // the answer is false.
  bool isInviteOwnedByCurrentAccount(const CallInvite& invite) const override {
    return invite.callerUserId && userId && *invite.callerUserId == *userId;
  }
  void receiveIncomingInvite(const CallInvite& invite) override { received.push_back(invite); }
  // Joined into one text for comparison, for example "c1:busy:true".
  void declineInvite(const QString& id, const QString& reason, bool sendToServer) override {
    declines.append(QStringLiteral("%1:%2:%3").arg(id, reason, sendToServer ? "true" : "false"));
  }
  // A missing reason is written as "none", which keeps it apart from an empty one: "c1:none"
  // against "c1:".
  void handleRemoteCancel(const QString& id, const std::optional<QString>& reason) override {
    cancels.append(id + QLatin1Char(':') + reason.value_or(QStringLiteral("none")));
  }
  void handleAnsweredElsewhere(const QString& id) override { answeredElsewhere.append(id); }
  void handleCallUpdatedPayload(const Json& payload) override { updates.push_back(payload); }

  bool isCurrentUserCallHost() const override { return isHost; }
  // Not a coroutine itself: the text is built here and handed to record() by value, so the
  // returned task does not refer to the invite.
  QCoro::Task<void> acceptInvite(CallInvite invite, bool withVideo) override {
    return record(QStringLiteral("acceptInvite:%1:%2").arg(invite.callId, withVideo ? "video" : "audio"));
  }
  QCoro::Task<void> declineInviteById(QString id) override { return record("declineInviteById:" + id); }
  QCoro::Task<void> cancelCall() override { return record("cancelCall"); }
  QCoro::Task<void> hangup() override { return record("hangup"); }
  QCoro::Task<void> toggleMute() override { return record("toggleMute"); }
  QCoro::Task<void> toggleAudioOutput() override { return record("toggleAudioOutput"); }
  QCoro::Task<void> setMicrophoneMuted(bool muted) override {
    return record(QStringLiteral("setMicrophoneMuted:") + (muted ? "true" : "false"));
  }
  QCoro::Task<void> startCallFromChat(int64_t chatId, QString title, Json members, bool withVideo,
                                      QString chatType) override {
    // The members are recorded by their number. A video call from chat 3 titled T with two members
    // and type group reads "startCallFromChat:3:T:2:video:group".
    return record(QStringLiteral("startCallFromChat:%1:%2:%3:%4:%5")
                      .arg(chatId)
                      .arg(title)
                      .arg(members.size())
                      .arg(withVideo ? "video" : "audio", chatType));
  }
  // Reading the path also empties it, so a second call gives nothing until setReturnPath() is
  // called again.
  std::optional<QString> consumeReturnPath() override { return std::exchange(returnPath, std::nullopt); }
  void setReturnPath(const QString& path) override { returnPath = path; }
  // Written straight to actions, so onAction is not run for it and a name in failing has no
  // effect.
  void setUserMinimizedCallScreen(bool minimized, const QString& source) override {
    actions.append(QStringLiteral("setUserMinimizedCallScreen:%1:%2").arg(minimized ? "true" : "false", source));
  }
  QCoro::Task<void> handleNativeAudioSessionEvent(QString id, Json, bool activated) override {
    return record(QStringLiteral("audioSession:%1:%2").arg(id, activated ? "activated" : "deactivated"));
  }

  // The call service moved: the router hears of it as the service notifies.
  void set(const QString& id, CallPhase phase, bool isActive) {
    // The three values are in place before the signal, because a listener reads them back through
    // the getters. Assigning the members directly changes the state without sending the signal.
    currentCallId = id;
    currentPhase = phase;
    active = isActive;
    Q_EMIT changed();
  }
  // Counts what was forwarded from remote events. The requests in actions are not included, so
  // zero here does not mean that nothing was asked of the call service.
  int calls() const {
    return int(received.size() + declines.size() + cancels.size() + answeredElsewhere.size() + updates.size());
  }

  std::optional<QString> currentCallId;
  CallPhase currentPhase = CallPhase::idle;
  std::optional<CallInvite> held;
  bool active = false;
  // User 7 and slot AB12CD agree with the fixture's account list; changing them here alone makes
  // the call service and the list disagree.
  std::optional<int64_t> userId = 7;
  std::optional<QString> slotId = QStringLiteral("AB12CD");
  bool acceptInFlight = false;
  bool isHost = false;
  std::optional<QString> returnPath;
  // The host-facing requests in order; a name in `failing` throws after it is recorded.
  QStringList actions;
  // Holds bare names such as "acceptInvite". The part before the first colon is compared, so an
  // entry with arguments would not match.
  QStringList failing;
  // What the call service does on a request, after it is recorded (the name before any ':').
  std::function<void(const QString& name)> onAction;

  std::vector<CallInvite> received;
  QStringList declines;
  QStringList cancels;
  QStringList answeredElsewhere;
  std::vector<Json> updates;

private:
  QCoro::Task<void> record(QString action);
};

// The order is fixed: the action is noted, onAction runs, then failing is looked up. A failed
// request is therefore still visible in actions, and onAction can itself add the name that makes
// this call fail.
inline QCoro::Task<void> RecordingCallPort::record(QString action) {
  actions.append(action);
  if (onAction) onAction(action.section(QLatin1Char(':'), 0, 0));
  if (failing.contains(action.section(QLatin1Char(':'), 0, 0))) throw AppException(action + QStringLiteral(" failed"));
  // Makes the function a coroutine, so the exception above is carried by the task and surfaces
  // where the task is awaited.
  co_return;
}

// The stream's addressing over the loopback service.
class LoopbackSseRouting : public SseServerRouting {
public:
  // base has to come without a trailing slash, as baseUrl() appends "/api/v1" to it.
  explicit LoopbackSseRouting(QString base) : publicBase(std::move(base)) {}
  QString publicBase;
  QString baseUrl() const override { return publicBase + "/api/v1"; }
  QString normalizePublicBaseUrl(const QString& url) const override { return url.trimmed(); }
  QString normalizeTlsSafeBaseUrl(const QString& url) const override { return url; }
  // The empty chain, together with hostFallbackAllowed() being false, offers the stream no second
  // host.
  QStringList buildDnsFallbackChainForBaseUrl(const QString&) const override { return {}; }
  QString resolvePreferredRealtimeHost(const QString& base) const override { return QUrl(base).host(); }
  // Reports and penalties are dropped, so connection trouble in a test does not change the answers
  // given here.
  void reportResolvedHost(const QString&, const QString&, bool) override {}
  void clearRealtimePenalty(const QString&) override {}
  void penalizeRealtimeHost(const QString&) override {}
  bool hostFallbackAllowed() const override { return false; }
  bool callRoutingSessionActive() const override { return false; }
  void reportObservedRealtimeLegacyRuntime(const QString&, const std::optional<QString>&, bool) override {}
};

// Wraps a plain list in a task that finishes at once. The list is taken by value and so lives in
// the coroutine's own frame.
inline QCoro::Task<QList<AccountProfileMeta>> accountsNow(QList<AccountProfileMeta> accounts) { co_return accounts; }

inline AccountProfileMeta activeAccount(const QString& slot, std::optional<int64_t> userId) {
  AccountProfileMeta meta;
  meta.slotId = slot;
  meta.state = QStringLiteral("active");
  meta.linkedUserId = userId;
  return meta;
}

// The router over real channels: the loopback service's event stream and realtime endpoint, the
// real REST client and stream client, a test clock, a recording call port, the unread counters and
// a notification server on a private session bus.
class NotificationServiceFixture : public ::testing::Test {
protected:
  static constexpr const char* kDeviceId = "linux_box_abcd1234";

  // A failed ASSERT ends this method early; GoogleTest then skips the test body but still runs
  // TearDown(). The loopback service starts first because its base URL goes into the clients
  // below.
  void SetUp() override {
    ASSERT_TRUE(http.start());
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
    // The server is registered on the private bus before the gateway is created, so the gateway
    // does not start out without one.
    notificationServer = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("notification-service")));
    ASSERT_TRUE(notificationServer->isRegistered());
    gateway = std::make_unique<LocalNotificationsGateway>(bus.connect(QStringLiteral("tamrix")));
    realtime = std::make_unique<FakeRealtimeEndpoint>(http);
    http.onJson("POST", "/api/v1/chat/3/messages/m1/delivered", Json::object());

    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    // User 7 is the signed-in account in the preferences, the port and the account list. The slot
    // is in lower case here and in upper case there, so an exact text comparison between them
    // would not match.
    prefs->setInt("current_user_id", 7);
    prefs->setString("current_user_slot_id", "ab12cd");
    prefs->setString("current_user_display_name", "Вера Петрова");
    prefs->setString(DeviceIdHelper::kDeviceIdKey, kDeviceId);
    tokens = std::make_unique<TokenManager>(storage, *prefs);
    // tok-7 is held in three places: this store, the REST client and the realtime session. A test
    // that changes the token has to decide which of them it means.
    runTask(tokens->saveToken("tok-7"));
    api = std::make_unique<ApiService>(ApiServiceOptions{http.baseUrl(), nullptr, QStringLiteral("tok-7"), &clock});
    deviceIds = std::make_unique<DeviceIdHelper>(*prefs);

    stream = std::make_unique<SseNotificationService>(clock);
    stream->setServerRouting(std::make_shared<LoopbackSseRouting>(http.baseUrl()));
    stream->setPreferences(prefs.get());
    stream->setTokenManager(tokens.get());

    addressing.setBaseUrl(http.baseUrl());
    // The fixed interface list keeps the cache independent of the network of the machine that runs
    // the tests.
    cache = std::make_unique<TransportPreferenceCache>(prefs.get(), clock, [] {
      return std::vector<NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    channel = std::make_unique<RealtimeChatService>(session, addressing, realtimeRouting, *cache, clock);

    unread = std::make_unique<UnreadCountService>(clock, *prefs, dir.path() + "/avatars");
    unread->setNotificationsGateway(gateway.get());

    build();
  }

  // SetUp() calls this last. A fixture that needs an optional collaborator sets it before calling
  // the base SetUp(), or sets it afterwards and calls build() again, since the pointers are copied
  // into deps here.
  void build() {
    NotificationService::Deps deps;
    deps.prefs = prefs.get();
    deps.clock = &clock;
    // One instance for the whole process, unlike the fixture's members: a state that a test leaves
    // behind lasts into the next one.
    deps.lifecycle = &AppLifecycle::instance();
    deps.sse = stream.get();
    deps.tokens = tokens.get();
    // Reads the member at the time of the call, so a test may change accounts after build() and
    // the next request sees the new list.
    deps.activeAccounts = [this] { return accountsNow(accounts); };
    deps.deviceIds = deviceIds.get();
    deps.unreadCounts = unread.get();
    deps.notifications = gateway.get();
    deps.placeholderDomain = QStringLiteral("users.tamrix.invalid");
    deps.runtimeControl = runtimeControl;
    deps.accountProfiles = accountProfiles;
    deps.session = sessionHooks;
    deps.nativeCalls = nativeCalls;
    deps.callNavigation = callNavigation;
    deps.localCache = localCache;
    // On a second build() the new router is constructed before the assignment destroys the old
    // one, so for a moment both exist on the same collaborators.
    service = std::make_unique<NotificationService>(deps);
    service->setApiService(api.get());
    service->setConnectivityProvider(nullptr);
    service->setCallService(&port);
    service->setChatService(channel.get());
    service->initializeActionsHandler(api.get());
  }

  // Initialised and signed in: the stream and the realtime channel open.
  void start() {
    runTask(service->initialize());
    runTask(service->onAuthReady());
    // Both ends are checked: the client may regard itself as connected while the endpoint does not
    // yet list the stream, and an event sent then could be lost. A failed wait ends start() but
    // not the test that called it.
    ASSERT_TRUE(waitUntil([&] { return stream->isConnected() && sse.openStreamCount() == 1; }))
        << "the stream did not open";
    channel->connectWebSocket();
    ASSERT_TRUE(waitUntil([&] { return channel->isWebSocketConnected() && realtime->connectionCount() == 1; }))
        << "the realtime channel did not open";
  }

  void TearDown() override {
    // The router goes first because it holds pointers to the channel and the stream. After a
    // SetUp() that stopped early these may be null, and reset() then does nothing.
    service.reset();
    channel.reset();
    stream.reset();
  }

  // The blank line ends the event for the client. The JSON has to stay on one line, since a raw
  // line break would end the data field.
  void pushSse(const Json& event) { sse.send("data: " + dumpJson(event) + "\n\n"); }
  void pushWs(const QString& type, const Json& data) { realtime->push(type, data); }
  // Events of the stream are judged in their order: once an event that changes nothing has come
  // through, every event pushed before it has been judged.
  ::testing::AssertionResult sseRoundTrip() {
    // The capture belongs to this call and exists before the push, so the warning of an earlier
    // round trip cannot satisfy the wait. The stream must be open, or the event does not come
    // through.
    LogCapture logs;
    pushSse({{"type", "session_revoked"}});
    if (waitUntil([&] {
          return !logs.warningsWith(QStringLiteral("session_revoked (sse): target account not resolved")).isEmpty();
        }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the stream's round trip did not come back";
  }

  // Members are destroyed from the bottom up, so the order is part of the design: the directory
  // outlasts the preferences opened in it, http outlasts the endpoints built on it, and
  // secureStore comes before storage. A new member goes below whatever it refers to.
  TempDir dir;
  FakeService http;
  FakeSseEndpoint sse{http};
  std::unique_ptr<FakeRealtimeEndpoint> realtime;
  PrivateSessionBus bus;
  std::unique_ptr<FakeNotificationServer> notificationServer;
  std::unique_ptr<LocalNotificationsGateway> gateway;
  ManualClock clock;
  std::unique_ptr<platform::Preferences> prefs;
  platform::MemorySecureStore secureStore;
  SecureStorageService storage{secureStore};
  std::unique_ptr<TokenManager> tokens;
  std::unique_ptr<ApiService> api;
  std::unique_ptr<DeviceIdHelper> deviceIds;
  std::unique_ptr<SseNotificationService> stream;
  TestSession session{QStringLiteral("tok-7")};
  TestAddressing addressing;
  TestRouting realtimeRouting;
  std::unique_ptr<TransportPreferenceCache> cache;
  std::unique_ptr<RealtimeChatService> channel;
  std::unique_ptr<UnreadCountService> unread;
  QList<AccountProfileMeta> accounts{activeAccount("AB12CD", 7)};
  RecordingCallPort port;
  // Optional collaborators a fixture of its own sets before `build`.
  ClientRuntimeControlService* runtimeControl = nullptr;
  AccountProfilesService* accountProfiles = nullptr;
  SessionEventHooks sessionHooks;
  NativeCallNotificationService* nativeCalls = nullptr;
  HostCallNavigation callNavigation;
  LocalCacheService* localCache = nullptr;
  std::unique_ptr<NotificationService> service;
};

}  // namespace tamrix::testing
