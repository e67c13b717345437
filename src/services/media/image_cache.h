#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <cstdint>
#include <list>
#include <optional>

namespace tamrix {

// The program's cache of decoded images (avatars, previews, emoji), shared by every view of the
// window's program instance. It keeps at most `maximumSize` images and `maximumSizeBytes` bytes of
// pixels, dropping the least recently used first. Qt's own pixmap cache follows the byte limit.
class ImageCache {
public:
  static constexpr int kDefaultMaximumSize = 500;
  static constexpr int64_t kDefaultMaximumSizeBytes = 157'286'400;  // 150 MiB

  static ImageCache& instance();

  void setMaximumSize(int count);
  void setMaximumSizeBytes(int64_t bytes);
  int maximumSize() const { return _maxCount; }
  int64_t maximumSizeBytes() const { return _maxBytes; }

  void put(const QString& key, const QImage& image);
  std::optional<QImage> get(const QString& key);
  bool contains(const QString& key) const { return _entries.contains(key); }

  int currentSize() const { return static_cast<int>(_entries.size()); }
  int64_t currentSizeBytes() const { return _bytes; }

  // Drops every kept image.
  void clear();
  // Drops the images views still hold through the pixmap cache.
  void clearLiveImages();

private:
  ImageCache() = default;
  struct Entry {
    QImage image;
    int64_t bytes = 0;
    std::list<QString>::iterator order;
  };
  void _evict();

  int _maxCount = kDefaultMaximumSize;
  int64_t _maxBytes = kDefaultMaximumSizeBytes;
  int64_t _bytes = 0;
  QHash<QString, Entry> _entries;
  std::list<QString> _lru;  // most recently used first
};

// Empties the image cache when the system reports memory pressure.
class MemoryPressureObserver {
public:
  static MemoryPressureObserver& instance();
  void didHaveMemoryPressure();

private:
  MemoryPressureObserver() = default;
};

}  // namespace tamrix
