/*
 * Keeps decoded images in a hash by key beside a list of the keys in order of use, and the two
 * always change together. Each entry holds its key's place in the list, so a lookup can move it to
 * the front without a search. Inserts and changed limits both end in the same eviction, which
 * drops keys from the back until count and bytes fit. A report of memory pressure empties this
 * cache and Qt's pixmap cache.
 */
#include "services/media/image_cache.h"

#include "logging/logger.h"

#include <QPixmapCache>

#include <algorithm>

namespace tamrix {

ImageCache& ImageCache::instance() {
  static ImageCache cache;
  return cache;
}

void ImageCache::setMaximumSize(int count) {
  _maxCount = std::max(0, count);
  _evict();
}

void ImageCache::setMaximumSizeBytes(int64_t bytes) {
  _maxBytes = std::max<int64_t>(0, bytes);
  // The pixmap cache counts in KiB.
  QPixmapCache::setCacheLimit(static_cast<int>(std::min<int64_t>(_maxBytes / 1024, INT32_MAX)));
  _evict();
}

void ImageCache::put(const QString& key, const QImage& image) {
  // An old image under the same key leaves first, or its bytes would count twice and its key would
  // stay in the list.
  auto it = _entries.find(key);
  if (it != _entries.end()) {
    _bytes -= it->bytes;
    _lru.erase(it->order);
    _entries.erase(it);
  }
  const int64_t bytes = image.sizeInBytes();
  // An image too large on its own is not kept, rather than pushing out all the others.
  if (bytes > _maxBytes || _maxCount == 0) return;
  _lru.push_front(key);
  _entries.insert(key, Entry{image, bytes, _lru.begin()});
  _bytes += bytes;
  _evict();
}

std::optional<QImage> ImageCache::get(const QString& key) {
  auto it = _entries.find(key);
  if (it == _entries.end()) return std::nullopt;
  // Moving the node keeps the stored iterator valid.
  _lru.splice(_lru.begin(), _lru, it->order);
  return it->image;
}

void ImageCache::_evict() {
  while (!_lru.empty() && (static_cast<int>(_entries.size()) > _maxCount || _bytes > _maxBytes)) {
    const QString key = _lru.back();
    _lru.pop_back();
    auto it = _entries.find(key);
    if (it != _entries.end()) {
      _bytes -= it->bytes;
      _entries.erase(it);
    }
  }
}

void ImageCache::clear() {
  _entries.clear();
  _lru.clear();
  _bytes = 0;
}

void ImageCache::clearLiveImages() { QPixmapCache::clear(); }

MemoryPressureObserver& MemoryPressureObserver::instance() {
  static MemoryPressureObserver observer;
  return observer;
}

void MemoryPressureObserver::didHaveMemoryPressure() {
  AppLogger::instance().w(QStringLiteral("🪦 didHaveMemoryPressure — clearing ImageCache"));
  try {
    ImageCache::instance().clear();
    ImageCache::instance().clearLiveImages();
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ ImageCache clear на memory pressure failed: ") +
                            QString::fromUtf8(error.what()));
  }
}

}  // namespace tamrix
