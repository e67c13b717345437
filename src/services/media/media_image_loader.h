#pragma once

#include "services/media/network_image_cache.h"

#include <QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class Clock;
class ImageLoadStats;
class MediaCacheService;

// Where a media picture comes from, for the views that draw one: the media cache's file (looked up
// at once or in the background), else a download into the network image cache, decoded at the
// size the view asks for and kept in the process's image cache. A view holds a copy and keeps only
// what it shows; the caches it reads stay with their owners.
class MediaImageLoader {
public:
  using Headers = NetworkImageCache::Headers;

  struct Sources {
    MediaCacheService* cache = nullptr;
    NetworkImageCache* network = nullptr;
    ImageLoadStats* stats = nullptr;  // required
    Clock* clock = nullptr;           // none: the system clock
  };

  // Throws when `sources.stats` is missing.
  explicit MediaImageLoader(Sources sources);

  // The URL as the media cache files it (trimmed when there is no media cache).
  QString canonical(const QString& url) const;
  // The media cache's file for `url` when it is known without waiting.
  std::optional<QString> cachedFileNow(const QString& url) const;
  // Whether a lookup in the background can find anything (the media cache is set up).
  bool looksUpInBackground() const;
  // The media cache's existing file for `url`, else none; never throws.
  QCoro::Task<std::optional<QString>> cachedFile(QString url) const;
  bool downloads() const { return _sources.network != nullptr; }
  // Downloads `requestUrl` into the network image cache under `key`; a failure is in the result.
  QCoro::Task<NetworkImageCache::Result> download(QString requestUrl, QString key, Headers headers) const;

  // The picture of `path` decoded at `size` when the image cache still holds it.
  std::optional<QImage> keptPicture(const QString& path, QSize size) const;
  // Decodes `path` at `size` off the event loop and keeps it in the image cache. A file that does
  // not decode stays in the media cache (it may be a video filed under a picture's URL); one this
  // view downloaded itself (`downloadedHere`) is removed, so the next view asks the server again
  // instead of failing on the same bytes for good.
  QCoro::Task<std::optional<QImage>> decode(QString path, QSize size, bool downloadedHere) const;

  // Starts timing a lookup; `finishLookup` counts it as a hit of the media cache or not.
  int64_t startLookup() const;
  void finishLookup(bool hit, int64_t startedMs) const;

private:
  Sources _sources;
};

}  // namespace tamrix
