// The open conversation's realtime events as the loopback realtime endpoint pushes them to the
// account's chat facade: receipts, deletions, typing, and what dispose releases.
#include "features/conversation/controller/conversation_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class ConversationEvents : public ConversationTest {
protected:
  static QString iso(int second) {
    return QDateTime::fromMSecsSinceEpoch(1'767'225'600'000 + second * 1000LL, Qt::UTC).toString(Qt::ISODateWithMs);
  }
  // A plaintext message stored on the server, from A or from B, at second `second`.
  QString store(ConversationAccount& from, const char* text, int second) {
    const Json stored = chats.addMessage(chat, from.slot, Json{{"text", text}, {"encrypted", false}}, iso(second));
    return QString::number(stored.value("id", int64_t{0}));
  }
  void pushToA(const char* type, const Json& data) {
    realtime.pushToAccounts({a->slot}, QString::fromUtf8(type), data);
  }

  const Message& row(const QString& id) const {
    for (const Message& m : a->controller->timeline().messages()) {
      if (m.stableMessageId() == id) return m;
    }
    static const Message none;
    ADD_FAILURE() << "no row " << id.toStdString();
    return none;
  }
  bool listed(const QString& id) const {
    for (const Message& m : a->controller->timeline().messages()) {
      if (m.stableMessageId() == id) return true;
    }
    return false;
  }
};

TEST_F(ConversationEvents, ReadReceiptsTakeTheLatestListedTargetAndIgnoreTheUsersOwnReading) {
  const QString m1 = store(*a, "one", 1);
  const QString m2 = store(*a, "two", 2);
  const QString theirs = store(*b, "their", 3);
  const QString m3 = store(*a, "three", 4);
  a->openAndStart(chat);
  ASSERT_EQ(a->controller->timeline().messages().size(), 4);

  // The reading of this account on another device marks nothing.
  pushToA("message_read", Json{{"chatId", chat}, {"messageId", toStd(m3)}, {"readBy", a->userId}});
  // The ids as a JSON list inside a text: the listed one with the latest time is the target.
  const std::string listed = Json::array({toStd(m1), toStd(m2), "999999"}).dump();
  pushToA("message_read", Json{{"chatId", chat}, {"messageIds", listed}, {"readBy", b->userId}});
  ASSERT_TRUE(waitUntil([&] { return row(m2).isRead; }));
  EXPECT_TRUE(row(m1).isRead);
  EXPECT_TRUE(row(m1).isDelivered);
  EXPECT_FALSE(row(m3).isRead);
  EXPECT_FALSE(row(theirs).isRead);

  // Bulk delivery without a message id: every own undelivered message, and no cache write.
  const auto cachedBefore = a->cache->getCachedMessages(chat);
  pushToA("messages_delivered", Json{{"chatId", chat}, {"deliveredTo", b->userId}});
  ASSERT_TRUE(waitUntil([&] { return row(m3).isDelivered; }));
  EXPECT_FALSE(row(m3).isRead);  // the earlier self-read was ignored, not merely late
  EXPECT_EQ(a->cache->getCachedMessages(chat), cachedBefore);
}

TEST_F(ConversationEvents, ADeletedMessageLeavesTheListAndALaterCopyListsItAgain) {
  const QString theirs = store(*b, "gone soon", 1);
  a->openAndStart(chat);
  ASSERT_TRUE(listed(theirs));
  pushToA("chat_message_deleted", Json{{"chatId", chat}, {"messageId", toStd(theirs)}});
  ASSERT_TRUE(waitUntil([&] { return !listed(theirs); }));
  Json again = chats.chat(chat)->messages.back();
  realtime.pushToAccounts({a->slot}, QStringLiteral("chat_message"), again);
  ASSERT_TRUE(waitUntil([&] { return listed(theirs); }));
}

TEST_F(ConversationEvents, ADeliveryAckByClientIdConfirmsTheTemporaryRowOnce) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  chats.script("POST", messagesPath(), {.status = 502});
  ASSERT_TRUE(runTask(c.sender().send(QStringLiteral("ack me"))));
  const Message pending = c.timeline().messages()[0];
  ASSERT_TRUE(pending.metadataValue("pending_server_reconcile"));
  const std::string clientId = pending.metadataValue("client_message_id")->get<std::string>();
  pushToA("message_delivered", Json{{"chatId", chat}, {"client_message_id", clientId}});
  ASSERT_TRUE(waitUntil([&] { return c.timeline().messages()[0].isDelivered; }));
  const Message acked = c.timeline().messages()[0];
  EXPECT_EQ(acked.sendStatus, MessageSendStatus::sent);
  EXPECT_FALSE(acked.metadataValue("pending_server_reconcile"));
  EXPECT_FALSE(acked.metadataValue("pending_server_reconcile_error"));
  const int before = linesWith(QStringLiteral("📨 Delivery ack reconciled"));
  EXPECT_EQ(before, 1);
  pushToA("message_delivered", Json{{"chatId", chat}, {"client_message_id", clientId}});
  pushToA("messages_delivered", Json{{"chatId", chat}, {"messageId", "not-listed"}});
  ASSERT_TRUE(waitUntil([&] { return anyLineContains(QStringLiteral("target not-listed not loaded yet")); }));
  EXPECT_EQ(linesWith(QStringLiteral("📨 Delivery ack reconciled")), 1);
}

// The other member acts through the service's REST routes; A's conversation follows from the
// events the service pushes for those calls.
TEST_F(ConversationEvents, EditsReactionsReadsAndDeletionsOfTheOtherMemberReachTheOpenConversation) {
  const QString mine = store(*a, "mine", 1);
  const QString theirs = store(*b, "draft", 2);
  a->openAndStart(chat);
  const QString path = QStringLiteral("/chat/%1/messages/%2").arg(chat);

  runTask(b->api->patch(path.arg(theirs), Json{{"text", "final"}}));
  ASSERT_TRUE(waitUntil([&] { return row(theirs).content == QStringLiteral("final"); }));
  EXPECT_TRUE(row(theirs).isEdited);

  runTask(b->api->post(path.arg(mine) + QStringLiteral("/reactions"), Json{{"emoji", "👍"}}));
  ASSERT_TRUE(waitUntil([&] { return row(mine).reactions.size() == 1; }));
  EXPECT_EQ(row(mine).reactions[0].emoji, QStringLiteral("👍"));
  EXPECT_EQ(row(mine).reactions[0].userId, b->userId);
  runTask(b->api->del(path.arg(mine) + QStringLiteral("/reactions/👍")));
  ASSERT_TRUE(waitUntil([&] { return row(mine).reactions.isEmpty(); }));

  runTask(b->api->post(QStringLiteral("/chat/%1/read").arg(chat), Json::object()));
  ASSERT_TRUE(waitUntil([&] { return row(mine).isRead; }));

  runTask(b->api->del(path.arg(theirs), Json{{"scope", "for_everyone"}}));
  ASSERT_TRUE(waitUntil([&] { return !listed(theirs); }));
  EXPECT_TRUE(listed(mine));
}

TEST_F(ConversationEvents, TypingShowsTheOtherMembersNameForThreeSecondsAfterTheLastEvent) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  pushToA("typing", Json{{"chatId", chat}, {"userId", a->userId}, {"userName", "Я"}});
  pushToA("typing", Json{{"chatId", chat}, {"userId", b->userId}});
  ASSERT_TRUE(waitUntil([&] { return c.typingUserName().has_value(); }));
  EXPECT_EQ(*c.typingUserName(), QStringLiteral("Пользователь"));
  ASSERT_TRUE(waitForArmedTimer(clock, 3s));
  clock.advance(2s);
  pushToA("typing", Json{{"chatId", chat}, {"userId", b->userId}, {"userName", " Боб "}});
  ASSERT_TRUE(waitUntil([&] { return c.typingUserName() == QStringLiteral("Боб"); }));
  clock.advance(2s);
  // Past the first event's three seconds: a clear armed by it would have run by now.
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_EQ(c.typingUserName(), QStringLiteral("Боб"));
  clock.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return !c.typingUserName().has_value(); }));
}

TEST_F(ConversationEvents, AMemberWhoLeavesAndComesBackIsShownOfflineThenOnline) {
  realtime.setAnnouncesPresence(true);
  a->openAndStart(
      chat, Json::array({Json{{"user_id", b->userId}, {"slot_id", toStd(b->slot.toLower())}, {"is_online", true}}}));
  ChatController& c = *a->controller;
  // B's entry, found by user id: the staged start replaces the initial list by the server's.
  const auto memberB = [&]() -> Json {
    for (const Json& member : c.chatMembers().members()) {
      if (member.value("user_id", int64_t{0}) == b->userId) return member;
    }
    return Json::object();
  };
  const auto revision = [&] { return c.chatMembers().revision().value(); };
  // The server's list (it names B) is in before B leaves: an answer sent while B was still
  // connected says so, and read after the push it would rightly win.
  ASSERT_TRUE(waitUntil([&] { return memberB().contains("display_name"); }));
  const auto before = revision();
  b->chat->disconnectWebSocket();
  ASSERT_TRUE(waitUntil([&] { return memberB().value("is_online", true) == false; }));
  EXPECT_GT(revision(), before);
  b->chat->connectWebSocket();
  ASSERT_TRUE(waitUntil([&] { return memberB().value("is_online", false) == true; }));

  // Once disposed, the conversation's presence handler is gone: a listener of the test hears the
  // next announcement, the controller does not.
  c.dispose();
  int heard = 0;
  RealtimeHandler probe = makeRealtimeHandler([&heard](const Json&) { ++heard; });
  a->chat->onWebSocketEvent(QStringLiteral("presence_updated"), probe);
  b->chat->disconnectWebSocket();
  ASSERT_TRUE(waitUntil([&] { return heard == 1; }));
  EXPECT_EQ(memberB().value("is_online", false), true);
  a->chat->offWebSocketEvent(QStringLiteral("presence_updated"), probe);
}

TEST_F(ConversationEvents, DisposeReleasesEverySubscription) {
  const QString m1 = store(*a, "mine", 1);
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  c.dispose();
  EXPECT_FALSE(c.isSubscribed());
  pushToA("message_read", Json{{"chatId", chat}, {"messageId", toStd(m1)}, {"readBy", b->userId}});
  pushToA("typing", Json{{"chatId", chat}, {"userId", b->userId}, {"userName", "Боб"}});
  pushToA("chat_message_deleted", Json{{"chatId", chat}, {"messageId", toStd(m1)}});
  // Events go through the channel in order: once B's later message reaches the facade, the
  // earlier ones have been handled (or not) by everyone still listening.
  int seen = 0;
  auto connection =
      QObject::connect(&a->chat->realtimeChatService(), &RealtimeChatService::newMessage, [&](const Json&) { ++seen; });
  realtime.pushToAccounts(
      {a->slot}, QStringLiteral("chat_message"),
      Json{{"id", 777}, {"chat_id", chat}, {"text", "later"}, {"sender_id", b->userId}, {"created_at", toStd(iso(9))}});
  ASSERT_TRUE(waitUntil([&] { return seen == 1; }));
  ASSERT_TRUE(waitForQueuedCalls());
  QObject::disconnect(connection);
  ASSERT_EQ(c.timeline().messages().size(), 1);
  EXPECT_FALSE(c.timeline().messages()[0].isRead);
  EXPECT_FALSE(c.typingUserName().has_value());
}

}  // namespace
