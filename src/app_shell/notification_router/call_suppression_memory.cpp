/*
 * Remembers for a limited time which calls have ended and which were answered on this device, so
 * that late events about them can be recognised. Both kinds live in memory as deadlines on the
 * monotonic clock. Ended calls are also stored in the preferences as wall-clock marking times,
 * which stay meaningful after a restart; restoring turns them back into deadlines. Failures of the
 * stored copy are caught by the marking, querying and restoring methods and leave the marks in
 * memory working.
 */
#include "app_shell/notification_router/call_suppression_memory.h"

#include "logging/logger.h"
#include "platform/preferences.h"

#include <algorithm>
#include <vector>

namespace tamrix {
namespace {

// A deadline equal to `nowMs` counts as expired, the same boundary as in holds(). erase() returns
// the next entry, so the loop steps on only when it keeps one.
void pruneExpired(QHash<QString, int64_t>& memory, int64_t nowMs) {
  for (auto it = memory.begin(); it != memory.end();) it = it.value() <= nowMs ? memory.erase(it) : std::next(it);
}

// Removes an expired entry as it is found, so ids that are queried don't have to wait for the next
// prune.
bool holds(QHash<QString, int64_t>& memory, const QString& id, int64_t nowMs) {
  const auto it = memory.find(id);
  if (it == memory.end()) return false;
  if (it.value() > nowMs) return true;
  memory.erase(it);
  return false;
}

std::optional<int64_t> markedAtOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_string()) {
    bool ok = false;
    const qlonglong parsed = toQString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return parsed;
  }
  return std::nullopt;
}

}  // namespace

// Missing preferences, empty text, broken JSON and JSON that isn't an object all read as an empty
// object, so callers can iterate and insert without checking.
Json CallSuppressionMemory::_readStored() const {
  if (!_prefs) return Json::object();
  const auto text = _prefs->getString(QString::fromLatin1(kStoredKey));
  if (!text || text->isEmpty()) return Json::object();
  const auto parsed = parseJson(text->toUtf8());
  if (!parsed || !parsed->is_object()) return Json::object();
  return *parsed;
}

// Besides dropping old or unreadable entries, this rewrites each kept time as an integer, which
// the later get<int64_t>() calls rely on. `dropped` is only ever set to true, so the caller must
// start it at false.
Json CallSuppressionMemory::_keepRecent(const Json& copy, bool* dropped) const {
  const int64_t nowMs = _clock.nowUtc().toMSecsSinceEpoch();
  Json kept = Json::object();
  for (auto it = copy.begin(); it != copy.end(); ++it) {
    const auto at = markedAtOf(it.value());
    if (at && nowMs - *at <= kTerminalTtl.count()) {
      kept[it.key()] = *at;
    } else if (dropped) {
      *dropped = true;
    }
  }
  return kept;
}

// Throws when the preferences refuse the write, so call it inside a try block. Without preferences
// it does nothing.
void CallSuppressionMemory::_writeStored(const Json& copy) {
  if (!_prefs) return;
  if (!_prefs->setString(QString::fromLatin1(kStoredKey), toQString(dumpJson(copy).toStdString())))
    throw std::runtime_error(_prefs->lastError().toStdString());
}

Json CallSuppressionMemory::storedCopy() const { return _keepRecent(_readStored(), nullptr); }

void CallSuppressionMemory::markTerminal(const QString& callId, const QString& reason) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return;
  const int64_t now = _clock.monotonicMs();
  // The memory is marked before storage is touched, so a failed write still leaves the call
  // suppressed for this run.
  _terminalUntilMs.insert(id, now + kTerminalTtl.count());
  pruneExpired(_terminalUntilMs, now);
  try {
    Json copy = _keepRecent(_readStored(), nullptr);
    copy.erase(toStd(id));
    copy[toStd(id)] = _clock.nowUtc().toMSecsSinceEpoch();
    if (int(copy.size()) > kStoredLimit) {
      std::vector<std::pair<int64_t, std::string>> byAge;
      for (auto it = copy.begin(); it != copy.end(); ++it) byAge.emplace_back(it.value().get<int64_t>(), it.key());
      std::sort(byAge.begin(), byAge.end());
      // Sorted oldest first, this erases just the excess: with two entries over the limit it runs
      // for i = 0 and 1. Equal times are ordered by id.
      for (size_t i = 0; i + kStoredLimit < byAge.size(); ++i) copy.erase(byAge[i].second);
    }
    _writeStored(copy);
    AppLogger::instance().d(QStringLiteral("🧯 terminal call marked (%1, %2)").arg(id, reason));
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Failed to mark terminal-suppressed call %1: %2")
                                .arg(id, QString::fromUtf8(error.what())));
  }
}

bool CallSuppressionMemory::isTerminalSuppressedSync(const QString& callId) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return false;
  return holds(_terminalUntilMs, id, _clock.monotonicMs());
}

bool CallSuppressionMemory::isTerminalSuppressed(const QString& callId) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return false;
  // Storage is read only when the memory has no live mark. A stored hit is put back into memory,
  // so the next query is answered without parsing the preferences.
  if (isTerminalSuppressedSync(id)) return true;
  try {
    bool dropped = false;
    const Json kept = _keepRecent(_readStored(), &dropped);
    if (dropped) _writeStored(kept);
    if (!kept.contains(toStd(id))) return false;
    _terminalUntilMs.insert(id, _clock.monotonicMs() + kTerminalTtl.count());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int CallSuppressionMemory::restoreStored() {
  try {
    bool dropped = false;
    const Json kept = _keepRecent(_readStored(), &dropped);
    if (dropped) _writeStored(kept);
    const int64_t now = _clock.monotonicMs();
    const int64_t wallNow = _clock.nowUtc().toMSecsSinceEpoch();
    int restored = 0;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      // The call stays ended for what is left of its 300 s.
      const int64_t left = kTerminalTtl.count() - (wallNow - it.value().get<int64_t>());
      // An entry exactly 300 s old passes _keepRecent, whose limit is inclusive, but has nothing
      // left here.
      if (left <= 0) continue;
      _terminalUntilMs.insert(toQString(it.key()), now + left);
      ++restored;
    }
    return restored;
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Failed to restore terminal-suppressed calls: ") +
                            QString::fromUtf8(error.what()));
    return 0;
  }
}

// Kept in memory only, so unlike an ended call this mark doesn't survive a restart. Marking again
// restarts the full period.
void CallSuppressionMemory::markAnsweredHere(const QString& callId, const QString& reason) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return;
  const int64_t now = _clock.monotonicMs();
  _answeredHereUntilMs.insert(id, now + kAnsweredHereTtl.count());
  pruneExpired(_answeredHereUntilMs, now);
  AppLogger::instance().d(QStringLiteral("📱 answered here (%1, %2)").arg(id, reason));
}

bool CallSuppressionMemory::isAnsweredHereSuppressed(const QString& callId) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return false;
  return holds(_answeredHereUntilMs, id, _clock.monotonicMs());
}

}  // namespace tamrix
