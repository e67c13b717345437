// The chat facade against the loopback service: the realtime channel it connects with its two
// global listeners (cache and unread counters), the rules by which an event is read, and sending
// a file under the chat's encryption policy.
#include "features/chat/chat_service.h"

#include "core/errors/api_exceptions.h"
#include "platform/app_paths.h"
#include "platform/box_store.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/chat/offline_queue_service.h"
#include "services/crypto/encryption_required_exception.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/transport_preference_cache.h"
#include "services/storage/local_cache_service.h"
#include "support/fake_chat_server.h"
#include "support/fake_realtime_endpoint.h"
#include "support/missing_ports.h"
#include "support/realtime_doubles.h"

#include <QDir>
#include <QFile>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Runs one ChatService against the loopback server, with doubles for session, addressing and
// routing and with a real store, cache and unread counter. The facade gets references, a raw
// pointer and a callback to things the fixture owns, so it has to be the first of them to go.
class ChatServiceTest : public MessageEncryptionFixture {
protected:
  // The facade is built before the cache exists. That works because it receives a callback that
  // reads the cache member when called, not the pointer's value at construction time.
  void SetUp() override {
    MessageEncryptionFixture::SetUp();
    chats.install(service);
    session.setToken(server.issueAccessToken(me.slot));
    addressing.setBaseUrl(service.baseUrl());
    transport = std::make_unique<TransportPreferenceCache>(prefs.get(), clock, [] {
      // A fixed interface list keeps the transport preference from depending on the network of the
      // machine that runs the tests.
      return std::vector<NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    chat = std::make_unique<ChatService>(
        *api, identity, *messages, ChatService::RealtimeParts{session, addressing, routing, *transport},
        [this] { return cache.get(); }, clock, sent);
    store = platform::BoxStore::open(dir.file("boxes"));
    ASSERT_TRUE(store);
    identity.setActiveSlot(me.slot);
    cache = std::make_unique<LocalCacheService>(*store, identity, clock);
    cache->initialize();
    unread = std::make_unique<UnreadCountService>(clock, *prefs, dir.file("avatars"));
    // Handed over as a raw pointer: the fixture keeps ownership, and the counter has to outlive
    // the facade.
    chat->setUnreadCounts(unread.get());
  }
  void TearDown() override {
    // Members are destroyed in reverse order of declaration, so unread, cache and store would go
    // before chat. Resetting it here ends the facade while everything it points to is still alive,
    // and before the base fixture takes its own parts down.
    chat.reset();
    MessageEncryptionFixture::TearDown();
  }

  // Waits for both ends: the server has accepted exactly one more connection than before, and the
  // client reports itself connected. A failed ASSERT in a helper leaves the helper alone, so the
  // calling test still runs on.
  void connectAndWait() {
    const int before = endpoint->connectionCount();
    chat->connectWebSocket();
    ASSERT_TRUE(waitUntil([&] { return endpoint->connectionCount() == before + 1 && chat->isWebSocketConnected(); }));
  }

  // Accepts uploads and records their bodies; `withId` false answers without a file id.
  void serveUploads(bool withId = true) {
    // The body is recorded before the answer is chosen, so an upload answered without an id still
    // shows in uploads. Ids follow the count: the first upload gets file-1, the second file-2.
    service.on("POST", "/api/v1/files/upload", [this, withId](const RecordedRequest& request) {
      uploads.push_back(request.body);
      if (!withId) return FakeResponse::json(Json{{"file", Json::object()}});
      return FakeResponse::json(Json{{"file", Json{{"id", "file-" + std::to_string(uploads.size())}}}});
    });
  }

  // The same path also serves the page of messages by GET, so the method is checked. The parsed
  // body is dereferenced without a test, which means each POST here has to carry valid JSON.
  std::vector<Json> postedMessages(int64_t chatId) const {
    std::vector<Json> out;
    for (const auto& r : service.requestsTo(QStringLiteral("/api/v1/chat/%1/messages").arg(chatId))) {
      if (r.method == "POST") out.push_back(*parseJson(r.body));
    }
    return out;
  }

  // The check is an EXPECT because ASSERT needs a function that returns void. QFile closes and
  // flushes on leaving the scope, so the bytes are on disk once the caller has the path.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = dir.file(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  // Encrypted copies are looked for as directories by their name prefix, in the app's private temp
  // directory and not in the test's own. An empty list means that no such directory remains.
  static QStringList leftoverEncryptedCopies() {
    return QDir(platform::AppPaths::privateTempDir()).entryList({"tamrix_share_enc_*"}, QDir::Dirs);
  }

  // Declaration order matters from here: endpoint is taken from the holder, and chats is then
  // built with endpoint, so moving either up would read an uninitialised pointer.
  std::unique_ptr<FakeRealtimeEndpoint> endpointHolder = std::make_unique<FakeRealtimeEndpoint>(service);
  FakeRealtimeEndpoint* endpoint = endpointHolder.get();
  FakeChatServer chats{server, endpoint};
  TestSession session{std::nullopt};
  TestAddressing addressing;
  TestRouting routing;
  std::unique_ptr<TransportPreferenceCache> transport;
  // Lives in the fixture, not in the facade, so what it remembers survives a replaced ChatService
  // until it is cleared.
  IdempotentPayloadMemory sent{clock};
  std::unique_ptr<ChatService> chat;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<LocalCacheService> cache;
  std::unique_ptr<UnreadCountService> unread;
  std::vector<QByteArray> uploads;
};

// Follows the two listeners through connect, disconnect and reconnect. Their number can't be read
// directly, so it is inferred from counts: a doubled listener would raise the unread count by two
// for one event.
TEST_F(ChatServiceTest, ConnectingTwiceListensOnceAndAReconnectListensAgain) {
  chat->connectWebSocket();
  chat->connectWebSocket();  // still coming up: nothing more happens
  ASSERT_TRUE(waitUntil([&] { return chat->isWebSocketConnected(); }));
  EXPECT_EQ(endpoint->connectionCount(), 1);
  EXPECT_TRUE(chat->hasCacheListener());
  EXPECT_TRUE(chat->hasUnreadListener());

  // The chat id comes as the text "42" here, yet the counter and the cache are asked for the
  // number 42, so both listeners have to convert it.
  endpoint->push("chat_message", Json{{"chat_id", "42"},
                                      {"id", 901},
                                      {"sender_id", 77},
                                      {"sender_name", "Борис"},
                                      {"text", "привет"},
                                      {"created_at", "2026-01-01T10:00:00.000Z"}});
  ASSERT_TRUE(waitUntil([&] { return unread->getUnreadForChat(42) == 1; }));
  // Cache and counter are filled by separate listeners, so one being done says nothing about the
  // other, and each gets its own wait.
  ASSERT_TRUE(waitUntil([&] {
    const auto cached = cache->getCachedMessages(42);
    return cached && cached->size() == 1;
  }));
  EXPECT_EQ(cache->getCachedMessages(42)->front().value("text", std::string()), "привет");

  chat->disconnectWebSocket();
  EXPECT_FALSE(chat->hasCacheListener());
  EXPECT_FALSE(chat->hasUnreadListener());
  connectAndWait();
  // The other shape of the event: a camel-case numeric chat id, with the message itself in a
  // nested map.
  endpoint->push("chat_message",
                 Json{{"chatId", 42}, {"message", Json{{"id", 902}, {"sender_id", 77}, {"text", "ещё"}}}});
  ASSERT_TRUE(waitUntil([&] { return unread->getUnreadForChat(42) == 2; }));
  // A later event on the same socket, taken by the same listeners: once it has been counted, a
  // listener attached twice would have counted the one before twice as well.
  endpoint->push("chat_message",
                 Json{{"chatId", 43}, {"message", Json{{"id", 903}, {"sender_id", 77}, {"text", "потом"}}}});
  ASSERT_TRUE(waitUntil([&] {
    const auto cached = cache->getCachedMessages(43);
    return unread->getUnreadForChat(43) == 1 && cached && cached->size() == 1;
  }));
  // One event before the reconnect and one after it make 2. A second listener on the new socket
  // would have made it 3.
  EXPECT_EQ(unread->getUnreadForChat(42), 2);
  EXPECT_EQ(cache->getCachedMessages(42)->size(), 2u);
}

// Both events belong to chat 5. The cache takes both, while the counter takes just the one from
// sender 77: two messages cached, one unread.
TEST_F(ChatServiceTest, AMessageOfMineIsNotCountedButCached) {
  connectAndWait();
  // No sender keys, but the client message id says it is this device's own send.
  endpoint->push("chat_message", Json{{"chat_id", 5}, {"id", 1}, {"client_message_id", "cmsg-5-1"}, {"text", "моё"}});
  endpoint->push("chat_message", Json{{"chat_id", 5}, {"id", 2}, {"sender_id", 77}, {"text", "чужое"}});
  ASSERT_TRUE(waitUntil([&] {
    const auto cached = cache->getCachedMessages(5);
    return cached && cached->size() == 2;
  }));
  ASSERT_TRUE(waitUntil([&] { return unread->getUnreadForChat(5) == 1; }));
}

TEST_F(ChatServiceTest, RefusesToBeBuiltWithoutTheLocalStore) {
  using Source = ChatService::LocalCacheSource;
  // Starts from a working source, empties it and expects the constructor to refuse. What is
  // refused is an empty callback, not a callback that returns null: in SetUp the facade is built
  // while its source would still return a null cache.
  expectEachMissingPortNamed<Source>(
      {{"localCache", [](Source& source) { source = nullptr; }}},
      [this] { return Source([this] { return cache.get(); }); },
      [this](Source source) {
        ChatService built(*api, identity, *messages,
                          ChatService::RealtimeParts{session, addressing, routing, *transport}, std::move(source),
                          clock, sent);
      });
}

// One event and what should be read from it. When counted is false no event is expected back, and
// the fields after it are placeholders that are not compared.
struct EventCase {
  const char* name;
  Json event;
  bool counted;
  int64_t chatId;
  int64_t senderId;
  const char* senderName;
  const char* text;
};

// Here counted means that unreadEventOf returned a value, not that the unread number goes up. An
// own message is returned too, with the sender equal to the current user, which lets the counter
// tell it apart.
TEST_F(ChatServiceTest, HowAnEventIsReadForTheCounters) {
  const int64_t meId = me.userId;
  // The rows fix the fallbacks. Without a sender name the generic one is used; message may be a
  // map with its own sender and content or plain text; an empty map yields nothing; a message
  // known as mine by its uuid alone gets the current user's id as sender.
  const EventCase cases[] = {
      {"chat id as text", Json{{"chat_id", "42"}, {"sender_id", 9}, {"text", "a"}}, true, 42, 9, "Пользователь", "a"},
      {"no chat id", Json{{"sender_id", 9}, {"text", "a"}}, false, 0, 0, "", ""},
      {"nested message map",
       Json{{"chatId", 3}, {"message", Json{{"senderId", 9}, {"content", "b"}, {"sender_name", "Ира"}}}}, true, 3, 9,
       "Ира", "b"},
      {"message as text", Json{{"chatId", 3}, {"sender_id", 9}, {"message", "из поля message"}}, true, 3, 9,
       "Пользователь", "из поля message"},
      {"empty nested map", Json{{"chatId", 3}, {"message", Json::object()}}, false, 0, 0, "", ""},
      {"mine without sender keys", Json{{"chat_id", 3}, {"uuid", "temp-1"}, {"text", "c"}}, true, 3, meId,
       "Пользователь", "c"},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = ChatService::unreadEventOf(c.event, identity);
    ASSERT_EQ(read.has_value(), c.counted);
    // Nothing was read, as the row expected, so there are no fields to compare.
    if (!read) continue;
    EXPECT_EQ(read->chatId, c.chatId);
    EXPECT_EQ(read->senderId, c.senderId);
    EXPECT_EQ(read->senderName, QString::fromUtf8(c.senderName));
    EXPECT_EQ(read->messageText, QString::fromUtf8(c.text));
    EXPECT_EQ(read->currentUserId, meId);
  }
  // Mine, and no current user known: dropped at once.
  ManualIdentity anonymous;
  EXPECT_FALSE(ChatService::unreadEventOf(Json{{"chat_id", 3}, {"is_mine", true}}, anonymous));
}

TEST_F(ChatServiceTest, TheQueuesSenderPostsTheStoredBodyAsItIsAndKeepsThePlaintextRuleWithoutOne) {
  const int64_t id = chats.createChat(me.slot, {});
  // The sender is a standalone callable that is kept beyond the life of the facade it was made
  // from; the end of this test relies on that.
  const auto send = ChatService::queueSender(chat.get());
  QueuedMessage stored;
  stored.chatId = id;
  stored.content = "секрет";
  stored.clientMessageId = "cmsg-q-1";
  // The body as the queue stored it. It has to arrive unchanged, so the plaintext in content must
  // not be added to it.
  stored.extraFields = Json{{"encrypted", true}, {"encrypted_text", "Y2lwaGVy"}, {"client_message_id", "cmsg-q-1"}};
  EXPECT_TRUE(runTask(send(stored), 30s));
  auto posted = postedMessages(id);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted.front(), *stored.extraFields);

  // Without a stored body the text goes through the send path, and the secure default of the chat
  // refuses plaintext: nothing is posted.
  QueuedMessage bare = stored;
  bare.extraFields.reset();
  bare.clientMessageId = "cmsg-q-2";
  EXPECT_THROW(runTask(send(bare), 30s), EncryptionRequiredException);
  // Still the one post from the first send: the refusal came before any request for a message was
  // made.
  EXPECT_EQ(postedMessages(id).size(), 1u);

  // The queue may hold its sender longer than the facade lives. A send after that has to fail with
  // an AppException instead of reaching into a destroyed object.
  chat.reset();
  EXPECT_THROW(runTask(send(stored), 30s), AppException);
}

// After a restart the queue posts a body built anew under the old client message id; a server that
// keeps one body per id refuses it when the first one arrived. That is a delivered message, once
// the chat's page shows it; a conflict the page cannot confirm stays a failure.
TEST_F(ChatServiceTest, TheQueuesSenderCountsAConflictAsSentOnlyWhenThePageHoldsTheMessage) {
  // Makes the server refuse a second, different body under a client message id it already holds.
  chats.setStrictClientMessageIds(true);
  const int64_t id = chats.createChat(me.slot, {});
  const auto send = ChatService::queueSender(chat.get());
  QueuedMessage first;
  first.chatId = id;
  first.content = "секрет";
  first.clientMessageId = "cmsg-q-1";
  first.extraFields = Json{{"encrypted", true}, {"encrypted_text", "Zmlyc3Q="}, {"client_message_id", "cmsg-q-1"}};
  EXPECT_TRUE(runTask(send(first), 30s));

  // A new run of the program: a chat facade whose memory of first bodies is empty.
  sent.clear();
  chat = std::make_unique<ChatService>(
      *api, identity, *messages, ChatService::RealtimeParts{session, addressing, routing, *transport},
      [this] { return cache.get(); }, clock, sent);
  const auto restarted = ChatService::queueSender(chat.get());
  QueuedMessage rebuilt = first;
  // Same client message id, different encrypted text: this is the pair that brings about the
  // conflict.
  rebuilt.extraFields = Json{{"encrypted", true}, {"encrypted_text", "YWdhaW4="}, {"client_message_id", "cmsg-q-1"}};
  EXPECT_TRUE(runTask(restarted(rebuilt), 30s));
  // Both bodies were posted, but the chat holds one message, and it is the first. The sender still
  // reports success because the page shows that client message id.
  EXPECT_EQ(postedMessages(id).size(), 2u);
  ASSERT_EQ(chats.chat(id)->messages.size(), 1u) << "the server refused the second body";
  EXPECT_EQ(chats.chat(id)->messages[0]["encrypted_text"], "Zmlyc3Q=");
  // A single page read over the whole test so far: the first send needed none, and the conflict
  // was settled with one.
  EXPECT_EQ(chats.requestsTo("GET", QStringLiteral("/chat/%1/messages").arg(id)), 1);

  QueuedMessage unknown = first;
  unknown.clientMessageId = "cmsg-q-2";
  unknown.extraFields = Json{{"encrypted", true}, {"encrypted_text", "bm9uZQ=="}, {"client_message_id", "cmsg-q-2"}};
  // The conflict is scripted for an id the server has never stored. The page therefore has no
  // cmsg-q-2, nothing confirms delivery, and the HTTP error reaches the queue.
  chats.script("POST", QStringLiteral("/chat/%1/messages").arg(id),
               {.status = 409, .delayMs = 0, .detail = "conflict"});
  EXPECT_THROW(runTask(restarted(unknown), 30s), ApiHttpException);
  EXPECT_EQ(chats.chat(id)->messages.size(), 1u);
}

TEST(ChatServiceFiles, TypesAndEncryptedUploadNamesFollowTheFileName) {
  // A concrete given type wins over the name once trimmed, so " text/plain " beats x.png. An empty
  // or wildcard type gives way to the extension, in any letter case. If the extension is unknown
  // too, the wildcard stays as it is and an empty type becomes application/octet-stream.
  const std::tuple<const char*, const char*, const char*> types[] = {
      {"image/*", "a.PNG", "image/png"},   {"", "x.xyz", "application/octet-stream"},
      {"image/*", "x.xyz", "image/*"},     {" text/plain ", "x.png", "text/plain"},
      {"", "clip.MOV", "video/quicktime"},
  };
  for (const auto& [given, name, expected] : types) {
    EXPECT_EQ(ChatService::resolveMimeType(QString::fromUtf8(given), name), expected) << given << " " << name;
  }
  // Just the last extension survives, in lower case, so a.tar.gz becomes encrypted_payload.gz. A
  // missing, empty or overlong extension, or a name that is nothing but a leading dot and a word,
  // falls back to jpg for images and bin for the rest.
  const std::tuple<const char*, bool, const char*> names[] = {
      {"Photo.JPEG", true, "encrypted_payload.jpeg"},
      {"noext", false, "encrypted_payload.bin"},
      {"noext", true, "encrypted_payload.jpg"},
      {"a.verylongending", false, "encrypted_payload.bin"},
      {"a.verylongending", true, "encrypted_payload.jpg"},
      {".hidden", false, "encrypted_payload.bin"},
      {"trailing.", false, "encrypted_payload.bin"},
      {"a.tar.gz", false, "encrypted_payload.gz"},
  };
  for (const auto& [name, image, expected] : names) {
    EXPECT_EQ(ChatService::encryptedUploadName(name, image), expected) << name;
  }
}

TEST_F(ChatServiceTest, AFileTheChatsPolicyWillNotTakeInPlaintextIsRefusedBeforeTheUpload) {
  serveUploads();
  // No keys on this device: the decision is plaintext, which the secure default refuses.
  const int64_t id = chats.createChat(me.slot, {});
  const QString path = writeFile("photo.png", "секретные байты");
  // Written as try and catch, not EXPECT_THROW, because the reason carried by the exception is
  // checked as well.
  try {
    runTask(chat->sendFileMessageWithEncryption(id, "подпись", path), 30s);
    FAIL() << "sent";
  } catch (const EncryptionRequiredException& e) {
    EXPECT_EQ(e.reason(), "missing_keys");
  }
  // No upload and no message: the policy is decided before the file's bytes leave the device.
  EXPECT_TRUE(uploads.empty());
  EXPECT_TRUE(postedMessages(id).empty());

  // The person confirmed plaintext: it goes, with the reason recorded.
  const Json sent =
      runTask(chat->sendFileMessageWithEncryption(id, "подпись", path, std::nullopt, "image/*", " cmsg-1 ", true), 30s);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads.front().contains("секретные байты"));
  const auto posted = postedMessages(id);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted.front()["text"], "подпись");
  EXPECT_EQ(posted.front()["file_id"], "file-1");
  EXPECT_EQ(posted.front()["file_mime"], "image/png");
  EXPECT_EQ(posted.front()["client_message_id"], "cmsg-1");
  EXPECT_EQ(posted.front()["encryption_mode"], "plaintext_fallback");
  EXPECT_EQ(posted.front()["encryption_fallback_reason"], "missing_keys");
  EXPECT_EQ(sent.value("file_id", std::string()), "file-1");
}

// Both sides have keys here, so the file is encrypted. The file and its caption travel as two
// messages, because the caption is encrypted as a message of its own.
TEST_F(ChatServiceTest, AnEncryptedFileGoesWithoutTextAndItsCaptionAsAnEncryptedMessage) {
  serveUploads();
  installOwnKeys(0);
  Peer bob = addPeer();
  // The peer's device is registered with key 1 while this device holds key 0, so the two sides
  // don't share a key pair.
  registerDevice(bob, QStringLiteral("bob-device"), publicKeyOf(1));
  const int64_t id = chats.createChat(me.slot, {bob.slot});
  const QByteArray bytes = "PNGDATA-plain-bytes-of-the-photo";
  const QString path = writeFile("Photo.PNG", bytes);

  runTask(chat->sendFileMessageWithEncryption(id, "мой отпуск", path), 60s);
  ASSERT_EQ(uploads.size(), 1u);
  // The upload may give away neither the content nor the original name. Photo.PNG becomes
  // encrypted_payload.png there, and the real name is found in the message's file_name instead.
  EXPECT_FALSE(uploads.front().contains(bytes));
  EXPECT_TRUE(uploads.front().contains("encrypted_payload.png"));
  EXPECT_FALSE(uploads.front().contains("Photo.PNG"));
  const auto posted = postedMessages(id);
  // Order counts: the file message goes first with an empty text, then the caption.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0]["text"], "");
  EXPECT_EQ(posted[0]["encrypted"], true);
  EXPECT_EQ(posted[0]["file_name"], "Photo.PNG");
  EXPECT_TRUE(posted[0].contains("encrypted_keys"));
  EXPECT_EQ(posted[1]["encrypted"], true);
  // By default dump() writes UTF-8 unescaped, so a caption left in plaintext anywhere in the body
  // would be found by this search.
  EXPECT_FALSE(QByteArray::fromStdString(posted[1].dump()).contains("мой отпуск"));
  EXPECT_TRUE(leftoverEncryptedCopies().isEmpty());
}

// The upload itself succeeds and the failure comes after it, at a point where an encrypted copy
// has already been made.
TEST_F(ChatServiceTest, AnUploadWithoutAFileIdFailsAndLeavesNoEncryptedCopy) {
  serveUploads(false);
  installOwnKeys(0);
  Peer bob = addPeer();
  registerDevice(bob, QStringLiteral("bob-device"), publicKeyOf(1));
  const int64_t id = chats.createChat(me.slot, {bob.slot});
  const QString path = writeFile("doc.pdf", "%PDF-1.4 data");
  try {
    runTask(chat->sendFileMessageWithEncryption(id, "", path), 60s);
    FAIL() << "sent";
  } catch (const AppException& e) {
    EXPECT_EQ(e.message(), "Сервер не вернул file_id");
  }
  // The bytes were sent once, but no message is posted that would point to a file without an id,
  // and the temporary copy is removed on the failing path too.
  EXPECT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(postedMessages(id).empty());
  EXPECT_TRUE(leftoverEncryptedCopies().isEmpty());
}

}  // namespace
