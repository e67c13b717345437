// Forwarding against the loopback chat server and file routes, with this device's real keys.
#include "features/chat/data/repositories/message_forwarder.h"

#include "config/api_config.h"
#include "features/chat/data/datasources/chat_remote_data_source_impl.h"
#include "platform/box_store.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/search/search_service.h"
#include "services/search/search_service_binding.h"
#include "services/storage/local_cache_service.h"
#include "services/uploads/upload_queue_service.h"
#include "support/fake_chat_server.h"
#include "support/fake_file_server.h"
#include "support/loopback_hosts.h"

#include <QDir>
#include <QFile>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::FakeFileServer;
using tamrix::testing::runTask;

namespace {

// The test's own body builder, as the conversation's repository builds bodies: the text
// encrypted through the real message encryption where `encryptText` asks for it, else plaintext
// with the decision's mode; the file id and the extra fields laid over.
QCoro::Task<Json> buildBody(ChatRemoteDataSourceImpl* remote, MessageEncryptionService* messages,
                            const CurrentIdentity* identity, ApiService* api, int64_t chatId, QString text, Json extra,
                            bool encryptText, std::optional<Json> fileId) {
  // The pointers are used across suspension points, so their objects must outlive the task, while
  // text, extras and file id are taken by value and live in the coroutine. Members are read for
  // each body because both the wrapped keys and the mode decision depend on who is in the chat.
  auto membersOf = remote->getChatMembers(chatId);
  const Json members = co_await membersOf;
  Json body = Json::object();
  // Blank text is not encrypted even when asked for; it takes the branch below and only carries
  // the decided mode.
  if (encryptText && !text.trimmed().isEmpty()) {
    auto encrypting = messages->encryptMessageForSending(text, members, *identity, *api);
    body = co_await encrypting;
  } else {
    auto deciding = messages->resolveEncryptionModeForSend(*api, *identity, members);
    const OutgoingEncryptionDecision decision = co_await deciding;
    body = Json{{"text", toStd(text)},
                {"encrypted", false},
                {"encryption_mode", toStd(outgoingEncryptionModeWireText(decision.mode))}};
    // A body can be unencrypted while its mode is an encrypted one, for instance with an empty
    // text. The fallback reason belongs only to a mode that really is plaintext.
    if (!isEncryptedMode(decision.mode)) body["encryption_fallback_reason"] = toStd(decision.encryptionFallbackReason);
  }
  if (fileId) body["file_id"] = *fileId;
  // The extras go last, so a key they carry replaces the value set above, `encrypted` and
  // `file_id` included.
  for (const auto& [key, value] : extra.items()) body[key] = value;
  co_return body;
}

QCoro::Task<Json> membersOf(ChatRemoteDataSourceImpl* remote, int64_t chatId) {
  auto reading = remote->getChatMembers(chatId);
  Json members = co_await reading;
  co_return members;
}

// Runs the forwarder against loopback chat and file servers, with real encryption, cache, search
// and upload queue behind it. This account shares the source chat with Alice and the target chat
// with Bob, so a key wrapped for the wrong chat is visible at once. A test stores a message on the
// server, builds the device's own view of it with held(), forwards it, and inspects what reached
// the target. Attachments come from encryptedFile(), whose metadata decides whether the stored
// file is wrapped anew or downloaded and uploaded again. Temporary files go under `scratch`, which
// should be empty after a forward.
class Forwarding : public tamrix::testing::MessageEncryptionFixture {
protected:
  void SetUp() override {
    MessageEncryptionFixture::SetUp();
    // The host settings are static, shared by the whole process. TearDown puts the defaults back
    // so that later tests do not inherit the loopback hosts.
    ApiConfig::configure(tamrix::testing::loopbackHosts());
    chats.install(service);
    files.install(service);
    // File access is tied to chat membership: the file server asks the chat server whether a slot
    // belongs to a chat carrying the file.
    files.setCarriesFile(
        [this](const QString& slot, const QString& id) { return chats.memberOfChatCarrying(slot, id); });
    // Key pairs 0, 1 and 2 go to this device, Alice's and Bob's, so each recipient has a key of
    // its own.
    installOwnKeys(0);
    alice = addPeer();
    registerDevice(alice, "alice-mac", tamrix::testing::publicKeyOf(1));
    bob = addPeer();
    registerDevice(bob, "bob-mac", tamrix::testing::publicKeyOf(2));
    // Apart from this account the two chats have no member in common. A forward into the target
    // therefore needs keys for Bob and none for Alice.
    source = chats.createChat(me.slot, {alice.slot});
    target = chats.createChat(me.slot, {bob.slot});
    identity.setActiveSlot(me.slot);
    sent = std::make_unique<IdempotentPayloadMemory>(clock);
    remote = std::make_unique<ChatRemoteDataSourceImpl>(*api, *sent);
    unified = std::make_unique<UnifiedDecryptService>(*messages);
    uploads = std::make_unique<UploadQueueService>(identity, queueClock);
    boxes = platform::BoxStore::open(storeDir.path());
    ASSERT_TRUE(boxes);
    cache = std::make_unique<LocalCacheService>(*boxes, identity, clock);
    cache->initialize();
    search = std::make_unique<SearchService>(boxes.get(), identity, clock);
    runTask(search->initialize());
    searchBinding.bind(search.get());
    MessageForwarder::Collaborators c{*remote,     *unified,      *api, identity, *uploads,
                                      cache.get(), searchBinding, {},   {},       {}};
    // The last parameter is left unnamed and ignored; the body depends only on the others.
    c.buildOutgoingMessageBody = [this](int64_t chatId, QString text, Json extra, bool encryptText,
                                        std::optional<Json> fileId, std::optional<QString>) {
      return buildBody(remote.get(), messages.get(), &identity, api.get(), chatId, std::move(text), std::move(extra),
                       encryptText, std::move(fileId));
    };
    c.resolveMembersForOutgoingMessage = [this](int64_t chatId) { return membersOf(remote.get(), chatId); };
    // A private root lets leftovers() list exactly what the forwarder has left on disk.
    c.tempRoot = scratch.path();
    // The collaborators are moved in, so the callbacks and the root must be set before this line.
    forwarder = std::make_unique<MessageForwarder>(std::move(c));
    // Lines are sorted by logger name: the forwarder's are written under "ChatRepositoryImpl" and
    // land in `forwardLines`, the encryption service's in `logLines`.
    LeveledLogger::setObserver([this](LeveledLogger::Level level, const QString& name, const QString& line) {
      if (name == QLatin1String("ChatRepositoryImpl")) forwardLines.push_back({level, line});
      if (name == QLatin1String("MessageEncryptionService")) logLines.push_back({level, line});
    });
  }
  int forwardLinesWith(const QString& part) const {
    int n = 0;
    // Counts lines that contain the part, so a line holding it twice still counts once.
    for (const auto& [level, line] : forwardLines) n += line.contains(part) ? 1 : 0;
    return n;
  }
  void TearDown() override {
    // The forwarder holds references to the others and goes first. Search and cache follow while
    // the box store they were opened on is still alive.
    forwarder.reset();
    uploads.reset();
    search.reset();
    cache.reset();
    ApiConfig::configure(ServerHostSettings{});
    MessageEncryptionFixture::TearDown();
  }

  // A source message as this device holds it, over a map the server stored.
  Message held(const Json& stored, MessageType type, const QString& content, bool encrypted, Json metadata = nullptr) {
    Message m;
    // A stored map without an id gives 0 and one without a uuid gives an empty string, so
    // incomplete rows can be built too. The sender is Alice whatever the map says.
    m.id = stored.value("id", int64_t{0});
    m.uuid = toQString(stored.value("uuid", std::string()));
    m.chatId = source;
    m.senderId = alice.userId;
    m.senderName = QStringLiteral("Алиса");
    m.content = content;
    m.type = type;
    m.isEncrypted = encrypted;
    // Without an object the metadata pointer stays null, which stands for a message with no
    // metadata at all.
    if (metadata.is_object()) m.metadata = std::make_shared<const Json>(std::move(metadata));
    return m;
  }
  // An encrypted attachment of the source chat: its stored ciphertext and the metadata that
  // describes it (without the file id when `withId` is false).
  Json encryptedFile(const QByteArray& plain, const QString& name, const QString& mime, bool withId = true,
                     const QString& urlOverride = {}) {
    // Encrypted for the source chat's members only, so Bob cannot open the file until its key is
    // wrapped for him or it is encrypted again.
    const Json members = Json::array({memberMap(me.userId), memberMap(alice.userId)});
    const auto payload = runTask(messages->encryptFileForSending(plain, members, identity, *api));
    EXPECT_TRUE(payload);
    // The payload carries the ciphertext as base64, while the file server stores the raw bytes.
    const QByteArray sealed = QByteArray::fromBase64(QByteArray::fromStdString((*payload)["encrypted_bytes"]));
    const QString id = files.addFile(me.slot, sealed, name, mime);
    // No `file` map with a size is set here. Tests that need a declared size add one themselves.
    Json metadata{
        {"file_name", toStd(name)},
        {"file_mime", toStd(mime)},
        {"file_url", toStd(urlOverride.isEmpty() ? QStringLiteral("/api/v1/files/%1/download").arg(id) : urlOverride)},
        {"encrypted_payload", true},
        {"nonce", (*payload)["nonce"]},
        {"mac", (*payload)["mac"]},
        {"encrypted_keys", (*payload)["encrypted_keys"]},
        {"encrypted_keys_meta", (*payload)["encrypted_keys_meta"]},
        {"encrypted_keys_format", "v2"}};
    // Without the id the stored file cannot be referred to again, which sends the forward down the
    // download and upload path.
    if (withId) metadata["file_id"] = toStd(id);
    return metadata;
  }
  Result<Message> forward(const Message& message) {
    // The generous limit covers a download, the encryption and an upload in one forward.
    return runTask(forwarder->forwardMessageFromSource(source, message, target), 60s);
  }
  // Returns the server's own map, not a copy, and needs at least one message in the target. Call
  // it again after another forward.
  const Json& lastInTarget() { return chats.chat(target)->messages.back(); }
  QStringList leftovers() const { return QDir(scratch.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); }
  QString decryptText(const Json& stored) {
    // Decrypts as this account, which works for its own sends because its device gets a wrapped
    // key as well.
    return toQString(
        runTask(messages->decryptMessages(Json::array({stored}), identity))[0].value("text", std::string()));
  }
  QByteArray decryptStoredFile(const Json& stored) {
    // Bytes come from the file server and keys from the message, so a correct result proves that
    // the two belong together.
    const auto* file = files.file(toQString(stored["file_id"].get<std::string>()));
    EXPECT_TRUE(file);
    // EXPECT_TRUE does not stop the helper, so a missing file must return here before it is
    // dereferenced.
    if (!file) return {};
    return runTask(messages->decryptFileAttachment(
        identity, file->bytes, stored["encrypted_keys"], stored["encrypted_keys_meta"],
        toQString(stored["mac"].get<std::string>()), toQString(stored["nonce"].get<std::string>())));
  }
  std::string deviceKeyOf(const Peer& peer, const char* device) const {
    // User 12 with device "bob-mac" gives "12:bob-mac", the form in which `encrypted_keys` names a
    // device.
    return std::to_string(peer.userId) + ":" + device;
  }

  tamrix::testing::FakeChatServer chats{server};
  FakeFileServer files{server};
  Peer alice, bob;
  int64_t source = 0, target = 0;
  ManualClock queueClock;
  // Kept apart from `storeDir`, otherwise the box store's own files would show up among the
  // leftovers.
  tamrix::testing::TempDir scratch;
  tamrix::testing::TempDir storeDir;
  // Declared before cache and search, so it is destroyed after them.
  std::unique_ptr<platform::BoxStore> boxes;
  std::unique_ptr<LocalCacheService> cache;
  std::unique_ptr<SearchService> search;
  SearchServiceBinding searchBinding;
  std::unique_ptr<IdempotentPayloadMemory> sent;
  std::unique_ptr<ChatRemoteDataSourceImpl> remote;
  std::unique_ptr<UnifiedDecryptService> unified;
  std::unique_ptr<UploadQueueService> uploads;
  std::unique_ptr<MessageForwarder> forwarder;
  std::vector<std::pair<LeveledLogger::Level, QString>> forwardLines;
};

TEST_F(Forwarding, PlainMessagesAreCopiedByTheServerAndRowsWithoutAServerIdAreRefused) {
  const Json stored = chats.addMessage(source, alice.slot, Json{{"text", "привет"}});
  Message temp = held(stored, MessageType::text, QStringLiteral("привет"), false);
  // A temporary uuid stands for a row the server has not confirmed, although the numeric id is
  // valid here.
  temp.uuid = QStringLiteral("temp-123");
  const int before = static_cast<int>(service.requests().size());
  const Result<Message> refused = forward(temp);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.failure().message(), QStringLiteral("Нельзя переслать сообщение без корректного UUID"));
  // The request count is unchanged: the refusal comes before any network call.
  EXPECT_EQ(static_cast<int>(service.requests().size()), before);

  // The same row with its real uuid goes through.
  const Result<Message> copied = forward(held(stored, MessageType::text, QStringLiteral("привет"), false));
  ASSERT_TRUE(copied) << copied.failure().message().toStdString();
  // A plaintext message is not sent anew. One request to the forward route names the target, and
  // the server makes the copy.
  const auto forwards = service.requestsTo(QStringLiteral("/api/v1/chat/%1/messages/%2/forward")
                                               .arg(source)
                                               .arg(toQString(stored["uuid"].get<std::string>())));
  ASSERT_EQ(forwards.size(), 1u);
  EXPECT_EQ(forwards[0].json()->value("target_chat_id", int64_t{0}), target);
  EXPECT_EQ(lastInTarget()["text"], "привет");
  EXPECT_EQ(lastInTarget()["forwarded_from_chat_id"], source);
  EXPECT_EQ(copied.value().content, QStringLiteral("привет"));
}

TEST_F(Forwarding, AnEncryptedTextIsSentAnewForTheTargetAndOnlyWhenThisDeviceCouldReadIt) {
  // The stored ciphertext is a mere dot sign. What counts is the content the device holds, passed
  // to held() below.
  const Json stored = chats.addMessage(source, alice.slot, Json{{"encrypted", true}, {"encrypted_text", "…"}});
  // The content is still the locked placeholder, so there is no plaintext to encrypt for the
  // target.
  const Result<Message> unread =
      forward(held(stored, MessageType::text, QStringLiteral("🔒 Зашифрованное сообщение"), true));
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.failure().message(),
            QStringLiteral("Не удалось переслать: сообщение не расшифровано на этом устройстве"));
  EXPECT_EQ(chats.chat(target)->messages.size(), 0u);

  // A forward of a forward: the first sender stays, the immediate source is named.
  Message read = held(stored, MessageType::text, QStringLiteral("  секрет  "), true);
  read.isForwarded = true;
  // Differs from Alice's id, so the check below can tell the first author from the immediate
  // sender.
  read.forwardedFromSenderId = 4242;
  read.forwardedFromSenderName = QStringLiteral("Первый автор");
  const Result<Message> sent = forward(read);
  ASSERT_TRUE(sent) << sent.failure().message().toStdString();
  const Json& out = lastInTarget();
  EXPECT_EQ(out["encrypted"], true);
  // An encrypted body may still have a `text` field; it just must not hold the secret.
  EXPECT_FALSE(out.contains("text") && out["text"] == "секрет") << "the text must not travel in the clear";
  EXPECT_TRUE(out["encrypted_keys"].contains(deviceKeyOf(bob, "bob-mac")));
  // The spaces around the held text are gone: the text is trimmed before it is encrypted.
  EXPECT_EQ(decryptText(out), QStringLiteral("секрет"));
  EXPECT_EQ(out["forwarded_from_chat_id"], source);
  // The source message is named by its uuid, not by its numeric id.
  EXPECT_EQ(out["forwarded_from_message_id"], stored["uuid"]);
  EXPECT_EQ(out["forwarded_from_sender_id"], 4242);
  EXPECT_EQ(out["forwarded_from_sender_name"], "Первый автор");
  EXPECT_EQ(sent.value().content, QStringLiteral("секрет"));
  // The decrypted echo is cached for the target chat and found there by a local search.
  const auto cached = cache->getCachedMessages(target);
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->size(), 1u);
  EXPECT_EQ((*cached)[0]["text"], "секрет");
  const auto hits = search->searchInChat(target, QStringLiteral("секрет"));
  ASSERT_EQ(hits.size(), 1u);
  // The search index keys documents by the server's id written as text, so 17 is found as "17".
  EXPECT_EQ(hits[0].document.id, toQString(out["id"].dump()));
}

TEST_F(Forwarding, AnEncryptedVoiceMessageIsSentAsTextWithItsFileIdAndNeverMovesTheFile) {
  // Complete metadata would allow a new wrapping, so the checks below show that a voice message
  // does not take that path.
  Json metadata = encryptedFile("голос", QStringLiteral("voice.m4a"), QStringLiteral("audio/mp4"));
  const QString fileId = toQString(metadata["file_id"].get<std::string>());
  const Json stored = chats.addMessage(source, alice.slot, Json{{"encrypted", true}, {"file_id", toStd(fileId)}});
  // The message itself is flagged as not encrypted; only its metadata says that the file is. The
  // result is encrypted all the same.
  const Result<Message> sent =
      forward(held(stored, MessageType::voice, QStringLiteral("🎤 Голосовое сообщение"), false, metadata));
  ASSERT_TRUE(sent) << sent.failure().message().toStdString();
  EXPECT_EQ(lastInTarget()["file_id"], toStd(fileId));
  EXPECT_EQ(lastInTarget()["encrypted"], true);
  // The label is sent as the message text, unlike for an image, where such a label is dropped as a
  // placeholder caption.
  EXPECT_EQ(decryptText(lastInTarget()), QStringLiteral("🎤 Голосовое сообщение"));
  EXPECT_EQ(files.downloadRequests(), 0);
  EXPECT_EQ(files.uploadRequests(), 0);
  EXPECT_EQ(forwardLinesWith("FORWARD_REWRAP"), 0);
}

TEST_F(Forwarding, EncryptedMediaWithCompleteMetadataIsReWrappedAndItsCaptionFollowsEncrypted) {
  Json metadata = encryptedFile("картинка", QStringLiteral("cat.png"), QStringLiteral("image/png"));
  // The declared size is 8, although the eight Cyrillic letters take 16 bytes in UTF-8. The 8
  // found in the target below therefore comes from the metadata and was not measured.
  metadata["file"] = Json{{"size", 8}, {"video_circle", false}};
  const Json stored = chats.addMessage(source, alice.slot, Json{{"encrypted", true}, {"file_id", metadata["file_id"]}});
  const Result<Message> sent = forward(held(stored, MessageType::image, QStringLiteral("Смотри, кот"), true, metadata));
  ASSERT_TRUE(sent) << sent.failure().message().toStdString();
  // Wrapping the key anew needs neither the file's bytes nor a second copy on the server.
  EXPECT_EQ(files.downloadRequests(), 0);
  EXPECT_EQ(files.uploadRequests(), 0);
  const auto& inTarget = chats.chat(target)->messages;
  // The file message comes first and its caption second.
  ASSERT_EQ(inTarget.size(), 2u);
  const Json& media = inTarget[0];
  EXPECT_EQ(media["file_id"], metadata["file_id"]);
  // Nonce and tag belong to the stored ciphertext, which has not changed, so they must be carried
  // over exactly. Only the wrapped keys are new.
  EXPECT_EQ(media["nonce"], metadata["nonce"]);
  EXPECT_EQ(media["mac"], metadata["mac"]);
  EXPECT_EQ(media["encrypted"], true);
  EXPECT_EQ(media["encryption_mode"], "e2e_server");
  EXPECT_EQ(media["file_size"], 8);
  EXPECT_TRUE(toQString(media["client_message_id"].get<std::string>()).startsWith("forward_"));
  EXPECT_TRUE(media["encrypted_keys"].contains(deviceKeyOf(bob, "bob-mac")));
  // Alice is not in the target chat, so her device must not be among the recipients there.
  EXPECT_FALSE(media["encrypted_keys"].contains(deviceKeyOf(alice, "alice-mac")));
  EXPECT_EQ(media["text"], "") << "no caption in the clear next to an encrypted file";
  // The same stored file opens with the new wrapping, and the caption is a message of its own.
  EXPECT_EQ(decryptStoredFile(media), QByteArray("картинка"));
  EXPECT_EQ(inTarget[1]["encrypted"], true);
  EXPECT_EQ(decryptText(inTarget[1]), QStringLiteral("Смотри, кот"));
  EXPECT_EQ(inTarget[1]["forwarded_from_chat_id"], source);
  EXPECT_EQ(sent.value().type, MessageType::image);
  const auto cached = cache->getCachedMessages(target);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->size(), 2u) << "the file message and its caption";
}

TEST_F(Forwarding, WithoutAFileIdTheFileIsReUploadedForTheTargetWithNothingLeftBehind) {
  const QByteArray plain("исходные байты фото");
  Json metadata = encryptedFile(plain, QStringLiteral("PHOTO.JPG"), QStringLiteral("image/jpeg"), false);
  // Declared at exactly the limit: still allowed.
  metadata["file"] = Json{{"size", MessageForwarder::kMaxReuploadBytes}};
  // Only the declared size sits at the limit; the real file is a few dozen bytes, so the download
  // stays small.
  const Json stored = chats.addMessage(source, alice.slot, Json{{"encrypted", true}});
  const Result<Message> sent = forward(held(stored, MessageType::image, QStringLiteral("📷 Фото"), true, metadata));
  ASSERT_TRUE(sent) << sent.failure().message().toStdString();
  // The line names each part needed for a new wrapping. Only `fileId` is empty, which shows why
  // that path was skipped.
  EXPECT_EQ(
      forwardLinesWith(
          "⚠️ FORWARD_REWRAP_SKIP: нет полной crypto-meta для rewrap, fallback на legacy upload. "
          "fileId=, nonce=yes, mac=yes, encrypted_keys=Map, encrypted_keys_meta=Map"),
      1);
  EXPECT_EQ(files.downloadRequests(), 1);
  const auto downloads = service.requestsTo(toQString(metadata["file_url"].get<std::string>()));
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_TRUE(downloads[0].header("Authorization").startsWith("Bearer ")) << "our own file route gets the token";

  const Json& media = lastInTarget();
  EXPECT_EQ(chats.chat(target)->messages.size(), 1u) << "a placeholder caption is not sent";
  // The message points at a newly uploaded file, not at the one in the source chat.
  const auto* uploaded = files.file(toQString(media["file_id"].get<std::string>()));
  ASSERT_TRUE(uploaded);
  // The upload goes under a generic name that keeps just the extension, lowercased: "PHOTO.JPG"
  // becomes "encrypted_payload.jpg". The message below keeps the original name.
  EXPECT_EQ(uploaded->name, QStringLiteral("encrypted_payload.jpg"));
  EXPECT_EQ(uploaded->fields["encryption_version"], "2");
  EXPECT_EQ(media["file_name"], "PHOTO.JPG");
  EXPECT_EQ(media["file_mime"], "image/jpeg");
  // The size is that of the decrypted bytes, neither the ciphertext's nor the limit declared
  // above.
  EXPECT_EQ(media["file_size"], plain.size());
  EXPECT_EQ(media["encrypted"], true);
  EXPECT_TRUE(media["encrypted_keys"].contains(deviceKeyOf(bob, "bob-mac")));
  EXPECT_EQ(decryptStoredFile(media), plain);
  EXPECT_EQ(media["forwarded_from_sender_name"], "Алиса");
  EXPECT_TRUE(uploads->items().empty()) << "a finished upload leaves the queue";
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(",").toStdString();

  // Away to another account and back: the queue dropped the runner, the next re-upload binds it again.
  identity.setActiveSlot(bob.slot);
  identity.setActiveSlot(me.slot);
  // A precondition: if the queue still had its runner, the second forward would not show that it
  // gets bound again.
  ASSERT_FALSE(uploads->hasRunner());
  const Json again = chats.addMessage(source, alice.slot, Json{{"encrypted", true}});
  Json second = encryptedFile("ещё", QStringLiteral("again.png"), QStringLiteral("image/png"), false);
  // An empty content also means no caption, so the file message is the last one in the target.
  const Result<Message> resent = forward(held(again, MessageType::image, QString(), true, second));
  ASSERT_TRUE(resent) << resent.failure().message().toStdString();
  EXPECT_EQ(decryptStoredFile(lastInTarget()), QByteArray("ещё"));
}

TEST_F(Forwarding, AFailedReUploadFailsTheForwardAndLeavesNoFolder) {
  // `spoil` damages otherwise complete metadata. An empty `error` leaves the failure text
  // unchecked, and `downloads` says whether the forward should get as far as fetching the file.
  struct Case {
    const char* name;
    std::function<void(Json& metadata)> spoil;
    QString error;
    bool downloads;
  };
  const Case cases[] = {
      {"download answered 404",
       [](Json& m) {
         // Without the id only the download path is left, and its address names a file the server
         // does not have.
         m.erase("file_id");
         m["file_url"] = "/api/v1/files/file-999/download";
       },
       QStringLiteral("forward download failed: HTTP 404"), true},
      {"declared too large",
       [](Json& m) {
         m.erase("file_id");
         // One byte over the limit is refused from the declared size alone, before any download;
         // exactly the limit passes in the test above.
         m["file"] = Json{{"size", MessageForwarder::kMaxReuploadBytes + 1}};
       },
       QStringLiteral("Не удалось переслать: зашифрованный файл больше 20 MB. Перешлите исходный файл вручную из "
                      "устройства."),
       false},
      {"nonce and tag without wrapped keys",
       [](Json& m) {
         // Nonce and tag still mark the file as encrypted, but no key is left to open it. The
         // forward stops before fetching bytes it could not use.
         m.erase("encrypted_keys");
         m.erase("encrypted_keys_meta");
       },
       QStringLiteral("Не удалось переслать: отсутствуют crypto-метаданные вложения"), false},
      {"keys of other devices only",
       [this](Json& m) {
         // Drops this device's entry and keeps the others, such as Alice's. The file id remains,
         // so a new wrapping is tried first and fails; the fallback then downloads the file and
         // cannot decrypt it either.
         Json foreign = Json::object();
         for (const auto& [key, value] : m["encrypted_keys"].items()) {
           if (key != std::to_string(me.userId) + ":" + deviceId().toStdString()) foreign[key] = value;
         }
         m["encrypted_keys"] = foreign;
         m["encrypted_keys_meta"] = Json::object();
       },
       QString(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json metadata = encryptedFile("data", QStringLiteral("doc.pdf"), QStringLiteral("application/pdf"));
    c.spoil(metadata);
    // The server's counter runs on over all cases, so each one compares with its own starting
    // value.
    const int downloadsBefore = files.downloadRequests();
    const size_t inTarget = chats.chat(target)->messages.size();
    const Json stored = chats.addMessage(source, alice.slot, Json{{"encrypted", true}});
    const Result<Message> sent = forward(held(stored, MessageType::file, QStringLiteral("📎 doc.pdf"), true, metadata));
    ASSERT_FALSE(sent);
    if (!c.error.isEmpty()) {
      EXPECT_EQ(sent.failure().message(), c.error);
    }
    EXPECT_EQ(files.downloadRequests() > downloadsBefore, c.downloads);
    EXPECT_EQ(chats.chat(target)->messages.size(), inTarget);
    // No case gets as far as an upload, so the total stays at zero throughout the loop.
    EXPECT_EQ(files.uploadRequests(), 0);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(",").toStdString();
  }
  EXPECT_GE(forwardLinesWith("⚠️ FORWARD_REWRAP_SKIP"), 1);
  // Comes from the last case: its metadata is complete enough to start the wrapping, but the key
  // cannot be opened here.
  EXPECT_GE(forwardLinesWith("⚠️ FORWARD_REWRAP_FAILED, fallback на re-upload"), 1);
}

TEST_F(Forwarding, ADownloadPastTheLimitStopsAndIsRemoved) {
  Json metadata = encryptedFile("x", QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"), false);
  // The file is one byte over the limit and its metadata declares no size, so the excess can only
  // be noticed while downloading.
  const QString id = files.addFile(me.slot, QByteArray(MessageForwarder::kMaxReuploadBytes + 1, 'z'), "big.bin");
  // Replaces the address of the small encrypted file, so the forwarder fetches the large one.
  metadata["file_url"] = toStd(QStringLiteral("/api/v1/files/%1/download").arg(id));
  const Json stored = chats.addMessage(source, alice.slot, Json{{"encrypted", true}});
  const Result<Message> sent = forward(held(stored, MessageType::file, QString(), true, metadata));
  ASSERT_FALSE(sent);
  // The wording differs from the refusal by declared size, which tells the two checks apart.
  EXPECT_EQ(sent.failure().message(), QStringLiteral("Не удалось переслать: зашифрованный файл слишком большой для "
                                                     "безопасной пересылки на этом устройстве."));
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(",").toStdString();
}

TEST_F(Forwarding, AFileOnAnotherHostIsFetchedWithoutTheToken) {
  tamrix::testing::FakeService foreign;
  // Listens on a different loopback address, so its host does not match that of the configured
  // service.
  ASSERT_TRUE(foreign.start(0, QHostAddress(QStringLiteral("127.0.0.9"))));
  const QByteArray plain("чужой хост");
  Json metadata = encryptedFile(plain, QStringLiteral("far"), QStringLiteral("text/plain"), false);
  // Splitting "/api/v1/files/ID/download" at the slashes gives an empty part 0, then "api", "v1",
  // "files", and the id as part 4.
  const QString id = toQString(metadata["file_url"].get<std::string>()).section('/', 4, 4);
  // The same ciphertext is served by the other host, so the keys in the metadata still open it.
  const QByteArray sealed = files.file(id)->bytes;
  foreign.on("GET", "/api/v1/files/far/download",
             [sealed](const tamrix::testing::RecordedRequest&) { return tamrix::testing::FakeResponse::text(sealed); });
  metadata["file_url"] = toStd(foreign.baseUrl() + "/api/v1/files/far/download");
  const Json stored = chats.addMessage(source, alice.slot, Json{{"encrypted", true}});
  const Result<Message> sent = forward(held(stored, MessageType::file, QStringLiteral("far"), true, metadata));
  ASSERT_TRUE(sent) << sent.failure().message().toStdString();
  ASSERT_EQ(foreign.requests().size(), 1u);
  // The access token belongs to the account's own server and must not reach another host.
  EXPECT_FALSE(foreign.requests()[0].hasHeader("Authorization"));
  EXPECT_EQ(decryptStoredFile(lastInTarget()), plain);
  // A name without an extension of its own uploads as the generic encrypted payload.
  EXPECT_EQ(files.file(toQString(lastInTarget()["file_id"].get<std::string>()))->name,
            QStringLiteral("encrypted_payload.bin"));
  EXPECT_EQ(lastInTarget()["file_name"], "far");
}

TEST_F(Forwarding, ATargetWithAKeylessMemberGetsThePlainFileOnlyWhereItsPolicyAllowsIt) {
  // Carol has no registered device, so nothing can be encrypted for her.
  auto carol = addPeer();
  const QByteArray plain("открытый файл");
  // Each pass uses a new chat, so the policy and messages of one do not affect the other.
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "policy allows plaintext for images" : "secure default");
    const int64_t open = chats.createChat(me.slot, {carol.slot});
    chats.chat(open)->encryptionPolicy =
        ChatEncryptionPolicy::secureDefaults()
            .copyWithType(ChatPolicyMessageType::image, ChatEncryptionPolicyEntry(true, allowed))
            .toJson();
    Json metadata = encryptedFile(plain, QStringLiteral("shot.png"), QStringLiteral("image/png"), false);
    const Json stored = chats.addMessage(source, alice.slot, Json{{"encrypted", true}});
    // Calls the forwarder directly because forward() always sends to `target`.
    const Result<Message> sent =
        runTask(forwarder->forwardMessageFromSource(
                    source, held(stored, MessageType::image, QStringLiteral("подпись"), true, metadata), open),
                60s);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(",").toStdString();
    // Under the default policy the missing key ends the forward before anything is uploaded, and
    // the reason is named in the error.
    if (!allowed) {
      ASSERT_FALSE(sent);
      EXPECT_TRUE(sent.failure().message().contains("missing_user_key")) << sent.failure().message().toStdString();
      EXPECT_EQ(files.uploadRequests(), 0);
      EXPECT_TRUE(chats.chat(open)->messages.empty());
      continue;
    }
    ASSERT_TRUE(sent) << sent.failure().message().toStdString();
    const Json& media = chats.chat(open)->messages.back();
    // With plaintext allowed, the message states openly that it is unencrypted, and why.
    EXPECT_EQ(media["encrypted"], false);
    EXPECT_EQ(media["encryption_mode"], "plaintext_fallback");
    EXPECT_EQ(media["encryption_fallback_reason"], "missing_user_key");
    // A plain file may carry its caption itself.
    EXPECT_EQ(media["text"], "подпись");
    // The stored bytes equal the original: the file was decrypted on this device and uploaded
    // without a new encryption.
    EXPECT_EQ(files.file(toQString(media["file_id"].get<std::string>()))->bytes, plain);
  }
}

TEST_F(Forwarding, AnUploadAnswerWithoutAFileIdFailsTheForwardAndMarksTheEntry) {
  // The file server's scripted answer lacks the id, although the upload request itself is
  // answered.
  files.script({FakeFileServer::missingFileId()});
  Json metadata = encryptedFile("y", QStringLiteral("y.bin"), QStringLiteral("application/octet-stream"), false);
  const Json stored = chats.addMessage(source, alice.slot, Json{{"encrypted", true}});
  const Result<Message> sent = forward(held(stored, MessageType::file, QString(), true, metadata));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.failure().message(), QStringLiteral("Failed to get file ID from upload response"));
  // A finished upload leaves the queue; a failed one stays there with its status and error.
  ASSERT_EQ(uploads->items().size(), 1u);
  EXPECT_EQ(uploads->items()[0].status, PendingUploadStatus::failed);
  // The queue keeps a technical code, while the forward reports a readable sentence for the same
  // failure.
  EXPECT_EQ(uploads->items()[0].lastError, QStringLiteral("backend_shape:missing_file_id_in_response"));
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(",").toStdString();
}

TEST_F(Forwarding, TheFileUrlIsTheFirstCandidateAndARelativeOneGoesToTheRestBase) {
  struct Case {
    Json metadata;
    QStringList attachments;
    std::optional<QString> url;
  };
  const QString base = service.baseUrl();
  // `download_url` inside `file` wins over `file_url`, and its spaces are trimmed. A blank
  // candidate is passed over. A path with a leading slash gets the service's base in front, while
  // "relative/f" stays as it is. The attachment is used when the metadata holds no address, and
  // with neither there is none.
  const Case cases[] = {
      {Json{{"file", Json{{"download_url", " /api/v1/files/a/download "}}}, {"file_url", "https://x.example/f"}},
       {},
       base + "/api/v1/files/a/download"},
      {Json{{"file_url", "https://x.example/f"}, {"file_download_url", "  "}},
       {},
       QStringLiteral("https://x.example/f")},
      {Json{{"file_url", "relative/f"}}, {}, QStringLiteral("relative/f")},
      {Json{{"file_name", "n"}}, {QStringLiteral("/uploads/n")}, base + "/uploads/n"},
      {Json{{"file_name", "n"}}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metadata.dump());
    Message m;
    m.metadata = std::make_shared<const Json>(c.metadata);
    m.attachments = c.attachments;
    // The extracted info is dereferenced unchecked, so each case must carry at least one file
    // field in its metadata.
    EXPECT_EQ(forwarder->_resolveForwardFileUrl(m, *MessageForwarder::_extractForwardFileInfo(m)), c.url);
  }
}

TEST(ForwardRules, UploadNamesAndExtensions) {
  struct Case {
    MessageType type;
    Json info;
    QString name;
    QString extension;
  };
  // Characters such as ":" and "?" become "_". The extension is lowercased, but the name keeps its
  // case. A leading or trailing dot gives no extension. A blank name counts as missing, and then
  // type and MIME type choose one: an image of unknown kind becomes "forwarded_image.jpg", a plain
  // file gets no extension.
  const Case cases[] = {
      {MessageType::file, Json{{"name", "a:b?.png"}}, QStringLiteral("a_b_.png"), QStringLiteral(".png")},
      {MessageType::image, Json{{"name", "PHOTO.JPG"}}, QStringLiteral("PHOTO.JPG"), QStringLiteral(".jpg")},
      {MessageType::file, Json{{"name", "notes"}}, QStringLiteral("notes"), QString()},
      {MessageType::file, Json{{"name", ".hidden"}}, QStringLiteral(".hidden"), QString()},
      {MessageType::file, Json{{"name", "trail."}}, QStringLiteral("trail."), QString()},
      {MessageType::image, Json{{"mime", " IMAGE/PNG "}}, QStringLiteral("forwarded_image.png"),
       QStringLiteral(".png")},
      {MessageType::image, Json::object(), QStringLiteral("forwarded_image.jpg"), QStringLiteral(".jpg")},
      {MessageType::image, Json{{"mime", "x-unknown/thing"}}, QStringLiteral("forwarded_image.jpg"),
       QStringLiteral(".jpg")},
      {MessageType::file, Json{{"name", "  "}}, QStringLiteral("forwarded_file"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info.dump());
    Message m;
    m.type = c.type;
    const QString name = MessageForwarder::_resolveForwardUploadFileName(m, c.info);
    EXPECT_EQ(name, c.name);
    // The extension is taken from the resolved name, not from the input, so a name built from the
    // MIME type is covered as well.
    EXPECT_EQ(MessageForwarder::_safeUploadExtension(name), c.extension);
  }
}

TEST(ForwardRules, CaptionsPlaceholdersAndForwardMetadata) {
  // One message is changed step by step, so the later checks depend on the fields set before them.
  Message m;
  m.uuid = QStringLiteral("msg-1");
  m.senderId = 5;
  m.senderName = QStringLiteral(" Боб ");
  m.metadata = std::make_shared<const Json>(Json{{"file_name", "cv.pdf"}});
  // A type label, the bare file name, the file name behind a paperclip and blank text are not
  // captions. Real text is one, and it is trimmed.
  const std::pair<QString, std::optional<QString>> captions[] = {
      {QStringLiteral("📷 Фото"), std::nullopt},
      {QStringLiteral("cv.pdf"), std::nullopt},
      {QStringLiteral("📎 cv.pdf"), std::nullopt},
      {QStringLiteral("  "), std::nullopt},
      {QStringLiteral(" моё резюме "), QStringLiteral("моё резюме")},
  };
  for (const auto& [content, caption] : captions) {
    m.content = content;
    EXPECT_EQ(MessageForwarder::_resolveForwardMediaCaption(m), caption) << content.toStdString();
  }
  // The message is not a forward itself, so its own sender is named, with the spaces around the
  // name removed.
  EXPECT_EQ(MessageForwarder::_buildForwardMetadata(3, m), (Json{{"forwarded_from_chat_id", 3},
                                                                 {"forwarded_from_message_id", "msg-1"},
                                                                 {"forwarded_from_sender_id", 5},
                                                                 {"forwarded_from_sender_name", "Боб"}}));
  // The same label means two things. On an encrypted message it shows that the text was never
  // read, so there is nothing to forward; on a plain message, as checked next, it is simply what
  // the sender wrote.
  m.isEncrypted = true;
  m.content = QStringLiteral("💬 Сообщение");
  EXPECT_FALSE(MessageForwarder::_resolveForwardText(m));
  m.isEncrypted = false;
  EXPECT_EQ(MessageForwarder::_resolveForwardText(m), QStringLiteral("💬 Сообщение"));
  // The MIME type is compared without regard to case. A video has no image type to match and falls
  // under the file policy.
  EXPECT_EQ(MessageForwarder::_resolveForwardMediaPolicyType(m, Json{{"mime", "Image/GIF"}}),
            ChatPolicyMessageType::image);
  EXPECT_EQ(MessageForwarder::_resolveForwardMediaPolicyType(m, Json{{"mime", "video/mp4"}}),
            ChatPolicyMessageType::file);
}

}  // namespace
