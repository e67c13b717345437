// Two accounts on the loopback service, strict as a second server is: a reply in a chat that
// requires encryption never carries the quoted text, a retry from a reopened conversation posts
// the first body again, a conflict on a known client message id is the message already delivered,
// not a failure, and a member who stops typing stops showing as typing at once.
#include "features/conversation/controller/chat_message_merge.h"
#include "features/conversation/controller/conversation_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class ConversationAgainstAStrictServer : public ConversationTest {
protected:
  void SetUp() override {
    ConversationTest::SetUp();
    chats.setStrictClientMessageIds(true);
  }

  static const Message* rowWithText(const ChatController& c, const QString& text) {
    for (const Message& m : c.timeline().messages()) {
      if (m.content == text) return &m;
    }
    return nullptr;
  }
  static QString clientIdOf(const Message& m) { return ChatMessageMerge::normalizedClientMessageId(m).value_or(""); }

  std::vector<RecordedRequest> postsToMessages() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : service.requestsTo(QStringLiteral("/api/v1") + messagesPath())) {
      if (r.method == "POST") out.push_back(r);
    }
    return out;
  }

  // Whether `needle` appears in any key or value of `value`, at any depth.
  static bool appearsIn(const Json& value, const std::string& needle) {
    if (value.is_string()) return value.get<std::string>().find(needle) != std::string::npos;
    if (value.is_object()) {
      for (const auto& [key, item] : value.items()) {
        if (key.find(needle) != std::string::npos || appearsIn(item, needle)) return true;
      }
    }
    if (value.is_array()) {
      for (const Json& item : value) {
        if (appearsIn(item, needle)) return true;
      }
    }
    return false;
  }

  // The first post to the chat's messages is held: its head goes out, its answer never does, and
  // nothing is stored until the next post arrives. Then the server stores the held one (its answer
  // long given up on by the client) before it answers the next.
  void holdFirstPost() {
    service.on("POST", QStringLiteral("/api/v1") + messagesPath(), [this](const RecordedRequest& request) {
      if (!heldRequest) {
        heldRequest = request;
        FakeResponse response;
        response.withHeader("Content-Type", "application/json");
        response.stream = [this](QTcpSocket* socket) { heldSocket = socket; };
        return response;
      }
      if (!heldStored) {
        heldStored = true;
        chats.answer(*heldRequest);
      }
      return chats.answer(request);
    });
  }

  std::optional<RecordedRequest> heldRequest;
  QPointer<QTcpSocket> heldSocket;
  bool heldStored = false;
};

TEST_F(ConversationAgainstAStrictServer,
       AReplyInAChatThatRequiresEncryptionLeavesTheQuotedTextOutAndTheOtherSideQuotesItsOwnCopy) {
  ASSERT_TRUE(FakeChatServer::secureDefaultPolicy()["text"]["require_encryption"].get<bool>());
  a->openAndStart(chat);
  b->openAndStart(chat);
  ChatController& alice = *a->controller;
  ChatController& bob = *b->controller;

  ASSERT_TRUE(runTask(alice.sender().send(QStringLiteral("secret plan"), {.dispatchInBackground = true})));
  ASSERT_TRUE(
      waitUntil([&] { return rowWithText(bob, "secret plan") && rowWithText(bob, "secret plan")->id > 0; }, 20s));
  ASSERT_TRUE(waitUntil([&] { return rowWithText(alice, "secret plan")->id > 0; }, 20s));
  const Message quoted = *rowWithText(bob, QStringLiteral("secret plan"));
  ASSERT_TRUE(quoted.uuid);

  const size_t postsBefore = postsToMessages().size();
  ASSERT_TRUE(runTask(bob.sender().send(QStringLiteral("agreed"), {.replyPreviewMessage = quoted}), 20s));
  ASSERT_TRUE(waitUntil([&] { return rowWithText(bob, "agreed") && rowWithText(bob, "agreed")->id > 0; }, 20s));

  const std::vector<RecordedRequest> posts = postsToMessages();
  ASSERT_EQ(posts.size(), postsBefore + 1);
  const Json reply = parseJson(posts.back().body).value_or(Json());
  EXPECT_EQ(reply.value("encrypted", Json()), Json(true)) << reply.dump();
  EXPECT_EQ(reply.value("reply_to_message_id", Json()), Json(toStd(*quoted.uuid)));
  EXPECT_FALSE(reply.contains("reply_to_message_text")) << reply.dump();
  EXPECT_FALSE(appearsIn(reply, "secret plan")) << reply.dump();
  // Nothing that went to the server, by any path, carries the quoted text.
  for (const RecordedRequest& r : service.requests()) {
    EXPECT_FALSE(r.body.contains("secret plan")) << r.method.toStdString() << " " << r.path.toStdString();
    EXPECT_FALSE(r.target.contains("secret")) << r.target.toStdString();
  }
  EXPECT_FALSE(appearsIn(chats.chat(chat)->messages.back(), "secret plan"));

  // A builds the preview from its own copy of the replied message.
  ASSERT_TRUE(waitUntil(
      [&] {
        const Message* row = rowWithText(alice, "agreed");
        return row && row->replyToMessage && row->replyToMessage->content == "secret plan";
      },
      20s))
      << (rowWithText(alice, "agreed") && rowWithText(alice, "agreed")->replyToMessage
              ? rowWithText(alice, "agreed")->replyToMessage->content.toStdString()
              : std::string("no reply preview"));
  EXPECT_EQ(rowWithText(alice, "agreed")->replyToMessage->uuid, quoted.uuid);
  // B's own row keeps the preview it was sent with.
  ASSERT_TRUE(rowWithText(bob, "agreed")->replyToMessage);
  EXPECT_EQ(rowWithText(bob, "agreed")->replyToMessage->content, QStringLiteral("secret plan"));
}

// The replied message is not on B's loaded page, only in B's local cache: the preview still quotes
// it, from that copy, while the server only ever saw its id.
TEST_F(ConversationAgainstAStrictServer, AReplyToAMessageOffTheLoadedPageQuotesTheCachedCopy) {
  a->openAndStart(chat);
  b->openAndStart(chat);
  ChatController& bob = *b->controller;
  b->cache->cacheNewMessage(
      chat,
      Json{{"id", 900}, {"text", "secret plan"}, {"sender_id", a->userId}, {"created_at", "2026-01-01T10:00:00.000Z"}});
  Message quoted;
  quoted.id = 900;
  quoted.uuid = QStringLiteral("900");
  quoted.content = QStringLiteral("secret plan");
  quoted.senderId = a->userId;
  ASSERT_EQ(rowWithText(bob, "secret plan"), nullptr);

  ASSERT_TRUE(runTask(a->controller->sender().send(QStringLiteral("agreed"), {.replyPreviewMessage = quoted}), 20s));
  const std::vector<RecordedRequest> posts = postsToMessages();
  ASSERT_FALSE(posts.empty());
  EXPECT_FALSE(posts.back().body.contains("secret plan")) << posts.back().body.toStdString();
  ASSERT_TRUE(waitUntil(
      [&] {
        const Message* row = rowWithText(bob, "agreed");
        return row && row->replyToMessage && row->replyToMessage->content == "secret plan";
      },
      20s))
      << (rowWithText(bob, "agreed") && rowWithText(bob, "agreed")->replyToMessage
              ? rowWithText(bob, "agreed")->replyToMessage->content.toStdString()
              : std::string("no reply preview"));
}

// The first post is held past the REST client's budget and stored only later; the row fails. The
// conversation is closed and opened again and the user retries it: with the process's memory the
// same body goes out again; without it (a restart) a new body goes out, the server refuses it as a
// conflict, and the message it holds becomes the row.
TEST_F(ConversationAgainstAStrictServer, ARetryAfterReopeningPostsTheFirstBodyAndAConflictMeansTheMessageArrived) {
  struct Case {
    const char* name;
    bool restart;  // the process memory is gone before the retry
  };
  for (const Case& k : {Case{"reopened", false}, Case{"restarted", true}}) {
    SCOPED_TRACE(k.name);
    const QString text = QStringLiteral("held %1").arg(k.name);
    heldRequest.reset();
    heldStored = false;
    holdFirstPost();
    a->openAndStart(chat);
    b->openAndStart(chat);
    const size_t bobBefore = b->controller->timeline().messages().size();
    const size_t postsBefore = postsToMessages().size();
    const size_t storedBefore = chats.chat(chat)->messages.size();

    ASSERT_TRUE(runTask(a->controller->sender().send(text, {.dispatchInBackground = true})));
    ASSERT_TRUE(waitUntil([&] { return heldRequest.has_value(); }, 20s));
    ASSERT_TRUE(advanceWhenArmed(a->apiClock, ApiService::kDefaultTimeout));
    ASSERT_TRUE(waitUntil([&] {
      const Message* row = rowWithText(*a->controller, text);
      return row && row->sendStatus == MessageSendStatus::failed;
    }));
    const Message failed = *rowWithText(*a->controller, text);
    const QString clientId = clientIdOf(failed);
    ASSERT_FALSE(clientId.isEmpty());
    EXPECT_EQ(chats.chat(chat)->messages.size(), storedBefore) << "the server holds the answer and stores nothing yet";

    a->close();
    if (k.restart) a->sentBodies.clear();
    a->openAndStart(chat);
    runTask(a->controller->sender().retry(failed), 20s);

    ASSERT_TRUE(waitUntil(
        [&] {
          const Message* row = rowWithText(*a->controller, text);
          return row && row->id > 0;
        },
        20s));
    const std::vector<RecordedRequest> posts = postsToMessages();
    ASSERT_EQ(posts.size(), postsBefore + 2);
    const QByteArray& first = posts[postsBefore].body;
    const QByteArray& second = posts[postsBefore + 1].body;
    if (k.restart) {
      EXPECT_NE(second, first) << "a new encryption gives a new nonce";
    } else {
      EXPECT_EQ(second, first);
    }
    const Json stored = chats.chat(chat)->messages.back();
    ASSERT_EQ(chats.chat(chat)->messages.size(), storedBefore + 1);
    EXPECT_EQ(stored.value("client_message_id", std::string()), toStd(clientId));

    const Message row = *rowWithText(*a->controller, text);
    EXPECT_EQ(row.sendStatus, MessageSendStatus::sent);
    EXPECT_EQ(row.id, stored.value("id", int64_t(0))) << "the server's message is the row";
    EXPECT_FALSE(row.errorMessage);
    EXPECT_EQ(clientIdOf(row), clientId);
    int rowsOfText = 0;
    for (const Message& m : a->controller->timeline().messages()) rowsOfText += m.content == text ? 1 : 0;
    EXPECT_EQ(rowsOfText, 1);

    // B sees the message once, whichever way the retry went.
    ASSERT_TRUE(waitUntil([&] { return rowWithText(*b->controller, text) != nullptr; }, 20s));
    // An event pushed to B after the message: a second copy on B's channel would come before it.
    realtime.pushToAccounts({b->slot}, QStringLiteral("typing"),
                            Json{{"chatId", chat}, {"userId", a->userId}, {"userName", "Аня"}});
    ASSERT_TRUE(waitUntil([&] { return b->controller->typingUserName().has_value(); }));
    EXPECT_EQ(b->controller->timeline().messages().size(), bobBefore + 1);
    a->close();
    b->close();
  }
}

TEST_F(ConversationAgainstAStrictServer, TheOtherMemberStopsShowingAsTypingTheMomentTheyStop) {
  a->openAndStart(chat);
  b->openAndStart(chat);
  ChatController& alice = *a->controller;
  ChatController& bob = *b->controller;
  const QString typingPath = QStringLiteral("/chat/%1/typing").arg(chat);

  bob.sendTyping(true);
  ASSERT_TRUE(advanceWhenArmed(clock, 500ms));
  ASSERT_TRUE(waitUntil([&] { return alice.typingUserName().has_value(); }));
  EXPECT_FALSE(bob.typingUserName()) << "one's own typing is not shown";

  bob.sendTyping(false);
  ASSERT_TRUE(waitUntil([&] { return chats.requestsTo("POST", typingPath) == 2; }));
  // The clock stands still: the stop clears the indicator, not its 3 s timer.
  ASSERT_TRUE(waitUntil([&] { return !alice.typingUserName().has_value(); }));

  // And typing again shows it again, until the next stop.
  bob.sendTyping(true);
  ASSERT_TRUE(advanceWhenArmed(clock, 500ms));
  ASSERT_TRUE(waitUntil([&] { return alice.typingUserName().has_value(); }));
  bob.sendTyping(false);
  ASSERT_TRUE(waitUntil([&] { return !alice.typingUserName().has_value(); }));
  EXPECT_EQ(chats.requestsTo("POST", typingPath), 4);
}

}  // namespace
