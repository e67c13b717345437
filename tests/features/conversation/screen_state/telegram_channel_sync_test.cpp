// The sync of a Telegram channel copy on the test clock, against the loopback chat server (the
// chat meta and scripted imports) with the real controller: the 5 s loop and the lifecycle, when
// an automatic import starts, what an import answer changes, the manual refresh and the banner.
#include "features/conversation/screen_state/telegram_channel_sync.h"

#include "features/conversation/screen_state/conversation_screen_state_fixture.h"

namespace telegram_channel_sync_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

TEST(TelegramChannelCopy, KindAndSourceDecide) {
  struct Case {
    std::optional<QString> type, source;
    bool copy;
  };
  const std::vector<Case> cases = {
      {"channel", " TELEGRAM ", true},   {"external_channel", "telegram", true},
      {" Channel ", "Telegram", true},   {"group", "telegram", false},
      {"channel", "rss", false},         {"channel", std::nullopt, false},
      {std::nullopt, "telegram", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TelegramChannelSync::isTelegramChannel(c.type, c.source), c.copy)
        << c.type.value_or("-").toStdString() << " / " << c.source.value_or("-").toStdString();
  }
}

TEST(TelegramChannelCopy, BannerStates) {
  using VM = TelegramSyncBannerVM;
  struct Case {
    const char* name;
    std::optional<QString> source, status, error, synced;
    VM vm;
  };
  const std::vector<Case> cases = {
      {"idle", "telegram", "idle", "e", "t", VM{}},
      {"no status", "telegram", std::nullopt, "e", "t", VM{}},
      {"not telegram", "rss", "running", std::nullopt, std::nullopt, VM{}},
      {"running, one line", "telegram", " Running ", "old error", "t", VM{true, true, "Синхронизация Telegram...", {}}},
      {"failed with error", "telegram", "failed", "flood wait", "2026-01-01T00:00:00Z",
       VM{true, false, "Ошибка синхронизации Telegram", "flood wait"}},
      {"failed, no error: the sync time", "TELEGRAM", "failed", "", "2026-01-01T00:00:00Z",
       VM{true, false, "Ошибка синхронизации Telegram", "2026-01-01T00:00:00Z"}},
      {"other status", "telegram", "QUEUED", std::nullopt, std::nullopt,
       VM{true, false, "Статус Telegram: queued", {}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TelegramChannelSync::bannerFor(c.source, c.status, c.error, c.synced), c.vm) << c.name;
}

TEST(TelegramChannelCopy, ManualToasts) {
  EXPECT_EQ(TelegramChannelSync::changesToast(3, 0), QStringLiteral("Telegram обновлён (новых: 3)"));
  EXPECT_EQ(TelegramChannelSync::changesToast(0, 2), QStringLiteral("Telegram обновлён (обновлено: 2)"));
  EXPECT_EQ(TelegramChannelSync::changesToast(1, 4), QStringLiteral("Telegram обновлён (новых: 1, обновлено: 4)"));
  EXPECT_EQ(TelegramChannelSync::changesToast(0, 0), std::nullopt);
  EXPECT_EQ(TelegramChannelSync::noChangesToast(5), QStringLiteral("Новых постов нет (5 без изменений)"));
  EXPECT_EQ(TelegramChannelSync::noChangesToast(0), QStringLiteral("Новых постов нет"));
  EXPECT_EQ(TelegramChannelSync::parseDateTimeSafe(QStringLiteral("not a time")), std::nullopt);
  EXPECT_EQ(TelegramChannelSync::parseDateTimeSafe(QStringLiteral("  ")), std::nullopt);
  EXPECT_TRUE(TelegramChannelSync::parseDateTimeSafe(QStringLiteral(" 2026-01-01T00:00:00.000Z ")));
}

class TelegramSyncTest : public ConversationStateTest {
protected:
  void SetUp() override {
    ConversationStateTest::SetUp();
    channel = chats.createChat(a->slot, {}, QStringLiteral("channel"), QStringLiteral("Канал"));
    setMeta("idle", at(-60s));
    chats.chat(channel)->details["source_type"] = " TELEGRAM ";
    chats.chat(channel)->details["source_ref"] = "@news";
    a->openAndStart(channel);
  }
  void TearDown() override { ConversationStateTest::TearDown(); }

  // A time `offset` from the test clock's now, as the service writes it.
  QString at(std::chrono::milliseconds offset) const {
    return clock.nowUtc().addMSecs(offset.count()).toString(Qt::ISODateWithMs);
  }
  void setMeta(const char* status, const QString& syncedAt) {
    chats.chat(channel)->details["sync_status"] = status;
    chats.chat(channel)->details["last_synced_at"] = toStd(syncedAt);
  }
  Json importAnswer(const char* status, const QString& syncedAt, int imported = 0, int updated = 0) {
    return Json{{"imported_count", imported},
                {"updated_count", updated},
                {"unchanged_count", 0},
                {"sync_status", status},
                {"last_synced_at", toStd(syncedAt)}};
  }

  ChatConversationScreenState& open(bool startLoop = true) {
    ChatConversationScreenPorts p{clock};
    p.lifecycle = &AppLifecycle::instance();
    p.chatService = a->chat.get();
    p.numericUserId = a->userId;
    p.server = std::make_shared<ConversationServer>(a->api.get());
    ChatConversationScreenParams params;
    params.chatId = channel;
    params.sourceType = QStringLiteral("telegram");
    params.sourceRef = QStringLiteral("@news");
    // The route's type; the loop itself waits for the chat meta.
    if (!startLoop) params.type = QStringLiteral("channel");
    state = openSession(*a, params, std::move(p));
    if (startLoop) {
      FrameScheduler::instance().frameRendered();
      state->firstFrameShown();
      EXPECT_TRUE(advanceWhenArmed(clock, ChatConversationScreenState::kOpenWarmupDelay));
      // The meta read at the warm-up starts the loop once it says what the chat is.
      EXPECT_TRUE(waitUntil([&] { return state->metaChatType().has_value(); }));
      settle();
    }
    return *state;
  }
  TelegramChannelSync& sync() { return state->telegramSync(); }
  // The tick the clock started, and its import, have run out.
  void settle() {
    EXPECT_TRUE(waitUntil([&] { return !sync().tickInFlight() && !sync().importInFlight(); }));
  }
  // The chat service's memory of chat maps and the REST client's response cache age with the
  // screen's clock.
  void ageCaches(std::chrono::milliseconds by) {
    a->otherClock.advance(by);
    a->apiClock.advance(by);
  }
  // The next tick, 5 s on.
  void nextTick() {
    ageCaches(TelegramChannelSync::kTickInterval);
    ASSERT_TRUE(advanceWhenArmed(clock, TelegramChannelSync::kTickInterval));
    settle();
  }
  QString importPath() const { return QStringLiteral("/chat/%1/import/telegram").arg(channel); }
  int imports() const { return chats.requestsTo("POST", importPath()); }
  int pageLoads() const { return chats.requestsTo("GET", QStringLiteral("/chat/%1/messages").arg(channel)); }

  int64_t channel = 0;
};

TEST_F(TelegramSyncTest, AutomaticImportsAreSpacedBy25Seconds) {
  for (int i = 0; i < 3; ++i) chats.scriptBody("POST", importPath(), importAnswer("idle", at(-60s)));
  open();
  ASSERT_EQ(imports(), 1);
  for (const auto& r : service.requests()) {
    if (r.path != QStringLiteral("/api/v1") + importPath()) continue;
    EXPECT_EQ(r.body, QByteArray(R"({"channel_ref":"@news","limit":20})"));
  }
  EXPECT_TRUE(sync().loopRunning());
  // Four ticks within 25 s of the attempt: none imports, even though the last sync stays old.
  for (int i = 0; i < 4; ++i) nextTick();
  EXPECT_EQ(imports(), 1);
  nextTick();
  EXPECT_EQ(imports(), 2);
}

TEST_F(TelegramSyncTest, NoAutomaticImportWhileRunningOrRecentlySynced) {
  setMeta("running", at(-60s));
  open();
  EXPECT_EQ(imports(), 0);
  // Still running 30 s later.
  for (int i = 0; i < 6; ++i) nextTick();
  EXPECT_EQ(imports(), 0);
  // Finished, as the meta read next says: the newest messages are read again once, but the sync
  // is recent. (A plain read reuses the chat map the service kept for up to 30 s.)
  setMeta("idle", at(-10s));
  runTask(state->fetchChatMetaBestEffort(true));
  const int loads = pageLoads();
  nextTick();
  nextTick();
  EXPECT_EQ(pageLoads(), loads + 1);
  EXPECT_EQ(imports(), 0);
  // A last-synced text that does not parse counts as old.
  chats.scriptBody("POST", importPath(), importAnswer("idle", at(0s)));
  chats.chat(channel)->details["last_synced_at"] = "yesterday";
  runTask(state->fetchChatMetaBestEffort(true));
  nextTick();
  EXPECT_EQ(imports(), 1);
}

TEST_F(TelegramSyncTest, ALaterIdleWithoutRunningDoesNotReload) {
  setMeta("idle", at(-5s));
  open();
  // The first settled "idle" with an empty list reloads once; later "idle" ticks do not.
  const int loads = pageLoads();
  nextTick();
  nextTick();
  EXPECT_EQ(pageLoads(), loads);
  EXPECT_TRUE(sync().initialSyncHandled());
}

TEST_F(TelegramSyncTest, BackgroundStopsTheLoopAndTheReturnTicksAtOnce) {
  setMeta("idle", at(-5s));
  open();
  ASSERT_TRUE(sync().loopRunning());
  AppLifecycle::instance().setState(AppLifecycleState::paused);
  EXPECT_FALSE(sync().loopRunning());
  const int metaReads = chats.requestsTo("GET", QStringLiteral("/chat/%1").arg(channel));
  ageCaches(20s);
  clock.advance(20s);
  AppLifecycle::instance().setState(AppLifecycleState::resumed);
  EXPECT_TRUE(sync().loopRunning());
  settle();
  EXPECT_GT(chats.requestsTo("GET", QStringLiteral("/chat/%1").arg(channel)), metaReads);
}

TEST_F(TelegramSyncTest, AChatThatIsNoCopyStopsTheLoop) {
  chats.chat(channel)->details["source_type"] = "telegram";
  chats.chat(channel)->type = QStringLiteral("group");
  open();
  EXPECT_FALSE(sync().loopRunning());
  EXPECT_EQ(imports(), 0);
  // The banner follows the source alone.
  chats.chat(channel)->details["sync_status"] = "failed";
  ageCaches(10s);
  clock.advance(10s);
  runTask(state->fetchChatMetaBestEffort(true));
  EXPECT_TRUE(sync().banner().visible);
}

TEST_F(TelegramSyncTest, ManualImportAppliesChangedPostsAndToasts) {
  const Json post = chats.addMessage(channel, a->slot, Json{{"text", "old post"}, {"encrypted", false}}, iso(1));
  runTask(a->controller->refreshLatest());
  ASSERT_EQ(a->controller->timeline().messages().size(), 1);
  Json changed = post;
  changed["text"] = "edited post";
  Json answer = importAnswer("idle", at(0s), 0, 2);
  answer["changed_messages"] = Json::array({changed, "not a map"});
  answer["updated"] = Json::array({Json{{"tmx_message_id", std::to_string(post["id"].get<int64_t>())}}});
  chats.scriptBody("POST", importPath(), answer);
  open(false);
  runTask(state->handleRefresh());
  EXPECT_EQ(currentToast(), QStringLiteral("Telegram обновлён (обновлено: 2)"));
  ASSERT_TRUE(waitUntil([&] {
    return a->controller->timeline().messages().size() == 1 &&
           a->controller->timeline().messages()[0].content == "edited post";
  }));
  EXPECT_TRUE(a->controller->timeline().messages()[0].isEdited);
  EXPECT_EQ(state->syncStatus(), QStringLiteral("idle"));
  EXPECT_TRUE(sync().initialSyncHandled());
}

TEST_F(TelegramSyncTest, ManualImportAnswersAlreadyRunningNothingNewAndFailure) {
  open(false);
  Json running = importAnswer("running", at(0s), 4, 0);
  running["already_running"] = true;
  chats.scriptBody("POST", importPath(), running);
  runTask(state->handleRefresh());
  EXPECT_EQ(currentToast(), QStringLiteral("Синхронизация Telegram уже выполняется"));
  // The counts of such an answer are not applied.
  EXPECT_FALSE(sync().initialSyncHandled());
  EXPECT_EQ(state->syncStatus(), QStringLiteral("running"));
  toasts->dismissCurrent();

  Json nothing = importAnswer("idle", at(0s));
  nothing["unchanged_count"] = "5";
  chats.scriptBody("POST", importPath(), nothing);
  runTask(state->handleRefresh());
  EXPECT_EQ(currentToast(), QStringLiteral("Новых постов нет (5 без изменений)"));
  toasts->dismissCurrent();

  chats.script("POST", importPath(), {502, 0, "bad gateway"});
  runTask(state->handleRefresh());
  EXPECT_TRUE(currentToast().startsWith(QStringLiteral("Не удалось обновить Telegram-канал: ")))
      << currentToast().toStdString();
  EXPECT_FALSE(sync().importInFlight());
}

TEST_F(TelegramSyncTest, DevServiceAnswersAnIdleCopyWithNothingNew) {
  open(false);
  runTask(state->handleRefresh());
  EXPECT_EQ(currentToast(), QStringLiteral("Новых постов нет"));
  EXPECT_EQ(state->syncStatus(), QStringLiteral("idle"));
}

}  // namespace

}  // namespace telegram_channel_sync_test
