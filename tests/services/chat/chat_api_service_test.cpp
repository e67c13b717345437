// The chat REST client against the loopback chat server: the send body, the memory of first
// bodies, the plaintext rule, the chat snapshot and the preference bodies.
#include "services/chat/chat_api_service.h"

#include "services/chat/idempotent_payload_memory.h"
#include "services/crypto/encryption_required_exception.h"
#include "services/e2e/message_encryption_fixture.h"
#include "support/fake_chat_server.h"
#include "support/pending_task.h"

using namespace std::chrono_literals;
using tamrix::ChatApiService;
using tamrix::ChatEncryptionPolicy;
using tamrix::ChatPreferencesUpdate;
using tamrix::ChatSendOptions;
using tamrix::EncryptionRequiredException;
using tamrix::IdempotentPayloadMemory;
using tamrix::Json;
using tamrix::LeveledLogger;
using tamrix::testing::FakeChatServer;
using tamrix::testing::publicKeyOf;
using tamrix::testing::runTask;

namespace {

// Puts a chat server and client on top of the encryption fixture, which supplies the REST service,
// identity, keys and clock. The client and the memory of sent bodies share apiClock, so one
// advance ages cached chats and remembered bodies together.
class ChatApi : public tamrix::testing::MessageEncryptionFixture {
protected:
  // The base has to be set up first, because service, api and messages are used right below. The
  // memory is made before the client that is built on it.
  void SetUp() override {
    MessageEncryptionFixture::SetUp();
    chats.install(service);
    sent = std::make_unique<IdempotentPayloadMemory>(apiClock);
    chatApi = std::make_unique<ChatApiService>(*api, identity, *messages, apiClock, *sent);

    // setObserver returns the observer that was in place. The lambda passes each line on to it, so
    // the base fixture keeps seeing the whole log, while lines of ChatApiService are also
    // collected in chatLines. The check inside covers the case that there was no earlier observer.
    fixtureObserver =
        LeveledLogger::setObserver([this](LeveledLogger::Level level, const QString& name, const QString& line) {
          if (name == QLatin1String("ChatApiService")) chatLines.push_back({level, line});
          if (fixtureObserver) fixtureObserver(level, name, line);
        });
  }

  // The lambda holds this fixture's pointer, so the earlier observer must be back before the
  // fixture is destroyed; a later log line would otherwise reach a dead object.
  void TearDown() override {
    LeveledLogger::setObserver(fixtureObserver);
    MessageEncryptionFixture::TearDown();
  }

  // Bodies of the posts to a chat's messages, as they went over the wire.
  std::vector<QByteArray> postedBodies(int64_t chatId) const {
    std::vector<QByteArray> out;
    // The same path also serves reading messages, so requests other than POST are left out.
    for (const auto& r : service.requestsTo(QStringLiteral("/api/v1/chat/%1/messages").arg(chatId))) {
      if (r.method == "POST") out.push_back(r.body);
    }
    return out;
  }

  // Tests compare the count with an exact number, so a line logged twice fails as surely as a
  // missing one.
  int chatLinesWith(LeveledLogger::Level level, const QString& part) const {
    int n = 0;
    for (const auto& [l, line] : chatLines) n += (l == level && line.contains(part)) ? 1 : 0;
    return n;
  }

  // A chat of this device's user and a member with a registered device key.
  int64_t encryptedChat() {
    // Both sides need keys before a text can be encrypted: index 0 is this user's, index 1 belongs
    // to bob's device. Leaving out the device registration leads to the "missing_user_key" case
    // tested further down.
    installOwnKeys(0);
    bob = addPeer();
    registerDevice(bob, QStringLiteral("bob-device"), publicKeyOf(1));
    return chats.createChat(me.slot, {bob.slot});
  }

  // The client id travels as an extra field of the body. It is set after extra is taken over, so
  // it replaces an id that extra may already hold.
  static ChatSendOptions withClientId(const char* id, Json extra = Json::object()) {
    ChatSendOptions options;
    options.extraFields = std::move(extra);
    options.extraFields["client_message_id"] = id;
    return options;
  }

  FakeChatServer chats{server};
  // Declared before chatApi, so it is destroyed after the client that was constructed with it.
  std::unique_ptr<IdempotentPayloadMemory> sent;
  std::unique_ptr<ChatApiService> chatApi;
  Peer bob;
  std::vector<std::pair<LeveledLogger::Level, QString>> chatLines;
  LeveledLogger::Observer fixtureObserver;
};

TEST_F(ChatApi, ARepeatedClientMessageIdPostsTheFirstBodyNonceIncluded) {
  const int64_t chat = encryptedChat();
  // The id has spaces around it here and none in the second send. Both must find the same entry,
  // so it is trimmed before the lookup.
  const Json first = runTask(chatApi->sendMessage(chat, "секрет", withClientId(" c1 ")), 30s);
  EXPECT_EQ(first["encrypted"], true);
  // The new text is not sent: the first body goes out again byte for byte.
  runTask(chatApi->sendMessage(chat, "другой текст", withClientId("c1")), 30s);
  const auto bodies = postedBodies(chat);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], bodies[1]);
  const Json sent = tamrix::parseJson(bodies[0]).value();
  EXPECT_EQ(sent["encryption_mode"], "e2e_server");
  // An encrypted body carries no text field at all, not even an empty one.
  EXPECT_FALSE(sent.contains("text"));
  // A fresh encryption has a fresh nonce, so the rebuilt body differed.
  EXPECT_EQ(chatLinesWith(LeveledLogger::Level::warning,
                          "⚠️ Reusing original payload for client_message_id=c1 (new payload signature differs, "
                          "preventing 409 conflict)"),
            1);
  // Two posts with the same client id leave a single message on the server.
  EXPECT_EQ(chats.chat(chat)->messages.size(), 1u);
}

TEST_F(ChatApi, MemoryIsPerChatKeyOrderBlindAndEndsAfterTwentyMinutes) {
  const int64_t five = chats.createChat(me.slot, {});
  const int64_t six = chats.createChat(me.slot, {});
  // Both bodies have the same content with the nested keys in a different order. Without
  // encryption there is no nonce, so they count as equal, and the quiet reuse line is logged
  // instead of the warning about a changed payload.
  ChatSendOptions plain = withClientId("c1", Json{{"meta", {{"b", 1}, {"a", {{"y", 2}, {"x", 1}}}}}});
  plain.encryptText = false;
  ChatSendOptions reordered = withClientId("c1", Json{{"meta", {{"a", {{"x", 1}, {"y", 2}}}, {"b", 1}}}});
  reordered.encryptText = false;
  runTask(chatApi->sendMessage(five, "итог звонка", plain));
  runTask(chatApi->sendMessage(five, "итог звонка", reordered));
  EXPECT_EQ(chatLinesWith(LeveledLogger::Level::fine, "♻️ Reusing cached payload for client_message_id=c1"), 1);
  EXPECT_EQ(chatLinesWith(LeveledLogger::Level::warning, "Reusing original payload"), 0);
  auto bodies = postedBodies(five);
  ASSERT_EQ(bodies.size(), 2u);
  // Byte equality shows that the first body was sent again in its own key order, not the reordered
  // one.
  EXPECT_EQ(bodies[0], bodies[1]);

  // The id c1 is in use in the first chat only, so in this chat it starts afresh and the new text
  // goes out.
  ChatSendOptions other = withClientId("c1");
  other.encryptText = false;
  runTask(chatApi->sendMessage(six, "в другом чате", other));
  EXPECT_EQ(tamrix::parseJson(postedBodies(six).at(0)).value()["text"], "в другом чате");

  // Twenty minutes are 1200 s, so 1201 s is just past the end. The same id then takes a new body
  // with the new text.
  apiClock.advance(1201s);
  runTask(chatApi->sendMessage(five, "новый", other));
  bodies = postedBodies(five);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(tamrix::parseJson(bodies[2]).value()["text"], "новый");
}

TEST_F(ChatApi, PlaintextGoesOutOnlyWhereTheChatsPolicyAllowsIt) {
  installOwnKeys(0);
  bob = addPeer();  // no device key: the text would go out as plaintext ("missing_user_key")
  // Only one switch differs from the secure default, so a different outcome in the second case
  // comes from that switch alone.
  Json open = FakeChatServer::secureDefaultPolicy();
  open["text"]["allow_plaintext_on_failure"] = true;
  struct Case {
    const char* name;
    Json policy;  // null: the chat cannot be read (member lookup fails)
    std::optional<QString> refusal;
  };
  const Case cases[] = {
      {"secure default", FakeChatServer::secureDefaultPolicy(), QStringLiteral("missing_user_key")},
      {"plaintext allowed", open, std::nullopt},
      {"unknown chat", nullptr, QStringLiteral("encryption_exception")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No chat with this number is created. It remains in use for the null policy, and the other
    // cases replace it with a real chat.
    int64_t chat = 999;
    if (!c.policy.is_null()) {
      chat = chats.createChat(me.slot, {bob.slot});
      chats.chat(chat)->encryptionPolicy = c.policy;
    }
    // Counted before the send, because a refusal has to come before anything is posted: the number
    // must be the same afterwards.
    const size_t before = postedBodies(chat).size();
    if (c.refusal) {
      try {
        runTask(chatApi->sendMessage(chat, "привет", withClientId("k1")), 30s);
        ADD_FAILURE() << "the send was not refused";
      } catch (const EncryptionRequiredException& refused) {
        EXPECT_EQ(refused.reason(), *c.refusal);
      }
      EXPECT_EQ(postedBodies(chat).size(), before);
    } else {
      const Json echo = runTask(chatApi->sendMessage(chat, "привет", withClientId("k1")), 30s);
      // A permitted fallback is not silent: the reason travels with the readable text.
      EXPECT_EQ(echo["encryption_fallback_reason"], "missing_user_key");
      EXPECT_EQ(echo["text"], "привет");
    }
  }
  // A refused body is not remembered: once the policy allows plaintext, the retry builds anew.
  const int64_t chat = chats.createChat(me.slot, {bob.slot});
  EXPECT_THROW(runTask(chatApi->sendMessage(chat, "первый", withClientId("r1")), 30s), EncryptionRequiredException);
  chats.chat(chat)->encryptionPolicy = open;
  // The forced read brings in the new policy. The clock has not moved since the refusal, so an
  // ordinary read could still return a cached chat with the old one.
  const Json retried = runTask(chatApi->getChat(chat, true)).value();
  EXPECT_EQ(retried["encryption_policy"], open);
  EXPECT_EQ(runTask(chatApi->sendMessage(chat, "второй", withClientId("r1")), 30s)["text"], "второй");
}

// For voice messages the encryption fields of the body are derived from the audio map, not from
// the empty text.
TEST_F(ChatApi, VoiceBodiesCarryTheAudiosOwnEncryption) {
  const int64_t chat = chats.createChat(me.slot, {});
  struct Case {
    Json audio;
    bool encrypted;
  };
  // Audio counts as encrypted if its flag reads "true" after trimming in any letter case, or if
  // nonce, tag and keys are filled. An empty key map fails this test, while keys given as text
  // pass. In the fourth case the blank mac makes it plaintext although auth_tag is filled. The
  // word "yes" is not accepted as a flag.
  const Case cases[] = {
      {Json{{"encrypted", " TRUE "}}, true},
      {Json{{"nonce", "bg=="}, {"auth_tag", "dA=="}, {"encrypted_keys", Json::object()}}, false},
      {Json{{"nonce", "bg=="}, {"auth_tag", "dA=="}, {"encrypted_keys", "a2V5"}}, true},
      {Json{{"nonce", "bg=="}, {"mac", " "}, {"auth_tag", "dA=="}, {"encrypted_keys", {{"1:d", "k"}}}}, false},
      {Json{{"encrypted", "yes"}}, false},
  };
  for (const Case& c : cases) {
    ChatSendOptions options;
    options.audio = c.audio;
    options.fileId = QStringLiteral("f-1");
    runTask(chatApi->sendMessage(chat, "", options));
    const Json sent = tamrix::parseJson(postedBodies(chat).back()).value();
    EXPECT_EQ(sent["encrypted"], c.encrypted) << c.audio.dump();
    EXPECT_EQ(sent["encryption_mode"], c.encrypted ? "e2e_server" : "plaintext_fallback");
    EXPECT_EQ(sent["file_id"], "f-1");
    EXPECT_EQ(sent["audio"], c.audio);
    // Unencrypted audio is sent without a reason, unlike a text whose encryption failed.
    EXPECT_FALSE(sent.contains("encryption_fallback_reason"));
  }
}

TEST_F(ChatApi, TheBodyTakesReplyFileAndExtraFieldsInOrder) {
  const int64_t chat = chats.createChat(me.slot, {});
  ChatSendOptions options;
  options.encryptText = false;
  options.replyToMessageId = QStringLiteral("  msg-3 ");
  options.fileId = QStringLiteral("file-9");
  // Extra fields are applied last. The text given here replaces the value but keeps its first
  // place in the body, whereas the new key kind is added at the end.
  options.extraFields = Json{{"text", "подмена"}, {"kind", "call"}};
  runTask(chatApi->sendMessage(chat, "звонок", options));
  // Raw bytes are compared, so the order of the fields counts. The reply id must also have lost
  // its spaces.
  EXPECT_EQ(postedBodies(chat).back(),
            QByteArray(R"({"text":"подмена","encrypted":false,)"
                       R"("encryption_mode":"plaintext_fallback",)"
                       R"("reply_to_message_id":"msg-3","file_id":"file-9","kind":"call"})"));
  // A blank reply id is left out entirely rather than sent as an empty text. With file and extra
  // fields gone too, three fields remain.
  options.replyToMessageId = QStringLiteral("   ");
  options.fileId.reset();
  options.extraFields = Json::object();
  runTask(chatApi->sendMessage(chat, "", options));
  EXPECT_EQ(postedBodies(chat).back(),
            QByteArray(R"({"text":"","encrypted":false,"encryption_mode":"plaintext_fallback"})"));
}

TEST_F(ChatApi, AChatIsFetchedOnceFor30SecondsAndSharedWhileInFlight) {
  const int64_t chat = chats.createChat(me.slot, {});
  const QString path = QStringLiteral("/api/v1/chat/%1").arg(chat);
  // Both reads start before either is awaited, so the second meets the first one's open request
  // and joins it. The server sees one GET.
  auto a = chatApi->getChat(chat);
  auto b = chatApi->getChat(chat);
  const Json first = runTask(std::move(a)).value();
  const Json second = runTask(std::move(b)).value();
  EXPECT_EQ(service.countOf("GET", path), 1);
  EXPECT_EQ(first, second);

  // The caller gets a copy: changing the title here must not show in the next read, which is still
  // answered from the cache without a request.
  Json changed = runTask(chatApi->getChat(chat)).value();
  changed["title"] = "локально";
  EXPECT_EQ(runTask(chatApi->getChat(chat)).value()["title"], "");
  EXPECT_EQ(service.countOf("GET", path), 1);

  // 31 s is just past the 30 s for which a chat is kept, so this read makes the second request.
  // The forced read after it makes a third, although the cache has just been filled.
  apiClock.advance(31s);
  runTask(chatApi->getChat(chat));
  EXPECT_EQ(service.countOf("GET", path), 2);
  runTask(chatApi->getChat(chat, true));
  EXPECT_EQ(service.countOf("GET", path), 3);

  // A policy that is missing or not a map comes back as the full secure default.
  for (const Json& policy : {Json(), Json("open"), Json{{"text", {{"require_encryption", false}}}}}) {
    Json answer{{"id", 77}, {"members", Json::array()}};
    // For the null case the key is left out, which tests a missing policy rather than an explicit
    // null.
    if (!policy.is_null()) answer["encryption_policy"] = policy;
    service.onJson("GET", "/api/v1/chat/77", answer);
    Json expected = ChatEncryptionPolicy::secureDefaults().toJson();
    // A partial map is laid over the defaults: the one value it names changes and the rest is
    // filled in.
    if (policy.is_object()) expected["text"]["require_encryption"] = false;
    EXPECT_EQ(runTask(chatApi->getChat(77, true)).value()["encryption_policy"], expected);
  }
  // The failed read reaches the caller as an exception and leaves exactly one severe line.
  EXPECT_THROW(runTask(chatApi->getChat(4242, true)), std::exception);
  EXPECT_EQ(chatLinesWith(LeveledLogger::Level::severe, "❌ Ошибка загрузки чата 4242"), 1);
}

TEST_F(ChatApi, PreferenceAndMemberBodiesSendOnlyWhatIsSet) {
  struct Case {
    const char* name;
    ChatPreferencesUpdate update;
    const char* body;
  };
  // The set flags separate leaving a value alone from clearing it. With setMutedUntil and no time
  // the body holds null, which unmutes; a folderId without setFolderId sends nothing at all.
  ChatPreferencesUpdate unmute;
  unmute.setMutedUntil = true;
  ChatPreferencesUpdate folderOnly;
  folderOnly.folderId = 4;
  ChatPreferencesUpdate outOfFolder;
  outOfFolder.setFolderId = true;
  ChatPreferencesUpdate full;
  // A false is a value to send, unlike an optional that was not set.
  full.pinned = false;
  full.archived = true;
  full.manualUnread = true;
  full.folderId = 4;
  full.setFolderId = true;
  // This is midnight UTC at the start of 2025, and the body must write it with milliseconds and a
  // Z.
  full.mutedUntil = QDateTime::fromMSecsSinceEpoch(1'735'689'600'000, Qt::UTC);
  full.setMutedUntil = true;
  full.clearHistory = true;
  full.clearScope = QStringLiteral("for_me");
  // The scope only has meaning together with clearHistory, so on its own it yields an empty body.
  ChatPreferencesUpdate scopeWithoutClear;
  scopeWithoutClear.clearScope = QStringLiteral("for_me");
  const Case cases[] = {
      {"unmute", unmute, R"({"muted_until":null})"},
      {"folder without set", folderOnly, R"({})"},
      {"out of folder", outOfFolder, R"({"folder_id":null})"},
      {"scope without clear", scopeWithoutClear, R"({})"},
      {"everything", full,
       R"({"pinned":false,"archived":true,"manual_unread":true,"folder_id":4,)"
       R"("muted_until":"2025-01-01T00:00:00.000Z","clear_history":true,"clear_scope":"for_me"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tamrix::dumpJson(ChatApiService::preferencesBody(c.update)), QByteArray(c.body)) << c.name;
  }

  const int64_t chat = chats.createChat(me.slot, {});
  ChatPreferencesUpdate pin;
  pin.pinned = true;
  const Json answer = runTask(chatApi->updateChatPreferences(chat, pin));
  EXPECT_EQ(answer["preferences"]["pinned"], true);
  EXPECT_EQ(answer["preferences"]["encryption_policy"], ChatEncryptionPolicy::secureDefaults().toJson());

  // Slot ids are trimmed, raised to upper case and then made unique: three spellings and an empty
  // text leave one AB12CD. If none is left, the key is omitted instead of sending an empty list.
  EXPECT_EQ(tamrix::dumpJson(ChatApiService::memberSlotIdsBody({" ab12cd", "AB12CD ", "ab12CD", ""})),
            QByteArray(R"({"member_slot_ids":["AB12CD"]})"));
  EXPECT_EQ(tamrix::dumpJson(ChatApiService::memberSlotIdsBody({" ", ""})), QByteArray("{}"));
  bob = addPeer();
  const Json added = runTask(chatApi->addChatMembers(chat, {bob.slot.toLower() + " ", bob.slot}));
  // The chat's creator and bob make two. The two spellings of bob's slot count once.
  EXPECT_EQ(added["members"].size(), 2u);
}

TEST_F(ChatApi, ListsReadTheirKeyAndMissingKeysGiveEmptyLists) {
  const int64_t chat = chats.createChat(me.slot, {});
  chats.addMessage(chat, me.slot, Json{{"text", "a"}, {"encrypted", false}});
  EXPECT_EQ(runTask(chatApi->getChats()).size(), 1u);
  EXPECT_EQ(runTask(chatApi->getMessages(chat, 50))[0]["text"], "a");
  EXPECT_EQ(chatLinesWith(LeveledLogger::Level::info, "📊 /chat client_fetch chats=1 source=network real_network=true"),
            1);
  // An answer without a chat list is no empty list: it fails.
  chats.scriptBody("GET", "/chat", Json{{"detail", "maintenance"}});
  // Moves past the life of the list cached above; otherwise the scripted answer might not be
  // requested.
  apiClock.advance(std::chrono::seconds(30));
  EXPECT_THROW(runTask(chatApi->getChats()), tamrix::AppException);
  // The value under folders is a map, not a list, and reads as an empty list. This is more lenient
  // than the chat list above, which throws.
  service.onJson("GET", "/api/v1/chat-folders", Json{{"folders", {{"id", 1}}}});
  EXPECT_EQ(runTask(chatApi->getChatFolders()), Json::array());
  // The answer has no list under the key that is read, so the result is empty, and a warning
  // records the response as it came.
  service.onJson("GET", "/api/v1/chat/55/messages", Json{{"items", Json::array()}});
  EXPECT_EQ(runTask(chatApi->getMessages(55, 50)), Json::array());
  EXPECT_EQ(
      chatLinesWith(LeveledLogger::Level::warning, R"(⚠️ Сообщения пусты, response: {"items":[]})"),
      1);
}

// Every load of the list reports how its answer came, whether it went to the network, joined a
// load already running or read the short-lived cache. The report travels through a callback that
// shares its state with the load; that state was once released twice per load (a compiler fault
// with closures built inside an awaited call), which corrupted the heap a few loads later. Many
// rounds of the three paths make such a release show as a crash or a wrong report.
TEST_F(ChatApi, EveryChatListLoadReportsHowItsAnswerCame) {
  const int64_t chat = chats.createChat(me.slot, {});
  chats.addMessage(chat, me.slot, Json{{"text", "a"}, {"encrypted", false}});
  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    // Both loads start before the first has its answer, so the second joins the running request
    // instead of sending another.
    auto first = tamrix::testing::startTask(chatApi->getChats());
    auto joined = tamrix::testing::startTask(chatApi->getChats());
    ASSERT_TRUE(tamrix::testing::waitUntil([&] { return first->done && joined->done; }, 10s)) << round;
    ASSERT_FALSE(first->error || joined->error) << round;
    EXPECT_EQ(first->value->size(), 1u);
    EXPECT_EQ(joined->value->size(), 1u);
    // The clock has not moved since the answer arrived, so this third load is served from the
    // cache.
    EXPECT_EQ(runTask(chatApi->getChats()).size(), 1u);
    // Past the cache's life: the next round goes to the network again.
    apiClock.advance(std::chrono::seconds(4));
  }
  // A round yields one line of each source, so 60 rounds give 60 of each. The server's own count
  // confirms that joined and cached loads sent nothing.
  EXPECT_EQ(chatLinesWith(LeveledLogger::Level::info, "source=network real_network=true"), kRounds);
  EXPECT_EQ(chatLinesWith(LeveledLogger::Level::info, "source=single_flight_join real_network=false"), kRounds);
  EXPECT_EQ(chatLinesWith(LeveledLogger::Level::info, "source=cache_hit real_network=false"), kRounds);
  EXPECT_EQ(service.countOf("GET", "/api/v1/chat"), kRounds);
}

TEST_F(ChatApi, FoldersAreEachAccountsOwn) {
  const Json work = runTask(chatApi->createChatFolder("Работа"));
  const Json home = runTask(chatApi->createChatFolder("Дом"));
  ASSERT_TRUE(work.contains("id"));
  const int64_t workId = work["id"].get<int64_t>();
  const int64_t chat = chats.createChat(me.slot, {});
  // Both fields are needed: without setFolderId the body would be empty and the chat would stay
  // outside the folder.
  ChatPreferencesUpdate filed;
  filed.folderId = workId;
  filed.setFolderId = true;
  runTask(chatApi->updateChatPreferences(chat, filed));

  EXPECT_EQ(runTask(chatApi->updateChatFolder(workId, "Офис"))["name"], "Офис");
  runTask(chatApi->deleteChatFolder(home["id"].get<int64_t>()));
  // The folder was deleted one line above, so renaming it must fail rather than create it again.
  EXPECT_THROW(runTask(chatApi->updateChatFolder(home["id"].get<int64_t>(), "x")), std::exception);
  const Json folders = runTask(chatApi->getChatFolders());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]["name"], "Офис");

  // Deleting a folder takes its chats out of it.
  runTask(chatApi->deleteChatFolder(workId));
  EXPECT_TRUE(runTask(chatApi->getChatPreferences(chat))["preferences"]["folder_id"].is_null());

  // Another account sees none of them.
  Peer other = addPeer();
  tamrix::CurrentIdentity& sameIdentity = identity;
  // The second client shares identity, encryption and clock with the first but has the other
  // account's REST service and its own memory of bodies. What it sees is therefore decided by the
  // account behind its requests.
  IdempotentPayloadMemory otherSent(apiClock);
  ChatApiService otherApi(*other.api, sameIdentity, *messages, apiClock, otherSent);
  // Both earlier folders are deleted by now. Without this new one, an empty list for the other
  // account would prove nothing.
  runTask(chatApi->createChatFolder("Только моя"));
  EXPECT_TRUE(runTask(otherApi.getChatFolders()).empty());
}

// Requests still waiting when the client goes end when the REST service goes, each with its
// error, and none of them touches the client that went (no log line of it, no crash).
TEST_F(ChatApi, RequestsOfAClientThatWentEndWithTheRestServiceWithoutTouchingIt) {
  const int64_t chat = chats.createChat(me.slot, {});
  // The four requests are started but the event loop is not run, so they are still waiting when
  // the client goes.
  auto fetching = tamrix::testing::startTask(chatApi->getChat(chat, true));
  auto paging = tamrix::testing::startTask(chatApi->getMessages(chat, 20));
  auto sending = tamrix::testing::startTask(chatApi->sendPreparedBody(chat, Json{{"text", "x"}}));
  auto removing = tamrix::testing::startTask(chatApi->deleteChat(chat));
  // Lines written while the requests started are dropped, so the last check sees only what is
  // logged from here on.
  chatLines.clear();
  // The order matters: the client goes first, then the REST service, whose end finishes the open
  // requests. Their remaining steps thus run at a time when the client no longer exists.
  chatApi.reset();
  api.reset();
  // Nothing runs the event loop in between, so the requests must have ended within the reset
  // itself.
  for (const auto* done : {&fetching->done, &paging->done, &sending->done, &removing->done}) EXPECT_TRUE(*done);
  EXPECT_TRUE(fetching->error && paging->error && sending->error && removing->error);
  EXPECT_TRUE(chatLines.empty());
}

}  // namespace
