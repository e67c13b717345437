// The media cache as a whole: listing, statistics, deleting and the age cleanup.
#include "logging/leveled_logger.h"
#include "platform/box_store.h"
#include "services/media/media_cache_service.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace tamrix {

// Lists the records newest first and tidies on the way: a record whose file is gone is removed,
// while one that cannot be parsed is logged, skipped and kept.
QCoro::Task<std::vector<CachedMediaItem>> MediaCacheService::getAllItems() {
  std::vector<CachedMediaItem> items;
  if (!_ready() || !_metaBox) co_return items;
  // Read once, so every record of a listing is parsed against the same moment.
  const QDateTime now = _clock->nowUtc();
  for (const QString& key : _metaBox->keys()) {
    const std::optional<Json> record = _metaBox->get(key);
    if (!record) continue;
    try {
      CachedMediaItem item = CachedMediaItem::fromJson(*record, now);
      if (!item.localPath.isEmpty() && QFileInfo(item.localPath).isFile()) {
        items.push_back(std::move(item));
      } else {
        _metaBox->remove(key);
      }
    } catch (const std::exception& e) {
      _log->warning(QStringLiteral("⚠️ Ошибка чтения элемента ") + key + QStringLiteral(": ") +
                    QString::fromUtf8(e.what()));
    }
  }
  // Stable, so items cached at the same time keep the order of the box's keys.
  std::stable_sort(items.begin(), items.end(),
                   [](const CachedMediaItem& a, const CachedMediaItem& b) { return a.cachedAt > b.cachedAt; });
  co_return items;
}

QCoro::Task<std::vector<CachedMediaItem>> MediaCacheService::getItemsByType(MediaType type) {
  std::vector<CachedMediaItem> all = co_await getAllItems();
  // Filters the full listing, so the order is the same and records of lost files are removed for
  // all types, not just this one.
  std::erase_if(all, [type](const CachedMediaItem& item) { return item.mediaType != type; });
  co_return all;
}

QCoro::Task<std::vector<std::pair<MediaType, std::vector<CachedMediaItem>>>>
MediaCacheService::getItemsGroupedByType() {
  const std::vector<CachedMediaItem> all = co_await getAllItems();
  std::vector<std::pair<MediaType, std::vector<CachedMediaItem>>> groups;
  // Groups follow the order of kMediaTypes and types without items are left out; inside a group
  // the items stay newest first.
  for (MediaType type : kMediaTypes) {
    std::vector<CachedMediaItem> ofType;
    for (const auto& item : all) {
      if (item.mediaType == type) ofType.push_back(item);
    }
    if (!ofType.empty()) groups.emplace_back(type, std::move(ofType));
  }
  co_return groups;
}

QCoro::Task<std::vector<std::pair<MediaType, CacheStats>>> MediaCacheService::getCacheStats() {
  const auto groups = co_await getItemsGroupedByType();
  std::vector<std::pair<MediaType, CacheStats>> stats;
  for (const auto& [type, items] : groups) {
    CacheStats s;
    s.count = static_cast<int64_t>(items.size());
    // Adds up the sizes stored in the records: items of 300 and 700 bytes give a count of 2 and a
    // total of 1000. The files are not measured again, as getCacheSize does.
    for (const auto& item : items) s.totalBytes += item.sizeBytes;
    stats.emplace_back(type, s);
  }
  co_return stats;
}

QCoro::Task<bool> MediaCacheService::deleteItem(QString keyOrUrl) {
  if (!_ready() || !_metaBox) co_return false;
  try {
    QString key = keyOrUrl;
    // The text is tried as a key first and only then hashed or mapped by urlToKey as an address,
    // so callers may pass either.
    if (!_metaBox->containsKey(key)) {
      key = urlToKey(keyOrUrl);
      if (!_metaBox->containsKey(key)) co_return false;
    }
    if (const auto path = _recordPath(key); path && !path->isEmpty() && QFile::exists(*path)) QFile::remove(*path);
    if (!_metaBox->remove(key)) throw std::runtime_error(_store->lastError().toStdString());
    _log->info(QStringLiteral("🗑️ Элемент удалён: ") + key);
    co_return true;
  } catch (const std::exception& e) {
    _log->warning(QStringLiteral("⚠️ Ошибка удаления элемента: ") +
                  QString::fromUtf8(e.what()));
    co_return false;
  }
}

QCoro::Task<int> MediaCacheService::clearByType(MediaType type) {
  const std::vector<CachedMediaItem> items = co_await getItemsByType(type);
  int count = 0;
  for (const auto& item : items) {
    // Counts only what deleteItem confirms; an item that fails is passed over and the rest are
    // still deleted.
    if (co_await deleteItem(item.key)) ++count;
  }
  _log->info(QStringLiteral("🗑️ Очищено ") + QString::number(count) + QStringLiteral(" элементов типа ") +
             mediaTypeDisplayName(type));
  co_return count;
}

// Counts records, not files, so entries whose file has vanished are included until a lookup or a
// listing removes them.
int MediaCacheService::getCacheCount() const { return _metaBox ? _metaBox->length() : 0; }

QCoro::Task<int64_t> MediaCacheService::getCacheSize() {
  if (!_ready() || !QFileInfo(*_cacheDir).isDir()) co_return 0;
  int64_t total = 0;
  // Measures the folder itself, including part files and files without a record, so the sum can
  // differ from the total of getCacheStats. Subfolders are not entered.
  for (const QFileInfo& file : QDir(*_cacheDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    total += file.size();
  }
  co_return total;
}

QCoro::Task<void> MediaCacheService::clearCache() {
  try {
    if (_cacheDir && QFileInfo(*_cacheDir).isDir()) {
      if (!QDir(*_cacheDir).removeRecursively())
        throw std::runtime_error(("cannot delete " + *_cacheDir).toStdString());
      // The folder has just been deleted, so the path is resolved again for the downloads that
      // follow.
      _cacheDir = _resolveCacheDir();
    }
    // Comes after the files: if the folder cannot be deleted, the exception skips this step and
    // the records of the remaining files survive. The failure is logged and does not reach the
    // caller.
    if (_metaBox && !_metaBox->clear()) throw std::runtime_error(_store->lastError().toStdString());
    _log->info(QStringLiteral("🗑️ Кэш медиа очищен"));
  } catch (const std::exception& e) {
    _log->warning(QStringLiteral("⚠️ Ошибка очистки кэша: ") + QString::fromUtf8(e.what()));
  }
  co_return;
}

QCoro::Task<int> MediaCacheService::cleanupOldFiles() {
  if (!_ready() || !_metaBox) co_return 0;
  int count = 0;
  try {
    const int64_t cutoff = _clock->nowMs() - kMaxAgeMs;
    QStringList old;
    for (const QString& key : _metaBox->keys()) {
      const std::optional<Json> record = _metaBox->get(key);
      if (!record || !record->is_object()) continue;
      auto at = record->find("cachedAt");
      // A record without a time, or with an unreadable one, has no known age and is kept.
      if (at == record->end()) continue;
      const std::optional<QDateTime> cachedAt = CachedMediaItem::parseCachedAt(*at);
      // A record exactly kMaxAgeMs old equals the cutoff and stays; one millisecond older and it
      // goes.
      if (!cachedAt || cachedAt->toMSecsSinceEpoch() >= cutoff) continue;
      if (const auto path = _recordPath(key); path && !path->isEmpty() && QFile::exists(*path)) QFile::remove(*path);
      // Keys are gathered first and removed after the walk, so this loop does not change the box
      // it is reading.
      old << key;
      ++count;
    }
    for (const QString& key : old) {
      // If the store fails here, the files are already deleted but the remaining records stay;
      // getCachedFile and getAllItems drop such records when they next meet them. The count is
      // still returned.
      if (!_metaBox->remove(key)) throw std::runtime_error(_store->lastError().toStdString());
    }
    if (count > 0)
      _log->info(QStringLiteral("🗑️ Удалено ") + QString::number(count) + QStringLiteral(" старых файлов"));
  } catch (const std::exception& e) {
    _log->warning(QStringLiteral("⚠️ Ошибка очистки старых файлов: ") +
                  QString::fromUtf8(e.what()));
  }
  co_return count;
}

}  // namespace tamrix
