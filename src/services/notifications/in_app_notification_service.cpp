/*
 * Keeps the active in-app banners in priority order, and remembers important ones and dismissals
 * across restarts. A new banner has to pass the duplicate, recent-dismissal and suppression checks
 * before it is listed, timed and, if it qualifies, stored. Dismissal, by the user or by a timer,
 * undoes those steps. One box holds dismissal records and the other the stored banners, both keyed
 * by banner id. Opening them happens in initialize(), which enqueue() calls when needed; if that
 * fails, banners still work in memory only.
 */
#include "services/notifications/in_app_notification_service.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "platform/box_store.h"

#include <QPointer>

#include <algorithm>

namespace tamrix {

using namespace std::chrono_literals;

namespace {

// Beside the payload's own JSON the active box keeps when the banner was first shown, so that a
// restored banner gets only the display time it has left.
constexpr const char* kShownAtKey = "shown_at_ms";

// Becomes null when the service is destroyed. Unlike the toast queue there is no fallback, so
// callers of instance() must expect nullptr.
QPointer<InAppNotificationService>& installedInAppService() {
  static QPointer<InAppNotificationService> service;
  return service;
}

// A missing, null or non-integer field gives nullopt, so a damaged record is handled like one
// without that field.
std::optional<int64_t> integerField(const Json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

bool isPersistedPriority(InAppNotificationPriority p) {
  return p == InAppNotificationPriority::critical || p == InAppNotificationPriority::high;
}

}  // namespace

InAppNotificationService::InAppNotificationService(platform::BoxStore& store, Clock& clock, QObject* parent)
    : QObject(parent), _store(store), _clock(clock) {}

InAppNotificationService::~InAppNotificationService() = default;

InAppNotificationService* InAppNotificationService::instance() { return installedInAppService().data(); }

void InAppNotificationService::setInstance(InAppNotificationService* service) { installedInAppService() = service; }

// A time set on the payload wins over the type. Nullopt means no timer at all: a warning or error
// without its own time stays until it is dismissed.
std::optional<std::chrono::milliseconds> InAppNotificationService::displayTimeOf(
    const InAppNotificationPayload& payload) {
  if (payload.autoDismissAfter) return payload.autoDismissAfter;
  switch (payload.type) {
    case InAppNotificationType::info:
      return 8s;
    case InAppNotificationType::promo:
      return 12s;
    case InAppNotificationType::announcement:
      return 10s;
    case InAppNotificationType::warning:
    case InAppNotificationType::error:
      break;
  }
  return std::nullopt;
}

void InAppNotificationService::initialize() {
  // The flag is set only after both boxes have opened, so after a failure the next enqueue() tries
  // again.
  if (_initialized) return;
  _stateBox = _store.openBox(kStateBox);
  // The second box is not tried after a failure of the first, so lastError() still speaks of the
  // box that failed.
  _activeBox = _stateBox ? _store.openBox(kActiveBox) : nullptr;
  if (!_stateBox || !_activeBox) {
    AppLogger::instance().w(QStringLiteral("⚠️ InAppNotificationService init failed: ") + _store.lastError());
    // Both are dropped together, so the other methods, which test one box or the other for null,
    // do not work with half of the storage.
    _stateBox = nullptr;
    _activeBox = nullptr;
    return;
  }
  _initialized = true;
  // Pruning comes first because restoring consults the dismissal records. A cooldown longer than
  // kDismissalRecordLifetime therefore ends once its record has been pruned.
  _pruneExpired();
  _rehydrateActiveQueue();
}

void InAppNotificationService::_pruneExpired() {
  if (!_stateBox) return;
  const int64_t cutoff =
      _clock.nowMs() - std::chrono::duration_cast<std::chrono::milliseconds>(kDismissalRecordLifetime).count();
  // The keys are collected first and removed in one call, so nothing is deleted during the walk.
  QStringList old;
  for (const auto& [key, value] : _stateBox->entries()) {
    const auto at = integerField(value, "dismissed_at_ms");
    if (at && *at < cutoff) old.push_back(key);
  }
  if (!old.isEmpty()) {
    if (!_stateBox->removeAll(old)) {
      AppLogger::instance().w(QStringLiteral("📢 prune dismissals failed: ") + _store.lastError());
    } else {
      AppLogger::instance().d(QStringLiteral("📢 pruned %1 expired dismissals").arg(old.size()));
    }
  }
  _pruneActiveExpired();
}

void InAppNotificationService::_pruneActiveExpired() {
  if (!_activeBox) return;
  const int64_t now = _clock.nowMs();
  QStringList gone;
  for (const auto& [key, value] : _activeBox->entries()) {
    // Such a value cannot be a banner. It is deleted here, and the restoring pass merely skips any
    // that are left.
    if (!value.is_object()) {
      gone.push_back(key);
      continue;
    }
    const auto expires = integerField(value, "expires_at_ms");
    if (expires && *expires < now) gone.push_back(key);
  }
  if (gone.isEmpty()) return;
  if (!_activeBox->removeAll(gone)) {
    AppLogger::instance().w(QStringLiteral("📢 prune active entries failed: ") + _store.lastError());
    return;
  }
  AppLogger::instance().d(QStringLiteral("📢 pruned %1 expired active entries").arg(gone.size()));
}

void InAppNotificationService::_rehydrateActiveQueue() {
  if (!_activeBox) return;
  const int64_t now = _clock.nowMs();
  int restored = 0;
  // A copy: entries are deleted while walking.
  const std::map<QString, Json> entries = _activeBox->entries();
  // The map is walked in key order, so restored banners of equal priority appear in order of id,
  // not of arrival.
  for (const auto& [key, value] : entries) {
    if (!value.is_object()) continue;
    auto payload = InAppNotificationPayload::fromJson(value);
    if (!payload || _shouldSuppress(*payload)) {
      _activeBox->remove(key);
      continue;
    }
    const bool alreadyActive = std::any_of(_active.begin(), _active.end(),
                                           [&](const InAppNotificationPayload& p) { return p.id == payload->id; });
    // Possible when the boxes opened only on a later attempt: a banner queued in memory meanwhile
    // may have the same id. The active one wins and keeps its timer.
    if (alreadyActive) continue;
    // An announcement has 10 s. Shown at 1,000 ms and restored at 5,000 ms, it gets 10,000 - 4,000
    // = 6,000 ms; restored at 12,000 ms it would have -1,000 ms and is removed. The stored showing
    // time is not rewritten, so the count goes on over several restarts. Without a stored time the
    // banner gets its full display time.
    std::optional<std::chrono::milliseconds> left = displayTimeOf(*payload);
    if (left) {
      if (const auto shownAt = integerField(value, kShownAtKey))
        left = *left - std::chrono::milliseconds(now - *shownAt);
      if (*left <= 0ms) {
        // Its display time ran out while the program was closed.
        _activeBox->remove(key);
        continue;
      }
    }
    _active.push_back(*payload);
    if (left) _startTimer(payload->id, *left);
    ++restored;
  }
  // Sorting and the signal come once after the walk, and not at all if no banner was restored.
  if (restored == 0) return;
  _sortActive();
  Q_EMIT changed();
}

// True for a banner past its expiry or still in its cooldown. Expiry is tested first and needs no
// storage. The cooldown length comes from the payload offered now, not from the record, so the
// same id without a cooldown passes. With 24 h (86,400,000 ms), a dismissal 3,600,000 ms ago
// suppresses the banner; at exactly 86,400,000 ms it passes.
bool InAppNotificationService::_shouldSuppress(const InAppNotificationPayload& payload) const {
  if (payload.expiresAt && _clock.nowUtc() > *payload.expiresAt) return true;
  if (!_stateBox) return false;
  const auto record = _stateBox->get(payload.id);
  if (!record || !record->is_object()) return false;
  if (!payload.cooldown) return false;
  const auto at = integerField(*record, "dismissed_at_ms");
  if (!at) return false;
  return _clock.nowMs() - *at < payload.cooldown->count();
}

// The sort must be stable: banners of equal priority keep the order in which they were appended.
void InAppNotificationService::_sortActive() {
  std::stable_sort(_active.begin(), _active.end(),
                   [](const InAppNotificationPayload& a, const InAppNotificationPayload& b) {
                     return rank(a.priority) < rank(b.priority);
                   });
}

bool InAppNotificationService::enqueue(const InAppNotificationPayload& payload) {
  // Must come before the duplicate check, because it may restore a banner with this very id.
  if (!_initialized) initialize();
  const bool activeDup = std::any_of(_active.begin(), _active.end(),
                                     [&](const InAppNotificationPayload& p) { return p.id == payload.id; });
  if (activeDup) {
    AppLogger::instance().d(QStringLiteral("📢 enqueue dropped (active dup): ") + payload.id);
    return false;
  }
  // Applies after every dismissal, timeouts included, and to banners without a cooldown. It is
  // kept in memory, so a restart clears it.
  if (const auto it = _recentDismissalsMs.find(payload.id); it != _recentDismissalsMs.end()) {
    const int64_t elapsedMs = _clock.nowMs() - it->second;
    if (elapsedMs < std::chrono::duration_cast<std::chrono::milliseconds>(kRecentDismissGuard).count()) {
      AppLogger::instance().d(
          QStringLiteral("📢 enqueue dropped (recent-dismiss dedup %1s): %2").arg(elapsedMs / 1000).arg(payload.id));
      return false;
    }
  }
  if (_shouldSuppress(payload)) {
    AppLogger::instance().d(QStringLiteral("📢 enqueue dropped (suppressed): ") + payload.id);
    return false;
  }
  _active.push_back(payload);
  _sortActive();
  if (const auto time = displayTimeOf(payload)) _startTimer(payload.id, *time);
  if (_shouldPersist(payload)) _persistActive(payload);
  AppLogger::instance().d(
      QStringLiteral("📢 enqueued: %1 (%2/%3)").arg(payload.id, name(payload.type), name(payload.priority)));
  // Emitted last, so that listeners find the list sorted and the timer and stored entry in place.
  Q_EMIT changed();
  return true;
}

void InAppNotificationService::_startTimer(const QString& id, std::chrono::milliseconds after) {
  // Keeps one timer per id; an older one left running would close the banner too early.
  if (const auto it = _timers.find(id); it != _timers.end()) {
    it->second->stop();
    it->second->deleteLater();
    _timers.erase(it);
  }
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  // The id is captured by value because the caller's string may be gone when the timer fires.
  connect(timer, &ClockTimer::timeout, this, [this, id] { dismiss(id, true); });
  _timers[id] = timer;
  timer->start(after);
}

// A critical banner that can neither be dismissed nor expire is shown in this run but not stored.
bool InAppNotificationService::_shouldPersist(const InAppNotificationPayload& payload) {
  if (!isPersistedPriority(payload.priority)) return false;
  // Restored without a way out it would stay on screen for good.
  return payload.dismissible || payload.expiresAt.has_value();
}

void InAppNotificationService::_persistActive(const InAppNotificationPayload& payload) {
  if (!_activeBox) return;
  Json entry = payload.toJson();
  // fromJson does not look at this extra key; only the restoring pass reads it.
  entry[kShownAtKey] = _clock.nowMs();
  if (!_activeBox->put(payload.id, entry)) {
    AppLogger::instance().w(QStringLiteral("📢 persist active failed for %1: %2").arg(payload.id, _store.lastError()));
  }
}

void InAppNotificationService::_removePersistedActive(const QString& id) {
  // Important banners that were never stored also come here, so an absent entry is normal and not
  // worth a warning.
  if (!_activeBox || !_activeBox->containsKey(id)) return;
  if (!_activeBox->remove(id)) {
    AppLogger::instance().w(QStringLiteral("📢 remove persisted active failed for %1: %2").arg(id, _store.lastError()));
  }
}

// Overwrites the time and carries the count on: a record with count 2 becomes 3, a missing or
// unreadable one starts at 1. Each new dismissal thus restarts the cooldown.
void InAppNotificationService::_recordDismissal(const QString& id) {
  if (!_stateBox) return;
  const auto previous = _stateBox->get(id);
  const int64_t count = previous ? integerField(*previous, "count").value_or(0) : 0;
  Json record = Json::object();
  record["dismissed_at_ms"] = _clock.nowMs();
  record["count"] = count + 1;
  if (!_stateBox->put(id, record)) {
    // The banner leaves all the same; only its cooldown is not remembered across a restart.
    AppLogger::instance().w(QStringLiteral("📢 record dismissal failed for %1: %2").arg(id, _store.lastError()));
  }
}

void InAppNotificationService::dismiss(const QString& id, bool dueToTimeout) {
  const auto it =
      std::find_if(_active.begin(), _active.end(), [&](const InAppNotificationPayload& p) { return p.id == id; });
  if (it == _active.end()) return;
  // Copied before the erase, since the priority and cooldown are still needed below.
  const InAppNotificationPayload payload = *it;
  _active.erase(it);
  if (const auto t = _timers.find(id); t != _timers.end()) {
    t->second->stop();
    // This may run inside the timer's own timeout signal. Deleting it at once would destroy the
    // sender, and the lambda holding `id`, while both are in use.
    t->second->deleteLater();
    _timers.erase(t);
  }
  // A timeout starts no cooldown; after it only the short recent-dismissal guard holds the banner
  // back.
  if (!dueToTimeout && payload.cooldown) _recordDismissal(id);
  _recentDismissalsMs[id] = _clock.nowMs();
  // Otherwise the dismissed banner could be restored at the next start.
  if (isPersistedPriority(payload.priority)) _removePersistedActive(id);
  AppLogger::instance().d(QStringLiteral("📢 dismissed: %1 (timeout: %2)")
                              .arg(id, dueToTimeout ? QStringLiteral("true") : QStringLiteral("false")));
  Q_EMIT changed();
}

}  // namespace tamrix
