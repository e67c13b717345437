// A 5 MB end-to-end encrypted JPEG shown in its row: the sealed bytes opened with AES-256-GCM on the
// background pool and decoded there at the frame's size times the pixel ratio (the row's own
// EncryptedImageRowPreview), against the floor: raw OpenSSL EVP AES-256-GCM in memory plus a scaled
// decode of the plain file, one after the other on one thread. A 1 ms timer measures the longest
// gap of the main loop meanwhile (the UI-thread time), and a second visit is timed as a hit of the
// decrypted-media cache. Aims: within 1.5x the floor, at most one frame (16 ms) of UI-thread time,
// cache hits under 5 ms. Figures are printed at the end. Run by hand:
//   build/bench/encrypted_image_bench
#include "bench_event_loop.h"
#include "core/clock.h"
#include "core/scaled_image_decoder.h"
#include "features/conversation/media/encrypted_image_loader.h"
#include "features/conversation/widgets/media/encrypted_image_row_preview.h"
#include "layout/media_bubble_sizing.h"
#include "main_loop_gap.h"
#include "services/crypto/crypto_primitives.h"
#include "services/e2e/decrypted_media_cache_service.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>

using namespace tamrix;

namespace {

constexpr int kTargetBytes = 5 * 1024 * 1024;
constexpr double kRatio = 2;
constexpr double kMaxWidth = 500;

// These carry figures from one benchmark to the next, because the last one prints them all. The
// pipeline, floor and hit times hold the latest iteration only, while the gap keeps the largest
// seen.
double gPipelineMs = 0, gFloorMs = 0, gMaxGapMs = 0, gHitMs = 0;
qsizetype gJpegBytes = 0;

// Holds one picture in two forms, sealed in memory and plain on disk, so the row and the floor
// work on the same JPEG. Member order matters: plainPath is initialised from dir, which must be
// declared before it.
struct Scene {
  QTemporaryDir dir;
  // AES-256 takes a 32-byte key, and 12 bytes is the usual GCM nonce length.
  QByteArray key = crypto::randomBytes(32);
  QByteArray nonce = crypto::randomBytes(12);
  QByteArray jpeg;
  crypto::GcmSealed sealed;
  QString plainPath = dir.filePath("plain.jpg");
  QSize pixels;

  Scene() {
    bench::app();
    // Noise does not compress: a picture of about 5 MB as a JPEG at quality 92.
    for (int side = 1500; jpeg.size() < kTargetBytes; side += 50) {
      // Keeps a 4:3 shape: the first try is 2000x1500, the next 2066x1550, until the encoded size
      // reaches the target.
      QImage noise(side * 4 / 3, side, QImage::Format_RGB32);
      auto* gen = QRandomGenerator::global();
      for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        // The top byte is forced to 0xFF and only the 24 colour bits are random.
        for (int x = 0; x < noise.width(); ++x) line[x] = 0xFF000000u | (gen->generate() & 0x00FFFFFFu);
      }
      // Emptied before each try, so the loop condition measures the current encoding alone.
      jpeg.clear();
      QBuffer buffer(&jpeg);
      buffer.open(QIODevice::WriteOnly);
      noise.save(&buffer, "JPEG", 92);
      pixels = noise.size();
    }
    gJpegBytes = jpeg.size();
    sealed = crypto::aesGcmEncrypt(key, nonce, jpeg);
    QFile out(plainPath);
    out.open(QIODevice::WriteOnly);
    out.write(jpeg);
  }
  // The frame is laid out in logical units, then each side is turned into pixels at kRatio. A side
  // without a usable extent falls back to 1, so the size is never empty on that account.
  QSize decodeTarget() const {
    const QSize frame = MediaBubbleSizing::adaptiveSize(pixels.width(), pixels.height(), kMaxWidth, false);
    return {MediaBubbleSizing::decodeExtentPx(frame.width(), kRatio).value_or(1),
            MediaBubbleSizing::decodeExtentPx(frame.height(), kRatio).value_or(1)};
  }
};

// Encoding and sealing happen once, on the first call, which each benchmark makes ahead of its
// timed loop.
Scene& scene() {
  static Scene s;
  return s;
}

// The order of calls is fixed by EVP: choose the cipher, set the nonce length, then give key and
// nonce, and set the tag before the final step. An empty result means that the tag did not match.
QByteArray rawEvpDecrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& ciphertext,
                         const QByteArray& tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // GCM output is as long as its input, so this size is enough. Leaving it uninitialized saves a
  // pass over 5 MB that decryption overwrites anyway.
  QByteArray out(ciphertext.size(), Qt::Uninitialized);
  int len = 0, total = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr);
  EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                     reinterpret_cast<const unsigned char*>(nonce.constData()));
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(ciphertext.constData()), int(ciphertext.size()));
  total = len;
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, int(tag.size()), const_cast<char*>(tag.constData()));
  // The tag is checked here. The bytes already written to out are unauthenticated until this
  // succeeds, hence the empty return on failure.
  const int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len);
  EVP_CIPHER_CTX_free(ctx);
  if (ok <= 0) return {};
  out.resize(total + len);
  return out;
}

void BM_EncryptedImageInItsRow(benchmark::State& state) {
  Scene& s = scene();
  const QString nonce = crypto::encodeBase64(s.nonce);
  const QString mac = crypto::encodeBase64(s.sealed.tag);
  const Json info{{"id", "F1"},
                  {"name", "big.jpg"},
                  {"nonce", nonce.toStdString()},
                  {"mac", mac.toStdString()},
                  {"width", s.pixels.width()},
                  {"height", s.pixels.height()}};
  for (auto _ : state) {
    QByteArray key = s.key;
    QByteArray ciphertext = s.sealed.ciphertext;
    // The loader ignores its two arguments and opens bytes already in memory, so no download
    // enters the timing. Capturing the byte arrays by value shares their data rather than copying
    // 5 MB.
    EncryptedImageRowPreview::Loader loader = [key, ciphertext, nonce, mac](QString, Json) {
      return EncryptedImageLoader::openOnPool(key, ciphertext, nonce, mac);
    };
    EncryptedImageRowPreview preview(loader, QStringLiteral("https://h.example/api/v1/files/F1/download"), info,
                                     kMaxWidth, kRatio);
    QEventLoop loop;
    // Other changes are passed over: the loop ends on a picture or on failure. Without the failure
    // case, a picture that cannot be decoded would leave loop.exec() waiting.
    QObject::connect(&preview, &EncryptedImageRowPreview::changed, &loop, [&] {
      if (!preview.image().isNull() || preview.state() == EncryptedImageRowPreview::State::failed) loop.quit();
    });
    bench::MainLoopGap gap;
    QElapsedTimer timer;
    timer.start();
    gap.start();
    // Called once the timer and the gap meter are running, so work done within this call counts
    // too.
    preview.firstFrameShown();
    loop.exec();
    gap.stop();
    gPipelineMs = timer.nsecsElapsed() / 1e6;
    gMaxGapMs = std::max(gMaxGapMs, gap.maxMs());
    if (preview.image().isNull()) state.SkipWithError("the picture did not decode");
  }
  state.counters["pipeline_ms"] = gPipelineMs;
  state.counters["max_main_loop_gap_ms"] = gMaxGapMs;
}
BENCHMARK(BM_EncryptedImageInItsRow)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FloorRawGcmAndScaledDecode(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const QByteArray plain = rawEvpDecrypt(s.key, s.nonce, s.sealed.ciphertext, s.sealed.tag);
    // Decodes the plain file, not the bytes just decrypted, so the floor is the sum of two
    // independent steps.
    const std::optional<QImage> image =
        ScaledImageDecoder::decode(s.plainPath, s.decodeTarget(), ScaledImageDecoder::Fit::inside);
    gFloorMs = timer.nsecsElapsed() / 1e6;
    // A failed decryption returns an empty array, so comparing sizes catches it.
    if (plain.size() != s.jpeg.size() || !image) state.SkipWithError("the floor failed");
  }
  state.counters["floor_ms"] = gFloorMs;
}
BENCHMARK(BM_FloorRawGcmAndScaledDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecryptedCacheHit(benchmark::State& state) {
  Scene& s = scene();
  ManualClock clock;
  DecryptedMediaCacheService cache(s.dir.filePath("support"), clock);
  cache.setSlot(QStringLiteral("AB12CD"));
  const QString key = DecryptedMediaCacheService::buildCacheKey(QStringLiteral("F1"), QStringLiteral("u"),
                                                                QStringLiteral("n"), QStringLiteral("m"));
  // Captures nothing and takes all it needs as parameters, which are kept in the coroutine frame.
  // Captures would live in the lambda object instead and have to outlive every suspension.
  auto storing = [](DecryptedMediaCacheService* c, QString k, QByteArray bytes) -> QCoro::Task<bool> {
    co_await c->put(std::move(k), std::move(bytes));
    co_return true;
  };
  // Stored before the loop, so the iterations time lookups only.
  bench::run(storing(&cache, key, s.jpeg));
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    const std::optional<QByteArray> hit = bench::run(cache.get(key));
    gHitMs = timer.nsecsElapsed() / 1e6;
    if (!hit || hit->size() != s.jpeg.size()) state.SkipWithError("no hit");
  }
  state.counters["hit_ms"] = gHitMs;
  // Relies on the two benchmarks above having run first. If the floor was filtered out, its time
  // is 0 and the ratio prints as 0 instead of dividing by it; 60 ms over a 50 ms floor prints
  // 1.20x.
  std::printf(
      "\nencrypted JPEG %.1f MB: row pipeline %.1f ms, floor (raw EVP + scaled decode) %.1f ms, ratio %.2fx "
      "(aim <= 1.5x); longest main-loop gap %.1f ms (aim <= 16 ms); decrypted-cache hit %.3f ms (aim < 5 ms)\n",
      gJpegBytes / 1048576.0, gPipelineMs, gFloorMs, gFloorMs > 0 ? gPipelineMs / gFloorMs : 0, gMaxGapMs, gHitMs);
}
// Must stay registered last, since its closing line reports the figures of the others.
BENCHMARK(BM_DecryptedCacheHit)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
