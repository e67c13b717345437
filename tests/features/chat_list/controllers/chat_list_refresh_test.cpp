// The chat list's refresh against the loopback service as the rows show it: a warm start whose
// stored rows are already as they stay, the auxiliary answers reaching the rows as each lands,
// time labels that turn with the clock, receipts of the user's own last messages, and the waits
// for the on-screen keyboard.
#include "features/chat_list/controllers/chat_list_fixture.h"
#include "logging/leveled_logger.h"
#include "services/realtime/realtime_chat_service.h"
#include "support/answer_hold.h"
#include "support/pending_task.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The chat list's log lines made while it lives (the fixture's own observer still hears them).
class ListLines {
public:
  ListLines() {
    _previous =
        LeveledLogger::setObserver([this](LeveledLogger::Level level, const QString& name, const QString& line) {
          if (name == QLatin1String("ChatListController")) _lines << line;
          if (_previous) _previous(level, name, line);
        });
  }
  ~ListLines() { LeveledLogger::setObserver(_previous); }
  ListLines(const ListLines&) = delete;
  ListLines& operator=(const ListLines&) = delete;
  QStringList with(const QString& part) const { return _lines.filter(part); }

private:
  QStringList _lines;
  LeveledLogger::Observer _previous;
};

class ChatListRefreshTest : public ChatListFixture {
protected:
  const ChatListItemVM& rowOf(int64_t chatId) {
    const ChatListItemVM* row = list->row(chatId);
    EXPECT_NE(row, nullptr) << chatId;
    static const ChatListItemVM none;
    return row ? *row : none;
  }
  // The first rows as the list shows them.
  std::vector<ChatListItemVM> firstRows(size_t count) {
    std::vector<ChatListItemVM> rows;
    for (const ChatListEntry& entry : list->entries()) {
      if (rows.size() == count) break;
      rows.push_back(rowOf(entry.chatId));
    }
    return rows;
  }
  // The `count`th refresh has ended, its auxiliary steps with it (they run within it).
  bool refreshEnded(int count = 1) { return waitForRefreshes(count); }
  void withFolder() { runTask(me.api->post(QStringLiteral("/chat-folders"), Json{{"name", "Работа"}})); }
};

// A warm start of a list longer than its stored head, with nothing new on the server: the stored
// rows are drawn with the badges they keep, and the server's list changes no chat, not even one
// beyond the head.
TEST_F(ChatListRefreshTest, AWarmStartDrawsTheStoredRowsAsTheyStayAndCountsNoChatChanged) {
  const size_t count = ChatListController::kStoredHeadSize + 5;
  Peer peer = addPeer();
  registerDevice(peer, QStringLiteral("peer-device"), publicKeyOf(1));
  installOwnKeys(0);
  withFolder();
  for (size_t i = 0; i < count; ++i) {
    const int64_t id =
        chats.createChat(me.slot, {peer.slot}, QStringLiteral("group"), QStringLiteral("Группа %1").arg(i));
    chats.addMessage(id, peer.slot, Json{{"text", "привет"}},
                     QStringLiteral("2026-02-01T10:%1:00.000Z").arg(i, 2, 10, QLatin1Char('0')));
  }
  make();
  initList();
  ASSERT_TRUE(refreshEnded());
  ASSERT_TRUE(advanceWhenArmed(clock, 120ms));  // the list and what it keeps beside it stored
  const std::vector<ChatListItemVM> stayed = firstRows(ChatListController::kStoredHeadSize);
  ASSERT_EQ(stayed.front().encryptionType, ChatEncryptionType::server);
  list->dispose();

  expireFetchMemo();
  auto serversList = std::make_shared<AnswerHold>();
  chats.script(QStringLiteral("GET"), QStringLiteral("/chat"), {.hold = serversList});
  ListLines log;
  make(nullptr, nullptr, 0, true);
  initList();
  ASSERT_TRUE(list->holdsStoredHead());
  // Before any answer of the server, the stored rows are as they stay, badges included.
  EXPECT_EQ(firstRows(ChatListController::kStoredHeadSize), stayed);
  list->listShown();
  ASSERT_TRUE(waitUntil([&] { return serversList->waiting() == 1; }));
  serversList->release();
  ASSERT_TRUE(refreshEnded(2));
  const QString line = log.with(QStringLiteral("action=commit")).value(0);
  EXPECT_TRUE(line.contains(QStringLiteral(" changed=0 "))) << line.toStdString();
  EXPECT_TRUE(line.contains(QStringLiteral(" first_changed=0 "))) << line.toStdString();
  EXPECT_TRUE(line.contains(QStringLiteral(" auxiliary=inline "))) << line.toStdString();
  EXPECT_EQ(firstRows(ChatListController::kStoredHeadSize), stayed);
  EXPECT_EQ(list->store().size(), count);
}

// Each auxiliary answer reaches the rows it changes while another one is still awaited; what a
// row reads from the contact book counts as much as its map.
TEST_F(ChatListRefreshTest, EachAuxiliaryAnswerReachesItsRowsAsItLands) {
  Peer peer = addPeer();
  Peer other = addPeer();
  contactsServer.addContact(me.slot, peer.slot);
  contactsServer.addContact(me.slot, other.slot);
  withFolder();
  const int64_t direct = chats.createChat(me.slot, {peer.slot}, QStringLiteral("direct"));
  const int64_t untouched = chats.createChat(me.slot, {other.slot}, QStringLiteral("direct"));
  make();
  initList();
  ASSERT_TRUE(refreshEnded());
  ASSERT_EQ(rowOf(direct).isOnline, std::optional<bool>(false));

  struct Case {
    const char* what;
    Json extras;
    std::function<bool(const ChatListItemVM&)> shows;
  };
  const Case cases[] = {
      {"a new avatar", Json{{"avatar_url", "https://cdn.example/peer.png"}},
       [](const ChatListItemVM& row) { return row.avatarRef == QStringLiteral("https://cdn.example/peer.png"); }},
      {"online", Json{{"avatar_url", "https://cdn.example/peer.png"}, {"is_online", true}},
       [](const ChatListItemVM& row) { return row.isOnline == std::optional<bool>(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rowOf(untouched);
    const ChatListItemVM before = rowOf(untouched);
    const int builds = list->rows().rowBuildCount();
    contactsServer.setRowExtras(peer.slot, c.extras);
    // The folders answer waits: the contact book's answer reaches the row all the same.
    auto folders = std::make_shared<AnswerHold>();
    service.on(QStringLiteral("*"), QStringLiteral("/api/v1/chat-folders"), [folders](const RecordedRequest&) {
      return FakeResponse::json(Json{{"folders", Json::array({Json{{"id", 1}, {"name", "Работа"}}})}}).heldBy(folders);
    });
    clock.advance(31s);  // the folders are due again
    expireFetchMemo();
    auto refreshing = startTask(list->refresh());
    ASSERT_TRUE(waitUntil([&] { return folders->waiting() == 1 && c.shows(rowOf(direct)); }));
    EXPECT_TRUE(list->isUiBatchActive()) << "the refresh still waits for the folders";
    EXPECT_EQ(rowOf(untouched), before);
    EXPECT_EQ(list->rows().rowBuildCount() - builds, 1) << "only the row the answer changed";
    folders->release();
    ASSERT_TRUE(waitUntil([&] { return refreshing->done; }));
    EXPECT_TRUE(c.shows(rowOf(direct)));
  }
}

// A row's time label turns from the hour to the date a whole day after its time, on the list's
// clock, without any new data.
TEST_F(ChatListRefreshTest, ATimeLabelTurnsToTheDateADayAfterItsTime) {
  const QDateTime sent = clock.nowUtc().addSecs(-23 * 3600);
  const int64_t chatId = chats.createChat(me.slot, {addPeer().slot}, QStringLiteral("direct"));
  chats.addMessage(chatId, me.slot, Json{{"text", "вчера"}}, sent.toString(Qt::ISODateWithMs));
  make();
  initList();
  ASSERT_TRUE(refreshEnded());
  const QDateTime local = sent.toLocalTime();
  EXPECT_EQ(rowOf(chatId).timeLabel,
            QStringLiteral("%1:%2").arg(local.time().hour()).arg(local.time().minute(), 2, 10, QLatin1Char('0')));
  const int notified = int(spy->count());
  ASSERT_TRUE(waitForArmedTimer(clock, 1h));
  clock.advance(1h);
  clock.advance(24ms);  // the notifications' throttle
  EXPECT_EQ(rowOf(chatId).timeLabel, QStringLiteral("%1/%2").arg(local.date().day()).arg(local.date().month()));
  ASSERT_TRUE(waitUntil([&] { return int(spy->count()) > notified; })) << "the listeners hear of it";
}

// Receipts of the user's own last message reach its row as they reach the bubble; the user's own
// reading elsewhere, or a receipt of an earlier message, marks nothing, and a list the server
// made before the receipt does not take it back.
TEST_F(ChatListRefreshTest, ReceiptsOfTheUsersOwnLastMessageReachItsRow) {
  Peer peer = addPeer();
  const int64_t chatId = chats.createChat(me.slot, {peer.slot}, QStringLiteral("direct"));
  const Json first = chats.addMessage(chatId, me.slot, Json{{"text", "первое"}});
  const Json last = chats.addMessage(chatId, me.slot, Json{{"text", "второе"}});
  make();
  initList();
  ASSERT_TRUE(refreshEnded());
  ASSERT_EQ(rowOf(chatId).lastMessageStatus, std::optional(MessageDisplayStatus::sent));
  const auto push = [&](const QString& type, const Json& data) {
    Q_EMIT chat->realtimeChatService().messageUpdated(Json{
        {"type", toStd(type)}, {"chatId", chatId}, {"messageId", data.value("messageId", Json())}, {"data", data}});
  };
  const std::string lastId = std::to_string(last.value("id", int64_t{0}));
  const std::string firstId = std::to_string(first.value("id", int64_t{0}));

  struct Case {
    const char* what;
    QString type;
    Json data;
    MessageDisplayStatus shown;
  };
  const Case cases[] = {
      {"read by the user elsewhere", QStringLiteral("message_read"),
       Json{{"chatId", chatId}, {"messageId", lastId}, {"readBy", me.userId}}, MessageDisplayStatus::sent},
      {"an earlier message read", QStringLiteral("message_read"),
       Json{{"chatId", chatId}, {"messageId", firstId}, {"readBy", peer.userId}}, MessageDisplayStatus::sent},
      {"delivered", QStringLiteral("messages_delivered"),
       Json{{"chatId", chatId}, {"messageId", Json::array({lastId})}}, MessageDisplayStatus::delivered},
      {"read as a status", QStringLiteral("chat_message_updated"),
       Json{{"chatId", chatId}, {"messageId", lastId}, {"status", "read"}, {"user_id", peer.userId}},
       MessageDisplayStatus::read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int notified = int(spy->count());
    push(c.type, c.data);
    EXPECT_EQ(rowOf(chatId).lastMessageStatus, std::optional(c.shown));
    if (c.shown != MessageDisplayStatus::sent) {
      clock.advance(24ms);  // the notifications' throttle
      EXPECT_TRUE(waitUntil([&] { return int(spy->count()) > notified; })) << "the listeners hear of it";
    }
  }

  // The peer reads on the server: the receipt comes over the realtime connection.
  list->dispose();
  expireFetchMemo();
  const int fetches = chatListFetches();
  make();
  connectRealtime();
  initList();
  ASSERT_TRUE(refreshEnded(fetches + 1));
  ASSERT_EQ(rowOf(chatId).lastMessageStatus, std::optional(MessageDisplayStatus::sent));
  // The server's next list still says the message is unread.
  const Json stale = chats.chat(chatId)->messages.back();
  runTask(peer.api->post(QStringLiteral("/chat/%1/read").arg(chatId), Json::object()));
  ASSERT_TRUE(waitUntil([&] { return rowOf(chatId).lastMessageStatus == MessageDisplayStatus::read; }));
  chats.chat(chatId)->messages.back() = stale;
  // Something else of the chat changed, so that the server's map is merged with the held one.
  chats.chat(chatId)->details["description"] = "другое";
  expireFetchMemo();
  runTask(list->refresh());
  EXPECT_EQ(rowOf(chatId).lastMessageStatus, std::optional(MessageDisplayStatus::read));
}

// With the keyboard up a refresh fetches nothing; it follows 220 ms after the keyboard went,
// never sooner than four seconds after the last refresh began, and every later closing of the
// keyboard brings one too.
TEST_F(ChatListRefreshTest, RefreshesWaitForTheKeyboardToGo) {
  TestKeyboard keyboard;
  make(nullptr, &keyboard);
  initList();
  ASSERT_TRUE(waitForRefreshes(1));
  ListLines log;
  keyboard.setOpen(true);
  const int fetches = chatListFetches();
  expireFetchMemo();
  runTask(list->refresh());
  EXPECT_EQ(chatListFetches(), fetches);
  EXPECT_EQ(log.with(QStringLiteral("action=defer_keyboard")).size(), 1);
  clock.advance(10s);
  EXPECT_EQ(chatListFetches(), fetches) << "nothing while the keyboard stays";

  for (int closing = 1; closing <= 2; ++closing) {
    SCOPED_TRACE(closing);
    keyboard.setOpen(false);
    ASSERT_TRUE(waitForTimerArmedFor(clock, 220ms));
    clock.advance(219ms);
    EXPECT_EQ(chatListFetches(), fetches + closing - 1);
    clock.advance(1ms);
    // The refresh's own debounce of 220 ms follows.
    ASSERT_TRUE(advanceWhenArmed(clock, 220ms));
    ASSERT_TRUE(waitForRefreshes(fetches + closing));
    expireFetchMemo();
    clock.advance(5s);
    keyboard.setOpen(true);
  }
}

}  // namespace
