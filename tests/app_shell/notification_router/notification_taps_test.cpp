// Tapped system notifications: the payload forms, the account they were meant for, the chat
// route's title, and the queue of targets that wait for a main screen.

#include "core/one_shot_latch.h"
#include "host_call_events_fixture.h"
#include "platform/box_store.h"
#include "providers/update_provider.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"

#include <QUrlQuery>

namespace tamrix::testing {
namespace {

// The self-updater as the router sees it: only its install is counted.
class InstallCountingUpdater final : public UpdateProvider {
public:
  // One updater serves a whole table of cases, so the loop sets this back to 0 before each of
  // them.
  int installs = 0;

  Json checkResult() const override { return nullptr; }
  bool isChecking() const override { return false; }
  bool isDownloading() const override { return false; }
  bool isPaused() const override { return false; }
  bool isInstalling() const override { return false; }
  bool isResetting() const override { return false; }
  bool hasPartialDownload() const override { return false; }
  int64_t localDownloadBytes() const override { return 0; }
  double downloadProgress() const override { return 1.0; }
  // Agrees with the full progress and the readyToInstall phase, so the router sees a finished
  // download. install() only counts and never opens this path.
  std::optional<QString> downloadedFile() const override {
    return QStringLiteral("/tmp/tamrix-linux-x86_64-1.6.0.tar.gz");
  }
  std::optional<QString> errorText() const override { return std::nullopt; }
  UpdateDownloadPhase phase() const override { return UpdateDownloadPhase::readyToInstall; }
  std::optional<QString> activeStageLabel() const override { return std::nullopt; }
  bool canResume() const override { return false; }
  QCoro::Task<void> checkForUpdates() override { co_return; }
  void startDownload() override {}
  void pauseDownload() override {}
  void resumeDownload() override {}
  void forceResumeDownload() override {}
  QCoro::Task<void> resetDownloadState() override { co_return; }
  void install() override { ++installs; }
};

// Adds a chat cache, an account switch that tests can refuse, misdirect or hold, and helpers that
// show a notification on the notification server and click it. The switch and the signed-in slot
// are plain members which the hooks read through this when called, so a test can change them while
// a router is running.
class NotificationTaps : public HostCallEvents {
protected:
  void SetUp() override {
    HostCallEvents::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this check the code
    // below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    boxes = platform::BoxStore::open(boxDir.file("boxes"));
    ASSERT_TRUE(boxes);
    identity.setActiveSlot(QStringLiteral("AB12CD"));
    chatCache = std::make_unique<LocalCacheService>(*boxes, identity, clock);
    chatCache->initialize();
    localCache = chatCache.get();
    sessionHooks.signedInSlotId = [this] { return signedIn; };
    sessionHooks.signedInUserId = [] { return std::optional<QString>(QStringLiteral("7")); };
    sessionHooks.switchToAccount = [this](QString slot) { return switchAccount(std::move(slot)); };
    rebuild();
  }

  // A new router over the same preferences, as after a restart.
  void rebuild() {
    // The old router is gone before the new one exists, so a target it held only in memory is lost
    // and just what it wrote to the preferences can come back.
    service.reset();
    build();
    unread->setApiService(api.get());
    // Answers the read requests that readMarks() counts, such as /api/v1/chat/42/read.
    http.onJson("POST", "/api/v1/chat/*", Json::object());
    runTask(service->initialize());
    ASSERT_TRUE(service->isInitialized());
  }

  // The session's switch: asked for `slot`, it lands in `landsIn` (the slot asked for when unset)
  // once `gate` opens, or answers false when `switchSucceeds` is off.
  QCoro::Task<bool> switchAccount(QString slot) {
    // Recorded before the gate, so a test can see the request while the switch is still held up.
    switches.append(slot);
    if (gate) {
      auto waiting = gate->wait();
      co_await waiting;
    }
    // A refusal returns before signedIn is touched, so the old account stays signed in.
    if (!switchSucceeds) co_return false;
    // Asked for EF56AB with landsIn set to AB12CD, this signs in AB12CD and still answers true,
    // which is how the mismatch case comes about.
    signedIn = landsIn.value_or(slot);
    co_return true;
  }

  // Shows a system notification carrying `payload` and clicks it.
  void tap(const QString& payload) {
    // The id doubles as the expected number of notifications on the server: the third one shown
    // waits for a size of 3, and back() is then the new one. tap() and act() share the counter, so
    // a notification shown by other means would break both.
    const int id = ++shownCount;
    runTask(gateway->show(id, QStringLiteral("t"), QStringLiteral("b"), payload));
    ASSERT_TRUE(waitUntil([&] { return int(notificationServer->notifications().size()) == id; }));
    notificationServer->click(notificationServer->notifications().back().id);
  }

  // Shows a system notification carrying `payload` and invokes its action `actionKey`.
  // The notification offers the action as a button, as the update announcement does.
  void act(const QString& actionKey, const QString& payload) {
    const int id = ++shownCount;
    const std::vector<std::pair<QString, QString>> buttons{{actionKey, QStringLiteral("Установить")}};
    runTask(gateway->show(id, QStringLiteral("t"), QStringLiteral("b"), payload, QString(), buttons));
    ASSERT_TRUE(waitUntil([&] { return int(notificationServer->notifications().size()) == id; }));
    // Actions travel as one flat list of key and label in turn: the default click with an empty
    // label first, then the button.
    EXPECT_EQ(notificationServer->notifications().back().actions,
              (QStringList{QStringLiteral("default"), QString(), actionKey, QStringLiteral("Установить")}));
    notificationServer->invokeAction(notificationServer->notifications().back().id, actionKey);
  }

  // Counts over all requests recorded so far, so the number grows during a test: two handled taps
  // on chat 42 give 2.
  int readMarks(int64_t chatId) const {
    int count = 0;
    for (const auto& request : http.requests())
      if (request.path == QStringLiteral("/api/v1/chat/%1/read").arg(chatId)) ++count;
    return count;
  }

  // Drops the query, so "/chat/42?scrollTo=m9" gives "/chat/42" and "/?tab=0" gives "/". Checks
  // that care about the query use location() or queryValue().
  QString path() const { return QUrl(router->location()).path(); }
  QString queryValue(const char* key) const {
    return QUrlQuery(QUrl(router->location())).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
  }
  bool opened(const QString& wanted) {
    return waitUntil([&] { return path() == wanted; });
  }
  // Empty when nothing is queued or the entry has no _source, so waiting for a certain reason also
  // waits for the queueing itself. A _source that is not a string would throw.
  QString queuedReason() const {
    const std::optional<Json> pending = service->pendingNavigationPayload();
    if (!pending || !pending->contains("_source")) return QString();
    return QString::fromStdString((*pending)["_source"].get<std::string>());
  }
  // Looks at the preference and not at the router's own view, which tells a target that would
  // survive a restart from one held in memory.
  std::optional<QString> storedQueue() const {
    return prefs->getString(QString::fromLatin1(NotificationService::kPendingNavigationPref));
  }

  TempDir boxDir;
  std::unique_ptr<platform::BoxStore> boxes;
  ManualIdentity identity;
  // Built from boxes and identity, and declared after them so that it is destroyed before them.
  std::unique_ptr<LocalCacheService> chatCache;
  // Lower case with spaces on purpose: slots have to be trimmed and compared without regard to
  // case before this matches AB12CD.
  std::optional<QString> signedIn = QStringLiteral(" ab12cd ");
  QStringList switches;
  bool switchSucceeds = true;
  std::optional<QString> landsIn;
  std::shared_ptr<OneShotLatch<>> gate;
  int shownCount = 0;
};

TEST_F(NotificationTaps, TapsOpenTheChatOfTheirPayloadOnceWithinThreeSecondsAndMarkItReadEachTime) {
  // The three payloads of this test, with u0, with the slot and as JSON, all lead to chat 42
  // without a switch of account.
  tap(QStringLiteral("chat:u0:42"));
  ASSERT_TRUE(waitUntil([&] { return path() == QLatin1String("/chat/42") && readMarks(42) == 1; }));
  // Leaves the chat, because a second opening could not be told from the first while the location
  // is still /chat/42.
  router->go(QStringLiteral("/?tab=0"));
  clock.advance(2s);
  // The chat was left and a new message came: the second tap reads it again.
  unread->onChatClosed();
  UnreadMessageEvent message;
  message.chatId = 42;
  message.senderId = 5;
  message.messageText = QStringLiteral("ещё");
  message.currentUserId = 7;
  unread->onNewMessage(message);
  // The count has to be above 0 here, or the drop to 0 after the second tap would prove nothing.
  ASSERT_GT(unread->getUnreadForChat(42), 0);
  tap(QStringLiteral("chat:ab12cd:42"));
  ASSERT_TRUE(waitUntil([&] { return readMarks(42) == 2 && unread->getUnreadForChat(42) == 0; }));
  EXPECT_EQ(router->location(), QStringLiteral("/?tab=0")) << "the same chat within 3 s is opened once";
  // 3.5 s after the first: the skipped tap at 2 s did not restart the window.
  clock.advance(1500ms);
  // Had the tap at 2 s restarted the 3 s window, it would last until 5 s and this tap at 3.5 s
  // would be skipped too.
  tap(QStringLiteral(R"({"chat_id": 42, "message_id": "m9"})"));
  ASSERT_TRUE(opened(QStringLiteral("/chat/42")));
  EXPECT_EQ(queryValue("scrollTo"), QStringLiteral("m9"));
  EXPECT_TRUE(switches.isEmpty()) << "every tap was for the account signed in";
}

TEST_F(NotificationTaps, PayloadsWithoutATargetDoNotNavigate) {
  struct Case {
    const char* payload;
    const char* warning;  // none: silently ignored
  };
  // A chat number of 0 and broken JSON are warned about, while an id that is not a number and an
  // update announcement are passed over without a warning.
  const std::vector<Case> cases = {
      {"chat:0", "⚠️ Notification payload has no navigation target: "},
      {"chat:abc", nullptr},
      {R"({"type": "app_update", "version": "2.0"})", nullptr},
      {"{not json", "⚠️ Could not parse notification payload: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // Created anew for each case, so the count below covers this payload alone.
    LogCapture seen;
    tap(QString::fromUtf8(c.payload));
    tap(QStringLiteral("chat:7"));  // handled after it, in order
    ASSERT_TRUE(opened(QStringLiteral("/chat/7")));
    if (c.warning) {
      EXPECT_EQ(seen.warningsWith(QString::fromUtf8(c.warning)).size(), 1);
    }
    EXPECT_EQ(readMarks(42), 0);
    EXPECT_FALSE(service->pendingNavigationPayload());
    router->go(QStringLiteral("/?tab=0"));
    // Goes past the 3 s window, or the next case's tap on chat 7 would be skipped as a repeat and
    // its wait would fail.
    clock.advance(4s);
  }
}

TEST_F(NotificationTaps, ACallPayloadOpensTheCallScreen) {
  // The route alone is enough; the payload needs no chat id.
  tap(QStringLiteral(R"({"route": "/call"})"));
  ASSERT_TRUE(waitUntil([&] { return router->location() == QLatin1String("/call"); }));
}

TEST_F(NotificationTaps, TheChatRouteIsTitledFromTheCachedChatItsMembersOrItsKind) {
  // User 7 is the account signed in, so a direct chat with these two members takes the other one's
  // name.
  const Json me = {{"user_id", 7}, {"slot_id", "AB12CD"}, {"display_name", "Вера Петрова"}};
  const Json boris = {{"user_id", 8}, {"slot_id", "CD34EF"}, {"display_name", "Борис"}};
  chatCache->cacheChatMembers(46, {me, boris});
  // Chat 43 has its id as a string where the others have numbers, and it must be found all the
  // same. Chat 46 has no members of its own, so they can come only from the member list cached
  // above.
  chatCache->cacheChats({Json{{"id", 42}, {"type", "group"}},
                         Json{{"id", "43"}, {"type", "direct"}, {"members", Json::array({me, boris})}},
                         Json{{"id", 45}, {"title", "Проект"}}, Json{{"id", 46}, {"type", "direct"}},
                         Json{{"id", 47}, {"type", "direct"}}});
  struct Case {
    int64_t chatId;
    const char* title;
    const char* type;  // none: the route carries no type
    std::size_t members;
  };
  const std::vector<Case> cases = {
      {42, "Групповой чат", "group", 0},  // a group without title or members
      {43, "Борис", "direct", 2},         // named after the other member
      {44, "Пользователь", nullptr, 0},   // not in the cache
      {45, "Проект", nullptr, 0},         // no type: the cached title
      {46, "Борис", "direct", 2},         // members from the member cache
      {47, "Пользователь", "direct", 0},  // the kind's generic name is no title
  };
  // Each case opens a different chat, so the 3 s window never applies and there is no need to go
  // back to the start in between.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chatId);
    tap(QStringLiteral("chat:%1").arg(c.chatId));
    ASSERT_TRUE(opened(QStringLiteral("/chat/%1").arg(c.chatId)));
    // What the conversation page was built from.
    const auto* request = router->top().page.argsAs<ChatOpenRequest>();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->title, QString::fromUtf8(c.title));
    EXPECT_EQ(request->type, c.type ? std::optional<QString>(QString::fromUtf8(c.type)) : std::nullopt);
    // A route without members and one with an empty list both count as 0.
    EXPECT_EQ(request->members ? request->members->size() : 0u, c.members);
  }
}

TEST_F(NotificationTaps, ATapForAnotherSavedAccountSwitchesToItFirst) {
  tap(QStringLiteral("chat:cd34ef:42"));
  ASSERT_TRUE(opened(QStringLiteral("/chat/42")));
  // The payload had the slot in lower case; the session is asked for it in upper case, and only
  // once.
  EXPECT_EQ(switches, QStringList{QStringLiteral("CD34EF")});
  EXPECT_EQ(signedIn, QStringLiteral("CD34EF"));
  EXPECT_FALSE(service->pendingNavigationPayload());
}

TEST_F(NotificationTaps, AFailedOrMismatchedSwitchKeepsTheTargetQueued) {
  struct Case {
    const char* name;
    bool succeeds;
    std::optional<QString> landsIn;
    const char* warning;
  };
  // In the first case the switch answers false. In the second it answers true but the session is
  // in AB12CD, so the router has to compare the signed-in slot afterwards and cannot go by the
  // answer alone.
  const std::vector<Case> cases = {
      {"refused", false, std::nullopt,
       "❌ Notification account switch failed (source=notification_nav, target_slot=EF56AB)"},
      {"another account", true, QStringLiteral("AB12CD"),
       "❌ Notification account mismatch after switch (source=notification_nav, expected=EF56AB, actual=AB12CD)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture seen;
    switchSucceeds = c.succeeds;
    landsIn = c.landsIn;
    tap(QStringLiteral("chat:ef56ab:42"));
    ASSERT_TRUE(waitUntil([&] { return queuedReason() == QLatin1String("account_switch_pending"); }));
    EXPECT_EQ(seen.warningsWith(QString::fromUtf8(c.warning)).size(), 1);
    EXPECT_EQ(path(), QStringLiteral("/"));
    EXPECT_EQ(readMarks(42), 0) << "nothing is read in the wrong account";
    ASSERT_TRUE(storedQueue());
    // The flag has to fall after a failure too, because taps that need another account are queued
    // while it is up.
    EXPECT_FALSE(service->isNotificationAccountSwitching());
    // Empties the queue for the next case, whose wait for the same reason would otherwise be met
    // at once by the old entry.
    runTask(service->clearPendingNavigation());
    EXPECT_FALSE(storedQueue());
  }
}

TEST_F(NotificationTaps, ASecondTapWhileASwitchRunsIsQueued) {
  gate = std::make_shared<OneShotLatch<>>();
  tap(QStringLiteral("chat:cd34ef:42"));
  // The gate holds the first switch open, so the second tap is certain to arrive while it runs.
  ASSERT_TRUE(waitUntil([&] { return service->isNotificationAccountSwitching(); }));
  LogCapture seen;
  tap(QStringLiteral("chat:ef56ab:43"));
  ASSERT_TRUE(waitUntil([&] { return queuedReason() == QLatin1String("account_switch_pending"); }));
  EXPECT_EQ(seen.warningsWith(QStringLiteral("⏳ Notification nav account switch already in progress "
                                             "(source=notification_nav, target_slot=EF56AB)"))
                .size(),
            1);
  gate->release();
  ASSERT_TRUE(opened(QStringLiteral("/chat/42")));
  EXPECT_EQ(switches, QStringList{QStringLiteral("CD34EF")});
  // The end of the first switch does not serve the second target: no switch to EF56AB was asked
  // for, and chat 43 is still queued.
  EXPECT_EQ((*service->pendingNavigationPayload())["target"]["chatId"], 43);
}

TEST_F(NotificationTaps, TargetsThatCannotBeServedWaitForTheNextMainScreenForTenMinutes) {
  // No navigator: queued, and the queue survives a restart.
  rootAttached = false;
  tap(QStringLiteral("chat:42"));
  ASSERT_TRUE(waitUntil([&] { return queuedReason() == QLatin1String("context_null"); }));
  // Destroys the router that queued the tap, so the target can come only from the stored queue.
  rebuild();
  rootAttached = true;
  runTask(service->tryHandlePendingNavigation());
  ASSERT_TRUE(opened(QStringLiteral("/chat/42")));
  EXPECT_FALSE(storedQueue()) << "a consumed target is gone";

  // Signed out: queued again; a main screen 10 min 1 s later drops it.
  router->go(QStringLiteral("/?tab=0"));
  signedIn.reset();
  clock.advance(4s);
  tap(QStringLiteral("chat:43"));
  ASSERT_TRUE(waitUntil([&] { return queuedReason() == QLatin1String("auth_not_ready"); }));
  // Signed in again before the clock moves, so that age is the only thing left to keep the target
  // from opening.
  signedIn = QStringLiteral("AB12CD");
  clock.advance(10min + 1s);
  runTask(service->tryHandlePendingNavigation());
  EXPECT_EQ(router->location(), QStringLiteral("/?tab=0"));
  EXPECT_FALSE(storedQueue());
  EXPECT_FALSE(service->pendingNavigationPayload());

  // A stored target without its queueing time never expires.
  prefs->setString(QString::fromLatin1(NotificationService::kPendingNavigationPref),
                   QStringLiteral(R"({"target": {"chatId": 44}, "_source": "context_null"})"));
  // The text was written behind the running router's back; a new one has to pick it up from the
  // preferences.
  rebuild();
  // Far beyond the ten minutes, but without a queueing time there is no age to measure.
  clock.advance(24h);
  runTask(service->tryHandlePendingNavigation());
  ASSERT_TRUE(opened(QStringLiteral("/chat/44")));
}

TEST_F(NotificationTaps, TheUpdateInstallActionInstallsThroughTheUpdaterAndNavigatesNowhere) {
  InstallCountingUpdater updater;
  service->setUpdateProvider(&updater);
  const QString update = QStringLiteral(R"({"type": "app_update", "version": "1.6.0"})");
  struct Case {
    const char* name;
    const char* action;
    QString payload;
    std::optional<QString> stored;  // the kept announcement
    int installs;
    bool missing;  // warned that no announcement was found
  };
  // Both the action key and the source of the announcement matter. update_install uses the clicked
  // payload or, when that is empty, the kept text, and warns if neither is an update. Other keys
  // install nothing and warn about nothing, even on a valid update payload.
  const std::vector<Case> cases = {
      {"the action with an update payload", "update_install", update, std::nullopt, 1, false},
      {"the action falls back to the kept announcement", "update_install", QString(), update, 1, false},
      {"a kept text of another kind is no announcement", "update_install", QString(),
       QStringLiteral(R"({"type": "chat_open"})"), 0, true},
      {"the action stops even on a chat payload", "update_install", QStringLiteral("chat:42"), std::nullopt, 0, true},
      {"a plain tap on an update payload", "default", update, std::nullopt, 0, false},
      {"another action on an update payload", "open", update, std::nullopt, 0, false},
  };
  const QString storedKey = QStringLiteral("update_notification_payload_v1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    updater.installs = 0;
    if (c.stored) {
      prefs->setString(storedKey, *c.stored);
    } else {
      // The preference outlives a case, so the chat_open text of the third one would otherwise
      // still be there in the fourth.
      prefs->remove(storedKey);
    }
    LogCapture seen;
    act(QString::fromLatin1(c.action), c.payload);
    tap(QStringLiteral("chat:7"));  // handled after it, in order
    ASSERT_TRUE(opened(QStringLiteral("/chat/7")));
    EXPECT_EQ(updater.installs, c.installs);
    EXPECT_EQ(seen.warningsWith(QStringLiteral("⚠️ Update install: payload missing")).size(), c.missing ? 1 : 0);
    // One case carries chat:42 as its payload, so a read mark here would mean that the install
    // action went on to open the chat.
    EXPECT_EQ(readMarks(42), 0);
    EXPECT_FALSE(service->pendingNavigationPayload());
    router->go(QStringLiteral("/?tab=0"));
    clock.advance(4s);
  }
}

}  // namespace
}  // namespace tamrix::testing
