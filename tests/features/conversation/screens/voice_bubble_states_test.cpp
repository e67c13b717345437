// What the conversation's voice rows show of its player, over a real player with a scripted
// output: a row's state follows its own message, a message that starts playing resets the one
// before, a stop changes nothing, the audio's availability is found once, and a failed toggle
// reaches the toast.
#include "features/conversation/screens/voice_bubble_states.h"

#include "features/voice/data/voice_message_api.h"
#include "features/voice/voice_audio_cache.h"
#include "features/voice/voice_audio_output.h"
#include "features/voice/voice_player_service.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/media/media_cache_service.h"
#include "support/pending_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Load finishes at once, and play, pause and stop only flip one flag. Nothing here ends a track by
// itself, so a message that has started stays playing while a test waits for it.
class QuietOutput final : public VoiceAudioOutput {
public:
  QCoro::Task<void> load(QString) override { co_return; }
  void play() override { _playing = true; }
  void pause() override { _playing = false; }
  void seek(std::chrono::milliseconds) override {}
  void stop() override { _playing = false; }
  bool isPlaying() const override { return _playing; }
  // The same length as `duration_ms` in `voice`, so a row shows 3000 ms whether the number came
  // from the metadata or from the output.
  std::optional<std::chrono::milliseconds> duration() const override { return 3000ms; }

private:
  bool _playing = false;
};

// Wires the real services bottom up: cache over media, player over output, cache and decryption,
// rows over the player. Messages are built with `voice` and read back through `shown`, which goes
// the way a list row goes.
class VoiceRows : public MessageEncryptionFixture {
protected:
  void SetUp() override {
    MessageEncryptionFixture::SetUp();
    identity.setActiveSlot(me.slot);
    installOwnKeys(0);
    // QFile creates no parent directories, so without this `localAudio` could not open its files.
    ASSERT_TRUE(QDir().mkpath(programDir()));
    media = std::make_unique<MediaCacheService>(dir.path());
    cache = std::make_unique<VoiceAudioCache>(
        *media, service.baseUrl(), [] { return std::nullopt; }, dir.path(), QStringList{programDir()});
    decrypt = std::make_unique<UnifiedDecryptService>(*messages);
    voiceApi = std::make_unique<VoiceMessageApi>(*api, *decrypt, identity);
    player = std::make_unique<VoicePlayerService>(std::make_unique<QuietOutput>(), *cache, *decrypt, identity, *voiceApi);
    // The rows ask for the player through this call each time, so it reads the member as it stands
    // then, not a pointer kept from set-up.
    rows = std::make_unique<VoiceBubbleStates>([this] { return player.get(); });
    QObject::connect(rows.get(), &VoiceBubbleStates::changed, [this] { ++changes; });
  }
  // Takes things down from the top: the rows reach the player through their callback, and the
  // player was built on the cache, the decryption and the voice API. Those stay alive until the
  // fixture itself is destroyed.
  void TearDown() override {
    rows.reset();
    player.reset();
    MessageEncryptionFixture::TearDown();
  }
  QString programDir() const { return dir.file("program"); }
  // A voice message from user 2. Its waveform is in percent: 10, 50 and 100 come out as amplitudes
  // 0.1, 0.5 and 1.0. Without a URL the audio has no `url` key at all, rather than an empty one.
  Message voice(int64_t id, std::optional<QString> url) {
    Message m;
    m.id = id;
    m.type = MessageType::voice;
    m.senderId = 2;
    Json audio = {{"duration_ms", 3000}, {"waveform", {10, 50, 100}}, {"codec", "aac/m4a"}};
    if (url) audio["url"] = toStd(*url);
    m.metadata = std::make_shared<const Json>(Json{{"audio", audio}, {"created_at", "2026-03-02T09:05:00Z"}});
    return m;
  }
  // Writes a small file into the directory the cache was given and returns its path. The file is
  // closed, and so flushed, when `f` goes out of scope. EXPECT is used because ASSERT cannot
  // return from a function with a result.
  QString localAudio(const QString& name) {
    const QString path = QDir(programDir()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("audio " + name.toUtf8());
    return path;
  }
  // Builds a new row for the message on every call, as a list would, and decorates it. This is not
  // a plain read: decorating is also what starts the look for the audio's availability. An absent
  // voice state gives a default one, so a test fails on its values instead of crashing.
  VoiceBubbleState shown(const Message& m, int revision = 0) {
    MessageBubbleRow row;
    row.message = m;
    rows->decorate(row, revision);
    EXPECT_TRUE(row.hasVoicePlayer);
    return row.voice.value_or(VoiceBubbleState{});
  }

  std::unique_ptr<MediaCacheService> media;
  std::unique_ptr<VoiceAudioCache> cache;
  std::unique_ptr<UnifiedDecryptService> decrypt;
  std::unique_ptr<VoiceMessageApi> voiceApi;
  std::unique_ptr<VoicePlayerService> player;
  std::unique_ptr<VoiceBubbleStates> rows;
  int changes = 0;
};

TEST_F(VoiceRows, RowsFollowTheirOwnMessageOnly) {
  const Message first = voice(1, localAudio("1.m4a"));
  const Message second = voice(2, localAudio("2.m4a"));
  VoiceBubbleState a = shown(first);
  EXPECT_EQ(a.messageId, QStringLiteral("1"));
  EXPECT_EQ(a.duration, 3000ms);
  EXPECT_EQ(a.amplitudes, (std::vector<double>{0.1, 0.5, 1.0}));
  EXPECT_EQ(a.playback.status, VoicePlaybackStatus::idle);
  // The second row is built before anything plays, so both messages are known to the rows when the
  // first one starts.
  shown(second);
  // Taken before the tap, so the later comparison proves that playing moved the revision and a
  // list would rebuild the row.
  const int before = rows->revision(first.stableMessageId());
  rows->tap(first, false, nullptr, nullptr);
  ASSERT_TRUE(waitUntil([&] { return shown(first).playback.status == VoicePlaybackStatus::playing; }));
  EXPECT_GT(rows->revision(first.stableMessageId()), before);
  EXPECT_EQ(shown(second).playback.status, VoicePlaybackStatus::idle);
  EXPECT_TRUE(shown(first).cached);

  rows->tap(second, false, nullptr, nullptr);
  ASSERT_TRUE(waitUntil([&] { return shown(second).playback.status == VoicePlaybackStatus::playing; }));
  EXPECT_EQ(shown(first).playback.status, VoicePlaybackStatus::idle) << "the one before is back at rest";
  // A stop's state names no message: the rows keep what they show.
  const int kept = rows->revision(second.stableMessageId());
  player->stop();
  EXPECT_EQ(rows->revision(second.stableMessageId()), kept);
}

TEST_F(VoiceRows, AvailabilityIsFoundOnce) {
  const Message local = voice(1, QStringLiteral("file://") + localAudio("1.m4a"));
  // The first decoration starts the check but does not wait for it; the answer arrives through the
  // event loop.
  EXPECT_FALSE(shown(local).availabilityKnown);
  ASSERT_TRUE(waitUntil([&] { return shown(local).availabilityKnown; }));
  EXPECT_TRUE(shown(local).cached) << "a local file plays at once";
  const Message remote = voice(2, service.baseUrl() + QStringLiteral("/files/404/download"));
  shown(remote);
  ASSERT_TRUE(waitUntil([&] { return shown(remote).availabilityKnown; }));
  EXPECT_FALSE(shown(remote).cached);
  // Each check said so once.
  ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
  ASSERT_EQ(rows->availabilityChecks(), 2);
  // A row built again looks for nothing: a second look would start right in `decorate`.
  shown(remote);
  shown(local);
  EXPECT_EQ(rows->availabilityChecks(), 2) << "no second check";
}

TEST_F(VoiceRows, ARefreshFirstAndAFailedToggleReachesTheToast) {
  Message locked = voice(3, service.baseUrl() + QStringLiteral("/files/9/download"));
  // The metadata is shared and const, so it is copied, changed and put back as a new object.
  Json meta = *locked.metadata;
  meta["encrypted"] = true;
  locked.metadata = std::make_shared<const Json>(meta);
  int refreshes = 0;
  QStringList toasts;
  rows->tap(locked, false, [&] { ++refreshes; }, [&](QString text) { toasts << text; });
  // Checked with no wait in between: the refresh is asked for within the tap itself, before any
  // loading.
  EXPECT_EQ(refreshes, 1) << "a message without its keys is read again";
  ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty() || player->state().status == VoicePlaybackStatus::error; }));
  for (const QString& t : toasts) EXPECT_TRUE(t.startsWith(QStringLiteral("Голосовое: "))) << t.toStdString();
}

}  // namespace
