// A tap on a cached, end-to-end encrypted 60 s voice note until it plays: the voice player finds
// the ciphertext, unwraps its file key with this device's RSA key, decrypts it off the main loop
// into the private copy and loads it, against raw AES-256-GCM decryption of the same bytes plus
// one RSA-OAEP unwrap (the floor). The main loop must not stall for more than 16 ms meanwhile (a
// 1 ms timer measures the gaps). Figures are printed at the end. Run by hand:
//   build/bench/voice_tap_bench
#include "bench_event_loop.h"
#include "core/clock.h"
#include "features/voice/data/voice_message_api.h"
#include "features/voice/voice_aac_encoder.h"
#include "features/voice/voice_audio_cache.h"
#include "features/voice/voice_audio_output.h"
#include "features/voice/voice_message_model.h"
#include "features/voice/voice_player_service.h"
#include "main_loop_gap.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/e2e_secret_store.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/media/media_cache_service.h"
#include "services/storage/current_identity.h"
#include "support/fake_auth_server.h"
#include "support/fake_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

using bench::app;
using bench::run;

// Results that outlive one benchmark: the tap benchmark fills gTapMs and gGapMs, the floor
// benchmark fills gFloorMs and prints all three. A run filtered down to the floor alone prints
// zero for the tap and the gap.
double gTapMs = 0, gFloorMs = 0, gGapMs = 0;

// Blocks until the task has finished while events keep being served, for setup steps that return
// nothing.
void runVoid(QCoro::Task<void> task) {
  app();
  bool done = false;
  QEventLoop loop;
  // The lambda captures nothing and takes all it needs as parameters, because a coroutine's
  // parameters live in its own frame while captures would live in the lambda object. The two
  // pointers stay valid since runVoid does not return before the task is done.
  auto runner = [](QCoro::Task<void> t, bool* out, QEventLoop* l) -> QCoro::Task<void> {
    co_await std::move(t);
    *out = true;
    l->quit();
  };
  auto started = runner(std::move(task), &done, &loop);
  // A task that finishes without suspending has already called quit, which has no effect on a loop
  // not yet running; entering the loop then would wait forever, hence the flag.
  if (!done) loop.exec();
}

// Loads at once and plays without a sound device: the figure is the player's own work.
class SilentOutput final : public VoiceAudioOutput {
public:
  // Completes without suspending, so loading adds no wait to the measured tap.
  QCoro::Task<void> load(QString) override { co_return; }
  void play() override { _playing = true; }
  void pause() override { _playing = false; }
  void seek(std::chrono::milliseconds) override {}
  void stop() override { _playing = false; }
  bool isPlaying() const override { return _playing; }
  std::optional<std::chrono::milliseconds> duration() const override { return 60'000ms; }

private:
  bool _playing = false;
};

// 60 s of a voice-like tone, encoded as the recorder does.
QByteArray sixtySecondNote(const QString& dir) {
  const QString path = QDir(dir).filePath(QStringLiteral("note.m4a"));
  VoiceAacEncoder encoder;
  encoder.open(path);
  // 3840 samples are 80 ms at 48 kHz, so the 2,880,000 samples of a minute make exactly 750 chunks
  // and the last one is full.
  std::vector<int16_t> chunk(3840);
  for (int64_t at = 0; at < 48000LL * 60; at += int64_t(chunk.size())) {
    for (size_t i = 0; i < chunk.size(); ++i) {
      const double t = double(at + int64_t(i)) / 48000;
      // The sample index is counted from the start of the note, not of the chunk, so the wave runs
      // on unbroken across chunks. The amplitude of 8000 stays well inside the 16-bit range.
      chunk[i] = int16_t(8000 * std::sin(2 * std::numbers::pi * (160 + 30 * std::sin(t)) * t));
    }
    encoder.write(chunk);
  }
  encoder.finish();
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

// Everything both benchmarks share. Members are built in declaration order, and some initializers
// use earlier members (program needs dir, store needs memory), so the order must be kept.
struct Scene {
  QTemporaryDir dir;
  QString program = dir.filePath(QStringLiteral("program"));
  testing::FakeService service;
  testing::FakeAuthServer server;
  platform::MemorySecureStore memory;
  PlatformE2eSecretStore store{memory};
  KeyCacheScope keyScope;
  std::unique_ptr<platform::Preferences> prefs;
  std::shared_ptr<EncryptionService> encryption;
  std::unique_ptr<DeviceIdHelper> deviceIds;
  std::unique_ptr<MessageEncryptionService> messages;
  ManualClock apiClock;
  std::unique_ptr<ApiService> api;
  ManualIdentity identity;
  std::unique_ptr<MediaCacheService> media;
  std::unique_ptr<VoiceAudioCache> cache;
  std::unique_ptr<UnifiedDecryptService> decrypt;
  std::unique_ptr<VoiceMessageApi> voiceApi;
  std::unique_ptr<VoicePlayerService> player;
  // Stays empty when encryption gives no result; the player is then null too, so this has to be
  // checked before the player is used.
  std::optional<VoiceMessageModel> model;
  QString copy;
  // The unencrypted note, kept so that the floor benchmark works on the same bytes as the tap.
  QByteArray plain;
  Json sealed;
  QString privateKey;

  Scene() {
    app();
    QDir().mkpath(program);
    server.install(service);
    service.start();
    prefs = platform::Preferences::open(dir.path());
    encryption = std::make_shared<EncryptionService>(keyScope, store, prefs.get());
    deviceIds = std::make_unique<DeviceIdHelper>(
        *prefs,
        DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("Bench"); }, [] { return QStringLiteral("Mac"); }});
    messages = std::make_unique<MessageEncryptionService>(encryption, ContactKeysService(store), *deviceIds);
    const auto own = run(encryption->generateRSAKeyPair());
    privateKey = own["privateKey"];
    runVoid(encryption->savePrivateKey(own["privateKey"]));
    runVoid(encryption->savePublicKey(own["publicKey"]));
    const QString slot = server.addAccount(crypto::randomBytes(32));
    auto* account = server.account(slot);
    const QString device = run(deviceIds->getDeviceId());
    // The public half is registered under this device's own id and belongs to the private key
    // saved above; the file key must be wrapped for this pair, or the tap could not unwrap it.
    account->encryptionKeys[device] = own["publicKey"];
    account->encryptionKeyVersions[device] = 1;
    account->encryptionKeyTimes[device] = QStringLiteral("2025-01-01T00:00:00.000Z");
    identity.setActiveSlot(slot);
    identity.setUser(account->userId, Json{{"id", account->userId}});
    api = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, server.issueAccessToken(slot), &apiClock});
    plain = sixtySecondNote(dir.path());
    // The account is the sole member of the chat, so the sending device is also the one that reads
    // the note.
    const Json members = Json::array({Json{{"user_id", account->userId}}});
    const std::optional<Json> encrypted = run(messages->encryptFileForSending(plain, members, identity, *api));
    if (!encrypted) return;
    sealed = *encrypted;
    const QString cipher = QDir(program).filePath(QStringLiteral("note.dat"));
    QFile out(cipher);
    out.open(QIODevice::WriteOnly);
    // The sealed bytes arrive as base64 text, while the file on disk holds the raw ciphertext.
    out.write(QByteArray::fromBase64(QByteArray::fromStdString(sealed["encrypted_bytes"].get<std::string>())));
    out.close();
    // Must be the path at which the player leaves its decrypted copy of note.dat, as the tap
    // benchmark removes this file before each tap.
    copy = QDir(program).filePath(QStringLiteral("note_dec.m4a"));
    Json file{{"id", 5}};
    // The message carries just what is needed to open the file; the ciphertext itself stays on
    // disk and is left out.
    for (const char* key : {"nonce", "mac", "encrypted_keys", "encrypted_keys_meta"}) file[key] = sealed[key];
    model = VoiceMessageModel::fromMessage(
        Json{{"id", "n1"}, {"file", file}, {"audio", {{"url", toStd(cipher)}, {"codec", "aac/m4a"}}}}, false);
    media = std::make_unique<MediaCacheService>(dir.path());
    cache = std::make_unique<VoiceAudioCache>(
        *media, service.baseUrl(), [] { return std::nullopt; }, dir.path(), QStringList{program});
    decrypt = std::make_unique<UnifiedDecryptService>(*messages);
    voiceApi = std::make_unique<VoiceMessageApi>(*api, *decrypt, identity);
    player = std::make_unique<VoicePlayerService>(std::make_unique<SilentOutput>(), *cache, *decrypt, identity, *voiceApi);
  }
};

// Built on first use, ahead of either timed loop, so key generation, encoding and encryption count
// in neither figure. The object is not deleted, so its members are not torn down at exit.
Scene& scene() {
  static Scene* s = new Scene();
  return *s;
}

void BM_TapToPlayingEncrypted60s(benchmark::State& state) {
  Scene& s = scene();
  if (!s.model) {
    state.SkipWithError("the note was not encrypted");
    return;
  }
  // The time keeps its minimum, which filters out noise from the machine, but the gap keeps its
  // maximum, because a single stall already breaks the target. The huge start value gives way to
  // the first measured time.
  double best = 1e12, worstGap = 0;
  for (auto _ : state) {
    s.player->stop();
    // Each tap decrypts anew: the private copy of the last one goes.
    QFile::remove(s.copy);
    bench::MainLoopGap gap;
    QEventLoop loop;
    // The loop is the connection's context, so the connection ends with the iteration and the
    // lambda cannot run with a dead reference. An error also ends the wait, without sitting out
    // the timeout.
    QObject::connect(s.player.get(), &VoicePlayerService::stateChanged, &loop, [&](const VoicePlaybackState& p) {
      if (p.status == VoicePlaybackStatus::playing || p.status == VoicePlaybackStatus::error) loop.quit();
    });
    QElapsedTimer timer;
    gap.start();
    timer.start();
    auto tap = s.player->toggle(*s.model);
    // If the note already plays when toggle returns, the signal has passed and no further one may
    // come, so the loop is entered only otherwise. The ten-second timer bounds the wait.
    if (s.player->state().status != VoicePlaybackStatus::playing) {
      QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
      loop.exec();
    }
    best = std::min(best, timer.nsecsElapsed() / 1e6);
    gap.stop();
    worstGap = std::max(worstGap, gap.maxMs());
    if (s.player->state().status != VoicePlaybackStatus::playing) state.SkipWithError("the note did not play");
  }
  gTapMs = best;
  gGapMs = worstGap;
}
// Registered before the floor benchmark because that one prints the figures measured here.
BENCHMARK(BM_TapToPlayingEncrypted60s)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RawGcmAndOneUnwrap(benchmark::State& state) {
  Scene& s = scene();
  // A 32-byte key selects AES-256, and 12 bytes is the standard GCM nonce length.
  const QByteArray key = crypto::randomBytes(32), nonce = crypto::randomBytes(12);
  const crypto::GcmSealed sealed = crypto::aesGcmEncrypt(key, nonce, s.plain);
  // Parsing the key and wrapping happen before the loop, so the floor holds one unwrap and one
  // decryption and nothing else.
  const crypto::Pkey privateKey = EncryptionService::pemToPrivateKey(s.privateKey);
  const QByteArray wrapped = crypto::rsaOaepSha1Encrypt(privateKey, key);
  double best = 1e12;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const QByteArray unwrapped = crypto::rsaOaepSha1Decrypt(privateKey, wrapped);
    // Decrypts with the key just unwrapped, so the two steps depend on each other as they do in a
    // real tap.
    auto out = crypto::aesGcmDecrypt(unwrapped, nonce, sealed.ciphertext, sealed.tag);
    best = std::min(best, timer.nsecsElapsed() / 1e6);
    // Keeps the compiler from dropping the otherwise unused plaintext.
    benchmark::DoNotOptimize(out);
  }
  gFloorMs = best;
  // The ratio is tap over floor: 30 ms against 20 ms prints 1.50. A floor of zero prints 0.00 in
  // place of a division by zero.
  std::printf(
      "tap to playing of a cached encrypted 60 s note: %.1f ms; raw AES-256-GCM plus one RSA-OAEP unwrap: %.1f ms; "
      "ratio %.2f x the floor; longest main-loop gap %.1f ms (target <= 16 ms)\n",
      gTapMs, gFloorMs, gFloorMs > 0 ? gTapMs / gFloorMs : 0.0, gGapMs);
}
BENCHMARK(BM_RawGcmAndOneUnwrap)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
