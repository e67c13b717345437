// The chat list over the loopback service: the first load, the live path of a chat another
// account creates, failed refreshes that must not empty anything, account switches, and the
// notification rules on the test clock and test-driven frames.
#include "core/background_pool.h"
#include "features/chat_list/controllers/chat_list_fixture.h"
#include "support/answer_hold.h"
#include "support/held_pool.h"
#include "support/pending_task.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QWebSocket>

#include <atomic>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

Json chatMap(int64_t id, const char* updatedAt, const char* title = nullptr) {
  Json c{{"id", id}, {"type", "group"}, {"updated_at", updatedAt}};
  if (title) c["title"] = title;
  return c;
}

class ChatListControllerTest : public ChatListFixture {
protected:
  // `count` chats in the local store as the list writes them: in display order, its head beside.
  void storeChats(int count) {
    make();
    std::vector<Json> maps;
    for (int i = 1; i <= count; ++i) {
      const std::string at = QStringLiteral("2026-01-01T10:%1:00Z").arg(i, 2, 10, QLatin1Char('0')).toStdString();
      const std::string title = QStringLiteral("Чат %1").arg(i).toStdString();
      maps.push_back(chatMap(i, at.c_str(), title.c_str()));
    }
    holdChats(std::move(maps));
    list->store().sort();
    list->sync().schedulePersist();
    clock.advance(450ms);
    list->dispose();
    ASSERT_EQ(runTask(cache->getCachedChatsAsync())->size(), size_t(count));
    ASSERT_EQ(cache->getCachedChatHead()->size(), ChatListController::kStoredHeadSize);
  }
  // The server's list, held for one refresh.
  std::shared_ptr<AnswerHold> holdServersList() {
    auto hold = std::make_shared<AnswerHold>();
    chats.script(QStringLiteral("GET"), QStringLiteral("/chat"), {.hold = hold});
    return hold;
  }
};

TEST_F(ChatListControllerTest, AHeadFirstStartShowsTheStoredFirstScreenThenTheWholeListAsAWholeReadShowsIt) {
  storeChats(55);
  // The encryption badges come from a pass over the list that follows its rows: they are compared
  // once that pass has been over every chat.
  const auto badgesKnown = [&] {
    for (const int64_t id : rowIds()) {
      if (!list->badges().encryptionMode(id)) return false;
    }
    return true;
  };
  const auto withoutBadges = [](std::vector<ChatListItemVM> rows) {
    for (ChatListItemVM& row : rows) row.encryptionType = ChatEncryptionType::none;
    return rows;
  };
  // What a start that reads the whole stored list shows.
  auto held = holdServersList();
  make();
  initList();
  ASSERT_TRUE(waitUntil([&] { return rowIds().size() == 55u && badgesKnown(); }));
  const std::vector<ChatListItemVM> whole = list->items();
  // Its refresh ends before the next list starts, so that the next one asks the server itself.
  held->release();
  ASSERT_TRUE(waitUntil([&] { return !list->isUiBatchActive(); }));
  list->dispose();

  expireFetchMemo();
  held = holdServersList();
  const int decodes = cache->chatListDecodeCount();
  make(nullptr, nullptr, 0, true);
  initList();
  // The first screen comes from the head alone: the whole list is not read, the server not asked.
  EXPECT_TRUE(list->holdsStoredHead());
  EXPECT_EQ(cache->chatListDecodeCount(), decodes);
  EXPECT_FALSE(list->isUiBatchActive());
  const std::vector<ChatListItemVM> first = withoutBadges(list->items());
  ASSERT_EQ(first.size(), ChatListController::kStoredHeadSize);
  const std::vector<ChatListItemVM> wholeUnbadged = withoutBadges(whole);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), wholeUnbadged.begin()));
  // A write meanwhile waits: the head alone never stands for the stored list.
  list->sync().schedulePersist();
  clock.advance(450ms);
  EXPECT_TRUE(list->holdsStoredHead());

  list->listShown();
  // The server's list is asked for first: the head stays while it is awaited, the whole stored
  // list unread.
  ASSERT_TRUE(waitUntil([&] { return held->waiting() == 1; }));
  EXPECT_TRUE(list->holdsStoredHead());
  EXPECT_EQ(cache->chatListDecodeCount(), decodes);
  // It does not come within the wait: the whole stored list is read and shown as a whole read
  // shows it, and the held write lands whole.
  ASSERT_TRUE(advanceWhenArmedFor(clock, ChatListSync::kStoredRestWait));
  ASSERT_TRUE(waitUntil([&] { return !list->holdsStoredHead() && rowIds().size() == 55u && badgesKnown(); }));
  EXPECT_EQ(list->items(), whole);
  ASSERT_TRUE(advanceWhenArmed(clock, 450ms));
  EXPECT_EQ(runTask(cache->getCachedChatsAsync())->size(), 55u);
  held->release();
  ASSERT_TRUE(waitUntil([&] { return !list->isUiBatchActive(); }));
}

// The server's list that comes within the wait stands for the whole list: the stored one is
// never read, and a server's list that fails has it read at once.
TEST_F(ChatListControllerTest, AHeadFirstStartReadsTheWholeStoredListOnlyWithoutTheServersList) {
  storeChats(55);
  {
    auto held = holdServersList();
    make(nullptr, nullptr, 0, true);
    initList();
    const int decodes = cache->chatListDecodeCount();
    list->listShown();
    ASSERT_TRUE(waitUntil([&] { return held->waiting() == 1; }));
    ASSERT_TRUE(waitForTimerArmedFor(clock, ChatListSync::kStoredRestWait));
    held->release();
    ASSERT_TRUE(waitUntil([&] { return !list->holdsStoredHead() && !list->isUiBatchActive(); }));
    EXPECT_TRUE(rowIds().empty()) << "the server's list, which holds none of the stored chats, is the list";
    // The wait ends with nothing left to read.
    clock.advance(ChatListSync::kStoredRestWait);
    EXPECT_EQ(cache->chatListDecodeCount(), decodes);
    list->dispose();
  }
  // The empty server's list was written as the list: the store gets its chats again.
  storeChats(55);
  expireFetchMemo();
  // An answer without a chat list: the refresh fails.
  chats.scriptBody(QStringLiteral("GET"), QStringLiteral("/chat"), Json::object());
  make(nullptr, nullptr, 0, true);
  initList();
  const int decodes = cache->chatListDecodeCount();
  list->listShown();
  ASSERT_TRUE(waitUntil([&] { return !list->holdsStoredHead() && rowIds().size() == 55u; }));
  EXPECT_EQ(cache->chatListDecodeCount(), decodes + 1);
}

TEST_F(ChatListControllerTest, AHeadFirstStartWhoseWholeListCannotBeReadHoldsItsWritesUntilTheServersList) {
  storeChats(45);
  // The whole list's stored text breaks; the head beside it still stands for it.
  const QString key = cache->scopedKey(QStringLiteral("chats_list"));
  platform::Box* box = store->openBox(cache->chatsBoxName());
  ASSERT_TRUE(box && box->put(key, Json("[1]")));
  auto held = holdServersList();
  make(nullptr, nullptr, 0, true);
  initList();
  list->listShown();
  // The rest of the start ran as far as the server, and the head is all the list holds.
  ASSERT_TRUE(waitUntil([&] { return held->waiting() == 1; }));
  EXPECT_TRUE(list->holdsStoredHead());
  EXPECT_EQ(rowIds().size(), ChatListController::kStoredHeadSize);
  list->sync().schedulePersist();
  clock.advance(450ms);
  EXPECT_EQ(box->get(key), std::optional<Json>(Json("[1]"))) << "the head alone never replaced the stored list";
  held->release();
  ASSERT_TRUE(waitUntil([&] { return !list->holdsStoredHead() && !list->isUiBatchActive(); }));
}

TEST_F(ChatListControllerTest, AHeadFirstListNeverShownReadsTheWholeListAfterItsWait) {
  storeChats(45);
  auto held = holdServersList();
  make(nullptr, nullptr, 0, true);
  initList();
  ASSERT_TRUE(list->holdsStoredHead());
  ASSERT_TRUE(waitForTimerArmedFor(clock, ChatListSync::kRestWait));
  clock.advance(ChatListSync::kRestWait - 1ms);
  EXPECT_TRUE(list->holdsStoredHead());
  clock.advance(1ms);
  // The rest goes on as if shown: the server's list first, then, while it is held, the whole
  // stored list after its own wait.
  ASSERT_TRUE(waitUntil([&] { return held->waiting() == 1; }));
  ASSERT_TRUE(advanceWhenArmedFor(clock, ChatListSync::kStoredRestWait));
  ASSERT_TRUE(waitUntil([&] { return !list->holdsStoredHead() && rowIds().size() == 45u; }));
  held->release();
  ASSERT_TRUE(waitUntil([&] { return !list->isUiBatchActive(); }));
}

TEST_F(ChatListControllerTest, ANewAccountStartsEmptyAndSeesAChatAnotherAccountCreatesWithoutARestart) {
  make();
  connectRealtime();
  initList();
  // The empty cache ends the first load at once; the first refresh still runs.
  ASSERT_TRUE(waitForRefreshes(1));
  EXPECT_TRUE(list->items().empty());
  EXPECT_EQ(list->status(), ChatListStatus::loaded);

  Peer anna = addPeer();
  const Json created = runTask(anna.api->post(
      QStringLiteral("/chat"), Json{{"type", "direct"}, {"member_slot_ids", Json::array({me.slot.toStdString()})}}));
  const int64_t chatId = created.at("id").get<int64_t>();
  expireFetchMemo();
  // `chat_created` asks for a refresh, held back until 4 s after the first one started.
  ASSERT_TRUE(waitForArmedTimer(clock, 4000ms));
  clock.advance(4000ms);
  ASSERT_TRUE(waitForRefreshes(2));
  ASSERT_TRUE(waitUntil([&] { return rowIds() == std::vector<int64_t>{chatId}; }));
  EXPECT_EQ(list->items()[0].preview, QStringLiteral("Нет сообщений"));
  EXPECT_EQ(list->items()[0].peerSlotId, anna.slot);

  // A message in it reaches the row through the realtime channel alone.
  const int fetches = chatListFetches();
  runTask(anna.api->post(QStringLiteral("/chat/%1/messages").arg(chatId), Json{{"text", "привет из loopback"}}));
  ASSERT_TRUE(waitForArmedTimer(clock, 30ms));
  clock.advance(30ms);
  ASSERT_TRUE(waitUntil([&] { return !list->items().empty() && list->items()[0].preview == "привет из loopback"; }));
  EXPECT_EQ(chatListFetches(), fetches);
}

TEST_F(ChatListControllerTest, AnAnswerWithoutAChatListKeepsTheListAndItsCachesButARealEmptyListCommits) {
  Peer boris = addPeer();
  const int64_t chatId = chats.createChat(me.slot, {boris.slot}, QStringLiteral("direct"));
  chats.addMessage(chatId, boris.slot, Json{{"text", "старое"}});
  cache->cacheNewMessage(chatId, Json{{"id", 1}, {"text", "старое"}, {"created_at", "2026-01-01T10:00:00.000Z"}});
  make();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  ASSERT_TRUE(waitUntil([&] { return rowIds() == std::vector<int64_t>{chatId}; }));

  // A broken answer: the refresh fails, nothing is emptied or purged.
  chats.scriptBody(QStringLiteral("GET"), QStringLiteral("/chat"), Json{{"detail", "maintenance"}});
  expireFetchMemo();
  runTask(list->refresh());
  EXPECT_EQ(chatListFetches(), 2);
  EXPECT_EQ(rowIds(), std::vector<int64_t>{chatId});
  ASSERT_TRUE(advanceWhenArmed(clock, 120ms));
  const auto cachedChats = runTask(cache->getCachedChatsAsync());
  ASSERT_TRUE(cachedChats && cachedChats->size() == 1);
  EXPECT_TRUE(cache->getCachedMessages(chatId).has_value());

  // The server really has no chats for the account any more: that list commits.
  chats.scriptBody(QStringLiteral("GET"), QStringLiteral("/chat"), Json{{"chats", Json::array()}});
  expireFetchMemo();
  runTask(list->refresh());
  EXPECT_TRUE(list->items().empty());
}

// The stored list decodes on a worker beside the first refresh; when the decode ends last, the
// older stored list does not replace the server's list on screen.
TEST_F(ChatListControllerTest, AStoredListDecodedAfterTheServersListCommittedIsNotApplied) {
  Peer anna = addPeer();
  const int64_t chatId = chats.createChat(me.slot, {anna.slot}, QStringLiteral("direct"));
  cache->cacheChats({Json{{"id", 999}, {"type", "group"}, {"title", "давно удалённый"}}});
  make();
  // An open chat defers the auxiliary steps: the refresh needs nothing of the held pool.
  list->setOpenedChat(chatId);
  QThreadPool& pool = backgroundPool();
  HeldPool held(pool);
  ASSERT_TRUE(waitUntil([&] { return held.allHeld(); }));
  const int decodes = cache->chatListDecodeCount();
  auto init = startTask(list->init());
  ASSERT_TRUE(waitUntil([&] { return cache->chatListDecodeCount() > decodes; }));
  runTask(list->refresh());
  EXPECT_EQ(rowIds(), std::vector<int64_t>{chatId});
  // The refresh `init` starts later fails and keeps whatever the list holds by then.
  chats.scriptBody(QStringLiteral("GET"), QStringLiteral("/chat"), Json{{"detail", "maintenance"}});
  expireFetchMemo();
  held.release();
  pool.waitForDone(5000);
  ASSERT_TRUE(waitUntil([&] { return init->done; }));
  // A read queued after the held decode ends after it: by then the held one has been applied or not.
  ASSERT_TRUE(runTask(cache->getCachedChatsAsync()));
  EXPECT_EQ(rowIds(), std::vector<int64_t>{chatId});
}

TEST_F(ChatListControllerTest, APeerConnectingAndLeavingShowsOnItsRow) {
  Peer vera = addPeer();
  const int64_t chatId = chats.createChat(me.slot, {vera.slot}, QStringLiteral("direct"));
  make();
  connectRealtime();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  ASSERT_TRUE(waitUntil([&] { return rowIds() == std::vector<int64_t>{chatId}; }));
  EXPECT_EQ(list->items()[0].isOnline, std::nullopt);

  QWebSocket peer;
  QString url = service.baseUrl();
  url.replace(QStringLiteral("http"), QStringLiteral("ws"));
  peer.open(QUrl(url + QStringLiteral("/ws?token=") + server.issueAccessToken(vera.slot)));
  ASSERT_TRUE(waitUntil([&] { return list->items()[0].isOnline == true; }));
  peer.close();
  ASSERT_TRUE(waitUntil([&] { return list->items()[0].isOnline == false; }));
  EXPECT_TRUE(list->chats()[0]["members"][1].contains("last_seen_at"));
}

TEST_F(ChatListControllerTest, TenRequestsOutsideAFrameNotifyAtOnceAndAgainAt24Ms) {
  make();
  for (int i = 0; i < 10; ++i) {
    list->notifyListeners();
    if (i == 4) clock.advance(5ms);
  }
  EXPECT_EQ(spy->count(), 1);
  ASSERT_TRUE(waitForArmedTimer(clock, 19ms));
  clock.advance(18ms);
  EXPECT_EQ(spy->count(), 1);
  clock.advance(1ms);
  EXPECT_EQ(spy->count(), 2);

  // Asked while a frame is being built: delivered once, after that frame.
  clock.advance(100ms);
  {
    FrameScheduler::BuildScope frame;
    list->notifyListeners();
    list->notifyListeners();
    EXPECT_EQ(spy->count(), 2);
  }
  FrameScheduler::instance().frameRendered();
  ASSERT_TRUE(waitUntil([&] { return spy->count() >= 3; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(spy->count(), 3);
}

TEST_F(ChatListControllerTest, RenderCommitsKeepTheFirstDelayAndNotifyOnlyForAVisibleChange) {
  make();
  std::vector<Json> held;
  for (int i = 0; i < 30; ++i) held.push_back(chatMap(100 - i, "2026-01-01T10:00:00Z", "Чат"));
  holdChats(held);
  list->rows().scheduleCommit(QStringLiteral("first"), 10ms);
  list->rows().scheduleCommit(QStringLiteral("second"), 45ms, true);
  clock.advance(9ms);
  EXPECT_EQ(list->rows().commitCount(), 0);
  clock.advance(1ms);
  EXPECT_EQ(list->rows().commitCount(), 1);
  EXPECT_EQ(list->items().size(), 30u);
  clock.advance(100ms);
  EXPECT_EQ(list->rows().commitCount(), 1);

  // Row 25 is past what the screen shows first: its change reaches nobody.
  const int notified = spy->count();
  held[25]["title"] = "Другое название";
  holdChats(held);
  list->rows().scheduleCommit(QStringLiteral("far row"));
  clock.advance(45ms);
  EXPECT_EQ(list->rows().commitCount(), 1);
  EXPECT_EQ(spy->count(), notified);
}

TEST_F(ChatListControllerTest, TheOrderFollowsEveryChangeOfAChatAndTheRowsMatchAFullRebuild) {
  make();
  auto chat = [](int64_t id, Json fields) {
    Json c{{"id", id}, {"type", "group"}, {"title", "Чат " + std::to_string(id)}};
    for (const auto& [key, value] : fields.items()) c[key] = value;
    return c;
  };
  holdChats({
      chat(6, Json::object()),
      chat(5, {{"pinned_at", "garbage"}, {"created_at", "2026-01-05T09:00:00Z"}}),
      chat(3, {{"last_message", {{"id", 30}, {"created_at", "2026-01-05T10:00:00Z"}}},
               {"last_message_at", "2020-01-01T00:00:00Z"}}),
      chat(2, {{"pinned_at", "2026-01-02T00:00:00Z"}}),
      chat(8, {{"last_message", {{"id", 80}, {"timestamp", 1767607200}}}}),
      chat(7, Json::object()),
      chat(1, {{"pinned_at", "2026-01-03T00:00:00Z"}, {"updated_at", "2025-01-01T00:00:00Z"}}),
      chat(4, {{"last_message_at", "2026-01-05T11:00:00Z"}}),
  });
  list->store().sort();
  list->rows().rebuildAll();
  // Pinned by the latest pin, then the latest activity (the last message's own time first, seconds
  // or text), a pin that does not parse counting as none, equal times and no time by the larger id.
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{1, 2, 4, 8, 3, 5, 7, 6}));

  auto heldMatchesAFullRebuild = [&] {
    const std::vector<ChatListItemVM> held = list->items();
    std::vector<int64_t> order;
    for (const Json& c : list->chats()) order.push_back(c["id"].get<int64_t>());
    list->store().sort();
    list->rows().rebuildAll();
    std::vector<int64_t> sorted;
    for (const Json& c : list->chats()) sorted.push_back(c["id"].get<int64_t>());
    return order == sorted && held == list->items();
  };

  // Each way a chat changes moves it: a pin, an unpin, a new last message (its row alone is built
  // again and the others move along), and the same chat twice before the commit.
  list->updateChatPrefsLocal(6, Json{{"pinned_at", "2026-01-04T00:00:00Z"}});
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{6, 1, 2, 4, 8, 3, 5, 7}));
  list->updateChatPrefsLocal(1, Json{{"pinned_at", nullptr}});
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{6, 2, 4, 8, 3, 5, 1, 7}));
  list->liveUpdates().updateLastMessage(
      7, Json{{"id", 71}, {"sender_id", 99}, {"text", "первое"}, {"created_at", "2026-01-06T00:00:00Z"}});
  list->liveUpdates().updateLastMessage(
      7, Json{{"id", 72}, {"sender_id", 99}, {"text", "второе"}, {"created_at", "2026-01-06T00:01:00Z"}});
  list->liveUpdates().updateLastMessage(
      5, Json{{"id", 51}, {"sender_id", 99}, {"text", "третье"}, {"created_at", "2026-01-05T23:00:00Z"}});
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{6, 2, 4, 8, 3, 5, 1, 7})) << "rows wait for their commit";
  ASSERT_TRUE(advanceWhenArmed(clock, 30ms));  // the last-message debounce, then its commit at once
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{6, 2, 7, 5, 4, 8, 3, 1}));
  EXPECT_EQ(list->items()[2].preview, "второе");
  EXPECT_EQ(list->items()[3].preview, "третье");
  EXPECT_TRUE(heldMatchesAFullRebuild());

  // While a search shows some rows, a new last message reaches the search rows and their chat maps.
  list->search(QStringLiteral(" чат 3"));
  list->liveUpdates().updateLastMessage(
      3, Json{{"id", 31}, {"sender_id", 99}, {"text", "найденное"}, {"created_at", "2026-01-07T00:00:00Z"}});
  ASSERT_TRUE(advanceWhenArmed(clock, 30ms));  // the last-message debounce, then its commit at once
  ASSERT_EQ(list->items().size(), 1u);
  EXPECT_EQ(list->items()[0].preview, "найденное");
  EXPECT_EQ(list->chats()[0]["last_message"]["text"], "найденное");
  list->search(QString());
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{6, 2, 3, 7, 5, 4, 8, 1}));
  EXPECT_TRUE(heldMatchesAFullRebuild());

  // A list whose rows no longer stand one to one for its chats builds every row again.
  std::vector<Json> grown = list->chats();
  grown.push_back(chat(9, {{"updated_at", "2026-01-01T00:00:00Z"}}));
  holdChats(grown);
  list->liveUpdates().updateLastMessage(
      8, Json{{"id", 81}, {"sender_id", 99}, {"text", "после"}, {"created_at", "2026-01-08T00:00:00Z"}});
  ASSERT_TRUE(advanceWhenArmed(clock, 30ms));  // the last-message debounce, then its commit at once
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{6, 2, 8, 3, 7, 5, 4, 9, 1}));
  EXPECT_TRUE(heldMatchesAFullRebuild());
}

TEST_F(ChatListControllerTest, AStartFromTheStoreMakesEveryRowStaleOnlyForTheStoreAndTheContacts) {
  Peer boris = addPeer();
  Peer vera = addPeer();
  const int64_t first = chats.createChat(me.slot, {boris.slot}, QStringLiteral("direct"));
  const int64_t second = chats.createChat(me.slot, {vera.slot}, QStringLiteral("direct"));
  // A first run leaves the list in the local store.
  make();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  ASSERT_TRUE(advanceWhenArmed(clock, 120ms));
  const auto stored = runTask(cache->getCachedChatsAsync());
  ASSERT_TRUE(stored && stored->size() == 2u);
  list->dispose();

  expireFetchMemo();
  // The server's list waits until the stored rows were seen.
  auto serversList = std::make_shared<AnswerHold>();
  chats.script(QStringLiteral("GET"), QStringLiteral("/chat"), {.hold = serversList});
  make();
  initList();
  EXPECT_TRUE(waitUntil([&] { return rowIds().size() == 2u; })) << "the stored rows show before the server answers";
  serversList->release();
  ASSERT_TRUE(waitForRefreshes(2));
  ASSERT_TRUE(waitUntil([&] { return list->badges().encryptionMode(first) && list->badges().encryptionMode(second); }));
  ASSERT_TRUE(waitUntil([&] { return list->rows().fullRebuildCount() >= 2; }));
  // The counters settle with the server's list once it is known.
  runTask(unread->initialize(Json::array({Json{{"id", first}, {"unread_count", 3}}, Json{{"id", second}}})));

  const auto row = [&](int64_t id) {
    for (const ChatListItemVM& r : list->items()) {
      if (r.chatId == id) return r;
    }
    return ChatListItemVM{};
  };
  // The modes and the counters reached their rows all the same.
  EXPECT_EQ(row(first).unreadCount, 3);
  EXPECT_EQ(row(second).unreadCount, 0);
  for (const int64_t id : {first, second}) EXPECT_NE(row(id).encryptionType, ChatEncryptionType::none) << id;
  EXPECT_EQ(list->rows().fullRebuildCount(), 2)
      << "the store and the local contacts: the server's list, as stored, keeps them";
  // Rows once built stay built while nothing they are built from changes.
  const int built = list->rows().rowBuildCount();
  for (const int64_t id : {first, second}) ASSERT_NE(list->row(id), nullptr) << id;
  EXPECT_EQ(list->rows().rowBuildCount(), built);
}

// The server's list after the first one: a chat it sends as before keeps its held map and its row,
// a chat it changed is completed and built again, and a chat changed here since (a local write)
// is completed from the server's list again, whose values then stand.
TEST_F(ChatListControllerTest, ARefreshBuildsAgainOnlyTheRowsOfChatsWhoseDataChanged) {
  const int64_t quiet = chats.createChat(me.slot, {addPeer().slot}, QStringLiteral("direct"));
  const int64_t talked = chats.createChat(me.slot, {addPeer().slot}, QStringLiteral("direct"));
  const int64_t muted = chats.createChat(me.slot, {addPeer().slot}, QStringLiteral("direct"));
  make();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  ASSERT_TRUE(advanceWhenArmed(clock, 120ms));  // the list written to the store
  const auto rowOf = [&](int64_t id) -> const ChatListItemVM& {
    const ChatListItemVM* row = list->row(id);
    EXPECT_NE(row, nullptr) << id;
    static const ChatListItemVM none;
    return row ? *row : none;
  };
  const auto buildAll = [&] {
    for (const int64_t id : {quiet, talked, muted}) rowOf(id);
    return list->rows().rowBuildCount();
  };
  const auto refreshOnce = [&] {
    expireFetchMemo();
    const int fetches = chatListFetches();
    runTask(list->refresh());
    return chatListFetches() == fetches + 1 && !list->isUiBatchActive();
  };

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<int64_t> rebuilt;
  };
  const Step steps[] = {
      {"the same list", [] {}, {}},
      {"a new message on the server",
       [&] {
         chats.addMessage(talked, me.slot, Json{{"text", "новое"}}, QStringLiteral("2026-03-01T10:00:00.000Z"));
       },
       {talked}},
      {"a chat muted here only",
       [&] {
         list->updateChatPrefsLocal(muted, Json{{"muted_until", "2099-01-01T00:00:00Z"}});
         ASSERT_TRUE(rowOf(muted).mutedUntil.has_value());
       },
       {muted}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const int built = buildAll();
    const int full = list->rows().fullRebuildCount();
    ASSERT_TRUE(refreshOnce());
    EXPECT_EQ(list->rows().fullRebuildCount(), full) << "no row but the changed ones goes stale";
    EXPECT_EQ(buildAll() - built, int(step.rebuilt.size()));
    // What is stored is written again only for a list that changed.
    const auto delays = clock.armedTimerDelays();
    EXPECT_EQ(std::count(delays.begin(), delays.end(), 120ms), step.rebuilt.empty() ? 0 : 1);
    ASSERT_TRUE(step.rebuilt.empty() || advanceWhenArmed(clock, 120ms));
  }
  EXPECT_EQ(rowOf(talked).preview, QStringLiteral("новое"));
  EXPECT_FALSE(rowOf(muted).mutedUntil.has_value()) << "the server's values stand for a chat changed here";
  EXPECT_EQ(rowIds().front(), talked);

  // The next start reads the stored list with what each chat was completed from: the server's
  // unchanged list then builds no row again, and the list is not written back.
  // The server's answer waits until the stored list is on the rows: on a busy machine it could
  // come before the decode, and a list held from the server alone is written.
  list->dispose();
  expireFetchMemo();
  const int fetches = chatListFetches();
  const std::shared_ptr<AnswerHold> serverList = holdServersList();
  make();
  initList();
  ASSERT_TRUE(waitUntil([&] { return rowIds().size() == 3 && chatListFetches() == fetches + 1; }));
  serverList->release();
  ASSERT_TRUE(networkWorkEnded({api.get()}, &service));
  ASSERT_TRUE(waitUntil([&] { return !list->isUiBatchActive(); }));
  const auto delays = clock.armedTimerDelays();
  EXPECT_EQ(std::count(delays.begin(), delays.end(), 120ms), 0);
  EXPECT_EQ(rowOf(talked).preview, QStringLiteral("новое"));
}

// The server's list reaches the rows as soon as it is held: the auxiliary steps after it (calls,
// contacts, key states, modes, folders) are round trips of their own, and the list does not wait
// for them.
TEST_F(ChatListControllerTest, TheServersListReachesTheRowsBeforeItsAuxiliaryStepsEnd) {
  const int64_t chatId = chats.createChat(me.slot, {addPeer().slot}, QStringLiteral("direct"));
  make();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  auto folders = std::make_shared<AnswerHold>();
  service.on(QStringLiteral("*"), QStringLiteral("/api/v1/chat-folders"),
             [folders](const RecordedRequest&) { return FakeResponse::json(Json::array()).heldBy(folders); });
  chats.addMessage(chatId, me.slot, Json{{"text", "свежее"}}, QStringLiteral("2026-03-01T10:00:00.000Z"));
  expireFetchMemo();
  auto refreshing = startTask(list->refresh());
  ASSERT_TRUE(waitUntil([&] { return folders->waiting() == 1; }));
  EXPECT_TRUE(list->isUiBatchActive()) << "the refresh still runs";
  ASSERT_NE(list->row(chatId), nullptr);
  EXPECT_EQ(list->row(chatId)->preview, QStringLiteral("свежее"));
  folders->release();
  ASSERT_TRUE(waitUntil([&] { return refreshing->done; }));
  EXPECT_EQ(list->row(chatId)->preview, QStringLiteral("свежее"));
}

TEST_F(ChatListControllerTest, RefreshesAreSpacedFourSecondsFromTheLastStart) {
  make();
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  struct Case {
    std::chrono::milliseconds after;
    std::chrono::milliseconds expectedWait;
  };
  // 1 s after the start: 3 s more whatever the debounce; 5 s after: the debounce alone.
  for (const Case c : {Case{1000ms, 3000ms}, Case{5000ms, 750ms}}) {
    const int before = chatListFetches();
    clock.advance(c.after);
    list->sync().scheduleRefresh();
    expireFetchMemo();
    clock.advance(c.expectedWait - 1ms);
    EXPECT_EQ(chatListFetches(), before) << c.after.count();
    clock.advance(1ms);
    ASSERT_TRUE(waitForRefreshes(before + 1)) << c.after.count();
  }
}

TEST_F(ChatListControllerTest, AnAccountSwitchShowsTheNewAccountsCacheAndDropsTheOldAccountsLateWork) {
  Peer boris = addPeer();
  chats.createChat(me.slot, {boris.slot}, QStringLiteral("direct"));
  make(nullptr, nullptr, 3);
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  ASSERT_EQ(list->items().size(), 1u);

  list->handleAccountSwitch(3);
  EXPECT_EQ(list->generation(), 0);
  EXPECT_EQ(list->items().size(), 1u);

  // A write of the old account's list is still pending when the switch comes.
  list->sync().schedulePersist();

  // The session moves to the other account as the program's switch does: its requests carry that
  // account's token, so its refresh finds its own chat on the server, the one its cache holds.
  Peer other = addPeer();
  const int64_t otherChat = chats.createChat(other.slot, {boris.slot}, QStringLiteral("direct"));
  identity.setActiveSlot(other.slot);
  api->setToken(server.issueAccessToken(other.slot));
  cache->cacheChats({chatMap(otherChat, "2026-01-02T10:00:00Z", "Чат второго аккаунта")});
  const int64_t oldChat = list->items()[0].chatId;
  ASSERT_NE(otherChat, oldChat);
  std::vector<std::vector<int64_t>> seen;
  QObject::connect(list.get(), &ChatListController::changed, [&] { seen.push_back(rowIds()); });
  // The new account's list from the server waits: until it comes, the list shown and the list
  // stored are the new account's stored one alone, and nothing of its own rewrites that.
  auto serversList = holdServersList();
  list->handleAccountSwitch(4);
  // Nothing of the old account is shown from the switch on.
  EXPECT_NE(rowIds(), std::vector<int64_t>{oldChat});
  // The old write comes due while the new account's stored list is being read.
  clock.advance(1000ms);
  ASSERT_TRUE(waitUntil([&] { return list->status() == ChatListStatus::loaded; }));
  EXPECT_EQ(rowIds(), std::vector<int64_t>{otherChat});
  // The old account's pending write landed nowhere in the new account's chat cache: had it run,
  // it would have stored the list it held then (emptied by the switch) in the new account's slot.
  const auto cachedChats = runTask(cache->getCachedChatsAsync());
  ASSERT_TRUE(cachedChats);
  std::vector<int64_t> cachedIds;
  for (const Json& c : *cachedChats) cachedIds.push_back(c.value("id", int64_t{0}));
  EXPECT_EQ(cachedIds, std::vector<int64_t>{otherChat});
  // The new account's own refresh runs to its end before the service goes away.
  ASSERT_TRUE(waitUntil([&] { return serversList->waiting() == 1; }));
  serversList->release();
  ASSERT_TRUE(waitUntil([&] { return !list->isUiBatchActive(); }));
  EXPECT_EQ(rowIds(), std::vector<int64_t>{otherChat});
  for (const auto& rows : seen) EXPECT_EQ(std::count(rows.begin(), rows.end(), oldChat), 0);
}

TEST_F(ChatListControllerTest, ClosingAChatForgetsItOnlyWhileItIsStillTheOpenOne) {
  make();
  // The split view opens the next chat before the old pane goes.
  list->setOpenedChat(12);
  list->setOpenedChat(13);
  list->clearOpenedChat(12);
  EXPECT_EQ(list->openedChatId(), std::optional<int64_t>(13));
  list->clearOpenedChat(13);
  EXPECT_EQ(list->openedChatId(), std::nullopt);
}

TEST_F(ChatListControllerTest, OpenChatIsToldToTheHostAndDisposeEndsEverything) {
  make();
  list->setOpenedChat(12);
  list->clearOpenedChat();
  EXPECT_EQ(hostCalls, std::vector<QString>{QStringLiteral("setActiveChatId 12")});
  EXPECT_EQ(list->openedChatId(), std::nullopt);

  holdChats({chatMap(1, "2026-01-01T10:00:00Z", "A")});
  list->rows().scheduleCommit(QStringLiteral("pending"));
  list->sync().schedulePersist();
  const int notified = spy->count();
  list->dispose();
  clock.advance(1000ms);
  EXPECT_EQ(spy->count(), notified);
  EXPECT_EQ(list->rows().commitCount(), 0);
  EXPECT_FALSE(runTask(cache->getCachedChatsAsync()).has_value());
}

}  // namespace
