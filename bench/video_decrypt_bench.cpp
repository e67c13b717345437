// A 100 MB end-to-end encrypted chat video made playable: its file key unwrapped, then read from
// the media cache, decrypted (AES-256-GCM off the main loop) and written once as the account's
// decrypted copy, against raw EVP AES-256-GCM decryption of the same bytes in memory. Targets: at
// least 80 % of the raw throughput, and no gap over 16 ms in the main loop meanwhile (a 1 ms timer
// measures the gaps). Figures are printed at the end. Run by hand:
//   build/bench/video_decrypt_bench
#include "bench_event_loop.h"
#include "config/api_config.h"
#include "core/background_pool.h"
#include "main_loop_gap.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/active_slot.h"
#include "services/crypto/crypto_primitives.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/media/media_cache_service.h"
#include "services/playback/chat_video_playback_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/fake_service.h"

#include <QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace tamrix;

namespace {

// 100 * 1024 * 1024 is 104,857,600, which still fits an int. Both benchmarks decrypt this many
// bytes, so their times can be divided by one another directly.
constexpr int kBytes = 100 * 1024 * 1024;

// Best service time, best raw time and worst gap, kept outside the benchmarks because the raw one,
// registered second, prints all three.
double gServiceMs = 0, gRawMs = 0, gMaxGapMs = 0;

// Members are built in declaration order: app reads dir, and storage takes memory, so each of
// those pairs must keep its order. What needs the application or an opened store is a pointer,
// filled in by the constructor.
struct Scene {
  QTemporaryDir dir;
  QString app = dir.filePath("app");
  testing::FakeService own;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<platform::Preferences> prefs;
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  platform::HostChannel host;
  std::unique_ptr<ActiveSlot> slot;
  std::unique_ptr<MediaCacheService> media;
  std::unique_ptr<DecryptedMediaCacheService> decrypted;
  std::unique_ptr<ChatVideoPlaybackService> playback;
  QByteArray key = crypto::randomBytes(32);
  QByteArray nonce = crypto::randomBytes(12);
  QByteArray plain;
  crypto::GcmSealed sealed;
  Json file;

  Scene() {
    bench::app();
    ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    hosts.secondaryHost = "s.example";
    hosts.ipFallbackHost = "127.0.0.3";
    hosts.furtherAddresses = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
    ApiConfig::configure(hosts);
    plain = crypto::randomBytes(kBytes);
    sealed = crypto::aesGcmEncrypt(key, nonce, plain);
    // The handler holds its own QByteArray, which shares the ciphertext's buffer instead of
    // duplicating 100 MB.
    own.on("GET", "/enc/video", [body = sealed.ciphertext](const auto&) {
      return testing::FakeResponse::text(body, 200, "application/octet-stream");
    });
    own.start();
    store = platform::BoxStore::open(dir.filePath("hive"));
    prefs = platform::Preferences::open(dir.filePath("prefs"));
    slot = std::make_unique<ActiveSlot>(*prefs, storage, host);
    media = std::make_unique<MediaCacheService>(app, store.get(), Clock::system());
    media->setActiveSlotSource(slot.get());
    media->setDefaultBaseUrl(own.baseUrl());
    // A constructor cannot co_await, so both coroutines are run to their end here. The slot
    // becomes active before the media cache initializes, and the cache already has its slot source
    // and base URL by then.
    bench::run(setActive());
    bench::run(init());
    decrypted = std::make_unique<DecryptedMediaCacheService>(app, Clock::system());
    decrypted->setSlot(QString("AB12CD"));
    playback = std::make_unique<ChatVideoPlaybackService>(app, *media, *decrypted, Clock::system());
    playback->setSlot(QString("AB12CD"));
    // The nonce and tag travel as base64 text, as the decryptor expects to decode them. The
    // unwrapper in resolve() ignores its arguments and returns the key, so nothing here parses the
    // encrypted_keys entry.
    file = Json{{"id", 77},
                {"encrypted_payload", true},
                {"nonce", crypto::encodeBase64(nonce).toStdString()},
                {"mac", crypto::encodeBase64(sealed.tag).toStdString()},
                {"encrypted_keys", Json{{"device", "wrapped"}}}};
  }
  QCoro::Task<bool> setActive() {
    co_await slot->setActive(QString("AB12CD"));
    co_return true;
  }
  QCoro::Task<bool> init() {
    co_await media->initialize([] { return std::optional<QString>("T"); });
    co_return true;
  }
  // The returned function carries a copy of the key and does not refer to the Scene. The work
  // given to the pool takes copies too, so the worker thread shares no locals with the coroutine,
  // and the captured key is not read after the suspension.
  ChatVideoPlaybackService::Decryptor decryptor() const {
    const QByteArray fileKey = key;
    return [fileKey](QByteArray encrypted, Json, Json, QString mac, QString iv) -> QCoro::Task<QByteArray> {
      auto work = QtConcurrent::run(&backgroundPool(), [fileKey, encrypted, mac, iv] {
        // A decryption that yields no value becomes an empty array, so failure reaches the caller
        // as empty bytes.
        return crypto::aesGcmDecrypt(fileKey, *crypto::decodeBase64(iv), encrypted, *crypto::decodeBase64(mac))
            .value_or(QByteArray());
      });
      // Awaiting the future suspends the coroutine instead of blocking the thread, so the main
      // loop keeps turning while the pool decrypts. A blocking wait here would show up as one long
      // gap.
      QByteArray out = co_await work;
      co_return out;
    };
  }
  QCoro::Task<QString> resolve() {
    ChatVideoPlaybackService::Request request;
    request.file = file;
    request.fileName = QString("clip.mp4");
    request.url = own.baseUrl() + "/enc/video";
    const QByteArray fileKey = key;
    ChatVideoPlaybackService::KeyUnwrapper unwrap = [fileKey](Json, Json) -> QCoro::Task<QByteArray> {
      const QByteArray unwrapped = fileKey;
      co_return unwrapped;
    };
    // The request and the unwrapper live in this coroutine's frame until the awaited task ends, so
    // they outlast any suspension inside it.
    auto resolving = playback->resolvePlayableFile(request, decryptor(), unwrap);
    QString path = co_await resolving;
    co_return path;
  }
};

void BM_ResolveEncrypted100MB(benchmark::State& state) {
  // Built on the first call and reused by later ones, so the 100 MB are generated and encrypted
  // once, outside the measured loop.
  static Scene scene;
  // The first run downloads the encrypted source into the media cache; the measured runs start
  // from there, with no decrypted copy anywhere.
  const QString first = bench::run(scene.resolve());
  double best = 1e12, worstGap = 0;
  for (auto _ : state) {
    // Both the file and the cache are cleared before the timer starts, otherwise a run could find
    // the copy made by the one before. The benchmark library's own time includes this cleanup; the
    // figure printed at the end does not.
    QFile::remove(first);
    bench::run([](DecryptedMediaCacheService* d) -> QCoro::Task<bool> {
      co_await d->clearCache();
      co_return true;
    }(scene.decrypted.get()));
    bench::MainLoopGap gap;
    QElapsedTimer timer;
    timer.start();
    gap.start();
    const QString path = bench::run(scene.resolve());
    gap.stop();
    // The fastest run is kept for the time but the worst run for the gap: a single long stall must
    // not be hidden by two smooth runs.
    best = std::min(best, timer.nsecsElapsed() / 1e6);
    worstGap = std::max(worstGap, gap.maxMs());
    // GCM ciphertext is as long as its plaintext, so a complete copy has exactly kBytes bytes.
    if (QFileInfo(path).size() != kBytes) state.SkipWithError("the decrypted copy is not whole");
  }
  gServiceMs = best;
  gMaxGapMs = worstGap;
}
BENCHMARK(BM_ResolveEncrypted100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RawGcmDecrypt100MB(benchmark::State& state) {
  const QByteArray key = crypto::randomBytes(32), nonce = crypto::randomBytes(12);
  const QByteArray plain = crypto::randomBytes(kBytes);
  const auto sealed = crypto::aesGcmEncrypt(key, nonce, plain);
  double best = 1e12;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    auto out = crypto::aesGcmDecrypt(key, nonce, sealed.ciphertext, sealed.tag);
    // The clock is read while the output is still alive, so allocating the result counts and
    // freeing it does not.
    best = std::min(best, timer.nsecsElapsed() / 1e6);
    benchmark::DoNotOptimize(out);
  }
  gRawMs = best;
  // Throughput is the inverse ratio of the times: 80 ms raw against 100 ms for the service gives
  // 80 %. If the service benchmark did not run, its time is 0 and the guard prints 0 %.
  std::printf(
      "100 MB encrypted video made playable: %.1f ms, raw GCM decryption: %.1f ms, throughput %.0f %% of raw "
      "(target >= 80 %%); longest main-loop gap %.1f ms (target <= 16 ms)\n",
      gServiceMs, gRawMs, gServiceMs > 0 ? 100.0 * gRawMs / gServiceMs : 0.0, gMaxGapMs);
}
BENCHMARK(BM_RawGcmDecrypt100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
