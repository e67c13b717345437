/*
 * Turns registered frame cryptors on or off according to whether a key for their participant is
 * known. Two pieces of state meet here, the entries and the set of participants with keys; either
 * may be filled first, since registering consults the set and markKeyAvailable walks the entries.
 * A receiver that registers without a key gets a timer, which reports once if the receiver is
 * still off when the wait ends. Participant ids starting with "pending_" are provisional until
 * forceEnableForParticipant or updateParticipantBinding replaces them. disposeAll empties both
 * pieces of state.
 */
#include "calls/webrtc/e2ee_state_manager.h"

#include "calls/webrtc/frame_cryptor.h"
#include "core/clock.h"
#include "core/json.h"
#include "logging/leveled_logger.h"
#include "logging/remote_logger_service.h"

#include <algorithm>
#include <exception>

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

Json textList(const QStringList& items) {
  Json list = Json::array();
  for (const QString& item : items) list.push_back(toStd(item));
  return list;
}

}  // namespace

QString e2eeCryptorKindName(E2EECryptorKind kind) {
  return kind == E2EECryptorKind::sender ? QStringLiteral("sender") : QStringLiteral("receiver");
}

E2EEStateManager::E2EEStateManager(Clock& clock, RemoteLoggerService& remote, QObject* parent)
    : QObject(parent), _clock(clock), _remote(remote) {}

// Deletes the timers still waiting; switching the cryptors off is the work of disposeAll, not of
// this destructor.
E2EEStateManager::~E2EEStateManager() {
  for (auto& entry : _entries) {
    if (entry->keyWaitTimer) delete entry->keyWaitTimer.data();
  }
}

// A linear search; registerCryptor removes an earlier entry of the same id, so there is one match
// at most. The entries are held by pointer, so the result stays valid when the list grows, but not
// after its entry is replaced or disposed.
E2EEStateManager::Entry* E2EEStateManager::_find(const QString& cryptorId) {
  for (auto& entry : _entries) {
    if (entry->cryptorId == cryptorId) return entry.get();
  }
  return nullptr;
}

const E2EEStateManager::Entry* E2EEStateManager::_find(const QString& cryptorId) const {
  // Shares the search above, which changes nothing, so casting the const away is harmless.
  return const_cast<E2EEStateManager*>(this)->_find(cryptorId);
}

bool E2EEStateManager::isEnabled(const QString& cryptorId) const {
  const Entry* entry = _find(cryptorId);
  return entry && entry->enabled;
}

QStringList E2EEStateManager::cryptorIds() const {
  QStringList ids;
  for (const auto& entry : _entries) ids.append(entry->cryptorId);
  return ids;
}

// The caller shares ownership: its copy outlives the entry, but is switched off once the entry is
// replaced or disposed.
std::shared_ptr<FrameCryptor> E2EEStateManager::cryptor(const QString& cryptorId) const {
  const Entry* entry = _find(cryptorId);
  return entry ? entry->cryptor : nullptr;
}

QString E2EEStateManager::participantOf(const QString& cryptorId) const {
  const Entry* entry = _find(cryptorId);
  return entry ? entry->participantId : QString();
}

// Registering an id again replaces its entry, timer included. The new cryptor starts in the state
// its participant's key calls for, and only a receiver left off begins to wait for a key; a sender
// has no such timer.
void E2EEStateManager::registerCryptor(std::shared_ptr<FrameCryptor> cryptor, const QString& cryptorId,
                                       E2EECryptorKind kind, const QString& participantId, const QString& trackId) {
  auto entry = std::make_unique<Entry>();
  entry->cryptorId = cryptorId;
  entry->trackId = trackId;
  entry->participantId = participantId;
  entry->kind = kind;
  entry->cryptor = std::move(cryptor);
  // Searched before the new entry goes in, so a match can only be the earlier registration.
  auto old = std::find_if(_entries.begin(), _entries.end(), [&](const auto& e) { return e->cryptorId == cryptorId; });
  if (old != _entries.end()) {
    // The old entry leaves the list before it is shut down, and that is finished before the new
    // one is added, so the list never holds two entries with one id.
    std::unique_ptr<Entry> replaced = std::move(*old);
    _entries.erase(old);
    _disable(*replaced);
    _dispose(*replaced);
  }
  _entries.push_back(std::move(entry));
  Entry& added = *_entries.back();
  _applyState(added);
  if (added.kind == E2EECryptorKind::receiver && !added.enabled) _armKeyWaitTimer(added);
}

// Brings one entry in line with the keys known now. If markKeyAvailable("5") ran before a cryptor
// of participant "5" was registered, the id is already in the set and the cryptor is enabled at
// once.
void E2EEStateManager::_applyState(Entry& entry) {
  if (_participantsWithKeys.contains(entry.participantId)) {
    _enable(entry);
  } else {
    _disable(entry);
  }
}

void E2EEStateManager::_armKeyWaitTimer(Entry& entry) {
  if (entry.keyWaitTimer) delete entry.keyWaitTimer.data();
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  entry.keyWaitTimer = timer;
  // The lambda carries the id and the timer, not the entry, which may be gone by the time it
  // fires; _keyWaitFired looks it up again.
  const QString id = entry.cryptorId;
  connect(timer, &ClockTimer::timeout, this, [this, id, timer] { _keyWaitFired(id, timer); });
  timer->start(kKeyWait);
}

void E2EEStateManager::_keyWaitFired(const QString& cryptorId, ClockTimer* timer) {
  Entry* entry = _find(cryptorId);
  // A timer of an entry that was replaced meanwhile is gone with it; this one belongs here.
  if (!entry || entry->keyWaitTimer != timer) return;
  // Cleared before the callback below: if that replaces or disposes this entry, _dispose finds no
  // timer and does not delete the one whose signal is still being delivered. For the same reason
  // the timer goes by deleteLater.
  entry->keyWaitTimer = nullptr;
  timer->deleteLater();
  // Enabling a cryptor does not stop its timer, so a key that came in time is recognised here and
  // the wait ends silently.
  if (entry->enabled) return;
  // Copies, because the callback may remove the entry they come from.
  const QString participant = entry->participantId;
  const QString track = entry->trackId;
  logger().warning(QStringLiteral("⏱️ E2EE key wait timeout: receiver-cryptor %1 (participant=%2, track=%3) — "
                                  "требуется resync ключа")
                       .arg(cryptorId, participant, track));
  _remote.w(QStringLiteral("E2EE: key_wait_timeout"), std::nullopt, std::nullopt,
            Json{{"cryptorId", toStd(cryptorId)},
                 {"trackId", toStd(track)},
                 {"participantId", toStd(participant)},
                 {"timeoutMs", 8000}});
  if (!_onKeyWaitTimeout) return;
  // Keeps a std::exception thrown by the callback from leaving the timer's slot and reaching Qt's
  // event delivery.
  try {
    _onKeyWaitTimeout(participant, track, cryptorId);
  } catch (const std::exception& e) {
    logger().warning(QStringLiteral("onKeyWaitTimeout callback failed: %1").arg(QString::fromUtf8(e.what())));
  }
}

// Remembers the key even when no cryptor matches, so later registrations find it. Calling it again
// for the same participant is harmless: the set and the order list stay as they are, and _enable
// skips cryptors already on.
void E2EEStateManager::markKeyAvailable(const QString& participantId) {
  logger().info(QStringLiteral("🔑 markKeyAvailable(%1), cryptors: %2").arg(participantId).arg(_entries.size()));
  // Sent before the participant is added, so on a first call the list shows the keys known until
  // now.
  _remote.i(QStringLiteral("E2EE: markKeyAvailable"), Json{{"participantId", toStd(participantId)},
                                                           {"totalCryptors", _entries.size()},
                                                           {"participantsWithKeys", textList(_keyOrder)}});
  QStringList ids, tracks, kinds, everyone;
  std::vector<Entry*> matching;
  for (auto& entry : _entries) {
    logger().info(QStringLiteral("  - id=%1, trackId=%2, participantId=%3, kind=%4, enabled=%5")
                      .arg(entry->cryptorId, entry->trackId, entry->participantId, e2eeCryptorKindName(entry->kind),
                           entry->enabled ? QStringLiteral("true") : QStringLiteral("false")));
    everyone.append(entry->participantId);
    if (entry->participantId != participantId) continue;
    matching.push_back(entry.get());
    ids.append(entry->cryptorId);
    tracks.append(entry->trackId);
    kinds.append(e2eeCryptorKindName(entry->kind));
  }
  logger().info(QStringLiteral("  Найдено %1 криптора(ов) с participantId=%2").arg(matching.size()).arg(participantId));
  _remote.i(QStringLiteral("E2EE: markKeyAvailable - matching cryptors"),
            Json{{"participantId", toStd(participantId)},
                 {"matchingCount", matching.size()},
                 {"matchingCryptorIds", textList(ids)},
                 {"matchingTrackIds", textList(tracks)},
                 {"matchingKinds", textList(kinds)},
                 {"allCryptorParticipants", textList(everyone)}});
  // The set answers the lookups and the list keeps the order of arrival for the log; adding to
  // both under one check keeps the list free of duplicates.
  if (!_participantsWithKeys.contains(participantId)) {
    _participantsWithKeys.insert(participantId);
    _keyOrder.append(participantId);
  }
  for (Entry* entry : matching) _enable(*entry);
}

// Forgets the key as well as switching the cryptors off; otherwise the next registration or
// rebinding for this participant would enable one again.
void E2EEStateManager::markKeyMissing(const QString& participantId) {
  _participantsWithKeys.remove(participantId);
  _keyOrder.removeAll(participantId);
  for (auto& entry : _entries) {
    if (entry->participantId == participantId) _disable(*entry);
  }
}

// Gives provisional receivers their real participant and enables them, returning how many. For
// "42", a disabled "recv:42:a" bound to "pending_x" is taken, while "recv:420:a" is not, because
// the prefix ends in a colon.
int E2EEStateManager::forceEnableForParticipant(const QString& participantId) {
  logger().info(QStringLiteral("🔧 forceEnableForParticipant(%1)").arg(participantId));
  _remote.i(QStringLiteral("E2EE: forceEnableForParticipant"),
            Json{{"participantId", toStd(participantId)}, {"totalCryptors", _entries.size()}});
  // Only the receivers of this participant's own connection: a provisional receiver of another
  // peer's connection carries that peer's frames and must wait for that peer's key.
  const QString ownPrefix = QStringLiteral("recv:%1:").arg(participantId);
  std::vector<Entry*> pending;
  QStringList ids, oldIds;
  for (auto& entry : _entries) {
    if (entry->kind != E2EECryptorKind::receiver || entry->enabled) continue;
    if (!entry->participantId.startsWith(QLatin1String("pending_")) || !entry->cryptorId.startsWith(ownPrefix))
      continue;
    pending.push_back(entry.get());
    ids.append(entry->cryptorId);
    oldIds.append(entry->participantId);
  }
  if (pending.empty()) {
    logger().info(QStringLiteral("  Нет pending receiver криптора(ов) для обновления"));
  } else {
    logger().info(QStringLiteral("  Найдено %1 pending receiver криптора(ов)").arg(pending.size()));
    _remote.i(QStringLiteral("E2EE: Found pending receivers"),
              Json{{"count", pending.size()}, {"cryptorIds", textList(ids)}, {"oldParticipantIds", textList(oldIds)}});
    for (Entry* entry : pending) {
      const QString old = entry->participantId;
      // The rename comes before _enable, so the entry, the cryptor and the log of the switch all
      // carry the real participant.
      entry->participantId = participantId;
      if (entry->cryptor) entry->cryptor->setParticipantId(participantId);
      logger().info(QStringLiteral("  Обновлён participantId: %1 → %2 для id=%3 (track=%4)")
                        .arg(old, participantId, entry->cryptorId, entry->trackId));
      // Counts the participant as having a key from here on, so its later cryptors start enabled
      // too; without a pending receiver the set is not touched.
      if (!_participantsWithKeys.contains(participantId)) {
        _participantsWithKeys.insert(participantId);
        _keyOrder.append(participantId);
      }
      _enable(*entry);
    }
  }
  const int count = static_cast<int>(pending.size());
  _remote.i(QStringLiteral("E2EE: forceEnableForParticipant result"),
            Json{{"participantId", toStd(participantId)}, {"enabledCount", count}});
  return count;
}

// Rebinding can switch either way: the cryptor follows the new participant's key, so one that was
// on goes off if that participant has none. An unknown id is ignored.
void E2EEStateManager::updateParticipantBinding(const QString& cryptorId, const QString& participantId) {
  Entry* entry = _find(cryptorId);
  if (!entry) return;
  const QString old = entry->participantId;
  entry->participantId = participantId;
  if (entry->cryptor) entry->cryptor->setParticipantId(participantId);
  _applyState(*entry);
  // Only a provisional id is cleaned up; a real participant keeps its key even when its last
  // cryptor moves away.
  if (old == participantId || !old.startsWith(QLatin1String("pending_"))) return;
  // This entry already has its new id, so a match means another cryptor still relies on the old
  // one, whose key mark must then stay.
  const bool stillUsed =
      std::any_of(_entries.begin(), _entries.end(), [&](const auto& e) { return e->participantId == old; });
  if (!stillUsed) {
    _participantsWithKeys.remove(old);
    _keyOrder.removeAll(old);
  }
}

void E2EEStateManager::disposeAll() {
  // Emptied first, so a lookup made while the cryptors shut down finds none of them.
  std::vector<std::unique_ptr<Entry>> entries = std::move(_entries);
  _entries.clear();
  for (auto& entry : entries) {
    _disable(*entry);
    _dispose(*entry);
  }
  _participantsWithKeys.clear();
  _keyOrder.clear();
}

// Acts only on a change, so repeated calls neither touch the cryptor nor log again. The entry's
// flag is what isEnabled and the key wait read, and it has to change together with the cryptor's
// own.
void E2EEStateManager::_enable(Entry& entry) {
  if (entry.enabled) return;
  if (entry.cryptor) entry.cryptor->setEnabled(true);
  entry.enabled = true;
  const QString text = QStringLiteral("🛡️ Cryptor %1 включен (participant=%2, id=%3, track=%4)")
                           .arg(e2eeCryptorKindName(entry.kind), entry.participantId, entry.cryptorId, entry.trackId);
  logger().info(text);
  _remote.i(QStringLiteral("E2EE: ") + text, Json{{"action", "cryptor_enable"},
                                                  {"kind", toStd(e2eeCryptorKindName(entry.kind))},
                                                  {"participantId", toStd(entry.participantId)},
                                                  {"cryptorId", toStd(entry.cryptorId)},
                                                  {"trackId", toStd(entry.trackId)}});
}

// The counterpart of _enable, with the same guard; it leaves the key set and any running timer
// alone, as those belong to its callers.
void E2EEStateManager::_disable(Entry& entry) {
  if (!entry.enabled) return;
  if (entry.cryptor) entry.cryptor->setEnabled(false);
  entry.enabled = false;
  const QString text = QStringLiteral("⛔ Cryptor %1 отключен (participant=%2, id=%3, track=%4)")
                           .arg(e2eeCryptorKindName(entry.kind), entry.participantId, entry.cryptorId, entry.trackId);
  logger().info(text);
  _remote.i(QStringLiteral("E2EE: ") + text, Json{{"action", "cryptor_disable"},
                                                  {"kind", toStd(e2eeCryptorKindName(entry.kind))},
                                                  {"participantId", toStd(entry.participantId)},
                                                  {"cryptorId", toStd(entry.cryptorId)},
                                                  {"trackId", toStd(entry.trackId)}});
}

// Callers run _disable first, for its log entry, and drop the entry afterwards; this part ends the
// timer and gives up the entry's share of the cryptor.
void E2EEStateManager::_dispose(Entry& entry) {
  if (entry.keyWaitTimer) {
    entry.keyWaitTimer->stop();
    delete entry.keyWaitTimer.data();
    entry.keyWaitTimer = nullptr;
  }
  // The pipeline may still hold the cryptor for a frame in flight; a disposed one passes nothing
  // through encrypted or decrypted any more.
  if (entry.cryptor) entry.cryptor->setEnabled(false);
  entry.cryptor.reset();
}

}  // namespace tamrix
