#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class Clock;

// Media the server reported as gone (404, 410), remembered in memory for a day so that views do
// not ask for them again. One file id reached through different URLs counts once.
class FileNotFoundCache {
public:
  static constexpr int64_t kMissingForMs = 24LL * 60 * 60 * 1000;
  static constexpr int kMaxEntries = 2000;
  static constexpr int kEvictCount = 400;

  static FileNotFoundCache& instance();
  explicit FileNotFoundCache(Clock& clock);

  bool isMissing(const QString& urlPathOrId);
  void markMissing(const QString& urlPathOrId);
  int size() const { return static_cast<int>(_markedAt.size()); }
  void clear() { _markedAt.clear(); }
  // The process-wide instance reads this clock from now on (tests move time).
  void setClock(Clock& clock) { _clock = &clock; }

  // "fid:<id>", "upl:<name>" or "url:<text>"; none for blank text.
  static std::optional<QString> normalize(const QString& text);

private:
  void _evictOldest();

  Clock* _clock;
  QHash<QString, qint64> _markedAt;
};

}  // namespace tamrix
