// Sending from the open conversation against the loopback service, two accounts each with their
// own device, keys, local store, chat facade and offline queue: the temporary row, its
// replacement by the server's copy, receipts across the two accounts, definite and ambiguous
// failures and retry.
#include "features/conversation/controller/chat_message_merge.h"
#include "features/conversation/controller/conversation_fixture.h"

#include <QRegularExpression>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class ConversationSend : public ConversationTest {
protected:
  // Runs the event loop until a timer of exactly `delay` is armed on the test clock (the next poll
  // of a reconcile), then moves the clock by it.
  ::testing::AssertionResult advanceExactlyArmed(std::chrono::milliseconds delay) {
    ::testing::AssertionResult armed = waitExactlyArmed(delay);
    if (armed) clock.advance(delay);
    return armed;
  }
  ::testing::AssertionResult waitExactlyArmed(std::chrono::milliseconds delay) {
    const bool armed = waitUntil([&] {
      for (auto d : clock.armedTimerDelays()) {
        if (d == delay) return true;
      }
      return false;
    });
    if (!armed) return ::testing::AssertionFailure() << "no timer of " << delay.count() << " ms armed";
    return ::testing::AssertionSuccess();
  }

  const Message* rowWithText(const ChatController& c, const QString& text) const {
    for (const Message& m : c.timeline().messages()) {
      if (m.content == text) return &m;
    }
    return nullptr;
  }

  // Fetches of the newest page (no cursor, no offset); the repository's own walk through older
  // history after a forced refresh is not the controller's doing.
  int newestPageFetches() const {
    int n = 0;
    for (const auto& r : service.requestsTo(QStringLiteral("/api/v1") + messagesPath())) {
      const bool older = r.query.hasQueryItem(QStringLiteral("before")) ||
                         r.query.queryItemValue(QStringLiteral("offset")).toInt() > 0;
      if (r.method == "GET" && !older) ++n;
    }
    return n;
  }

  static QString clientIdOf(const Message& m) { return ChatMessageMerge::normalizedClientMessageId(m).value_or(""); }
};

TEST_F(ConversationSend, ATextFromAReachesBDecryptedAndComesBackDeliveredWhileTheServerHoldsCiphertext) {
  a->openAndStart(chat);
  b->openAndStart(chat);
  ChatController& sender = *a->controller;
  ChatController& receiver = *b->controller;

  ASSERT_TRUE(runTask(sender.sender().send(QStringLiteral("hi"), {.dispatchInBackground = true})));
  ASSERT_EQ(sender.timeline().messages().size(), 1);
  const Message temp = sender.timeline().messages()[0];
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^temp--\\d+$")).match(*temp.uuid).hasMatch())
      << temp.uuid->toStdString();
  EXPECT_LT(temp.id, 0);
  EXPECT_EQ(temp.sendStatus, MessageSendStatus::sending);
  EXPECT_EQ(temp.senderId, a->userId);
  const QString clientId = clientIdOf(temp);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^cmsg-%1-\\d+-\\d{1,7}$").arg(chat)).match(clientId).hasMatch())
      << clientId.toStdString();

  ASSERT_TRUE(waitUntil(
      [&] { return sender.timeline().messages().size() == 1 && sender.timeline().messages()[0].id > 0; }, 20s));
  const Message sent = sender.timeline().messages()[0];
  EXPECT_EQ(sent.sendStatus, MessageSendStatus::sent);
  EXPECT_TRUE(sent.isSent);
  EXPECT_EQ(sent.content, QStringLiteral("hi"));
  EXPECT_EQ(sent.timestamp, temp.timestamp);
  EXPECT_EQ(clientIdOf(sent), clientId);
  // The copy kept for a resend goes with the post's answer, which may come after the echo.
  EXPECT_TRUE(waitUntil([&] { return a->offline->queue().empty(); }, 20s));

  // B shows it decrypted, acknowledges it once; A's row turns delivered from that push.
  ASSERT_TRUE(waitUntil(
      [&] { return receiver.timeline().messages().size() == 1 && receiver.timeline().messages()[0].content == "hi"; },
      20s));
  EXPECT_EQ(receiver.timeline().messages()[0].uuid, sent.uuid);
  ASSERT_TRUE(waitUntil([&] { return chats.messageDeliveredPosts(chat, *sent.uuid) >= 1; }));
  ASSERT_TRUE(waitUntil([&] { return sender.timeline().messages()[0].isDelivered; }, 10s));
  EXPECT_EQ(sender.timeline().messages().size(), 1);
  EXPECT_EQ(receiver.timeline().messages().size(), 1);
  EXPECT_EQ(chats.messageDeliveredPosts(chat, *sent.uuid), 1);

  // The server's copy is ciphertext only.
  const Json stored = chats.chat(chat)->messages.back();
  EXPECT_EQ(stored.value("encrypted", Json(false)), Json(true));
  EXPECT_FALSE(stored.contains("text")) << stored.dump();
  EXPECT_EQ(stored.dump().find("\"hi\""), std::string::npos);
}

TEST_F(ConversationSend, EmptyTextsAndRepeatsWithin500MsAreRefused) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  EXPECT_FALSE(runTask(c.sender().send(QStringLiteral("   "))));
  EXPECT_TRUE(c.timeline().messages().isEmpty());

  chats.script("POST", messagesPath(), {.status = 0, .delayMs = 200});
  ASSERT_TRUE(runTask(c.sender().send(QStringLiteral(" hi"), {.dispatchInBackground = true})));
  EXPECT_EQ(c.timeline().messages()[0].content, QStringLiteral(" hi"));  // shown and sent untrimmed
  clock.advance(499ms);
  EXPECT_FALSE(runTask(c.sender().send(QStringLiteral("hi"), {.dispatchInBackground = true})));
  EXPECT_TRUE(anyLineContains(
      QStringLiteral("🔁 sendMessage suppressed by re-entry guard: text=2 chars, fileId=null, replyTo=-")));
  // Another reply target is another send.
  Message target;
  target.id = 5;
  target.uuid = QStringLiteral("m-5");
  target.content = QStringLiteral("earlier");
  EXPECT_TRUE(
      runTask(c.sender().send(QStringLiteral("hi"), {.replyPreviewMessage = target, .dispatchInBackground = true})));
  // A refused repeat does not extend the window.
  clock.advance(2ms);
  EXPECT_TRUE(runTask(c.sender().send(QStringLiteral("hi"), {.dispatchInBackground = true})));
  EXPECT_EQ(c.timeline().messages().size(), 3);
  // No text of the conversation goes into the log, the guard's line included.
  for (const auto& [level, line] : controllerLines) {
    EXPECT_FALSE(line.contains(QStringLiteral("\"hi\"")) || line.contains(QStringLiteral("|hi")) ||
                 line.contains(QStringLiteral("earlier")))
        << line.toStdString();
  }
}

// What each server answer does with the row and the offline queue.
TEST_F(ConversationSend, ServerErrorsFailAndQueueTheTextOrWaitForReconcile) {
  struct Case {
    int status;
    QString detail;
    bool ambiguous;
    QString userText;
  };
  const std::vector<Case> cases{
      // The REST client words a 503 "Сервер временно недоступен", which the server may have taken.
      {503, QStringLiteral("overloaded"), true, QStringLiteral("Сервер недоступен. Нажмите \"Повторить\".")},
      {413, QStringLiteral("payload"), false, QStringLiteral("Файл слишком большой.")},
      {502, QStringLiteral("bad gateway"), true, QStringLiteral("Сервер недоступен. Нажмите \"Повторить\".")},
  };
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status);
    const QString text = QStringLiteral("msg %1").arg(++n);
    chats.script("POST", messagesPath(), {.status = k.status, .delayMs = 0, .detail = k.detail});
    const bool result = runTask(c.sender().send(text));
    EXPECT_EQ(result, k.ambiguous);
    const Message* row = rowWithText(c, text);
    ASSERT_TRUE(row);
    EXPECT_LT(row->id, 0);
    const QString clientId = clientIdOf(*row);
    if (k.ambiguous) {
      EXPECT_EQ(row->sendStatus, MessageSendStatus::sending);
      ASSERT_TRUE(row->metadataValue("pending_server_reconcile"));
      EXPECT_EQ(*row->metadataValue("pending_server_reconcile"), Json(true));
      EXPECT_EQ(toQString(row->metadataValue("pending_server_reconcile_error")->get<std::string>()), k.userText);
      // Kept for a resend after a restart, but left to this send's reconcile: never the queue's retries.
      EXPECT_TRUE(a->offline->isHeld(clientId));
    } else {
      EXPECT_EQ(row->sendStatus, MessageSendStatus::failed);
      EXPECT_EQ(row->errorMessage, k.userText);
      ASSERT_TRUE(a->offline->isEnqueued(clientId));
      const QueuedMessage& queued = a->offline->queue().back();
      EXPECT_EQ(queued.content, text);
      EXPECT_FALSE(queued.extraFields.has_value() && queued.extraFields->is_object() && !queued.extraFields->empty());
    }
  }
}

TEST_F(ConversationSend, AnEncryptionRefusalFailsTheRowWithItsTextAndQueuesOnlyTheText) {
  // B has no device key: the chat's policy forbids plaintext and the repository refuses.
  auto lone = std::make_unique<ConversationAccount>(service, auth, realtime, 2, clock);
  const QString stranger = auth.addAccount(QByteArray(32, 'z'));
  const int64_t keyless = chats.createChat(lone->slot, {stranger}, QStringLiteral("direct"));
  lone->openAndStart(keyless);
  ChatController& c = *lone->controller;
  EXPECT_FALSE(runTask(c.sender().send(QStringLiteral("секрет")), 20s));
  ASSERT_EQ(c.timeline().messages().size(), 1);
  const Message row = c.timeline().messages()[0];
  EXPECT_EQ(row.sendStatus, MessageSendStatus::failed);
  ASSERT_TRUE(row.errorMessage);
  EXPECT_FALSE(row.errorMessage->isEmpty());
  EXPECT_EQ(chats.postsTo(keyless), 0);
  ASSERT_EQ(lone->offline->queue().size(), 1u);
  const QueuedMessage& queued = lone->offline->queue().front();
  EXPECT_EQ(queued.content, QStringLiteral("секрет"));
  EXPECT_EQ(queued.clientMessageId, clientIdOf(row));
  EXPECT_FALSE(queued.extraFields.has_value() && queued.extraFields->is_object() && !queued.extraFields->empty());
}

TEST_F(ConversationSend, AnAmbiguousSendFindsItsEchoOnThePollOrFailsAfterTheFifthWithoutQueueing) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;

  // The server kept the first one after all: the first poll brings it, by its client id.
  chats.script("POST", messagesPath(), {.status = 502});
  ASSERT_TRUE(runTask(c.sender().send(QStringLiteral("kept"))));
  const Message pending = *rowWithText(c, QStringLiteral("kept"));
  chats.addMessage(chat, a->slot,
                   Json{{"text", "kept"}, {"encrypted", false}, {"client_message_id", toStd(clientIdOf(pending))}});
  ASSERT_TRUE(advanceExactlyArmed(800ms));
  ASSERT_TRUE(waitUntil([&] { return rowWithText(c, "kept") && rowWithText(c, "kept")->id > 0; }));
  const Message reconciled = *rowWithText(c, QStringLiteral("kept"));
  EXPECT_EQ(reconciled.sendStatus, MessageSendStatus::sent);
  EXPECT_EQ(reconciled.timestamp, pending.timestamp);
  EXPECT_FALSE(reconciled.metadataValue("pending_server_reconcile"));
  EXPECT_FALSE(reconciled.metadataValue("pending_server_reconcile_error"));
  EXPECT_EQ(c.timeline().messages().size(), 1);

  // The second never reached the server: after the fifth poll it fails, and nothing is queued.
  chats.script("POST", messagesPath(), {.status = 502});
  ASSERT_TRUE(runTask(c.sender().send(QStringLiteral("lost"))));
  for (auto delay : ChatSender::reconcileDelays()) {
    EXPECT_EQ(rowWithText(c, "lost")->sendStatus, MessageSendStatus::sending);
    ASSERT_TRUE(advanceExactlyArmed(delay));
  }
  ASSERT_TRUE(waitUntil([&] { return rowWithText(c, "lost")->sendStatus == MessageSendStatus::failed; }));
  const Message failed = *rowWithText(c, QStringLiteral("lost"));
  EXPECT_FALSE(failed.metadataValue("pending_server_reconcile"));
  ASSERT_TRUE(failed.metadataValue("last_ambiguous_send_error"));
  ASSERT_TRUE(failed.metadataValue("sla_failed_at_ms"));
  EXPECT_EQ(failed.errorMessage, QStringLiteral("Сервер недоступен. Нажмите \"Повторить\"."));
  EXPECT_TRUE(a->offline->queue().empty());

  // A retry keeps the client message id under a new temporary id, and this time it goes out.
  runTask(c.sender().retry(failed));
  const Message* again = rowWithText(c, QStringLiteral("lost"));
  ASSERT_TRUE(again);
  EXPECT_NE(again->id, failed.id);
  EXPECT_EQ(clientIdOf(*again), clientIdOf(failed));
  ASSERT_TRUE(waitUntil([&] { return rowWithText(c, "lost") && rowWithText(c, "lost")->id > 0; }, 20s));
  EXPECT_EQ(chats.chat(chat)->messages.back().value("client_message_id", std::string()), toStd(clientIdOf(failed)));
  EXPECT_EQ(c.timeline().messages().size(), 2);
}

TEST_F(ConversationSend, DisposingDuringTheReconcilePollsStopsThemWithoutFailingTheRow) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  chats.script("POST", messagesPath(), {.status = 502});
  ASSERT_TRUE(runTask(c.sender().send(QStringLiteral("pending"))));
  ASSERT_TRUE(advanceExactlyArmed(800ms));
  ASSERT_TRUE(waitExactlyArmed(2s));  // the first poll is done, the second waits
  const int fetches = newestPageFetches();
  c.dispose();
  clock.advance(60s);
  // A poll the move had started would be on its way before a request asked after it.
  ASSERT_TRUE(waitForQueuedCalls());
  fence(*a);
  EXPECT_EQ(newestPageFetches(), fetches);
  EXPECT_EQ(c.timeline().messages()[0].sendStatus, MessageSendStatus::sending);
  EXPECT_FALSE(c.timeline().messages()[0].metadataValue("last_ambiguous_send_error"));
}

TEST_F(ConversationSend, TheTemporaryRowIsCachedFiftyMillisecondsLater) {
  a->openAndStart(chat);
  ChatController& c = *a->controller;
  chats.script("POST", messagesPath(), {.status = 422, .detail = QStringLiteral("refused")});
  EXPECT_FALSE(runTask(c.sender().send(QStringLiteral("cache me"))));
  const QString clientId = clientIdOf(c.timeline().messages()[0]);
  auto cachedEntry = [&]() -> std::optional<Json> {
    const auto cached = a->cache->getCachedMessages(chat);
    if (!cached) return std::nullopt;
    for (const Json& entry : *cached) {
      if (entry.value("client_message_id", std::string()) == toStd(clientId)) return entry;
    }
    return std::nullopt;
  };
  EXPECT_FALSE(cachedEntry());
  ASSERT_TRUE(advanceWhenArmed(clock, 50ms));
  const auto entry = cachedEntry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value("send_status", std::string()), "sending");
  EXPECT_EQ(entry->value("text", std::string()), "cache me");
}

// --- The rules of sending, without the network -----------------------------------------------

TEST(SendRules, ErrorTextsGiveTheirKindAndTheirUserText) {
  const QString unreachable = QStringLiteral("Сервер недоступен. Нажмите \"Повторить\".");
  const QString long161 = QString(161, QLatin1Char('x'));
  const QString long160 = QString(160, QLatin1Char('y'));
  struct Case {
    QString error;
    SendFailureKind kind;
    QString userText;
  };
  const std::vector<Case> cases{
      {"HTTP error [502]", SendFailureKind::ambiguous, unreachable},
      {"HTTP error [503]", SendFailureKind::definite, unreachable},
      {"HTTP error [504]", SendFailureKind::definite, unreachable},
      {"SocketException: Connection refused", SendFailureKind::ambiguous, unreachable},
      {"Сервер временно недоступен", SendFailureKind::ambiguous, "Сервер временно недоступен"},
      {"Сервер недоступен", SendFailureKind::definite, unreachable},
      {"Connection closed before full header was received", SendFailureKind::ambiguous,
       "Connection closed before full header was received"},
      {"upload failed [413]", SendFailureKind::definite, "Файл слишком большой."},
      {"Entity Too Large", SendFailureKind::definite, "Файл слишком большой."},
      {"  forbidden [403]  ", SendFailureKind::definite, "forbidden [403]"},
      {long161, SendFailureKind::definite, QString(157, QLatin1Char('x')) + "..."},
      {long160, SendFailureKind::definite, long160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.left(40).toStdString());
    EXPECT_EQ(ChatSender::classifySendFailure(c.error), c.kind);
    EXPECT_EQ(ChatSender::presentSendFailureMessage(c.error), c.userText);
  }
}

TEST(SendRules, AReplyPreviewWithOnlyAPlaceholderLeavesNoReplyMapInTheCacheEntry) {
  Message row;
  row.id = -5;
  row.uuid = QStringLiteral("temp--5");
  row.content = QStringLiteral("answer");
  auto preview = std::make_shared<Message>();
  preview->id = 0;
  preview->content = QStringLiteral("🔒 Зашифрованное сообщение");
  ASSERT_TRUE(ChatMessageMerge::isReplyPreviewPlaceholderText(preview->content))
      << "pick a text the merge rules call a reply placeholder";
  row.replyToMessage = preview;
  const Json entry = ChatSender::buildTempCacheEntry(row, QStringLiteral("cmsg-1-2-3"));
  EXPECT_FALSE(entry.contains("reply_to_message")) << entry.dump();
  EXPECT_FALSE(entry.contains("reply_to_message_text"));
  EXPECT_EQ(entry["client_message_id"], "cmsg-1-2-3");

  auto named = std::make_shared<Message>(*preview);
  named->senderName = QStringLiteral(" Борис ");
  row.replyToMessage = named;
  const Json withSender = ChatSender::buildTempCacheEntry(row, QStringLiteral("cmsg-1-2-3"));
  ASSERT_TRUE(withSender.contains("reply_to_message"));
  EXPECT_EQ(withSender["reply_to_message"], (Json{{"sender_full_name", "Борис"}}));
}

}  // namespace
