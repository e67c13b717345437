// The voice player over a scripted output (its events and timings come from the test) and a real
// decryption with device keys: busy taps, a message without audio beside one that plays, the
// decrypted copy and its reuse, the listened report at 700 ms, and completions that are too short.
#include "features/voice/voice_player_service.h"

#include "features/voice/data/voice_message_api.h"
#include "features/voice/qt_voice_audio_output.h"
#include "features/voice/voice_aac_encoder.h"
#include "features/voice/voice_audio_cache.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/media/media_cache_service.h"
#include "support/pending_task.h"
#include "support/temp_dir.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Loads finish when the test says so; events are sent by the test.
class ScriptedOutput final : public VoiceAudioOutput {
  Q_OBJECT
public:
  // The path is recorded before the wait, so a test can see that a load has begun while it is
  // still held.
  QCoro::Task<void> load(QString path) override {
    loads.push_back(path);
    if (holdLoads) {
      // The signal is not remembered: emitted before this wait begins, it would be lost and the
      // load would hang. Tests wait for the entry in loads first, then emit it.
      auto released = qCoro(this, &ScriptedOutput::released);
      co_await std::move(released);
    }
  }
  void play() override { _playing = true; }
  void pause() override { _playing = false; }
  void seek(std::chrono::milliseconds) override {}
  void stop() override {
    _playing = false;
    ++stops;
  }
  bool isPlaying() const override { return _playing; }
  // Answers with whatever the test last put in length, whichever file was loaded; an empty
  // optional would mean an unknown duration.
  std::optional<std::chrono::milliseconds> duration() const override { return length; }

  // Only sends the event. The playing flag keeps its value, so the end of a clip is told by the
  // signal alone.
  void finish() { Q_EMIT stateChanged(false, Processing::completed); }
  // Reports a position directly, with no real time passing, which lets a test stand exactly on
  // either side of a threshold.
  void at(std::chrono::milliseconds position) { Q_EMIT positionChanged(position); }

  std::vector<QString> loads;
  bool holdLoads = false;
  int stops = 0;
  std::optional<std::chrono::milliseconds> length = 3000ms;

Q_SIGNALS:
  void released();

private:
  bool _playing = false;
};

// A real player, cache and decryption service around a ScriptedOutput. Published states and the
// two callbacks are collected in vectors, so tests can check their number and order as well as the
// final state.
class VoicePlayer : public MessageEncryptionFixture {
protected:
  void SetUp() override {
    MessageEncryptionFixture::SetUp();
    identity.setActiveSlot(me.slot);
    installOwnKeys(0);
    ASSERT_TRUE(QDir().mkpath(programDir()));
    media = std::make_unique<MediaCacheService>(dir.path());
    // The token callback has nothing to give; the clips in these tests are local files under
    // programDir, the one program root passed here.
    cache = std::make_unique<VoiceAudioCache>(
        *media, service.baseUrl(), [] { return std::nullopt; }, dir.path(), QStringList{programDir()});
    decrypt = std::make_unique<UnifiedDecryptService>(*messages);
    voiceApi = std::make_unique<VoiceMessageApi>(*api, *decrypt, identity);
    // The plain pointer is taken before the move, since the player owns the output afterwards. It
    // is valid only as long as the player lives.
    auto scripted = std::make_unique<ScriptedOutput>();
    output = scripted.get();
    player = std::make_unique<VoicePlayerService>(std::move(scripted), *cache, *decrypt, identity, *voiceApi);
    QObject::connect(player.get(), &VoicePlayerService::stateChanged,
                     [this](const VoicePlaybackState& s) { states.push_back(s); });
    player->setOnPlaybackListened([this](QString id) { listened.push_back(id); });
    player->setOnPlaybackCompleted([this](QString id) { completed.push_back(id); });
  }
  // The player goes first because it holds references to the cache, the decryption service and the
  // API; output dangles from here on.
  void TearDown() override {
    player.reset();
    MessageEncryptionFixture::TearDown();
  }

  QString programDir() const { return dir.file("program"); }
  // Writes the bytes, replacing any earlier file of that name, and closes the file as the QFile
  // leaves scope. The check is a non-fatal one because a fatal assertion cannot be used in a
  // function that returns a value.
  QString audioFile(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(programDir()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // The content is not real audio, which is enough here: the scripted output never opens the file.
  VoiceMessageModel plainVoice(const QString& id, bool own = false) {
    const QString path = audioFile(id + ".m4a", "plain audio " + id.toUtf8());
    return VoiceMessageModel::fromMessage(
        Json{{"id", toStd(id)}, {"audio", {{"url", toStd(path)}, {"codec", "aac/m4a"}}}}, own);
  }
  // Checks the id as well as the status, so another message playing does not count.
  bool playing(const QString& id) const {
    return player->state().status == VoicePlaybackStatus::playing && player->state().messageId == id;
  }

  std::unique_ptr<MediaCacheService> media;
  std::unique_ptr<VoiceAudioCache> cache;
  std::unique_ptr<UnifiedDecryptService> decrypt;
  std::unique_ptr<VoiceMessageApi> voiceApi;
  ScriptedOutput* output = nullptr;
  std::unique_ptr<VoicePlayerService> player;
  std::vector<VoicePlaybackState> states;
  std::vector<QString> listened;
  std::vector<QString> completed;
};

TEST_F(VoicePlayer, ATapWhileLoadingDoesNothingAndAMessageWithoutAudioLeavesTheCurrentOne) {
  const VoiceMessageModel first = plainVoice("1");
  output->holdLoads = true;
  auto started = startTask(player->toggle(first));
  ASSERT_TRUE(waitUntil([&] { return output->loads.size() == 1; }));
  EXPECT_EQ(player->state().status, VoicePlaybackStatus::loading);
  // Both calls must return while the first load is still held; if either waited for that load,
  // runTask could not finish.
  runTask(player->toggle(first));
  runTask(player->play(first));
  EXPECT_EQ(output->loads.size(), 1u);
  Q_EMIT output->released();
  ASSERT_TRUE(waitUntil([&] { return started->done; }));
  EXPECT_TRUE(playing("1"));

  states.clear();
  // It has a duration but no URL. Loads are still being held, so an attempt to load this message
  // would hang rather than pass unnoticed.
  runTask(player->play(VoiceMessageModel::fromMessage(Json{{"id", "2"}, {"audio", {{"duration_ms", 900}}}}, false)));
  // The error is published for message 2 but does not become the current state: right afterwards
  // the player still reports message 1 as playing.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].status, VoicePlaybackStatus::error);
  EXPECT_EQ(states[0].messageId, QStringLiteral("2"));
  EXPECT_EQ(states[0].errorMessage, QStringLiteral("Аудиофайл недоступен"));
  EXPECT_TRUE(playing("1"));
  EXPECT_TRUE(output->isPlaying());
}

TEST_F(VoicePlayer, ListenedAtSevenHundredMillisecondsOnceAndNeverForOwnMessages) {
  runTask(player->play(plainVoice("7")));
  // One millisecond under the limit gives no report. 700 ms gives one, and 900 ms in the same
  // playback must not add another.
  output->at(699ms);
  EXPECT_TRUE(listened.empty());
  output->at(700ms);
  output->at(900ms);
  EXPECT_EQ(listened, std::vector<QString>{QStringLiteral("7")});
  runTask(player->play(plainVoice("8")));
  // Message 7 starts again after message 8 took its place. The position passes the limit once
  // more, yet the list stays the same, so what was reported is remembered across playbacks.
  runTask(player->play(plainVoice("7")));
  output->at(1500ms);
  EXPECT_EQ(listened, std::vector<QString>{QStringLiteral("7")});

  // Marked as the user's own message, so even 2000 ms, far beyond the limit, is not reported.
  runTask(player->play(plainVoice("mine", true)));
  output->at(2000ms);
  EXPECT_EQ(listened, std::vector<QString>{QStringLiteral("7")});
}

TEST_F(VoicePlayer, CompletionsTooShortAreBrokenFiles) {
  // The boundary from both sides: a clip of 249 ms that ends is treated as an error, one of 250 ms
  // as a normal completion.
  const std::pair<std::chrono::milliseconds, VoicePlaybackStatus> cases[] = {{249ms, VoicePlaybackStatus::error},
                                                                             {250ms, VoicePlaybackStatus::completed}};
  for (const auto& [length, status] : cases) {
    completed.clear();
    // Set before play, so the player finds this duration at whatever point it asks the output.
    output->length = length;
    runTask(player->play(plainVoice(QString::number(length.count()))));
    output->finish();
    EXPECT_EQ(player->state().status, status) << length.count();
    EXPECT_EQ(completed.size(), status == VoicePlaybackStatus::completed ? 1u : 0u) << length.count();
  }
  // The 250 ms case ran last, so this shows that the error text of the 249 ms case does not linger
  // in the state.
  EXPECT_EQ(player->state().errorMessage, std::nullopt);
}

TEST_F(VoicePlayer, ACompletePayloadInTheFileMapIsDecryptedIntoAPrivateCopy) {
  const QByteArray plain = QByteArray("the spoken words ") + QByteArray(1000, 's');
  // Sealed for this user alone, whose own keys SetUp installed; that is what lets the player open
  // it.
  const Json members = Json::array({memberMap(me.userId)});
  const std::optional<Json> sealed = runTask(messages->encryptFileForSending(plain, members, identity, *api));
  ASSERT_TRUE(sealed);
  const QString encrypted = audioFile(
      "x.dat", QByteArray::fromBase64(QByteArray::fromStdString((*sealed)["encrypted_bytes"].get<std::string>())));
  // No `encrypted` flag anywhere: the payload alone says it is encrypted.
  Json file{{"id", 5}};
  // Only what decryption needs is copied into the file map. The ciphertext itself is reached
  // through the audio URL, as it would be for a downloaded file.
  for (const char* key : {"nonce", "mac", "encrypted_keys", "encrypted_keys_meta"}) file[key] = (*sealed)[key];
  const VoiceMessageModel model = VoiceMessageModel::fromMessage(
      Json{{"id", "e1"}, {"file", file}, {"audio", {{"url", toStd(encrypted)}, {"codec", "aac/m4a"}}}}, false);
  ASSERT_TRUE(model.isEncrypted());

  runTask(player->play(model));
  ASSERT_TRUE(playing("e1")) << (player->state().errorMessage ? player->state().errorMessage->toStdString() : "");
  // The copy sits beside the ciphertext, with its name built from it: x.dat becomes x_dec.m4a.
  const QString copy = QDir(programDir()).filePath("x_dec.m4a");
  ASSERT_EQ(output->loads.back(), copy);
  QFile read(copy);
  ASSERT_TRUE(read.open(QIODevice::ReadOnly));
  EXPECT_EQ(read.readAll(), plain);
  // Neither the group nor other users may read the decrypted speech.
  EXPECT_EQ(QFileInfo(copy).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

  // The copy is the message's file from now on: a broken ciphertext no longer matters.
  audioFile("x.dat", "garbage");
  player->stop();
  runTask(player->play(model));
  EXPECT_TRUE(playing("e1"));
  EXPECT_EQ(output->loads.back(), copy);

  // The same flags without a tag: nothing to decrypt with.
  Json broken = file;
  // The nonce and the keys remain, so the missing tag alone causes the failure.
  broken.erase("mac");
  // A new id, but the same ciphertext path as e1. The copy made for e1 still lies beside it, and
  // the error shows that it is not picked up for another message.
  runTask(player->play(VoiceMessageModel::fromMessage(
      Json{{"id", "e2"}, {"encrypted", true}, {"file", broken}, {"audio", {{"url", toStd(encrypted)}}}}, false)));
  EXPECT_EQ(player->state().status, VoicePlaybackStatus::error);
  EXPECT_EQ(player->state().errorMessage, QStringLiteral("Нет данных для расшифровки голосового сообщения"));
}

TEST(VoiceOutput, OurOwnRecordingPlaysThroughTheMultimediaBackend) {
  TempDir dir;
  const QString path = dir.file("voice_1.m4a");
  VoiceAacEncoder encoder;
  ASSERT_TRUE(encoder.open(path)) << encoder.error().toStdString();
  // One second of mono sound at 48000 samples per second. The 440 Hz tone peaks at 4000 of the
  // 32767 a sample can hold, so it cannot clip.
  std::vector<int16_t> second(48000);
  for (size_t i = 0; i < second.size(); ++i) second[i] = int16_t(4000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
  ASSERT_TRUE(encoder.write(second));
  // The file has to be finished before the output opens it, because an MP4 container is completed
  // at the end of writing.
  ASSERT_TRUE(encoder.finish());

  QtVoiceAudioOutput output;
  bool played = false;
  QObject::connect(&output, &VoiceAudioOutput::positionChanged, [&](auto position) { played |= position > 0ms; });
  // A machine without a suitable backend skips the test rather than failing it. Only an
  // AppException counts as that; anything else still fails.
  try {
    runTask(output.load(path), 5000ms);
  } catch (const AppException& e) {
    GTEST_SKIP() << "no multimedia backend loads AAC here: " << e.what();
  }
  ASSERT_TRUE(output.duration());
  // AAC codes frames of 1024 samples, and 48000 samples fill 46.875 of them, so the length need
  // not be exactly 1000 ms.
  EXPECT_NEAR(double(output.duration()->count()), 1000.0, 100.0);
  output.play();
  // Loading can work where no sound device exists; then the position never moves and the test is
  // skipped.
  if (!waitUntil([&] { return played; }, 3000ms)) GTEST_SKIP() << "no audio output plays here";
  EXPECT_TRUE(output.isPlaying());
  output.stop();
}

}  // namespace

#include "voice_player_service_test.moc"
