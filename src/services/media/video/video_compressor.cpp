/*
 * Offers the video codecs as static calls that block the calling thread, and as coroutines that
 * run such work on the background pool and resume with its result. Both reach the codecs through
 * VideoCodecs::load and answer with an empty result or false when there are none.
 */
#include "services/media/video/video_compressor.h"

#include "core/background_pool.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/app_paths.h"
#include "services/media/video/video_codecs.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <algorithm>

namespace tamrix {

namespace {

// The codecs, loaded on the main loop the first time a coroutine form needs them, so that a missing
// module is logged once from there.
VideoCodecs* codecsLogged() {
  // A plain static without a lock, so this function belongs to one thread; the blocking forms call
  // VideoCodecs::load directly.
  static bool logged = false;
  QString error;
  VideoCodecs* codecs = VideoCodecs::load(&error);
  if (!codecs && !logged) {
    logged = true;
    AppLogger::instance().e(QStringLiteral("❌ Video facilities unavailable"), error);
  }
  return codecs;
}

}  // namespace

std::optional<VideoInfo> VideoCompressor::readInfo(const QString& path) {
  VideoCodecs* codecs = VideoCodecs::load();
  if (!codecs) return std::nullopt;
  return codecs->readInfo(path);
}

bool VideoCompressor::writeStill(const QString& path, int atMs, int quality, const QString& outPath) {
  VideoCodecs* codecs = VideoCodecs::load();
  return codecs && codecs->writeStill(path, atMs, quality, outPath);
}

// The tighter side sets the scale. With a 640 × 480 box, 1920 × 1080 gives min(1, 0.333, 0.444)
// and so 640 × 360, while 1080 × 1920 turns the box to 480 × 640 and gives 360 × 640. Both sides
// must be above zero, since they divide.
std::pair<int, int> VideoCompressor::fittedSize(int width, int height, const VideoPreset& preset) {
  int boxW = preset.width, boxH = preset.height;
  if (height > width) std::swap(boxW, boxH);
  const double scale = std::min({1.0, double(boxW) / width, double(boxH) / height});
  // Rounds down to an even number, at least 2, as 4:2:0 video needs; the 0.5 added below keeps
  // 359.9999 from falling to 358.
  auto even = [](double v) { return std::max(2, static_cast<int>(v / 2) * 2); };
  return {even(width * scale + 0.5), even(height * scale + 0.5)};
}

bool VideoCompressor::hasH264Encoder() {
  VideoCodecs* codecs = VideoCodecs::load();
  return codecs && codecs->hasH264Encoder();
}

QCoro::Task<std::optional<VideoInfo>> VideoCompressor::mediaInfo(QString path) {
  if (!codecsLogged()) co_return std::nullopt;
  auto future = QtConcurrent::run(&backgroundPool(), [path] { return readInfo(path); });
  std::optional<VideoInfo> info = co_await future;
  co_return info;
}

QCoro::Task<std::optional<QString>> VideoCompressor::thumbnail(QString path, int atMs, int quality) {
  if (!codecsLogged()) co_return std::nullopt;
  const QString out = platform::AppPaths::privateTempPath(QStringLiteral("tamrix_thumb_XXXXXX.jpg"));
  auto future = QtConcurrent::run(&backgroundPool(), [path, atMs, quality, out]() -> std::optional<QString> {
    if (!writeStill(path, atMs, quality, out)) return std::nullopt;
    return out;
  });
  std::optional<QString> still = co_await future;
  co_return still;
}

QCoro::Task<std::optional<QString>> VideoCompressor::compress(QString path, VideoPreset preset) {
  // Nothing is awaited between this test and setting the flag, so two calls on one thread cannot
  // both pass. Thrown inside a coroutine, the exception reaches the caller when it awaits the
  // task.
  if (*_compressing) throw AppException(QStringLiteral("Сжатие видео уже выполняется"));
  VideoCodecs* codecs = codecsLogged();
  if (!codecs || !codecs->hasH264Encoder()) co_return std::nullopt;
  // Only locals after the wait: the owner may be gone when the transcode ends.
  const std::shared_ptr<bool> busy = _compressing;
  *busy = true;
  const QString out = platform::AppPaths::privateTempPath(QStringLiteral("tamrix_video_XXXXXX.mp4"));
  auto future = QtConcurrent::run(&backgroundPool(), [codecs, path, preset, out]() -> std::optional<QString> {
    if (!codecs->transcode(path, preset, out)) return std::nullopt;
    return out;
  });
  std::optional<QString> result;
  // The flag has to drop on both ways out; left set, it would make every later call throw.
  try {
    result = co_await future;
  } catch (...) {
    *busy = false;
    throw;
  }
  *busy = false;
  co_return result;
}

}  // namespace tamrix
