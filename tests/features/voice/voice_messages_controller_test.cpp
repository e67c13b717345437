// Voice sends against the loopback chat and file service with real device keys: what the upload
// and the posted message carry when the chat can and cannot be encrypted, the plaintext rule, the
// upload answers' file ids, failures, and the listened report as the sender reads it back.
#include "features/voice/voice_messages_controller.h"

#include "features/chat/chat_service.h"
#include "features/voice/data/voice_message_api.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/realtime/transport_preference_cache.h"
#include "support/fake_chat_server.h"
#include "support/fake_file_server.h"
#include "support/realtime_doubles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class VoiceSending : public MessageEncryptionFixture {
protected:
  void SetUp() override {
    MessageEncryptionFixture::SetUp();
    // The chat and file routes go onto the service first, because createChat further down already
    // needs them.
    chats.install(service);
    files.install(service);
    identity.setActiveSlot(me.slot);
    installOwnKeys(0);
    // The peer starts without a device key. A test that wants encryption registers one itself; the
    // others get the plaintext path.
    peer = addPeer();
    addressing.setBaseUrl(service.baseUrl());
    // The list of network interfaces is fixed, so the result does not depend on the machine the
    // test runs on.
    transport = std::make_unique<TransportPreferenceCache>(prefs.get(), clock, [] {
      return std::vector<NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    // The service works without a local cache here, the function returns null. It also gets the
    // fixture's own "sent" memory, which a test can clear from outside.
    chat = std::make_unique<ChatService>(
        *api, identity, *messages, ChatService::RealtimeParts{session, addressing, routing, *transport},
        []() -> LocalCacheService* { return nullptr; }, clock, sent);
    decrypt = std::make_unique<UnifiedDecryptService>(*messages);
    voiceApi = std::make_unique<VoiceMessageApi>(*api, *decrypt, identity);
    chatId = chats.createChat(me.slot, {peer.slot}, QStringLiteral("direct"));
    // The name comes back in the checks: its ending in the name of the upload, the whole of it in
    // the field file_name.
    recording = dir.file("voice_1700000000000.m4a");
    QFile out(recording);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The readable beginning is what a test looks for in the uploaded bytes to tell ciphertext
    // from the plain recording.
    out.write(QByteArray("not really aac, but bytes to carry ") + QByteArray(400, 'v'));
    // Closing writes out what is still buffered, so the controller reads the whole file.
    out.close();
    ASSERT_TRUE(QDir().mkpath(tempRoot()));
  }

  // The folder for the encrypted copies, apart from the recording, so a test can look at what a
  // send leaves behind.
  QString tempRoot() const { return dir.file("private-tmp"); }

  // Each call makes a new controller and destroys the one before it, so a reference from an
  // earlier call is no longer valid. The first flag of the entry says that encryption is required,
  // the second that plaintext is allowed all the same.
  VoiceMessagesController& controller(ChatEncryptionPolicyEntry voicePolicy = {true, true}) {
    voice = std::make_unique<VoiceMessagesController>(
        *voiceApi, *chat, chatId, [voicePolicy] { return voicePolicy; }, tempRoot());
    return *voice;
  }

  // The duration and the waveform are values that the checks of the posted message expect again
  // unchanged.
  RecordedVoice recorded() const {
    RecordedVoice v;
    v.path = recording;
    v.duration = 2345ms;
    v.waveform = {0, 50, 67};
    return v;
  }

  // Runs one send to its end on the current controller, so controller() has to be called first.
  // The progress values are appended and not cleared between sends.
  std::optional<Json> send(QString clientId = QStringLiteral("c-1"), bool confirmed = false) {
    return runTask(voice->sendVoiceMessage(
        recorded(), clientId, [this](double p) { progress.push_back(p); }, std::nullopt, confirmed));
  }

  // back() needs at least one message, so callers make sure first that the send succeeded.
  Json lastPost() { return chats.chat(chatId)->messages.back(); }

  FakeChatServer chats{server};
  FakeFileServer files{server};
  Peer peer;
  TestSession session{std::nullopt};
  TestAddressing addressing;
  TestRouting routing;
  std::unique_ptr<TransportPreferenceCache> transport;
  // The memory stands outside the chat service, so clearing it is enough to play a new run of the
  // program while everything else stays.
  IdempotentPayloadMemory sent{clock};
  std::unique_ptr<ChatService> chat;
  std::unique_ptr<UnifiedDecryptService> decrypt;
  std::unique_ptr<VoiceMessageApi> voiceApi;
  // Declared after the services it refers to, so it is destroyed before them.
  std::unique_ptr<VoiceMessagesController> voice;
  int64_t chatId = 0;
  QString recording;
  std::vector<double> progress;
};

TEST(VoiceUploadNames, CiphertextNamesAndMimeTypes) {
  // Only a plain ending survives, in lower case. A character such as "-" in it, eleven letters,
  // nothing after the dot or nothing before it all lead to ".bin".
  const std::pair<QString, QString> names[] = {
      {"voice_1700000000000.m4a", "encrypted_payload.m4a"},
      {"VOICE.OGG", "encrypted_payload.ogg"},
      {"a.b-c", "encrypted_payload.bin"},
      {"noext", "encrypted_payload.bin"},
      {".hidden", "encrypted_payload.bin"},
      {"ends.", "encrypted_payload.bin"},
      {"x.abcdefghijk", "encrypted_payload.bin"},
  };
  for (const auto& [name, upload] : names)
    EXPECT_EQ(VoiceMessagesController::encryptedUploadName(name), upload) << name.toStdString();

  // The ending of the path decides first: "/t/a.mp3" is audio/mpeg even with the codec opus.
  // Without an ending the codec is read, with spaces and letter case ignored, so " MPEG " still
  // matches.
  const std::tuple<QString, QString, QString> mimes[] = {
      {"/t/voice_1.m4a", "aac/m4a", "audio/mp4"}, {"/t/voice", "PCM/wav", "audio/wav"},
      {"/t/voice", "opus", "audio/ogg"},          {"/t/voice", " MPEG ", "audio/mpeg"},
      {"/t/voice", "AAC", "audio/mp4"},           {"/t/a.mp3", "opus", "audio/mpeg"},
  };
  for (const auto& [path, codec, mime] : mimes)
    EXPECT_EQ(VoiceMessagesController::mimeTypeFor(path, codec), mime)
        << path.toStdString() << " " << codec.toStdString();
}

TEST_F(VoiceSending, AChatWithKeysGetsTheCiphertextAndItsFields) {
  // The peer's key is another one than the installOwnKeys(0) of the set-up. With it each member of
  // the chat has a device to encrypt for.
  registerDevice(peer, QStringLiteral("peer-device"), publicKeyOf(1));
  auto& c = controller();
  // The client id is empty on purpose: the check further down expects the post to leave the field
  // out and not to send an empty one.
  const auto message = send(QString());
  ASSERT_TRUE(message);
  EXPECT_EQ(c.sendState().status, VoiceSendStatus::success);
  // The progress has to begin at 0 and end at 1; how many steps come between is left open.
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 1.0);

  // Checked with ASSERT, since begin() is dereferenced in the next line.
  ASSERT_EQ(files.files().size(), 1u);
  const auto& stored = files.files().begin()->second;
  EXPECT_EQ(stored.name, QStringLiteral("encrypted_payload.m4a"));
  QFile original(recording);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray plain = original.readAll();
  EXPECT_NE(stored.bytes, plain);
  // Being different from the recording is not enough: bytes with something added would differ too
  // and still hold the readable text.
  EXPECT_FALSE(stored.bytes.contains("not really aac"));
  EXPECT_EQ(stored.fields["encryption_version"], "2");
  EXPECT_EQ(stored.fields["file_name"], "voice_1700000000000.m4a");
  EXPECT_EQ(stored.fields["file_mime"], "audio/mp4");
  // The size sent along is that of the recording and not of the ciphertext.
  EXPECT_EQ(stored.fields["file_size"], std::to_string(plain.size()));
  EXPECT_EQ(stored.fields["encrypted_keys_format"], "v2");

  const Json post = lastPost();
  EXPECT_FALSE(post.contains("client_message_id"));
  EXPECT_EQ(post["text"], "🎤 Голосовое сообщение");
  EXPECT_EQ(post["encrypted"], true);
  // Either mode counts as encrypted here; the test does not fix which of the two is chosen.
  EXPECT_TRUE(post["encryption_mode"] == "e2e_server" || post["encryption_mode"] == "e2e_local_verified");
  EXPECT_FALSE(post.contains("encryption_fallback_reason"));
  std::vector<std::string> keys;
  // The expected list is not in alphabetical order, so the comparison also fixes the order in
  // which the fields are written into the message.
  for (const auto& [key, value] : post["audio"].items()) keys.push_back(key);
  const std::vector<std::string> order{"duration_ms",
                                       "waveform",
                                       "codec",
                                       "sample_rate",
                                       "listened",
                                       "encrypted",
                                       "nonce",
                                       "mac",
                                       "encrypted_keys",
                                       "encrypted_keys_meta",
                                       "encrypted_keys_format",
                                       "file_name",
                                       "file_mime",
                                       "file_size",
                                       "file_id",
                                       "url"};
  EXPECT_EQ(keys, order);
  EXPECT_EQ(post["audio"]["duration_ms"], 2345);
  EXPECT_EQ(post["audio"]["waveform"], Json::array({0, 50, 67}));

  // The ciphertext is gone from disk; its folder stays, the recording too.
  const QStringList folders = QDir(tempRoot()).entryList({QStringLiteral("encrypted_voice_*")}, QDir::Dirs);
  // One send makes exactly one folder; its index is used in the next line, hence ASSERT.
  ASSERT_EQ(folders.size(), 1);
  EXPECT_TRUE(QDir(QDir(tempRoot()).filePath(folders[0])).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(QFile::exists(recording));
}

TEST_F(VoiceSending, PlaintextGoesOnlyWhereThePolicyOrTheUserAllowsIt) {
  // The peer has no device key: the voice cannot be encrypted for it.
  struct Case {
    const char* name;
    ChatEncryptionPolicyEntry entry;
    bool confirmed;
    bool goes;
  };
  // The first flag alone would forbid plaintext; the second lifts that, and so does the user's
  // confirmation. Only the third case has neither.
  const Case cases[] = {
      {"policy allows plaintext", {true, true}, false, true},
      {"no encryption required", {false, false}, false, true},
      {"required, unconfirmed", {true, false}, false, false},
      {"required, confirmed", {true, false}, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // This count also makes the client id. A refused send uploads nothing, so the fourth case uses
    // the id of the third again, under which nothing was posted.
    const int uploadsBefore = files.uploadRequests();
    auto& c = controller(k.entry);
    const auto message = send(QStringLiteral("c-%1").arg(uploadsBefore), k.confirmed);
    // The recording is kept whether the voice went or not, so it can be sent again.
    EXPECT_TRUE(QFile::exists(recording));
    if (!k.goes) {
      EXPECT_FALSE(message);
      // The refusal comes before the upload, so no unencrypted bytes reach the server.
      EXPECT_EQ(files.uploadRequests(), uploadsBefore);
      EXPECT_EQ(c.sendState().status, VoiceSendStatus::error);
      EXPECT_TRUE(c.sendState().errorMessage && c.sendState().errorMessage->contains(QStringLiteral("шифрования")));
      continue;
    }
    ASSERT_TRUE(message);
    // The files are kept in a map; its last entry is taken as the one just uploaded.
    const auto& stored = files.files().rbegin()->second;
    QFile original(recording);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.bytes, original.readAll());
    // The fields in the encrypted upload describe the encryption, so a plain one carries none of
    // them.
    EXPECT_TRUE(stored.fields.empty());
    const Json post = lastPost();
    EXPECT_EQ(post["encryption_mode"], "plaintext_fallback");
    EXPECT_TRUE(post.contains("encryption_fallback_reason"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : post["audio"].items()) keys.push_back(key);
    // The same order as in the encrypted message, with the encryption fields and the name, type
    // and size of the file left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"duration_ms", "waveform", "codec", "sample_rate", "listened", "file_id",
                                              "url"}));
  }
}

TEST_F(VoiceSending, UploadAnswersGiveTheFileIdAndUrl) {
  // The file part of the upload's answer, and the id and URL that the posted message should make
  // of it.
  struct Case {
    Json file;
    Json id;
    Json url;
  };
  // An id that reads as a whole number is posted as one: "42" becomes 42 and 7.0 becomes 7, while
  // "abc" stays text. The URL is taken from "url", then from "download_url", and otherwise built
  // from the id.
  const Case cases[] = {
      {Json{{"id", "abc"}}, "abc", "/files/abc/download"},
      {Json{{"id", "42"}}, 42, "/files/42/download"},
      {Json{{"id", 7.0}, {"download_url", "/x"}}, 7, "/x"},
      {Json{{"id", 9}, {"url", "/u"}, {"download_url", "/x"}}, 9, "/u"},
  };
  // The default policy lets plaintext through, which these sends need, as the peer has no key.
  auto& c = controller();
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file.dump());
    // The answer is set before each send, so that the upload of this turn gets this file part.
    files.script({FakeFileServer::answering(Json{{"ok", true}, {"file", k.file}})});
    ASSERT_TRUE(send(QStringLiteral("c-%1").arg(++n)));
    EXPECT_EQ(lastPost()["audio"]["file_id"], k.id);
    EXPECT_EQ(lastPost()["audio"]["url"], k.url);
  }

  // The upload itself succeeds here, but its answer holds no id to post, and the send ends with a
  // message of its own.
  files.script({FakeFileServer::answering(Json{{"ok", true}, {"file", Json::object()}})});
  EXPECT_FALSE(send());
  EXPECT_EQ(c.sendState().errorMessage, QStringLiteral("Не удалось получить идентификатор файла"));
}

TEST_F(VoiceSending, AFailedPostEndsInErrorWithItsText) {
  auto& c = controller();
  // The refusal is scripted for the post alone, so the upload before it goes through.
  chats.script("POST", QStringLiteral("/chat/%1/messages").arg(chatId), {422, 0, QStringLiteral("voice refused")});
  EXPECT_FALSE(send());
  EXPECT_EQ(c.sendState().status, VoiceSendStatus::error);
  ASSERT_TRUE(c.sendState().errorMessage);
  // The status code has to be part of the text, so that the error tells what the server answered.
  EXPECT_TRUE(c.sendState().errorMessage->contains(QStringLiteral("422")));
  EXPECT_EQ(files.files().size(), 1u);  // the upload stays on the server
}

// The composer sends a failed voice again under the client message id of its row. The voice goes
// up again (another file, another key), yet the server sees the body of the first send while the
// account's memory holds it, and after a new run of the program, when it no longer does, the
// server's refusal of the new body (409) is the message it already holds.
TEST_F(VoiceSending, AVoiceSentAgainUnderItsClientMessageIdIsOneMessage) {
  registerDevice(peer, QStringLiteral("peer-device"), publicKeyOf(1));
  // In strict mode a known client id with a different body is refused and not taken as a repeat,
  // which is what the last step depends on.
  chats.setStrictClientMessageIds(true);
  auto& c = controller();
  const QString path = QStringLiteral("/chat/%1/messages").arg(chatId);
  // Reads the recorded requests anew on each call and keeps the bodies of the POSTs, since reading
  // the messages goes to the same path.
  auto posts = [&] {
    std::vector<std::string> bodies;
    for (const auto& r : service.requestsTo(QStringLiteral("/api/v1") + path))
      if (r.method == QLatin1String("POST")) bodies.push_back(r.body.toStdString());
    return bodies;
  };
  // actedOn makes the server store the message although its answer is a 504, so the client sees a
  // failure for something that was done.
  chats.script("POST", path, {.status = 504, .detail = "gateway timeout", .actedOn = true});
  EXPECT_FALSE(send(QStringLiteral("c-voice")));
  ASSERT_EQ(chats.chat(chatId)->messages.size(), 1u) << "the server took it, its answer was lost";

  struct Step {
    const char* name;
    bool newRun;  // the memory of first bodies went with the program
  };
  // The order counts: the step in the same run needs the memory that the second step clears.
  for (const Step& step : {Step{"the same run", false}, Step{"a new run", true}}) {
    SCOPED_TRACE(step.name);
    if (step.newRun) sent.clear();
    // The same client id as in the failed send is what ties all three attempts to one message.
    const auto message = send(QStringLiteral("c-voice"));
    ASSERT_TRUE(message) << c.sendState().errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(c.sendState().status, VoiceSendStatus::success);
    EXPECT_EQ(message->value("client_message_id", std::string()), "c-voice");
    // Still one message after each step, although the send reports success both times.
    EXPECT_EQ(chats.chat(chatId)->messages.size(), 1u);
  }
  const auto bodies = posts();
  // One post from the failed send and one from each step.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1], bodies[0]) << "the first body went again";
  EXPECT_NE(bodies[2], bodies[0]) << "built anew once the memory had gone";
  // The voice is uploaded with every attempt, so three files stand beside the single message.
  EXPECT_EQ(files.files().size(), 3u);
}

TEST_F(VoiceSending, ListenedIsReportedOnceAndReadBackBySender) {
  // The peer's voice, heard here.
  const Json heard = chats.addMessage(chatId, peer.slot, Json{{"text", "🎤"}, {"audio", {{"listened", false}}}});
  const QString id = QString::number(heard["id"].get<int64_t>());
  const QString path = QStringLiteral("/chat/%1/voice/%2/listened").arg(chatId).arg(id);
  auto& c = controller();
  // The spaces around the id are cut off, so this call and the next one mean the same message.
  runTask(c.markVoiceMessageListened(QStringLiteral(" %1 ").arg(id)));
  // The first report succeeded, so this one sends no request.
  runTask(c.markVoiceMessageListened(id));
  // An id of nothing but spaces is passed over without a request or an error.
  runTask(c.markVoiceMessageListened(QStringLiteral("  ")));
  EXPECT_EQ(chats.requestsTo("PATCH", path), 1);
  // Read through the peer's own client, so the mark comes from the server and not from anything
  // this side remembers.
  const Json read = runTask(peer.api->get(QStringLiteral("/chat/%1/messages").arg(chatId)));
  bool found = false;
  for (const Json& m : read["messages"])
    if (m["id"] == heard["id"]) found = m["audio"]["listened"] == true;
  EXPECT_TRUE(found);

  // An unknown message answers 404; the report is tried again next time.
  const QString unknown = QStringLiteral("/chat/%1/voice/999999/listened").arg(chatId);
  // Neither call throws although the server refuses it. Two requests follow because only a report
  // that succeeded is remembered as done.
  runTask(c.markVoiceMessageListened(QStringLiteral("999999")));
  runTask(c.markVoiceMessageListened(QStringLiteral("999999")));
  EXPECT_EQ(chats.requestsTo("PATCH", unknown), 2);

  // An id from outside stays one segment of the path, whatever it holds.
  service.clearRequests();
  // "/" becomes %2F, "?" %3F and "=" %3D, while the dots stay. The percent sign is encoded too, so
  // "%41" arrives as "%2541" and is not read as a letter.
  runTask(c.markVoiceMessageListened(QStringLiteral("7/../../x?y=%41")));
  ASSERT_EQ(service.requests().size(), 1u);
  const RecordedRequest& sent = service.requests()[0];
  EXPECT_EQ(sent.target,
            QStringLiteral("/api/v1/chat/%1/voice/7%2F..%2F..%2Fx%3Fy%3D%2541/listened").arg(chatId).toUtf8());
  // The question mark in the id has not begun a query.
  EXPECT_TRUE(sent.query.isEmpty());
}

}  // namespace
