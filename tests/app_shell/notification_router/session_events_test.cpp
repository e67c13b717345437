// The router's handling of revoked sessions, runtime-control actions and service announcements,
// over the loopback event stream and realtime channel, and the sign-out request to the server.

#include "config/api_config.h"
#include "notification_service_fixture.h"
#include "platform/active_slot_host.h"
#include "platform/host_channel.h"
#include "providers/service_announcement_provider.h"
#include "services/account/active_slot.h"
#include "services/crypto/key_cache_scope.h"
#include "services/policy/client_network_policy_service.h"
#include "services/policy/client_runtime_control_service.h"
#include "services/policy/runtime_action_handled_list.h"
#include "services/quic/preferences_quic_route_store.h"
#include "support/loopback_hosts.h"

namespace tamrix::testing {
namespace {

// Picks out the acknowledgements in acks(), and its length is cut off their targets to leave
// "act-1/ack", so it has to end with the slash.
constexpr const char* kAckPrefix = "/api/v1/client-config/runtime-control/actions/";

// Sets up saved accounts, runtime control and the announcement banner over the fixture's
// preferences, with hooks that stand in for the session. The hooks read signedInSlot and
// navigatorAttached through this when called, so a test can change both under a running router.
class NotificationSessionEvents : public NotificationServiceFixture {
protected:
  void SetUp() override {
    NotificationServiceFixture::SetUp();
    if (HasFatalFailure()) return;
    ApiConfig::configure(loopbackHosts());
    // Each service is built from ones made above it, so the order is fixed: profiles, for example,
    // dereferences activeSlot, which is null until this line has run.
    activeSlot = std::make_unique<ActiveSlot>(*prefs, storage, host);
    profiles = std::make_unique<AccountProfilesService>(*prefs, storage, *tokens, *activeSlot, keyScope, clock);
    saveAccount("AB12CD", 7);
    saveAccount("CD34EF", 9);
    routes = std::make_unique<PreferencesQuicRouteStore>(*prefs);
    network = std::make_unique<ClientNetworkPolicyService>(*prefs, *routes, clock);
    runtime = std::make_unique<ClientRuntimeControlService>(*network, *prefs, clock);
    runtime->setApiService(api.get());
    runtime->setDeviceIdHelper(deviceIds.get());
    http.onJson("POST", QString::fromLatin1(kAckPrefix) + "*", Json{{"ok", true}});

    banner = std::make_unique<ServiceAnnouncementProvider>(*prefs);
    sessionHooks.hasNavigator = [this] { return navigatorAttached; };
    sessionHooks.signedInSlotId = [this] { return signedInSlot; };
    sessionHooks.logout = [this]() -> QCoro::Task<void> { return signOut(); };
    sessionHooks.go = [this](QString location) { routed.append(location); };
    ServiceAnnouncementProvider* shown = banner.get();
    sessionHooks.showAnnouncement = [shown](const Json& data) { shown->showAnnouncement(data); };
    runtimeControl = runtime.get();
    accountProfiles = profiles.get();
    // Comes last, so the router is built and started with all hooks and services already in place.
    rebuild();
  }

  void TearDown() override {
    NotificationServiceFixture::TearDown();
    // The hosts are configured through a static call, so the loopback ones would otherwise carry
    // over into the next test.
    ApiConfig::configure(ServerHostSettings{});
  }

  // A new router on the same preferences: what a restart keeps.
  void rebuild() {
    // Destroyed before its successor is built, so the two never run side by side and whatever was
    // held only in memory is lost.
    service.reset();
    build();
    start();
  }

  // The three secure entries have fixed names, so a second call writes over the first account's
  // keys, while both accounts stay in the saved list. Saving an account again also brings a
  // revoked one back to active, which the revocation table relies on between cases.
  void saveAccount(const QString& slot, int64_t userId) {
    secureStore.poke(SecureStorageService::kServiceName, "ed25519_private_key", "priv-" + slot);
    secureStore.poke(SecureStorageService::kServiceName, "ed25519_public_key", "pub-" + slot);
    secureStore.poke(SecureStorageService::kServiceName, "user_slot_id", slot);
    ASSERT_TRUE(runTask(profiles->upsertCurrentAccount(slot, Json{{"id", userId}}, QString("tok-") + slot, std::nullopt,
                                                       QString("active"))));
  }

  // What sign-out does to the saved accounts: the signed-in one is marked as logged out.
  QCoro::Task<void> signOut() {
    ++logouts;
    // Read before the reset below, which would leave nothing to mark, and brought into the saved
    // form: " ab12cd " becomes "AB12CD".
    const QString slot = signedInSlot.value_or(QString()).trimmed().toUpper();
    // Cleared before the await, so the session already counts as signed out while the account is
    // being marked.
    signedInSlot.reset();
    co_await profiles->markLoggedOut(slot);
  }

  QString stateOf(const QString& slot) {
    for (const AccountProfileMeta& meta : runTask(profiles->getAccounts()))
      if (meta.slotId == slot) return meta.state;
    // Equal to none of the states the tests expect, so a lost account fails the comparison instead
    // of passing as logged out.
    return QStringLiteral("missing");
  }

  // Copies the matching requests in the order they were recorded. Earlier ones stay in the list,
  // also across rebuild(), so tests wait for running totals.
  std::vector<RecordedRequest> acks() const {
    std::vector<RecordedRequest> out;
    for (const auto& request : http.requests())
      if (request.path.startsWith(QLatin1String(kAckPrefix))) out.push_back(request);
    return out;
  }

  platform::HostChannel host;
  platform::ActiveSlotHost native{host};
  std::unique_ptr<ActiveSlot> activeSlot;
  KeyCacheScope keyScope;
  std::unique_ptr<AccountProfilesService> profiles;
  std::unique_ptr<PreferencesQuicRouteStore> routes;
  std::unique_ptr<ClientNetworkPolicyService> network;
  std::unique_ptr<ClientRuntimeControlService> runtime;
  std::unique_ptr<ServiceAnnouncementProvider> banner;
  bool navigatorAttached = true;
  std::optional<QString> signedInSlot = QStringLiteral(" ab12cd ");
  int logouts = 0;
  QStringList routed;
  // Lives as long as the fixture, so a warning logged before a test begins to wait for it is still
  // found.
  LogCapture logs;
};

TEST_F(NotificationSessionEvents, ARevokedSessionSignsOutOnlyTheAccountThatIsSignedIn) {
  struct Case {
    const char* name;
    bool overSse;
    Json recipient;
    bool navigator;
    const char* revokedSlot;
    int logouts;
    QStringList routed;
  };
  // In every case the named account ends up revoked. Sign-out and the way to /splash need two
  // things more: the account is the one signed in, and a navigator is there. The last case has the
  // first without the second.
  const std::vector<Case> cases = {
      {"the signed-in slot, any case and spaces",
       true,
       Json{{"recipient_slot_id", " ab12cd "}},
       true,
       "AB12CD",
       1,
       {"/splash"}},
      {"the signed-in account by user id", false, Json{{"recipient_user_id", 7}}, true, "AB12CD", 1, {"/splash"}},
      {"another saved account", true, Json{{"recipient_slot_id", "CD34EF"}}, true, "CD34EF", 0, {}},
      {"another saved account by user id", false, Json{{"recipient_user_id", 9}}, true, "CD34EF", 0, {}},
      {"the signed-in slot without a navigator", false, Json{{"recipient_slot_id", "AB12CD"}}, false, "AB12CD", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left one account revoked and may have signed out, so accounts and session
    // are put back before the next event.
    saveAccount("AB12CD", 7);
    saveAccount("CD34EF", 9);
    signedInSlot = QStringLiteral(" ab12cd ");
    navigatorAttached = c.navigator;
    logouts = 0;
    routed.clear();
    const QString target = QString::fromLatin1(c.revokedSlot);
    const QString other = target == QLatin1String("AB12CD") ? QStringLiteral("CD34EF") : QStringLiteral("AB12CD");
    if (c.overSse) {
      Json event = c.recipient;
      event["type"] = "session_revoked";
      pushSse(event);
    } else {
      pushWs(QStringLiteral("session_revoked"), c.recipient);
    }
    // The state can read revoked before sign-out has run, since sign-out overwrites it and a
    // second mark restores it. State, sign-outs and routes therefore have to agree at the same
    // moment.
    ASSERT_TRUE(waitUntil([&] {
      return stateOf(target) == QLatin1String("revoked") && logouts == c.logouts && routed.size() == c.routed.size();
    })) << "state "
        << stateOf(target).toStdString() << ", logouts " << logouts;
    // Sign-out marks the account as logged out; the second mark leaves it revoked.
    ASSERT_TRUE(waitUntil([&] { return routed == c.routed; }));
    EXPECT_EQ(stateOf(target), QStringLiteral("revoked"));
    EXPECT_EQ(stateOf(other), QStringLiteral("active"));
  }
}

TEST_F(NotificationSessionEvents, ARevocationThatNamesNoSavedAccountOnlyLogs) {
  // User 404 belongs to neither saved account. With no state to change, the warning is the only
  // trace to wait for, and it prints the absent slot as null.
  pushWs(QStringLiteral("session_revoked"), Json{{"recipient_user_id", 404}});
  ASSERT_TRUE(waitUntil([&] {
    return !logs.warningsWith(QStringLiteral("⚠️ session_revoked (ws): target account not resolved "
                                             "(recipient_user_id=404, recipient_slot_id=null)"))
                .isEmpty();
  }));
  EXPECT_EQ(logouts, 0);
  EXPECT_EQ(stateOf("AB12CD"), QStringLiteral("active"));
  EXPECT_EQ(stateOf("CD34EF"), QStringLiteral("active"));
}

TEST_F(NotificationSessionEvents, ARuntimeActionOnBothChannelsIsPerformedOnceAlsoAfterARestart) {
  const Json action{{"id", "act-1"}, {"type", "teleport"}};
  pushSse(Json{{"type", "client_runtime_action"}, {"action", action}});
  ASSERT_TRUE(waitUntil([&] { return acks().size() == 2; })) << "received and skipped";
  // The copy on the other channel must not be sent before the id is in the stored list, or the two
  // could be judged side by side.
  ASSERT_TRUE(waitUntil([&] { return RuntimeActionHandledList(*prefs).wasHandled("act-1"); }));
  pushWs(QStringLiteral("client_runtime_action"), Json{{"action", action}});
  // Once a later action has been acknowledged, the repeated one has been judged.
  pushWs(QStringLiteral("client_runtime_action"), Json{{"action", {{"id", "act-2"}, {"type", "teleport"}}}});
  // Two acknowledgements each for act-1 and act-2; a repeated act-1 would have added two more.
  ASSERT_TRUE(waitUntil([&] { return acks().size() == 4; }));

  rebuild();
  // The new router never saw act-1 itself, so only the list in the preferences can stop it here.
  pushSse(Json{{"type", "client_runtime_action"}, {"action", action}});
  pushWs(QStringLiteral("client_runtime_action"), Json{{"action", {{"id", "act-3"}, {"type", "teleport"}}}});
  ASSERT_TRUE(waitUntil([&] { return acks().size() == 6; }));
  QStringList targets;
  for (const auto& ack : acks()) targets.append(QString::fromUtf8(ack.target).mid(int(strlen(kAckPrefix))));
  // act-1 was sent three times over the two channels and shows up for one performance only, which
  // is its received and its skipped acknowledgement.
  EXPECT_EQ(targets, (QStringList{"act-1/ack", "act-1/ack", "act-2/ack", "act-2/ack", "act-3/ack", "act-3/ack"}));
}

TEST_F(NotificationSessionEvents, TheActionIdFallsBackToTheTopLevelIdAndAMissingOneIsIgnored) {
  // The inner id is a single space, which counts as missing, so top-1 is taken from the level
  // above.
  pushWs(QStringLiteral("client_runtime_action"), Json{{"id", "top-1"}, {"action", {{"id", " "}, {"type", "x"}}}});
  ASSERT_TRUE(waitUntil([&] { return RuntimeActionHandledList(*prefs).wasHandled("top-1"); }));
  pushWs(QStringLiteral("client_runtime_action"), Json{{"type", "teleport"}});
  ASSERT_TRUE(waitUntil([&] {
    return !logs.warningsWith(QStringLiteral("⚠️ Runtime action ignored: missing action id (ws)")).isEmpty();
  }));
  // The first event is only marked as handled under top-1, and the second has no id that a request
  // path could name.
  EXPECT_TRUE(acks().empty());
}

TEST_F(NotificationSessionEvents, AnnouncementsReachTheBannerOnlyWithANavigator) {
  navigatorAttached = false;
  pushWs(QStringLiteral("service_announcement"), Json{{"title", "Раньше"}, {"body", "b"}});
  ASSERT_TRUE(waitUntil(
      [&] { return !logs.warningsWith(QStringLiteral("⚠️ No nav context for service announcement")).isEmpty(); }));
  // The announcement is dropped, not kept for later: once a navigator is there, the banner shows
  // the title of the next one.
  EXPECT_FALSE(banner->current());

  navigatorAttached = true;
  pushWs(QStringLiteral("service_announcement"),
         Json{{"title", "Обновление"}, {"body", "Новая версия"}, {"downloadUrl", "https://tamrix.app/d"}});
  ASSERT_TRUE(waitUntil([&] { return banner->isVisible(); }));
  EXPECT_EQ(banner->current()->title, QStringLiteral("Обновление"));
  EXPECT_EQ(banner->current()->downloadUrl, QStringLiteral("https://tamrix.app/d"));
}

TEST_F(NotificationSessionEvents, SignOutUnregistersTheDeviceWithTheSessionTokenAndNeverAPushToken) {
  http.onJson("POST", "/api/v1/users/unregister-fcm-token", Json{{"ok", true}});
  runTask(service->unregisterCurrentSessionDeviceToken());
  std::vector<RecordedRequest> sent;
  for (const auto& request : http.requests())
    if (request.path == QLatin1String("/api/v1/users/unregister-fcm-token")) sent.push_back(request);
  ASSERT_EQ(sent.size(), 1u);
  // Compared as the whole text, so any extra field, such as a push token, would fail the test.
  EXPECT_EQ(QString::fromUtf8(sent[0].body), QStringLiteral(R"({"deviceId":"linux_box_abcd1234","reason":"logout"})"));
  // This is the session's own token, not the tok-AB12CD stored with the saved account.
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-7");
  EXPECT_FALSE(stream->isConnected()) << "the session's stream closes with it";

  // A failure is logged and swallowed: sign-out goes on.
  http.onJson("POST", "/api/v1/users/unregister-fcm-token", Json{{"detail", "boom"}}, 500);
  // The same path now answers 500, and the call has to finish normally all the same.
  EXPECT_NO_THROW(runTask(service->unregisterCurrentSessionDeviceToken()));
  EXPECT_FALSE(logs.warningsWith(QStringLiteral("⚠️ Push unregister failed: ")).isEmpty());
}

}  // namespace
}  // namespace tamrix::testing
