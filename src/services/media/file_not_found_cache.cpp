/*
 * Remembers missing media by reducing a URL, path or bare id to one key and storing the time it
 * was marked. markMissing() and isMissing() both go through normalize(), so different spellings of
 * one file meet in one entry. Entries expire on lookup, or are evicted when a new mark overfills
 * the map.
 */
#include "services/media/file_not_found_cache.h"

#include "core/clock.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace tamrix {

FileNotFoundCache& FileNotFoundCache::instance() {
  static FileNotFoundCache cache(Clock::system());
  return cache;
}

FileNotFoundCache::FileNotFoundCache(Clock& clock) : _clock(&clock) {}

std::optional<QString> FileNotFoundCache::normalize(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  static const QRegularExpression fileId(QStringLiteral("/files/([a-zA-Z0-9_-]+)/"));
  static const QRegularExpression upload(QStringLiteral("/uploads/([^?#/]+)"));
  static const QRegularExpression bareId(QStringLiteral("^[a-zA-Z0-9_-]+$"));
  // The id wins over the rest of the text: "/files/ab12/thumb" and plain "ab12" both give
  // "fid:ab12".
  if (auto m = fileId.match(t); m.hasMatch()) return QStringLiteral("fid:") + m.captured(1);
  if (auto m = upload.match(t); m.hasMatch()) return QStringLiteral("upl:") + m.captured(1);
  if (bareId.match(t).hasMatch()) return QStringLiteral("fid:") + t;
  return QStringLiteral("url:") + t;
}

bool FileNotFoundCache::isMissing(const QString& text) {
  const auto key = normalize(text);
  if (!key) return false;
  auto it = _markedAt.find(*key);
  if (it == _markedAt.end()) return false;
  // An entry exactly a day old still counts; one millisecond later it is erased.
  if (_clock->nowMs() - it.value() <= kMissingForMs) return true;
  _markedAt.erase(it);
  return false;
}

void FileNotFoundCache::markMissing(const QString& text) {
  const auto key = normalize(text);
  if (!key) return;
  // Marking again restarts the day.
  _markedAt[*key] = _clock->nowMs();
  // Evicting in batches avoids a sort on every mark: entry 2001 brings the map down to 1601.
  if (static_cast<int>(_markedAt.size()) > kMaxEntries) _evictOldest();
}

void FileNotFoundCache::_evictOldest() {
  std::vector<std::pair<int64_t, QString>> byTime;
  byTime.reserve(_markedAt.size());
  for (auto it = _markedAt.cbegin(); it != _markedAt.cend(); ++it) byTime.emplace_back(it.value(), it.key());
  std::stable_sort(byTime.begin(), byTime.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (int i = 0; i < kEvictCount && i < static_cast<int>(byTime.size()); ++i) _markedAt.remove(byTime[i].second);
}

}  // namespace tamrix
