#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// Where the user stopped watching each chat video, in memory and in the preferences, so that the
// video viewer resumes there and the thumbnail shows that frame. A video watched to its end is
// stored as 0 and reads back as none. Writes to the preferences are kept to one a key per 900 ms
// unless forced; the memory always holds the newest position.
class VideoPlaybackPositionStore {
public:
  static constexpr std::chrono::milliseconds kEndMargin{700};
  static constexpr std::chrono::milliseconds kWriteInterval{900};
  static inline const QString kPreferencePrefix = QStringLiteral("video_playback_position_ms_");

  explicit VideoPlaybackPositionStore(platform::Preferences* preferences = nullptr, Clock& clock = Clock::system());

  // The key of a video: from its local path, else its attachment id, else its URL as given.
  static QString keyFor(const std::optional<Json>& file, const QString& url);

  std::optional<std::chrono::milliseconds> getSync(const QString& key) const;
  QCoro::Task<std::optional<std::chrono::milliseconds>> get(QString key);
  QCoro::Task<void> save(QString key, std::chrono::microseconds position, std::chrono::microseconds total,
                         bool force = false);

private:
  platform::Preferences* _preferences;
  Clock* _clock;
  QHash<QString, int64_t> _positions;
  // Monotonic time of the last write to the preferences per key; absent before the first.
  QHash<QString, int64_t> _lastWrite;
};

}  // namespace tamrix
