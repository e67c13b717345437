/*
 * Holds back the remote streams of call participants until their frame key is ready, then
 * publishes them and updates the participant's encryption status. With frame encryption on, a
 * stream waits in _pending under a key timer until activatePendingTracks releases it; when the
 * timer runs out, the wait is extended, the call ended or a fallback prompt opened. Without frame
 * encryption, streams are published at once. _pending (by track) and _pendingByParticipant (by
 * user) describe the same waiting tracks, so a change to one usually needs a matching change to
 * the other.
 */
#include "calls/webrtc_session/call_remote_tracks.h"

#include "calls/webrtc_session/call_participant_registry.h"
#include "core/clock.h"

namespace tamrix {

CallRemoteTracks::CallRemoteTracks(CallParticipantRegistry& participants, std::set<int64_t>& joined, Clock& clock,
                                   Hooks hooks, QObject* parent)
    : QObject(parent), _participants(participants), _joined(joined), _clock(clock), _h(std::move(hooks)) {}

CallRemoteTracks::~CallRemoteTracks() { clear(); }

std::optional<CallParticipantEncryption> CallRemoteTracks::encryptionStatus(int64_t userId) const {
  const auto it = _status.find(userId);
  if (it == _status.end()) return std::nullopt;
  return it->second;
}

// Returns whether the status really changed, which lets callers notify only when there is
// something new to show.
bool CallRemoteTracks::_setStatus(int64_t userId, CallParticipantEncryption status) {
  const auto it = _status.find(userId);
  if (it != _status.end() && it->second == status) return false;
  _status[userId] = status;
  return true;
}

// Removes the track and its timer but not the key in _pendingByParticipant, which is left to the
// caller. deleteLater keeps the timer object alive until control returns to the event loop, so
// this may run while its timeout is being delivered.
void CallRemoteTracks::_dropPending(const QString& key) {
  const auto it = _pending.find(key);
  if (it == _pending.end()) return;
  if (it->second.keyTimer) {
    it->second.keyTimer->stop();
    it->second.keyTimer->deleteLater();
  }
  _pending.erase(it);
}

// Replaces a running timer, so a track has at most one and its wait starts again from the full
// kKeyWait.
void CallRemoteTracks::_startPendingKeyTimer(Pending& track) {
  if (track.keyTimer) {
    track.keyTimer->stop();
    track.keyTimer->deleteLater();
  }
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  // The key is captured instead of a reference to the track, because the entry may be gone when
  // the timer fires. The handler takes the key and the guard by value, so they live on in its own
  // frame while it is suspended.
  const QString key = track.trackId;
  QPointer<CallRemoteTracks> self(this);
  connect(timer, &ClockTimer::timeout, this, [self, key] { _handlePendingTrackTimeout(self, key); });
  track.keyTimer = timer;
  timer->start(kKeyWait);
}

// An earlier entry under the same key is dropped first, together with its timer. Without frame
// encryption there is no key to wait for, so the stream is published straight away and the pending
// status is skipped.
void CallRemoteTracks::enqueuePendingRemoteTrack(int64_t userId, const CallRemoteStream& stream, const QString& key) {
  _dropPending(key);
  const bool encrypted = _h.mediaFrameE2ee && _h.mediaFrameE2ee();
  if (!encrypted) {
    setRemoteStreamForParticipant(userId, stream);
    _status[userId] = CallParticipantEncryption::secure;
    if (_h.log)
      _h.log(QStringLiteral("✅ Поток %1 участника %2 активирован (без frame encryption)").arg(key).arg(userId));
    if (_h.notify) _h.notify();
    return;
  }
  Pending& track = _pending[key];
  track.trackId = key;
  track.stream = stream;
  track.userId = userId;
  track.keyWaitExtended = false;
  _pendingByParticipant[userId].insert(key);
  const bool changed = _setStatus(userId, CallParticipantEncryption::pending);
  if (_h.log) _h.log(QStringLiteral("⏳ Поток %1 помещён в pending (participant=%2)").arg(key).arg(userId));
  _startPendingKeyTimer(track);
  // The key may have come before the track. Without this test the stream would sit until the timer
  // ran out. activatePendingTracks notifies by itself, hence the else branch for the other case.
  if (_h.hasKeyForParticipant && _h.hasKeyForParticipant(userId)) {
    if (_h.log)
      _h.log(QStringLiteral("🔁 Ключ для участника %1 уже получен — активируем pending сразу").arg(userId));
    activatePendingTracks(userId);
  } else if (changed && _h.notify) {
    _h.notify();
  }
}

// Assigns a track to a participant who may differ from the one it was queued under. With frame
// encryption the track stays pending until a key is there; without it, a waiting track is
// published under the new user.
QCoro::Task<void> CallRemoteTracks::bindParticipantToTrack(QString trackId, int64_t userId) {
  const bool encrypted = _h.mediaFrameE2ee && _h.mediaFrameE2ee();
  if (encrypted) {
    // Moving a track to another user takes its key out of the old user's set, removes that set
    // once empty, and restarts the timer so the new user's key gets the full wait.
    if (const auto it = _pending.find(trackId); it != _pending.end() && it->second.userId != userId) {
      Pending& track = it->second;
      auto& previous = _pendingByParticipant[track.userId];
      previous.erase(trackId);
      if (previous.empty()) _pendingByParticipant.erase(track.userId);
      track.userId = userId;
      _startPendingKeyTimer(track);
    }
    // Inserting a key that is already there changes nothing. The key may also have no entry in
    // _pending; activatePendingTracks passes over such keys.
    _pendingByParticipant[userId].insert(trackId);
    const bool changed = _setStatus(userId, CallParticipantEncryption::pending);
    if (_h.updateParticipantIdForTrack) _h.updateParticipantIdForTrack(trackId, QString::number(userId));
    if (_h.log) _h.log(QStringLiteral("🔐 Поток %1 привязан к участнику %2 (pending)").arg(trackId).arg(userId));
    if (_h.hasKeyForParticipant && _h.hasKeyForParticipant(userId)) {
      if (_h.log) _h.log(QStringLiteral("🔁 Ключ для участника %1 уже известен — активируем pending").arg(userId));
      activatePendingTracks(userId);
    } else if (changed && _h.notify) {
      _h.notify();
    }
    co_return;
  }
  if (const auto it = _pending.find(trackId); it != _pending.end()) {
    // Copied first, because _dropPending erases the entry that holds the stream.
    const CallRemoteStream stream = it->second.stream;
    _dropPending(trackId);
    setRemoteStreamForParticipant(userId, stream);
    _status[userId] = CallParticipantEncryption::secure;
    if (_h.log)
      _h.log(QStringLiteral("✅ Поток %1 привязан к участнику %2 (без frame encryption)").arg(trackId).arg(userId));
    if (_h.notify) _h.notify();
  }
  try {
    if (_h.updateParticipantIdForTrack) _h.updateParticipantIdForTrack(trackId, QString::number(userId));
  } catch (...) {
    // Without frame encryption the binding only names the track; nothing depends on it.
  }
}

// Publishes what waits for this user and sets the status, even if no track was waiting. After a
// fallback release, for example, a later call without viaFallback finds no tracks but still turns
// the status from fallback to secure and notifies.
void CallRemoteTracks::activatePendingTracks(int64_t userId, bool viaFallback) {
  std::set<QString> keys;
  if (const auto it = _pendingByParticipant.find(userId); it != _pendingByParticipant.end()) {
    // The set is taken out before the loop, so the hooks called inside it cannot alter what is
    // being walked.
    keys = std::move(it->second);
    _pendingByParticipant.erase(it);
  }
  bool released = false;
  for (const QString& key : keys) {
    const auto it = _pending.find(key);
    if (it == _pending.end()) continue;
    const CallRemoteStream stream = it->second.stream;
    _dropPending(key);
    setRemoteStreamForParticipant(userId, stream);
    released = true;
    if (_h.log)
      _h.log(viaFallback
                 ? QStringLiteral("🟡 Поток %1 участника %2 активирован в режиме fallback").arg(key).arg(userId)
                 : QStringLiteral("✅ Поток %1 участника %2 активирован (ключ готов)").arg(key).arg(userId));
  }
  const bool changed =
      _setStatus(userId, viaFallback ? CallParticipantEncryption::fallback : CallParticipantEncryption::secure);
  if (released || changed) {
    if (_h.notify) _h.notify();
  } else if (_h.log) {
    _h.log(QStringLiteral("ℹ️ Нет pending tracks для участника %1, пропускаем активацию").arg(userId));
  }
}

// Decides what happens when a key did not come in time. A verified contact gets one more wait;
// after that, strict mode ends the call and otherwise the user is prompted. The track is not
// removed here, so a key that arrives later can still release it.
QCoro::Task<void> CallRemoteTracks::_handlePendingTrackTimeout(QPointer<CallRemoteTracks> self, QString key) {
  if (!self || !(self->_h.mediaFrameE2ee && self->_h.mediaFrameE2ee())) co_return;
  auto it = self->_pending.find(key);
  if (it == self->_pending.end()) co_return;
  const int64_t userId = it->second.userId;
  if (!it->second.keyWaitExtended && self->_h.isVerifiedContact) {
    std::optional<bool> verified;
    QString failure;
    try {
      auto read = self->_h.isVerifiedContact(userId);
      verified = co_await read;
    } catch (const std::exception& error) {
      // A failed lookup leaves verified empty and is handled like an unverified contact, apart
      // from the log line.
      failure = QString::fromUtf8(error.what());
    } catch (...) {
      failure = QStringLiteral("unknown error");
    }
    if (!self) co_return;
    // The await may have let the track be released, dropped or queued again, so the old iterator
    // cannot be used and the entry is looked up once more.
    it = self->_pending.find(key);
    if (it == self->_pending.end()) co_return;
    if (!failure.isEmpty() && self->_h.log)
      self->_h.log(QStringLiteral("⚠️ Не удалось проверить статус ключа участника %1: %2").arg(userId).arg(failure));
    if (verified && *verified) {
      // Limits the extension to one: on the next expiry the contact check is skipped. A verified
      // contact thus gets two waits of kKeyWait, others one.
      it->second.keyWaitExtended = true;
      if (self->_h.log)
        self->_h.log(
            QStringLiteral("⌛ Верифицированный участник %1: продлеваем ожидание ключа (доп. таймер)").arg(userId));
      self->_startPendingKeyTimer(it->second);
      co_return;
    }
  }
  if (self->_h.strictE2ee && self->_h.strictE2ee()) {
    if (self->_h.log)
      self->_h.log(QStringLiteral("❌ E2EE strict: ключ не получен для %1 (track=%2) — завершаем звонок")
                       .arg(userId)
                       .arg(key));
    if (self->_h.endCallFailed) {
      auto ending = self->_h.endCallFailed();
      co_await ending;
    }
    co_return;
  }
  // One prompt at a time: while one is open, further expired tracks return without opening
  // another.
  if (self->_h.fallbackPromptOpen && self->_h.fallbackPromptOpen()) co_return;
  if (self->_h.openFallbackPrompt) self->_h.openFallbackPrompt(userId, QStringLiteral("key_decryption_failed"));
  if (self->_h.notify) self->_h.notify();
}

// The stream is a by-value copy, so a local mute is applied before it is stored and a late stream
// from a muted user starts disabled. A stream already held for the user is replaced. The result
// tells whether the participant's media flags changed.
bool CallRemoteTracks::setRemoteStreamForParticipant(int64_t userId, CallRemoteStream stream) {
  _joined.insert(userId);
  if (_h.locallyMuted && _h.locallyMuted(userId))
    for (CallRemoteTrack& track : stream.audioTracks) track.enabled = false;
  _remoteStreams[userId] = stream;
  return promoteParticipantMediaStateFromRemoteStream(userId, stream);
}

// Affects published streams only. A stream still pending picks up the mute state in
// setRemoteStreamForParticipant when it is released.
void CallRemoteTracks::setAudioTracksEnabled(int64_t userId, bool enabled) {
  const auto held = _remoteStreams.find(userId);
  if (held == _remoteStreams.end()) return;
  for (CallRemoteTrack& track : held->second.audioTracks) track.enabled = enabled;
}

// Turns flags on but not off: a stream without video leaves videoEnabled as it was. The record is
// a copy, so a change takes effect through store. An unknown participant gives false.
bool CallRemoteTracks::promoteParticipantMediaStateFromRemoteStream(int64_t userId, const CallRemoteStream& stream) {
  std::optional<CallParticipant> record = _participants.participant(userId);
  if (!record) return false;
  bool changed = false;
  if (!stream.audioTracks.empty() && !record->audioEnabled) {
    record->audioEnabled = true;
    changed = true;
  }
  if (!stream.videoTracks.empty() && !record->videoEnabled) {
    record->videoEnabled = true;
    changed = true;
    if (_h.log) _h.log(QStringLiteral("🎥 Участник %1 помечен как video-enabled по входящему remote track").arg(userId));
  }
  if (changed) _participants.store(*record);
  return changed;
}

// Counts disabled tracks too, but not those still pending.
int CallRemoteTracks::remoteAudioTrackCount() const {
  int count = 0;
  for (const auto& [id, stream] : _remoteStreams) count += int(stream.audioTracks.size());
  return count;
}

void CallRemoteTracks::forgetParticipant(int64_t userId) {
  _remoteStreams.erase(userId);
  if (const auto it = _pendingByParticipant.find(userId); it != _pendingByParticipant.end()) {
    // Copied because erasing the map entry destroys the set, and the keys are still needed to drop
    // each track and its timer. _joined and the participant registry are left as they are.
    const std::set<QString> keys = it->second;
    _pendingByParticipant.erase(it);
    for (const QString& key : keys) _dropPending(key);
  }
  _status.erase(userId);
}

// Timers are stopped while _pending still holds their pointers; once the map is cleared they could
// no longer be reached from here. The destructor relies on this too.
void CallRemoteTracks::clear() {
  for (auto& [key, track] : _pending) {
    if (track.keyTimer) {
      track.keyTimer->stop();
      track.keyTimer->deleteLater();
    }
  }
  _pending.clear();
  _pendingByParticipant.clear();
  _status.clear();
  _remoteStreams.clear();
}

}  // namespace tamrix
