// The realtime watch of a conversation over the loopback realtime WebSocket: which events pass,
// replay and duplicates, the decrypting placeholder, own echoes and typing.
#include "features/chat/data/repositories/chat_repository_fixture.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/transport_preference_cache.h"
#include "support/realtime_doubles.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Exercises the repository's live message and typing streams from the server's push to the values
// a listener receives. SetUp joins a real realtime channel to the loopback socket, then hands that
// channel to the repository and opens a chat with one peer. A test opens a watch, pushes frames,
// and ends with a marker message whose arrival shows that the earlier frames were handled. Two
// separate manual clocks matter: `realtimeClock` ages the channel's replay buffer, `repoClock`
// ages what the repository remembers about its own sends. Repository and channel are torn down in
// that order, before the base fixture.
class ChatRepositoryWatch : public ChatRepositoryFixture {
protected:
  // Filled by reference from the stream's signals, so a Seen must outlive its stream; the tests
  // declare it first for that reason.
  struct Seen {
    std::vector<Message> messages;
    QStringList errors;
    bool has(const QString& content) const {
      return std::any_of(messages.begin(), messages.end(), [&](const Message& m) { return m.content == content; });
    }
    QStringList contents() const {
      QStringList out;
      for (const Message& m : messages) out << m.content;
      return out;
    }
  };

  void SetUp() override {
    ChatRepositoryFixture::SetUp();
    session = std::make_unique<TestSession>(server.issueAccessToken(me.slot));
    addressing.setBaseUrl(service.baseUrl());
    // The interface list is fixed here, so the cache does not depend on the network of the machine
    // running the test.
    transport = std::make_unique<TransportPreferenceCache>(prefs.get(), realtimeClock, [] {
      return std::vector<NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    channel = std::make_unique<RealtimeChatService>(*session, addressing, routing, *transport, realtimeClock);
    // Counts every message frame the channel reports, including those a watch later drops. That
    // lets push() wait for frames that no watch will show.
    QObject::connect(channel.get(), &RealtimeChatService::newMessage, [this](const Json&) { ++received; });
    channel->connectWebSocket();
    // Both ends must agree: with the client alone connected, a frame could be pushed before the
    // server has counted the socket.
    ASSERT_TRUE(waitUntil([&] { return channel->isWebSocketConnected() && realtime.connectionCount() == 1; }));
    repo = makeRepository(channel.get());
    bob = addPeer();
    chat = chats.createChat(me.slot, {bob.slot});
  }

  void TearDown() override {
    // The repository was given a raw pointer to the channel, so it has to go first.
    repo.reset();
    channel.reset();
    ChatRepositoryFixture::TearDown();
  }

  // The caller owns the watch. Resetting the returned stream ends it, which is how the tests close
  // and reopen a conversation.
  std::unique_ptr<MessageStream> watch(Seen& into) {
    auto stream = repo->watchNewMessages(chat);
    QObject::connect(stream.get(), &MessageStream::messageArrived,
                     [&into](const Message& m) { into.messages.push_back(m); });
    QObject::connect(stream.get(), &MessageStream::errorOccurred, [&into](const QString& e) { into.errors << e; });
    // Listening starts only after both signals are connected, otherwise replayed events could be
    // emitted with nobody receiving them.
    stream->listen();
    return stream;
  }

  Json fromBob(int64_t id, const char* text) const {
    return Json{
        {"id", id}, {"chat_id", chat}, {"text", text}, {"sender_id", bob.userId}, {"created_at", toStd(iso(id))}};
  }
  void push(const Json& data) {
    // Waiting for exactly one more frame keeps pushes in step: the channel has taken this event
    // before the next one is sent.
    const int before = received;
    realtime.push(QStringLiteral("chat_message"), data);
    ASSERT_TRUE(waitUntil([&] { return received == before + 1; }));
  }
  // Events are handled in order: once the marker is out, everything pushed before it is done.
  void pushMarkerAndWait(Seen& seen, int64_t id = 9999) {
    // Goes straight to the socket and waits on the watch itself, not on `received`. The marker
    // also stays in the channel's buffer, so a watch opened within the replay window receives it
    // again.
    realtime.push(QStringLiteral("chat_message"), fromBob(id, "конец"));
    ASSERT_TRUE(waitUntil([&] { return seen.has(QStringLiteral("конец")); }));
  }

  std::unique_ptr<TestSession> session;
  TestAddressing addressing;
  TestRouting routing;
  ManualClock realtimeClock;
  std::unique_ptr<TransportPreferenceCache> transport;
  std::unique_ptr<RealtimeChatService> channel;
  int received = 0;
  Peer bob;
  int64_t chat = 0;
};

TEST_F(ChatRepositoryWatch, OnlyTheChatsEventsPassOnceEach) {
  RealtimeLogCapture logs;
  Seen seen;
  auto stream = watch(seen);
  Json textMessage = fromBob(1004, "из события");
  // Here `message` is a string, not a map, so the event itself is read as the message and its
  // `text` is expected, not the string.
  textMessage["chatId"] = chat;
  textMessage["message"] = "просто текст";
  Json noChat = fromBob(1002, "без чата");
  noChat.erase("chat_id");
  Json first = fromBob(1003, "первое");
  // Of the eight events, the one for another chat and the one without a chat id vanish silently,
  // the repeated 1003 is skipped as a duplicate, and the empty message becomes an error. Four
  // contents remain, and the marker makes five.
  const std::vector<Json> events = {
      Json{{"chatId", chat + 1}, {"message", fromBob(1001, "чужой чат")}},
      noChat,
      Json{{"chatId", chat}, {"message", first}},
      Json{{"chatId", chat}, {"message", first}},
      Json{{"chat_id", chat}, {"text", "без id 1"}, {"sender_id", bob.userId}},
      Json{{"chat_id", chat}, {"text", "без id 2"}, {"sender_id", bob.userId}},
      textMessage,
      Json{{"chatId", chat}, {"message", Json::object()}},
  };
  for (const Json& event : events) push(event);
  pushMarkerAndWait(seen);
  // Two messages without an id both pass: a missing id must not make them duplicates of each
  // other.
  EXPECT_EQ(seen.contents(), (QStringList{"первое", "без id 1", "без id 2", "из события", "конец"}));
  // The error does not end the watch, since the marker pushed after it still arrives.
  EXPECT_EQ(seen.errors, QStringList{"Message is null"});
  EXPECT_EQ(logs.countRemote("WATCH_MSG: duplicate replay/live event skipped"), 1);
}

TEST_F(ChatRepositoryWatch, EventsFromBeforeTheOpeningAreReplayedOncePerWatch) {
  RealtimeLogCapture logs;
  const Json early{{"chatId", chat}, {"message", fromBob(2001, "до открытия")}};
  push(early);
  Seen seen;
  auto stream = watch(seen);
  ASSERT_TRUE(waitUntil([&] { return seen.has(QStringLiteral("до открытия")); }));
  push(early);  // the live copy of the replayed event
  pushMarkerAndWait(seen);
  EXPECT_EQ(seen.contents(), (QStringList{"до открытия", "конец"}));
  EXPECT_EQ(logs.countRemote("WATCH_MSG: duplicate replay/live event skipped"), 1);

  // A reopened conversation accepts the buffered events again.
  stream.reset();
  // The set of seen events belongs to one watch. The early event was pushed twice by now, yet the
  // new watch still shows it once.
  Seen reopened;
  auto again = watch(reopened);
  ASSERT_TRUE(waitUntil([&] { return reopened.has(QStringLiteral("конец")); }));
  EXPECT_EQ(reopened.contents(), (QStringList{"до открытия", "конец"}));
}

TEST_F(ChatRepositoryWatch, AnIncomingEncryptedMessageShowsAPlaceholderUnlessAlreadyPending) {
  struct Case {
    const char* name;
    bool markedPending;
    bool placeholder;
  };
  int64_t id = 3000;
  for (const Case c : {Case{"decrypting", false, true}, Case{"already pending", true, false}}) {
    SCOPED_TRACE(c.name);
    realtimeClock.advance(11s);  // past the replay window of the case before
    Seen seen;
    auto stream = watch(seen);
    // The payload is not real ciphertext, so the decryption is expected to end in a text that
    // starts with a lock.
    Json encrypted = fromBob(++id, "");
    encrypted.erase("text");
    encrypted["encrypted"] = true;
    encrypted["encrypted_text"] = "AAAA";
    encrypted["nonce"] = "bm9uY2U=";
    encrypted["mac"] = "bWFj";
    encrypted["encrypted_keys"] = Json{{"1:dev", "a2V5"}};
    if (c.markedPending) encrypted["decryption_pending"] = true;
    push(Json{{"chatId", chat}, {"message", encrypted}});
    // Each case has its own marker id: 3001 gives 12001 and 3002 gives 12002.
    pushMarkerAndWait(seen, 9000 + id);
    // Three messages are placeholder, result and marker; two are result and marker.
    ASSERT_EQ(seen.messages.size(), c.placeholder ? 3u : 2u);
    if (c.placeholder) {
      EXPECT_EQ(seen.messages[0].content, QString::fromUtf8(ChatRepositoryImpl::kPendingDecryptText));
      EXPECT_TRUE(seen.messages[0].decryptionPending);
      // Placeholder and result share an id, so the result can take the placeholder's row.
      EXPECT_EQ(seen.messages[0].id, seen.messages[1].id);
    }
    const Message& result = seen.messages[c.placeholder ? 1 : 0];
    EXPECT_NE(result.content, QString::fromUtf8(ChatRepositoryImpl::kPendingDecryptText));
    EXPECT_TRUE(result.content.startsWith(QStringLiteral("🔒"))) << result.content.toStdString();
  }
}

TEST_F(ChatRepositoryWatch, AnOwnEchoReusesItsPlaintextAndPassesOnce) {
  RealtimeLogCapture logs;
  // Keys on both sides make the chat encryptable. The check on the stored message below guards
  // this, because a plaintext send would never reach the reuse path.
  installOwnKeys(0);
  registerDevice(bob, QStringLiteral("bob-device"), publicKeyOf(1));
  Seen seen;
  auto stream = watch(seen);
  const auto sent = runTask(repo->sendMessage(chat, QStringLiteral("моё"), QStringLiteral("own-1")), 30s);
  ASSERT_TRUE(sent.ok()) << sent.failure().message().toStdString();
  ASSERT_EQ(chats.chat(chat)->messages.back()["encrypted"], true);
  pushMarkerAndWait(seen);
  EXPECT_EQ(seen.contents(), (QStringList{"моё", "конец"}));
  EXPECT_EQ(logs.countRemote("WATCH_MSG: own plaintext reused, decrypt skipped"), 1);

  // 130 s later the plaintext is gone: the replayed echo is decrypted, still without placeholder.
  repoClock.advance(130s);
  // Only `repoClock` moved. The channel's buffer runs on `realtimeClock`, so the echo is still
  // replayed although the plaintext has expired.
  stream.reset();
  Seen later;
  auto second = watch(later);
  ASSERT_TRUE(waitUntil([&] { return later.has(QStringLiteral("конец")); }, 30s));
  EXPECT_EQ(later.contents(), (QStringList{"моё", "конец"}));
  // The unchanged count shows that the text came from decryption this time, not from the
  // remembered plaintext.
  EXPECT_EQ(logs.countRemote("WATCH_MSG: own plaintext reused, decrypt skipped"), 1);

  // Within 45 s the same echo passes no more; one with the same client id and another text does.
  second.reset();
  // The record of passed echoes outlives a single stream. The second watch came 130 s after the
  // first pass, beyond the 45 s, while no time has passed between the second and this one.
  Seen third;
  auto thirdStream = watch(third);
  ASSERT_TRUE(waitUntil([&] { return third.has(QStringLiteral("конец")); }));
  EXPECT_EQ(third.contents(), QStringList{"конец"});
  EXPECT_EQ(logs.countRemote("WATCH_MSG: duplicate self-echo skipped"), 1);
  // A copy of the stored echo keeps its ids, so only the text and the encryption fields differ.
  Json otherText = chats.chat(chat)->messages.back();
  otherText.erase("encrypted_text");
  otherText["encrypted"] = false;
  otherText["text"] = "другой текст";
  // A watch that has not seen the first echo (the replay window has passed) gets it.
  thirdStream.reset();
  realtimeClock.advance(11s);
  Seen fourth;
  auto fourthStream = watch(fourth);
  push(Json{{"chatId", chat}, {"message", otherText}});
  pushMarkerAndWait(fourth, 9998);
  EXPECT_EQ(fourth.contents(), (QStringList{"другой текст", "конец"}));
  // Still one skip: the text takes part in the comparison, not the client id alone.
  EXPECT_EQ(logs.countRemote("WATCH_MSG: duplicate self-echo skipped"), 1);
}

TEST_F(ChatRepositoryWatch, TypingPassesForTheChatIdReadLeniently) {
  auto typing = repo->watchTypingIndicator(chat);
  std::vector<Json> seen;
  QObject::connect(typing.get(), &TypingStream::typing, [&](const Json& e) { seen.push_back(e); });
  realtime.push(QStringLiteral("typing"), Json{{"chatId", std::to_string(chat)}, {"userId", bob.userId}});
  realtime.push(QStringLiteral("typing"), Json{{"chat_id", chat}, {"userId", bob.userId}});
  realtime.push(QStringLiteral("typing"), Json{{"chatId", chat + 1}, {"userId", bob.userId}});
  realtime.push(QStringLiteral("typing"), Json{{"chatId", chat}, {"userId", bob.userId}});
  // `chat_id`, as the chat server spells it, is the chat id too; another chat's typing stays out.
  ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }));
  // A string id matches the chat and is delivered as it came, whereas an event that had only
  // `chat_id` arrives with `chatId` filled in.
  EXPECT_EQ(seen[0]["chatId"], std::to_string(chat));
  EXPECT_EQ(seen[1]["chatId"], chat);
  // The other chat's frame was pushed before this one, so had it passed, it would stand here.
  EXPECT_EQ(seen[2]["chatId"], chat);
  // Typing of this account through the chat server reaches the other members only.
  ASSERT_TRUE(runTask(repo->sendTypingIndicator(chat, true)).ok());
  // A frame the server sends after its answer: once it is read, an echo of this account's own
  // typing, sent before that answer, would have been read too.
  realtime.push(QStringLiteral("typing_stop"), Json{{"chatId", chat}, {"userId", bob.userId}});
  // Waiting for at least four and then requiring exactly four makes an unwanted extra event fail
  // the count.
  ASSERT_TRUE(waitUntil([&] { return seen.size() >= 4; }));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3]["isTyping"], false) << "the other member's stop, not this account's own typing";
}

}  // namespace
