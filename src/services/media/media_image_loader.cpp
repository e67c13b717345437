/*
 * Finds, downloads and decodes a picture through free coroutines that the loader's methods merely
 * start. These take caches, paths and sizes as arguments and never touch the loader, so a view may
 * drop its copy while work is pending; the caches themselves must outlive it. Decoded pictures go
 * into the process-wide image cache under a key that `keptPicture` rebuilds.
 */
#include "services/media/media_image_loader.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/scaled_image_decoder.h"
#include "services/media/image_cache.h"
#include "services/media/image_load_stats.h"
#include "services/media/media_cache_service.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace tamrix {

namespace {

// The size is part of the key, so one file drawn at two sizes takes two entries: "/c/a.png" at 64
// by 48 is "media:/c/a.png@64x48".
QString imageCacheKey(const QString& path, const QSize& size) {
  return QStringLiteral("media:%1@%2x%3").arg(path).arg(size.width()).arg(size.height());
}

// Static with every argument by value: the loader that started it may be gone when it resumes.
QCoro::Task<std::optional<QString>> lookUp(MediaCacheService* cache, QString url) {
  std::optional<QString> found;
  try {
    auto lookup = cache->getCachedFile(url);
    std::optional<QFileInfo> info = co_await lookup;
    // The file may have been deleted since it was recorded, so its existence is checked again
    // after the wait.
    if (info && info->exists()) found = info->absoluteFilePath();
  } catch (...) {
    // A failed lookup counts as "not cached", so the caller can go on to a download.
    found.reset();
  }
  co_return found;
}

QCoro::Task<NetworkImageCache::Result> fetch(NetworkImageCache* network, QString requestUrl, QString key,
                                             NetworkImageCache::Headers headers) {
  NetworkImageCache::Result result;
  if (!network) {
    result.error = QStringLiteral("no network image cache");
    co_return result;
  }
  try {
    auto fetching = network->fetch(requestUrl, key, headers);
    result = co_await fetching;
  } catch (const std::exception& e) {
    // Standard exceptions become an error text, so callers check the result for them and need no
    // handler of their own.
    result.error = QString::fromUtf8(e.what());
  }
  co_return result;
}

QCoro::Task<std::optional<QImage>> decodeKept(QString path, QSize size, bool downloadedHere) {
  auto decoding = ScaledImageDecoder::decodeAsync(path, size);
  std::optional<QImage> image = co_await decoding;
  if (!image) {
    if (downloadedHere) QFile::remove(path);
    co_return std::nullopt;
  }
  // Stored only after a successful decode, so a failure is never remembered and the next request
  // decodes again.
  ImageCache::instance().put(imageCacheKey(path, size), *image);
  co_return image;
}

}  // namespace

MediaImageLoader::MediaImageLoader(Sources sources) : _sources(sources) {
  if (!_sources.clock) _sources.clock = &Clock::system();
  // `finishLookup` uses the stats pointer unchecked, so a missing one is refused here. The clock
  // gets its default above for the same reason.
  if (!_sources.stats) throw AppException(QStringLiteral("MediaImageLoader: не передан stats"));
}

QString MediaImageLoader::canonical(const QString& url) const {
  return _sources.cache ? _sources.cache->canonicalizeUrl(url) : url.trimmed();
}

std::optional<QString> MediaImageLoader::cachedFileNow(const QString& url) const {
  if (!_sources.cache) return std::nullopt;
  try {
    // A throw ends as "not known", like a miss. Unlike `lookUp`, this does not check for itself
    // that the file exists.
    if (std::optional<QFileInfo> info = _sources.cache->getCachedFileSync(url)) return info->absoluteFilePath();
  } catch (...) {
  }
  return std::nullopt;
}

// `cachedFile` passes the cache pointer on unchecked, so ask this first.
bool MediaImageLoader::looksUpInBackground() const {
  return _sources.cache && _sources.cache->isInitialized() && _sources.cache->cacheDir();
}

QCoro::Task<std::optional<QString>> MediaImageLoader::cachedFile(QString url) const {
  // Not a coroutine itself: it returns the task of `lookUp`, so no suspended frame refers to this
  // loader.
  return lookUp(_sources.cache, std::move(url));
}

QCoro::Task<NetworkImageCache::Result> MediaImageLoader::download(QString requestUrl, QString key,
                                                                  Headers headers) const {
  return fetch(_sources.network, std::move(requestUrl), std::move(key), std::move(headers));
}

std::optional<QImage> MediaImageLoader::keptPicture(const QString& path, QSize size) const {
  return ImageCache::instance().get(imageCacheKey(path, size));
}

QCoro::Task<std::optional<QImage>> MediaImageLoader::decode(QString path, QSize size, bool downloadedHere) const {
  return decodeKept(std::move(path), size, downloadedHere);
}

int64_t MediaImageLoader::startLookup() const { return _sources.clock->monotonicMs(); }

void MediaImageLoader::finishLookup(bool hit, int64_t startedMs) const {
  // `startedMs` must come from `startLookup`, which reads the same monotonic clock: a start at
  // 1200 and an end at 1235 record 35 ms, whatever happens to the wall clock.
  _sources.stats->record(hit, _sources.clock->monotonicMs() - startedMs);
}

}  // namespace tamrix
