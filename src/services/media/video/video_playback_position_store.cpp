/*
 * Turns a video into a key and keeps its last position under that key in a memory hash backed by
 * the preferences. A save updates the hash at once and the preferences only when a write is due; a
 * read tries the hash first. Without preferences the positions last only as long as the object.
 */
#include "services/media/video/video_playback_position_store.h"

#include "platform/preferences.h"
#include "utils/json_text_form.h"

#include <QCryptographicHash>

namespace tamrix {

namespace {

// The text of `key` in the file description, or none when the key is absent (or null).
std::optional<QString> field(const Json& file, const char* key) {
  if (!file.is_object()) return std::nullopt;
  const auto it = file.find(key);
  if (it == file.end()) return std::nullopt;
  return jsonTextForm(*it);
}

}  // namespace

VideoPlaybackPositionStore::VideoPlaybackPositionStore(platform::Preferences* preferences, Clock& clock)
    : _preferences(preferences), _clock(&clock) {}

// The prefixes keep a path, an id and a URL with the same text apart, and hashing gives a fixed
// 40-character key. A blank "processed_path" beside an "id" of "a1" gives the hash of "id:a1".
QString VideoPlaybackPositionStore::keyFor(const std::optional<Json>& file, const QString& url) {
  QString source;
  if (file) {
    // "processed_path" wins whenever it is there, even blank: only its absence lets "local_path" in.
    const auto processed = field(*file, "processed_path");
    const QString local = (processed ? *processed : field(*file, "local_path").value_or(QString())).trimmed();
    const auto id = field(*file, "id");
    const QString attachment = (id ? *id : field(*file, "_id").value_or(QString())).trimmed();
    if (!local.isEmpty())
      source = QStringLiteral("local:") + local;
    else if (!attachment.isEmpty())
      source = QStringLiteral("id:") + attachment;
  }
  if (source.isEmpty()) source = QStringLiteral("url:") + url;
  return QString::fromLatin1(QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha1).toHex());
}

std::optional<std::chrono::milliseconds> VideoPlaybackPositionStore::getSync(const QString& key) const {
  const auto it = _positions.constFind(key);
  if (it == _positions.cend() || *it <= 0) return std::nullopt;
  return std::chrono::milliseconds(*it);
}

QCoro::Task<std::optional<std::chrono::milliseconds>> VideoPlaybackPositionStore::get(QString key) {
  if (auto known = getSync(key)) co_return known;
  if (!_preferences) co_return std::nullopt;
  const auto stored = _preferences->getInt(kPreferencePrefix + key);
  if (!stored || *stored <= 0) co_return std::nullopt;
  // Kept in memory so that getSync finds it from now on.
  _positions.insert(key, *stored);
  co_return std::chrono::milliseconds(*stored);
}

// A position less than kEndMargin from the end is saved as 0: at 59.4 s of 60 s, 600 ms remain, so
// 0; at 59.3 s exactly 700 ms remain and the position stays. A total of 0 turns this test off.
QCoro::Task<void> VideoPlaybackPositionStore::save(QString key, std::chrono::microseconds position,
                                                   std::chrono::microseconds total, bool force) {
  // Watched to its end: the next opening starts from the beginning.
  if (total.count() > 0 && total - position < kEndMargin) position = std::chrono::microseconds(0);
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(position).count();
  _positions.insert(key, ms);
  const int64_t now = _clock->monotonicMs();
  const auto last = _lastWrite.constFind(key);
  // Saves of one key at 0, 500 and 900 ms write the first and the third; the second stays in
  // memory only, so a last position that must outlive the process needs `force`.
  if (force || last == _lastWrite.cend() || now - *last >= kWriteInterval.count()) {
    _lastWrite.insert(key, now);
    if (_preferences) _preferences->setInt(kPreferencePrefix + key, ms);
  }
  co_return;
}

}  // namespace tamrix
