// Attachments sent from the open conversation against the loopback service: the real upload queue
// and its runner over the REST client, the real repository and end-to-end services of two
// accounts. What went up is read back from the file server and decrypted by the other account.
#include "features/chat/data/mappers/message_file_facts.h"
#include "features/conversation/controller/chat_message_merge.h"
#include "features/conversation/controller/conversation_fixture.h"
#include "features/conversation/message_rules/file_row_state.h"
#include "platform/app_paths.h"
#include "services/uploads/upload_queue_service.h"
#include "support/fake_file_server.h"

#include <QDir>
#include <QImage>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Compression that halves the file (the bytes need not decode: nobody looks at them but the
// receiver, who compares them).
class HalvingMedia : public MediaAttachmentProcessingService {
public:
  // The directory is kept as a plain path string, so whoever owns it has to keep the folder on
  // disk for as long as files are prepared.
  explicit HalvingMedia(QString dir) : _dir(std::move(dir)) {}
  // Counts calls to prepareForUpload, which lets a test prove that a document or an image sent
  // with default options skipped compression (0).
  int prepared = 0;
  // Overwritten by each call, so it names the latest copy.
  QString lastOutput;

  // There is nothing to await here: co_return alone makes this a coroutine, and the work is done
  // by the time a result exists. The flags and the quality are ignored; the thumbnail passes
  // through to the result.
  QCoro::Task<MediaProcessingResult> prepareForUpload(QString file, bool, bool, MediaAttachmentQuality,
                                                      std::optional<QString> thumbnail) override {
    ++prepared;
    QFile in(file);
    in.open(QIODevice::ReadOnly);
    const QByteArray bytes = in.readAll();
    // The name is fixed, so a second call replaces the first copy. Its .jpg extension is the one a
    // test later expects on the posted name, where photo.png becomes photo.jpg.
    lastOutput = _dir + QStringLiteral("/compressed.jpg");
    QFile out(lastOutput);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Integer division: a file of 3001 bytes would leave 1500. The result differs from the source
    // for any non-empty file, which is how a test can tell which of the two was sent.
    out.write(bytes.left(bytes.size() / 2));
    // Closed before the path is handed on, because buffered bytes might otherwise be missing for
    // whoever opens the copy next.
    out.close();
    MediaProcessingResult result = keepSource(lastOutput, std::move(thumbnail));
    // Set by hand after keepSource, so the result says that the file it points to is an adapted
    // copy.
    result.compressed = true;
    co_return result;
  }

private:
  QString _dir;
};

// A file that cannot be opened reads as an empty array and reports nothing, so a comparison with
// expected bytes is what exposes a wrong path.
QByteArray readAll(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

// Returns a copy, which stays valid when the row changes or goes. Missing or non-object metadata
// gives an empty object, so callers can use value() with a default without checking first.
Json fileMapOf(const Message& m) {
  const Json* file = m.metadataValue("file");
  return file && file->is_object() ? *file : Json::object();
}

class ConversationFiles : public ConversationTest {
protected:
  // The base runs first because the account and the loopback service used below come from it. The
  // encryption statuses are dropped through a static call, so they are not tied to one controller
  // and could otherwise carry over between tests.
  void SetUp() override {
    ConversationTest::SetUp();
    ChatMembers::forgetEncryptionStatuses();
    files.install(service);
    // The queue gets a manual clock: its retry delays pass when a test advances the clock, not in
    // real time.
    uploads = std::make_unique<UploadQueueService>(a->identity, uploadsClock);
    // The account receives a plain pointer; the fixture remains the owner of the queue.
    a->uploads = uploads.get();
    a->mediaProcessing = &media;
  }
  // The queue is freed after the base teardown, because the account holds a plain pointer to it
  // and must not be left with a dangling one while it is still in use.
  void TearDown() override {
    ConversationTest::TearDown();
    uploads.reset();
  }

  // The format is given explicitly, so the bytes are PNG whatever extension the name has. The
  // check is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
  QString writeImage(const QString& name, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = dir.file(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }
  // Truncates, so a loop can reuse one name. The bytes reach the disk when the local QFile is
  // destroyed on return, before the caller sees the path.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = dir.file(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
  }

  // Returns a pointer into the timeline's own list, good until that list changes; tests that need
  // the row after a send or a retry copy it first. A null result for a temporary id is how the
  // tests see that the row was replaced or removed.
  static const Message* rowById(const ChatController& c, int64_t id) {
    for (const Message& m : c.timeline().messages()) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }

  // The stages a temporary row passes, each once, in order, as its repaints show them.
  struct StageLog {
    // Seeded by hand, since the row is already queued when the listener is attached and no repaint
    // would report that stage.
    std::vector<std::string> stages{"queued"};
    bool sawProcessedKeys = false;
  };
  // The row must exist when this is called, as its key is read without a check. Call it before the
  // send starts, or early stages are lost. The log is shared with the slot, so it outlives this
  // function, and the connection ends with the controller.
  std::shared_ptr<StageLog> followStages(ChatController& c, int64_t tempId) {
    auto log = std::make_shared<StageLog>();
    const QString key = rowById(c, tempId)->stableMessageId();
    QObject::connect(c.timeline().rowRevision(key), &RevisionNotifier::valueChanged, &c, [&c, tempId, log](int) {
      const Message* row = rowById(c, tempId);
      if (!row) return;
      const Json file = fileMapOf(*row);
      // Sticky: one repaint with the key is enough, even if a later one no longer has it.
      if (file.contains("processed_path")) log->sawProcessedKeys = true;
      const std::string stage = file.value("pipeline_stage", std::string());
      // Drops repeats of the last stage, so many repaints during "uploading" give one entry. A
      // return to an earlier stage would still add an entry and fail the exact comparison in the
      // tests.
      if (!stage.empty() && stage != log->stages.back()) log->stages.push_back(stage);
    });
    return log;
  }

  // The message the server stored for an uploaded file.
  const Json* postCarrying(const QString& fileId) {
    // Gives back the first match as a pointer into the server's own list, not a copy, or null when
    // no message refers to the file.
    for (const Json& m : chats.chat(chat)->messages) {
      if (m.value("file_id", std::string()) == toStd(fileId)) return &m;
    }
    return nullptr;
  }

  // Counts folders by name pattern in the app's private temporary directory rather than per row,
  // so zero means that no send has left one behind.
  int encryptedCopyFolders() const {
    return static_cast<int>(QDir(platform::AppPaths::privateTempDir())
                                .entryList({QStringLiteral("tamrix_enc_file_*")}, QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
  }

  // Declaration order matters here: media reads dir.path() in its initializer, and the queue uses
  // uploadsClock, so dir and the clock come first and are destroyed last.
  TempDir dir;
  FakeFileServer files{auth};
  ManualClock uploadsClock;
  std::unique_ptr<UploadQueueService> uploads;
  HalvingMedia media{dir.path()};
};

// Follows one image through the whole pipeline: row, compression, encryption, upload, message,
// then the caption. The second account decrypts what the server holds, so the check does not
// depend on the sender's own view of it.
TEST_F(ConversationFiles, ABalancedImageGoesUpEncryptedAndItsCaptionFollowsAsItsOwnEncryptedMessage) {
  ChatController& c = a->open(chat);
  const QString source = writeImage(QStringLiteral("photo.png"), 40, 30);
  ChatFileSender::TempFileOptions row;
  // The spaces around the caption are deliberate input: the row is expected to show the trimmed
  // text.
  row.caption = QStringLiteral("  подпись к фото ");
  row.mediaQuality = QStringLiteral("balanced");
  const int64_t temp =
      c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("photo.png"), QFileInfo(source).size(), true,
                                        source, QStringLiteral("image/png"), row);
  ASSERT_NE(rowById(c, temp), nullptr);
  EXPECT_EQ(rowById(c, temp)->content, QStringLiteral("подпись к фото"));
  // Taken now because the temporary row is gone by the end. The same id must turn up in the posted
  // message, which ties the two together.
  const QString clientId = ChatMessageMerge::normalizedClientMessageId(*rowById(c, temp)).value_or(QString());
  ASSERT_FALSE(clientId.isEmpty());
  // These are the pixel sizes the posted message is expected to carry as image_width 40 and
  // image_height 30.
  c.fileSender().updateTempFileDimensions(temp, 40, 30);
  const auto log = followStages(c, temp);

  ChatFileSender::FileSendOptions options;
  // Balanced quality is what brings in the compressor; the tests that leave the options at their
  // defaults expect no prepared copy.
  options.mediaQuality = MediaAttachmentQuality::balanced;
  runTask(
      c.fileSender().sendFileInBackground(QStringLiteral("подпись к фото"), std::nullopt, source, true, temp, options));

  // An exact comparison: a missing, extra or reordered stage fails it.
  EXPECT_EQ(log->stages,
            (std::vector<std::string>{"queued", "compressing", "encrypting", "uploading", "uploaded", "sending"}));
  ASSERT_EQ(files.files().size(), 1u);
  const FakeFileServer::StoredFile& stored = files.files().begin()->second;
  // The receiver needs these values to open the bytes, so they travel as form fields of the upload
  // itself.
  for (const char* key : {"encrypted", "nonce", "mac", "encrypted_keys", "encrypted_keys_meta", "encrypted_keys_format",
                          "encryption_version"})
    EXPECT_TRUE(stored.fields.contains(key)) << key;
  EXPECT_EQ(stored.fields.value("encryption_version", std::string()), "2");
  const QByteArray compressed = readAll(media.lastOutput);
  EXPECT_NE(stored.bytes, compressed);
  // The keys and their metadata are JSON text inside string fields, hence the parsing; the nonce
  // and the mac are passed on as text.
  const QByteArray opened = runTask(b->decrypt->decryptFileAttachment(
      b->identity, stored.bytes, Json::parse(stored.fields.value("encrypted_keys", std::string("{}"))),
      Json::parse(stored.fields.value("encrypted_keys_meta", std::string("{}"))),
      toQString(stored.fields.value("mac", std::string())), toQString(stored.fields.value("nonce", std::string()))));
  // Equality with the halved copy, not with the source, shows that compression came before
  // encryption and that nothing was lost between them.
  EXPECT_EQ(opened, compressed);

  const Json* post = postCarrying(stored.id);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->value("client_message_id", std::string()), toStd(clientId));
  const std::string mode = post->value("encryption_mode", std::string());
  // Either end-to-end mode is accepted; "plaintext_fallback" would fail here.
  EXPECT_TRUE(mode == "e2e_server" || mode == "e2e_local_verified") << mode;
  // The user's name with the adapted copy's extension, not the copy's own name.
  EXPECT_EQ(post->value("file_name", std::string()), "photo.jpg");
  EXPECT_EQ(post->value("file_mime", std::string()), "image/jpeg");
  // The size announced is that of the compressed copy before encryption, which is the size the
  // receiver gets after opening it.
  EXPECT_EQ(post->value("file_size", int64_t{0}), compressed.size());
  EXPECT_EQ(post->value("image_width", 0), 40);
  EXPECT_EQ(post->value("image_height", 0), 30);
  EXPECT_EQ(post->value("encrypted", false), true);
  // The caption must not ride along in the file message.
  EXPECT_EQ(post->value("text", std::string()), "");

  // The caption went as a text message of its own, with its own client id, and never in clear.
  ASSERT_TRUE(waitUntil([&] { return chats.chat(chat)->messages.size() == 2; }));
  // The caption is last because the file is posted first. The wait above is needed since the
  // pipeline's task may end before the caption has arrived.
  const Json& caption = chats.chat(chat)->messages.back();
  EXPECT_FALSE(caption.contains("file_id"));
  EXPECT_EQ(caption.value("encrypted", false), true);
  EXPECT_NE(caption.value("client_message_id", std::string()), toStd(clientId));
  // dump() leaves non-ASCII text as UTF-8, so a search for the Cyrillic bytes covers each field of
  // the stored messages at once.
  for (const Json& m : chats.chat(chat)->messages) EXPECT_EQ(m.dump().find("подпись"), std::string::npos);
  // The server holding the caption does not mean that the row has caught up. Status sent together
  // with an id above zero is taken as the sign that it has.
  ASSERT_TRUE(waitUntil([&] {
    for (const Message& m : c.timeline().messages()) {
      if (m.content == QStringLiteral("подпись к фото") && m.sendStatus == MessageSendStatus::sent && m.id > 0)
        return true;
    }
    return false;
  }));

  // The temporary row is the server's message now; no encrypted copy is left behind.
  EXPECT_EQ(rowById(c, temp), nullptr);
  EXPECT_EQ(encryptedCopyFolders(), 0);
  // An uploaded entry leaves the queue, while a failed one stays listed, as the retry test shows.
  EXPECT_TRUE(uploads->items().empty());
}

// The counterpart of the image test: without compression or a caption there must be one stage
// fewer and a single post.
TEST_F(ConversationFiles, AnOriginalDocumentShowsItsNameCompressesNothingAndPostsNoCaption) {
  ChatController& c = a->open(chat);
  const QString source = writeFile(QStringLiteral("Отчёт.PDF"), QByteArray(3000, 'p'));
  const int64_t temp = c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("Отчёт.PDF"), 3000, false, source,
                                                         QStringLiteral("application/pdf"));
  // No caption was given, so the file name serves as the row's text.
  EXPECT_EQ(rowById(c, temp)->content, QStringLiteral("Отчёт.PDF"));
  EXPECT_EQ(rowById(c, temp)->type, MessageType::file);
  const auto log = followStages(c, temp);
  // The user picks a reply for the next message while this one is on its way.
  Message other;
  other.id = 777;
  other.uuid = QStringLiteral("777");
  other.content = QStringLiteral("чужое");
  // Set after the row was created. The file must go out without this reply, and the choice must
  // still be there for the next message, which the two checks below confirm.
  c.setReplyingTo(other);
  runTask(c.fileSender().sendFileInBackground(QString(), std::nullopt, source, false, temp));

  EXPECT_EQ(log->stages, (std::vector<std::string>{"queued", "encrypting", "uploading", "uploaded", "sending"}));
  EXPECT_FALSE(log->sawProcessedKeys);
  EXPECT_EQ(media.prepared, 0);
  ASSERT_EQ(files.files().size(), 1u);
  const Json* post = postCarrying(files.files().begin()->second.id);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->value("file_mime", std::string()), "application/pdf");
  EXPECT_EQ(post->value("file_name", std::string()), "Отчёт.PDF");
  EXPECT_FALSE(post->contains("reply_to_message_id"));
  EXPECT_EQ(c.replyingTo(), std::optional<Message>(other));
  // One post in total: the name shown in the row was not sent as a caption.
  EXPECT_EQ(chats.postsTo(chat), 1);
  EXPECT_EQ(encryptedCopyFolders(), 0);
}

// A file sent from a temporary copy (a pasted file, a picked one the composer copied) reaches the
// other side under the user's name: in the upload and in the message, never the copy's stamp.
TEST_F(ConversationFiles, AFileSentFromACopyGoesUnderTheUsersName) {
  const QString keyless = auth.addAccount(QByteArray(32, 'k'));
  const int64_t direct = chats.createChat(a->slot, {keyless}, QStringLiteral("direct"));
  ChatController& c = a->open(direct);
  // With plaintext allowed for files, a send to a peer without a key needs no confirmation, so the
  // loop below can use default options.
  runTask(c.chatMembers().updateEncryptionPolicyForType(ChatPolicyMessageType::file));
  for (const char* copy :
       {"tamrix_1766880000000_Отчёт за год.txt", "tamrix_attach_1766880000000123_Отчёт за год.txt"}) {
    // The five Cyrillic letters take two bytes each in UTF-8, which gives the size of 10 passed
    // below.
    const QString source = writeFile(QString::fromUtf8(copy), QByteArray("итоги"));
    const int64_t temp = c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("Отчёт за год.txt"), 10, false,
                                                           source, QStringLiteral("text/plain"));
    runTask(c.fileSender().sendFileInBackground(QString(), std::nullopt, source, false, temp));
    // The temporary row disappears once the server's message takes its place, so the last message
    // of the chat is then the one from this pass.
    ASSERT_TRUE(waitUntil([&] { return rowById(c, temp) == nullptr; })) << copy;
    const Json& post = chats.chat(direct)->messages.back();
    const FakeFileServer::StoredFile* stored = files.file(toQString(post.value("file_id", std::string())));
    ASSERT_NE(stored, nullptr) << copy;
    EXPECT_EQ(stored->name, QStringLiteral("Отчёт за год.txt")) << copy;
    EXPECT_EQ(post.value("file_name", std::string()), "Отчёт за год.txt") << copy;
    // Searches the whole message, so the copy's prefix is caught in whatever field it might
    // appear.
    EXPECT_EQ(post.dump().find("tamrix_"), std::string::npos) << copy;
  }
}

TEST_F(ConversationFiles, PlaintextGoesOnlyWhereThePolicyAllowsItOrTheUserConfirmed) {
  // A peer who never registered a device key: nobody can encrypt for them.
  const QString keyless = auth.addAccount(QByteArray(32, 'k'));
  const int64_t direct = chats.createChat(a->slot, {keyless}, QStringLiteral("direct"));
  struct Case {
    const char* name;
    bool confirmed;
    bool policyAllowsFiles;
    bool goesOut;
  };
  // All three cases use one chat and nothing restores its policy, so the case that relaxes it has
  // to be last. Otherwise the refusal in the first case would not be reached.
  for (const Case& k :
       {Case{"secure default, not confirmed", false, false, false},
        Case{"confirmed in the composer", true, false, true}, Case{"plaintext allowed for files", false, true, true}}) {
    ChatController& c = a->open(direct);
    if (k.policyAllowsFiles) runTask(c.chatMembers().updateEncryptionPolicyForType(ChatPolicyMessageType::file));
    const QString source = writeFile(QStringLiteral("notes.txt"), QByteArray("заметки"));
    // The server's counter runs on across the cases, so each case compares against its own
    // starting value.
    const int uploadsBefore = files.uploadRequests();
    const int64_t temp = c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("notes.txt"), 14, false, source,
                                                           QStringLiteral("text/plain"));
    ChatFileSender::FileSendOptions options;
    options.plaintextConfirmed = k.confirmed;
    runTask(c.fileSender().sendFileInBackground(QString(), std::nullopt, source, false, temp, options));
    if (!k.goesOut) {
      // The refusal comes before any upload request, not after the bytes have left.
      EXPECT_EQ(files.uploadRequests(), uploadsBefore) << k.name;
      const Message* row = rowById(c, temp);
      ASSERT_NE(row, nullptr) << k.name;
      EXPECT_EQ(row->sendStatus, MessageSendStatus::failed) << k.name;
      const QString error = toQString(fileMapOf(*row).value("upload_error", std::string()));
      EXPECT_TRUE(error.contains(QStringLiteral("missing_user_key"))) << k.name << ": " << error.toStdString();
      EXPECT_EQ(fileMapOf(*row).value("pipeline_stage", std::string()), "failed") << k.name;
      continue;
    }
    ASSERT_EQ(files.uploadRequests(), uploadsBefore + 1) << k.name;
    ASSERT_TRUE(waitUntil([&] { return rowById(c, temp) == nullptr; })) << k.name;
    const Json* post = nullptr;
    // There is no break: the loop ends on the newest message with a file, since the chat may still
    // hold one from an earlier case.
    for (const Json& m : chats.chat(direct)->messages) {
      if (m.contains("file_id")) post = &m;
    }
    ASSERT_NE(post, nullptr) << k.name;
    // A confirmation and a permissive policy end the same way: the message is marked as plaintext
    // and gives the missing key as the reason.
    EXPECT_EQ(post->value("encryption_mode", std::string()), "plaintext_fallback") << k.name;
    EXPECT_EQ(post->value("encryption_fallback_reason", std::string()), "missing_user_key") << k.name;
    EXPECT_EQ(post->value("encrypted", false), false) << k.name;
    EXPECT_EQ(files.file(toQString(post->value("file_id", std::string())))->bytes, QByteArray("заметки")) << k.name;
    EXPECT_FALSE(files.file(toQString(post->value("file_id", std::string())))->fields.contains("encrypted")) << k.name;
  }
}

TEST_F(ConversationFiles, AFileReplyWhereThePolicyRequiresEncryptionNeverQuotesTheRepliedTextInTheClear) {
  // The composer reads plaintext (the peer has no key) and the user confirmed it for this file,
  // but the chat's policy still requires encryption for files.
  const QString keyless = auth.addAccount(QByteArray(32, 'k'));
  const int64_t direct = chats.createChat(a->slot, {keyless}, QStringLiteral("direct"));
  ChatController& c = a->open(direct);
  // A precondition of the test: if the policy did not require encryption, the missing quote below
  // would prove nothing.
  ASSERT_TRUE(c.chatMembers().policyForType(ChatPolicyMessageType::file).requireEncryption());
  Message quoted;
  quoted.id = 41;
  quoted.uuid = QStringLiteral("m-41");
  quoted.chatId = direct;
  quoted.content = QStringLiteral("secret plan");
  quoted.senderName = QStringLiteral("Аня");
  const QString source = writeFile(QStringLiteral("notes.txt"), QByteArray("заметки"));
  ChatFileSender::TempFileOptions temp;
  // The reply is attached when the row is created and not through setReplyingTo, so it belongs to
  // this file.
  temp.replyToMessage = quoted;
  const int64_t id = c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("notes.txt"), 14, false, source,
                                                       QStringLiteral("text/plain"), temp);
  ChatFileSender::FileSendOptions options;
  options.plaintextConfirmed = true;
  runTask(c.fileSender().sendFileInBackground(QString(), std::nullopt, source, false, id, options));
  ASSERT_TRUE(waitUntil([&] { return rowById(c, id) == nullptr; }));

  // Reads the request bodies rather than the stored message, to judge what the client actually
  // sent. The loop keeps the last POST to this chat.
  std::optional<Json> posted;
  for (const auto& r : service.requestsTo(QStringLiteral("/api/v1/chat/%1/messages").arg(direct))) {
    if (r.method == "POST") posted = parseJson(r.body);
  }
  ASSERT_TRUE(posted && posted->contains("file_id"));
  EXPECT_EQ(posted->value("encryption_mode", std::string()), "plaintext_fallback");
  // The reply is identified by the quoted message's uuid, "m-41", not by its numeric id 41. The
  // reference may go out; the text may not.
  EXPECT_EQ(posted->value("reply_to_message_id", std::string()), "m-41") << posted->dump();
  EXPECT_FALSE(posted->contains("reply_to_message_text")) << posted->dump();
  // Looks through all requests recorded by the service, so the quoted text is not let through by
  // some other endpoint either.
  for (const auto& r : service.requests()) EXPECT_FALSE(r.body.contains("secret plan")) << r.path.toStdString();
}

// Covers the cases where cancelling must return false (finished, without an id, already cancelled)
// and the one where it must work, with the upload held open by a slow answer.
TEST_F(ConversationFiles, CancelStopsARunningUploadOnlyAndTheRowEndsWithThePipelinesText) {
  ChatController& c = a->open(chat);
  // A finished upload cannot be cancelled any more.
  const QString done = writeFile(QStringLiteral("a.bin"), QByteArray(500, 'a'));
  const int64_t first = c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("a.bin"), 500, false, done, {});
  // A copy, because the listed row is replaced when the send completes, and cancelUpload is called
  // after that.
  const Message firstRow = *rowById(c, first);
  runTask(c.fileSender().sendFileInBackground(QString(), std::nullopt, done, false, first));
  EXPECT_FALSE(runTask(c.fileSender().cancelUpload(firstRow)));
  // Nor a row without a client message id.
  Message bare = firstRow;
  // The client message id is read from the metadata, so clearing it leaves nothing to find the
  // upload by.
  bare.metadata = nullptr;
  EXPECT_FALSE(runTask(c.fileSender().cancelUpload(bare)));

  // Scripted after the first file has gone up, so the delay falls on the second one and keeps it
  // running until it is cancelled.
  files.script({FakeFileServer::slow(3000)});
  const QString slow = writeFile(QStringLiteral("b.bin"), QByteArray(500, 'b'));
  const int64_t temp = c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("b.bin"), 500, false, slow, {});
  const Message row = *rowById(c, temp);
  // The task is held, not run to its end: a QCoro task starts at once and proceeds with the event
  // loop, which waitUntil keeps turning. It is finished further down, after the cancel.
  auto pipeline = c.fileSender().sendFileInBackground(QString(), std::nullopt, slow, false, temp);
  ASSERT_TRUE(waitUntil([&] {
    for (const PendingUpload& e : uploads->items()) {
      if (e.status == PendingUploadStatus::uploading) return true;
    }
    return false;
  }));
  // While it goes up, the encrypted copy is the only file of a private folder of its own.
  const QStringList folders = QDir(platform::AppPaths::privateTempDir())
                                  .entryList({QStringLiteral("tamrix_enc_file_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  // Exactly one folder also shows that the first file's folder is already gone.
  ASSERT_EQ(folders.size(), 1);
  const QString folder = platform::AppPaths::privateTempDir() + QLatin1Char('/') + folders[0];
  // Masks out the group and other bits and expects none of them to be set; the owner's bits are
  // not examined.
  EXPECT_EQ(QFileInfo(folder).permissions() &
                (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());
  // The name inside the folder is a neutral one that keeps the .bin extension and does not repeat
  // the user's file name.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("encrypted_payload.bin")});
  EXPECT_TRUE(runTask(c.fileSender().cancelUpload(row)));
  // The pipeline has to run out before anything is checked: removing the folder and marking the
  // row as failed are its last steps.
  runTask(std::move(pipeline));
  EXPECT_EQ(encryptedCopyFolders(), 0);
  const Message* failed = rowById(c, temp);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->sendStatus, MessageSendStatus::failed);
  const QString error = toQString(fileMapOf(*failed).value("upload_error", std::string()));
  EXPECT_TRUE(error.startsWith(QStringLiteral("Upload cancelled: "))) << error.toStdString();
  EXPECT_FALSE(runTask(c.fileSender().cancelUpload(row)));
  // The single post is the first file's; the cancelled one sent no message.
  EXPECT_EQ(chats.postsTo(chat), 1);
}

// Against a server that refuses the upload (404) every time: while the bytes go up the row shows
// their share, never the file as uploaded; between the queue's attempts it is queued again; at the
// end it is failed and says why in the interface's words, the transport's text kept for the logs.
TEST_F(ConversationFiles, ARefusedUploadIsNeverShownAsUploadedAndSaysWhyInTheInterfacesWords) {
  ChatController& c = a->open(chat);
  // One failure for the first attempt plus one for each retry, so the queue runs out of attempts
  // without meeting a success.
  files.script(std::vector<FakeFileServer::Script>(UploadQueueService::kMaxRetries + 1, FakeFileServer::failure(404)));
  // The body must be large enough for at least one progress report between zero and the end; the
  // check on progressed below fails if none is seen.
  const QString path = writeFile(QStringLiteral("report.bin"), QByteArray(300'000, 'r'));
  const int64_t temp =
      c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("report.bin"), 300'000, false, path, {});
  struct Shown {
    std::string stage;
    double progress;
    QString label;
  };
  auto shown = std::make_shared<std::vector<Shown>>();
  QObject::connect(c.timeline().rowRevision(rowById(c, temp)->stableMessageId()), &RevisionNotifier::valueChanged, &c,
                   [&c, temp, shown](int) {
                     const Message* row = rowById(c, temp);
                     if (!row) return;
                     const Json file = fileMapOf(*row);
                     // Stage, progress and label are taken from the same repaint, so a wrong
                     // combination cannot hide between two reads.
                     shown->push_back({file.value("pipeline_stage", std::string()), file.value("upload_progress", 0.0),
                                       MessageFileFacts::transferStatusLabel(*row).value_or(QString())});
                   });
  auto pipeline = c.fileSender().sendFileInBackground(QString(), std::nullopt, path, false, temp);
  // An armed timer is the sign that an attempt has failed and the next is scheduled. Advancing the
  // clock by that attempt's delay fires it; without this the pipeline would wait forever, as the
  // clock does not move by itself.
  for (int attempt = 1; attempt <= UploadQueueService::kMaxRetries; ++attempt) {
    ASSERT_TRUE(waitUntil([&] { return uploadsClock.activeTimerCount() > 0; })) << attempt;
    // The attempt failed: the row waits for the next one as it waited for the first.
    const Message* row = rowById(c, temp);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->sendStatus, MessageSendStatus::sending);
    EXPECT_EQ(MessageFileFacts::transferStatusLabel(*row), QStringLiteral("В очереди")) << attempt;
    // The default of -1.0 tells a missing key from a progress that was really reset to zero.
    EXPECT_EQ(fileMapOf(*row).value("upload_progress", -1.0), 0.0) << attempt;
    uploadsClock.advance(UploadQueueService::retryDelay(attempt));
  }
  runTask(std::move(pipeline));
  EXPECT_EQ(files.uploadRequests(), UploadQueueService::kMaxRetries + 1);
  EXPECT_EQ(chats.postsTo(chat), 0);

  bool progressed = false;
  for (const Shown& s : *shown) {
    EXPECT_NE(s.stage, "uploaded");
    EXPECT_NE(s.label, QStringLiteral("Файл загружен"));
    if (s.stage == "uploading") {
      // Progress of 1.0 belongs to the "uploaded" stage, so while the server has not accepted the
      // file the share has to stay below it.
      EXPECT_LT(s.progress, 1.0);
      progressed = progressed || s.progress > 0;
    }
  }
  EXPECT_TRUE(progressed) << "the bytes' share was never shown";
  const Message* failed = rowById(c, temp);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->sendStatus, MessageSendStatus::failed);
  EXPECT_TRUE(toQString(fileMapOf(*failed).value("upload_error", std::string())).contains(QStringLiteral("[404]")));
  // The row's error line and the transfer label must agree on the wording, while the stored
  // upload_error keeps the bracketed code.
  EXPECT_EQ(FileRowState::forMessage(*failed, true).errorLine, QStringLiteral("Сервер не принял файл (404)."));
  EXPECT_EQ(MessageFileFacts::transferStatusLabel(*failed), QStringLiteral("Сервер не принял файл (404)."));
}

// Two retries of a failed image: with its local file, the whole file and caption go again; without
// it, just the caption does.
TEST_F(ConversationFiles, ARetriedImageKeepsItsIdReadsItsSizeAgainAndSendsItsCaption) {
  ChatController& c = a->open(chat);
  const QString source = writeImage(QStringLiteral("снимок.png"), 64, 48);
  // One scripted answer: the first upload succeeds as a request but returns no id, and the retry
  // meets the normal server again.
  files.script({FakeFileServer::missingFileId()});
  ChatFileSender::TempFileOptions row;
  row.caption = QStringLiteral("вид из окна");
  const int64_t temp =
      c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("снимок.png"), QFileInfo(source).size(), true,
                                        source, QStringLiteral("image/png"), row);
  const QString clientId = ChatMessageMerge::normalizedClientMessageId(*rowById(c, temp)).value_or(QString());
  runTask(c.fileSender().sendFileInBackground(QStringLiteral("вид из окна"), std::nullopt, source, true, temp));
  const Message failed = *rowById(c, temp);
  EXPECT_EQ(failed.sendStatus, MessageSendStatus::failed);
  EXPECT_EQ(fileMapOf(failed).value("upload_error", std::string()), "Сервер не вернул file_id");
  // The failed entry stays in the queue with a technical code, while the row shows the same
  // failure in words.
  ASSERT_EQ(uploads->items().size(), 1u);
  EXPECT_EQ(uploads->items()[0].status, PendingUploadStatus::failed);
  EXPECT_EQ(uploads->items()[0].lastError, QStringLiteral("backend_shape:missing_file_id"));

  // The retry is given just the failed row, so the path, the caption and the client id have to be
  // recovered from it.
  runTask(c.sender().retry(failed));
  ASSERT_TRUE(waitUntil([&] { return chats.chat(chat)->messages.size() == 2; }));
  const Json& post = chats.chat(chat)->messages.front();
  // The id is unchanged, so the retry counts as the same message and not as a second one.
  EXPECT_EQ(post.value("client_message_id", std::string()), toStd(clientId));
  // This test never sets the dimensions, so 64 by 48 can come only from the image file itself.
  EXPECT_EQ(post.value("image_width", 0), 64);
  EXPECT_EQ(post.value("image_height", 0), 48);
  EXPECT_EQ(post.value("file_name", std::string()), "снимок.png");
  EXPECT_EQ(media.prepared, 0);
  EXPECT_EQ(rowById(c, temp), nullptr);
  // The type matters here: the image row shows the caption as its text too, so matching the
  // content alone could pick the wrong row.
  ASSERT_TRUE(waitUntil([&] {
    for (const Message& m : c.timeline().messages()) {
      if (m.content == QStringLiteral("вид из окна") && m.type == MessageType::text && m.id > 0) return true;
    }
    return false;
  }));

  // Without its local file the file path declines, and only the typed caption can go again.
  ChatController& again = a->open(chat);
  files.script({FakeFileServer::missingFileId()});
  const QString gone = writeImage(QStringLiteral("gone.png"), 8, 8);
  const int64_t lost = again.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("gone.png"), 100, true, gone,
                                                             QStringLiteral("image/png"), row);
  runTask(again.fileSender().sendFileInBackground(QStringLiteral("вид из окна"), std::nullopt, gone, true, lost));
  const Message lostRow = *rowById(again, lost);
  // Removed after the failed send and before the retry, so the file is missing at the moment the
  // retry looks for it.
  ASSERT_TRUE(QFile::remove(gone));
  const int posts = chats.postsTo(chat);
  runTask(again.sender().retry(lostRow));
  EXPECT_TRUE(anyLineContains(QStringLiteral("⚠️ Retry file message skipped: local file not found at ") + gone));
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(chat) == posts + 1; }));
  EXPECT_FALSE(chats.chat(chat)->messages.back().contains("file_id"));
  // The failed image row goes away once its caption is sent as text, so the same words are not
  // shown twice.
  EXPECT_EQ(rowById(again, lost), nullptr);
  ASSERT_TRUE(waitUntil([&] {
    for (const Message& m : again.timeline().messages()) {
      if (m.content == QStringLiteral("вид из окна") && m.type == MessageType::text && m.id > 0) return true;
    }
    return false;
  }));
}

// With no caption the row's text is the file name. A retry without the file must not mistake that
// name for something the user typed.
TEST_F(ConversationFiles, ADocumentWithoutItsFileOrCaptionStaysFailedInsteadOfSendingItsName) {
  ChatController& c = a->open(chat);
  files.script({FakeFileServer::missingFileId()});
  const QString source = writeFile(QStringLiteral("план.docx"), QByteArray(200, 'd'));
  const int64_t temp =
      c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("план.docx"), 200, false, source, {});
  runTask(c.fileSender().sendFileInBackground(QString(), std::nullopt, source, false, temp));
  const Message failed = *rowById(c, temp);
  ASSERT_TRUE(QFile::remove(source));
  const int posts = chats.postsTo(chat);
  runTask(c.sender().retry(failed));
  // The count is unchanged after the retry has finished, and the row stays so that the user still
  // sees the failure.
  EXPECT_EQ(chats.postsTo(chat), posts);
  ASSERT_NE(rowById(c, temp), nullptr);
  EXPECT_EQ(rowById(c, temp)->sendStatus, MessageSendStatus::failed);
}

// One run: the fractions are reported in order, writes is the number of repaints they should
// cause, and the last three fields describe the row afterwards.
struct ProgressRun {
  const char* name;
  std::vector<double> fractions;
  int writes;
  double stored;
  bool uploading;
  const char* stage;
};

// Each write repaints the row, so small steps are dropped. The tests count repaints through the
// row's revision and then read what was stored.
TEST_F(ConversationFiles, ProgressWritesOnlyStepsOfAtLeastTwoHundredthsAndAlwaysTheEnd) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Steps are measured from the last written value. In the first run 0.10 is written, 0.11 is just
  // 0.01 above it and is dropped, and 0.13 is 0.03 above the stored 0.10 and is written: two
  // writes. A drop does not move the base.
  const std::vector<ProgressRun> runs = {
      {"small steps dropped", {0.10, 0.11, 0.13}, 2, 0.13, true, "uploading"},
      {"a step below 0.02 from the start", {0.01}, 0, 0.0, true, "queued"},
      {"near the end dropped", {0.99, 0.995}, 1, 0.99, true, "uploading"},
      {"the end always written", {0.5, 1.0}, 2, 1.0, false, "uploaded"},
      {"above one clamped", {1.5}, 1, 1.0, false, "uploaded"},
      {"not a number ignored", {nan}, 0, 0.0, true, "queued"},
  };
  ChatController& c = a->open(chat);
  for (const ProgressRun& run : runs) {
    // A new row for each run, so progress starts at zero and the stage at "queued". No file is
    // created at the path, as nothing is sent here.
    const int64_t temp =
        c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("x.bin"), 10, false, dir.file("x.bin"), {});
    RevisionNotifier* revision = c.timeline().rowRevision(rowById(c, temp)->stableMessageId());
    // Comparing with the starting value counts just the writes made by this run.
    const int before = revision->value();
    for (double f : run.fractions) c.fileSender().updateTempFileProgress(temp, f);
    EXPECT_EQ(revision->value() - before, run.writes) << run.name;
    const Json file = fileMapOf(*rowById(c, temp));
    EXPECT_DOUBLE_EQ(file.value("upload_progress", -1.0), run.stored) << run.name;
    EXPECT_EQ(file.value("uploading", false), run.uploading) << run.name;
    EXPECT_EQ(file.value("pipeline_stage", std::string()), run.stage) << run.name;
  }

  // Pixel sizes: missing, zero or unchanged sizes write nothing.
  const int64_t image = c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("i.png"), 10, true,
                                                          dir.file("i.png"), QStringLiteral("image/png"));
  RevisionNotifier* revision = c.timeline().rowRevision(rowById(c, image)->stableMessageId());
  c.fileSender().updateTempFileDimensions(image, 0, 10);
  c.fileSender().updateTempFileDimensions(image, std::nullopt, 10);
  EXPECT_EQ(revision->value(), 0);
  // The first call writes and the identical second one does not, so the revision goes from 0 to 1.
  c.fileSender().updateTempFileDimensions(image, 30, 20);
  c.fileSender().updateTempFileDimensions(image, 30, 20);
  EXPECT_EQ(revision->value(), 1);
  EXPECT_EQ(fileMapOf(*rowById(c, image)).value("width", 0), 30);
}

// Voice rows keep their state under "audio" rather than "file", so progress and failure are
// checked there separately.
TEST_F(ConversationFiles, VoiceRowsShowProgressFailAndGoWithoutTouchingOthers) {
  ChatController& c = a->open(chat);
  const int64_t voice = c.fileSender().addTempVoiceMessage(
      std::nullopt, QStringLiteral("aac"), 2500ms, dir.file("v.m4a"), std::nullopt, 44100, Json::array({0.1, 0.8}));
  const Message& row = *rowById(c, voice);
  EXPECT_EQ(row.type, MessageType::voice);
  EXPECT_EQ(row.content, QStringLiteral("🎤 Голосовое сообщение"));
  ASSERT_TRUE(row.metadata);
  // The key is present with a null value when there is no reply; both halves are checked because a
  // lookup alone would not tell null from absent.
  EXPECT_TRUE(row.metadata->contains("reply_to"));
  EXPECT_TRUE((*row.metadata)["reply_to"].is_null());
  EXPECT_EQ((*row.metadata)["audio"]["duration_ms"], 2500);
  EXPECT_EQ((*row.metadata)["audio"]["listened"], false);

  c.fileSender().updateTempVoiceProgress(voice, 0.4);
  c.fileSender().markTempVoiceFailed(voice, QStringLiteral("Сервер недоступен"));
  // Looked up again after the updates instead of relying on the earlier reference, which may no
  // longer be valid once the row has been rewritten.
  const Message& failed = *rowById(c, voice);
  EXPECT_EQ(failed.sendStatus, MessageSendStatus::failed);
  // A failure ends the uploading state but keeps the last progress reached, 0.4.
  EXPECT_DOUBLE_EQ((*failed.metadata)["audio"]["upload_progress"].get<double>(), 0.4);
  EXPECT_EQ((*failed.metadata)["audio"]["uploading"], false);
  EXPECT_EQ((*failed.metadata)["audio"]["upload_error"], "Сервер недоступен");
  // The row's message adds the hint to retry, while upload_error in the metadata keeps the bare
  // reason.
  EXPECT_EQ(failed.errorMessage, QStringLiteral("Сервер недоступен. Нажмите \"Повторить\"."));

  // Handed the listed row itself, as a bubble does: the removal must not read it once freed.
  const int64_t other =
      c.fileSender().addTempFileMessage(std::nullopt, QStringLiteral("y.bin"), 1, false, dir.file("y.bin"), {});
  c.sender().removeLocalMessage(*rowById(c, voice));
  EXPECT_EQ(rowById(c, voice), nullptr);
  EXPECT_NE(rowById(c, other), nullptr);
}

// Both rules are static functions, so this test needs neither the accounts nor the server.
TEST(FileRowRules, TheRowTextAndTheEncryptedCopysNameFollowTheFile) {
  struct Content {
    const char* caption;
    const char* name;
    bool isImage;
    const char* mime;
    const char* shown;
  };
  // The file name appears only when there is no caption and the file is not shown as media. The
  // clip has isImage false and still gives an empty text, so its MIME type must be consulted as
  // well.
  for (const Content& k :
       {Content{"  ", "a.jpg", true, "image/jpeg", ""}, Content{"", "clip.mp4", false, "video/mp4", ""},
        Content{" ", "Отчёт.pdf", false, "application/pdf", "Отчёт.pdf"},
        Content{" вот ", "a.jpg", true, "image/jpeg", "вот"}}) {
    EXPECT_EQ(ChatFileSender::resolveTempOutgoingFileContent(QString::fromUtf8(k.caption), QString::fromUtf8(k.name),
                                                             k.isImage, QString::fromUtf8(k.mime)),
              QString::fromUtf8(k.shown))
        << k.name;
  }
  struct Name {
    const char* uploaded;
    bool isImage;
    const char* payload;
  };
  // The last extension is lowercased and kept if it is plain and at most ten characters long:
  // ABCDEFGHIJ passes, eleven letters do not, and neither does b-c. A leading dot or a trailing
  // one gives no extension. The fallback is jpg for images and bin for the rest.
  for (const Name& k :
       {Name{"photo.JPEG", true, "encrypted_payload.jpeg"}, Name{"README", false, "encrypted_payload.bin"},
        Name{"README", true, "encrypted_payload.jpg"}, Name{".profile", false, "encrypted_payload.bin"},
        Name{"trailing.", true, "encrypted_payload.jpg"}, Name{"a.abcdefghijk", false, "encrypted_payload.bin"},
        Name{"a.ABCDEFGHIJ", false, "encrypted_payload.abcdefghij"},
        Name{"archive.tar.gz", false, "encrypted_payload.gz"}, Name{"odd.b-c", false, "encrypted_payload.bin"}}) {
    EXPECT_EQ(ChatFileSender::encryptedPayloadFileName(QString::fromUtf8(k.uploaded), k.isImage),
              QString::fromUtf8(k.payload))
        << k.uploaded;
  }
}

}  // namespace
