// What the screens change through the chat list, over the loopback chat server: preferences
// (server first, a refusal leaves the row as it was), folders, invites, deleting a chat with its
// rollback, clearing a history and the shell of a chat just created.
#include "features/chat_list/controllers/chat_list_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class ChatListOperationsTest : public ChatListFixture {
protected:
  void SetUp() override {
    ChatListFixture::SetUp();
    anna = addPeer();
    older = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Старый"));
    chats.addMessage(older, anna.slot, Json{{"text", "давно"}}, QStringLiteral("2026-01-01T10:00:00.000Z"));
    newer = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Новый"));
    chats.addMessage(newer, anna.slot, Json{{"text", "недавно"}}, QStringLiteral("2026-01-02T10:00:00.000Z"));
    make(nullptr, &keyboard);
    initList();
    ASSERT_TRUE(waitForRefreshes(1));
    ASSERT_TRUE(waitUntil([&] { return rowIds() == std::vector<int64_t>{newer, older}; }));
  }
  // The body of the last request to `path` below "/api/v1".
  Json lastBody(const QString& path) const {
    const auto requests = service.requestsTo(QStringLiteral("/api/v1") + path);
    return requests.empty() ? Json() : requests.back().json().value_or(Json());
  }
  const ChatListItemVM* row(int64_t chatId) const {
    for (const ChatListItemVM& r : list->items()) {
      if (r.chatId == chatId) return &r;
    }
    return nullptr;
  }
  // The chat's map as the list holds it.
  Json chatMap(int64_t chatId) const {
    for (const Json& chat : list->chats()) {
      if (chat.value("id", Json()) == Json(chatId)) return chat;
    }
    return Json();
  }
  QString preferencesPath(int64_t chatId) const { return QStringLiteral("/chat/%1/preferences").arg(chatId); }

  TestKeyboard keyboard;
  Peer anna;
  int64_t older = 0;
  int64_t newer = 0;
};

TEST_F(ChatListOperationsTest, PreferencesGoToTheServerFirstAndThenToTheRow) {
  const QString now = clock.nowUtc().toUTC().toString(Qt::ISODateWithMs);
  const QDateTime until = QDateTime::fromString(QStringLiteral("2026-02-01T08:00:00.000Z"), Qt::ISODateWithMs);
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>()> run;
    Json sent;
    const char* key;
    Json local;
  };
  const Case cases[] = {
      {"pin", [&] { return list->setChatPinned(older, true); }, Json{{"pinned", true}}, "pinned_at", toStd(now)},
      {"unpin", [&] { return list->setChatPinned(older, false); }, Json{{"pinned", false}}, "pinned_at", nullptr},
      {"archive", [&] { return list->setChatArchived(older, true); }, Json{{"archived", true}}, "archived_at",
       toStd(now)},
      {"mute", [&] { return list->setChatMutedUntil(older, until); }, Json{{"muted_until", "2026-02-01T08:00:00.000Z"}},
       "muted_until", "2026-02-01T08:00:00.000Z"},
      {"unmute", [&] { return list->setChatMutedUntil(older, std::nullopt); }, Json{{"muted_until", nullptr}},
       "muted_until", nullptr},
      {"manual unread", [&] { return list->setChatManualUnread(older, true); }, Json{{"manual_unread", true}},
       "manual_unread", true},
      {"into a folder", [&] { return list->setChatFolder(older, 7); }, Json{{"folder_id", 7}}, "folder_id", 7},
      {"out of its folder", [&] { return list->setChatFolder(older, std::nullopt); }, Json{{"folder_id", nullptr}},
       "folder_id", nullptr},
  };
  for (const Case& c : cases) {
    runTask(c.run());
    EXPECT_EQ(lastBody(preferencesPath(older)), c.sent) << c.name;
    const Json held = list->chats()[c.name == std::string("pin") ? 0 : 1];
    EXPECT_EQ(held["id"], older) << c.name;
    const Json* value = held.contains(c.key) ? &held[c.key] : nullptr;
    EXPECT_TRUE(c.local.is_null() ? (!value || value->is_null()) : (value && *value == c.local))
        << c.name << ": " << held.dump();
  }
  // Pinned, the older chat came first; unpinned, it went back to its place by activity.
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{newer, older}));
  EXPECT_EQ(row(older)->unreadCount, 1) << "marked unread by hand";

  // A refusal reaches the caller and leaves the row exactly as it was.
  const std::vector<ChatListItemVM> before = list->items();
  chats.script(QStringLiteral("PATCH"), preferencesPath(newer), {403, 0, QStringLiteral("нельзя")});
  EXPECT_ANY_THROW(runTask(list->setChatPinned(newer, true)));
  EXPECT_EQ(list->items(), before);
}

TEST_F(ChatListOperationsTest, FoldersAreCreatedRenamedAndDeletedWithTheirChats) {
  const Json created = runTask(list->createFolder(QStringLiteral("Работа")));
  const int64_t folder = created.at("id").get<int64_t>();
  ASSERT_EQ(list->folders().size(), 1u);
  EXPECT_EQ(list->folders()[0]["name"], "Работа");
  runTask(list->renameFolder(folder, QStringLiteral("Дела")));
  EXPECT_EQ(list->folders()[0]["name"], "Дела");
  EXPECT_EQ(list->folders()[0]["id"], folder);

  // One chat in the folder by number, one by its text: deleting the folder takes both out at once.
  list->updateChatPrefsLocal(older, Json{{"folder_id", folder}});
  list->updateChatPrefsLocal(newer, Json{{"folder_id", std::to_string(folder)}});
  EXPECT_EQ(row(older)->folderName, QStringLiteral("Дела"));
  runTask(list->deleteFolder(folder));
  EXPECT_TRUE(list->folders().empty());
  for (const Json& c : list->chats()) EXPECT_TRUE(c["folder_id"].is_null()) << c.dump();
  EXPECT_EQ(row(older)->folderId, std::nullopt);
}

TEST_F(ChatListOperationsTest, InvitesWaitForTheKeyboardAndAnAnswerReloadsTheList) {
  Peer boris = addPeer();
  const int64_t invited =
      chats.createChat(boris.slot, {me.slot}, QStringLiteral("group"), QStringLiteral("Приглашение"));
  const int64_t declined = chats.createChat(boris.slot, {me.slot}, QStringLiteral("group"), QStringLiteral("Отказ"));

  // While the keyboard is up the load waits 450 ms, and again while it stays up.
  keyboard.open = true;
  expireFetchMemo();
  const int loads = chats.requestsTo(QStringLiteral("GET"), QStringLiteral("/chat/invites"));
  runTask(list->refreshInvites());
  ASSERT_TRUE(advanceWhenArmed(clock, 450ms));
  EXPECT_EQ(chats.requestsTo(QStringLiteral("GET"), QStringLiteral("/chat/invites")), loads);
  keyboard.open = false;
  ASSERT_TRUE(advanceWhenArmed(clock, 450ms));
  ASSERT_TRUE(waitUntil([&] { return list->inviteCount() == 2; }));
  EXPECT_EQ(chats.requestsTo(QStringLiteral("GET"), QStringLiteral("/chat/invites")), loads + 1);

  expireFetchMemo();
  clock.advance(5s);  // past the spacing of refreshes
  runTask(list->acceptInvite(invited));
  EXPECT_EQ(list->inviteCount(), 1);
  EXPECT_NE(row(invited), nullptr);

  expireFetchMemo();
  clock.advance(5s);
  runTask(list->declineInvite(declined));
  EXPECT_EQ(list->inviteCount(), 0);
  EXPECT_EQ(row(declined), nullptr) << "declining leaves the chat";

  // Invites that fail to load are none.
  chats.script(QStringLiteral("GET"), QStringLiteral("/chat/invites"), {403, 0, QStringLiteral("нельзя")});
  expireFetchMemo();
  runTask(list->refreshInvites());
  EXPECT_EQ(list->inviteCount(), 0);
  EXPECT_TRUE(list->invites().empty());
}

TEST_F(ChatListOperationsTest, DeletingAChatIsAtOnceAndARefusalPutsItBack) {
  // Refused: the row is gone while the server thinks, then back in its sorted place.
  chats.script(QStringLiteral("DELETE"), QStringLiteral("/chat/%1").arg(newer), {403, 200, QStringLiteral("нельзя")});
  bool result = true;
  bool done = false;
  [](ChatListController* l, int64_t id, bool& out, bool& finished) -> QCoro::Task<void> {
    out = co_await l->deleteChat(id);
    finished = true;
  }(list.get(), newer, result, done);
  EXPECT_EQ(rowIds(), std::vector<int64_t>{older});
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(result);
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{newer, older}));

  EXPECT_TRUE(runTask(list->deleteChat(older)));
  EXPECT_EQ(rowIds(), std::vector<int64_t>{newer});
  EXPECT_EQ(chats.chat(older)->members, std::vector<QString>{anna.slot}) << "gone for the caller only";

  // An id the list does not hold is still asked for.
  const int asked = chats.requestsTo(QStringLiteral("DELETE"), QStringLiteral("/chat/999"));
  EXPECT_FALSE(runTask(list->deleteChat(999)));
  EXPECT_EQ(chats.requestsTo(QStringLiteral("DELETE"), QStringLiteral("/chat/999")), asked + 1);
  EXPECT_EQ(rowIds(), std::vector<int64_t>{newer});
}

TEST_F(ChatListOperationsTest, ClearingAHistoryEmptiesTheRowAndItsCache) {
  cache->cacheNewMessage(newer, Json{{"id", 1}, {"text", "недавно"}, {"created_at", "2026-01-02T10:00:00.000Z"}});
  list->updateChatPrefsLocal(newer, Json{{"manual_unread", true}});
  runTask(list->clearChatHistory(newer, QStringLiteral("all")));
  EXPECT_EQ(lastBody(preferencesPath(newer)), (Json{{"clear_history", true}, {"clear_scope", "all"}}));
  EXPECT_TRUE(chats.chat(newer)->messages.empty()) << "cleared for every participant";
  const ChatListItemVM* r = row(newer);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->preview, QStringLiteral("Нет сообщений"));
  EXPECT_FALSE(r->manualUnread);
  EXPECT_TRUE(chatMap(newer)["last_message"].is_null());
  EXPECT_TRUE(chatMap(newer).contains("cleared_at"));
  EXPECT_FALSE(cache->getCachedMessages(newer).has_value() && !cache->getCachedMessages(newer)->empty());

  // A refusal changes nothing here.
  const std::vector<ChatListItemVM> before = list->items();
  chats.script(QStringLiteral("PATCH"), preferencesPath(older), {403, 0, QStringLiteral("нельзя")});
  EXPECT_ANY_THROW(runTask(list->clearChatHistory(older, QStringLiteral("self"))));
  EXPECT_EQ(list->items(), before);
}

TEST_F(ChatListOperationsTest, AnOptimisticShellShowsAtOnceAndKeepsWhatItLacks) {
  // A held chat: the shell's fields over the held ones, the rest kept (titles may change once the
  // start-up freeze is over).
  clock.advance(3s);
  list->upsertOptimisticChatShell(Json{{"id", older}, {"title", "Переименованный"}});
  ASSERT_NE(row(older), nullptr);
  EXPECT_EQ(row(older)->title, QStringLiteral("Переименованный"));
  EXPECT_EQ(chatMap(older)["last_message"]["text"], "давно");

  // A new chat shows at once, in its sorted place; a shell without an id is ignored.
  list->upsertOptimisticChatShell(
      Json{{"id", 77}, {"type", "group"}, {"title", "Свежий"}, {"created_at", "2026-01-01T12:00:00.000Z"}});
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{newer, 77, older}));
  EXPECT_TRUE(list->chats()[1]["members"].is_array());
  list->upsertOptimisticChatShell(Json{{"title", "Без id"}});
  EXPECT_EQ(list->items().size(), 3u);
}

}  // namespace
