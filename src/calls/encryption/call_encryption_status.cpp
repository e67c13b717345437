/*
 * Condenses the participant statuses and a snapshot from the inputs hook into one call state, and
 * runs one consent request at a time. State readers go through encryptionStatusState, which calls
 * _evaluate only when the snapshot or the status map differs from the last one. A request enters
 * through requestFallbackConsent or handleE2EFallbackNotify, which both check _pending before
 * _open, and leaves through confirmation, denial or reset, which all use _clearRequest. Each hook
 * is optional and tested before use; without the inputs hook, default Inputs apply.
 */
#include "calls/encryption/call_encryption_status.h"

#include "calls/keys/call_key_wire.h"
#include "core/clock.h"

#include <QStringList>

#include <algorithm>

namespace tamrix {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Gives text such as {5: pending, 9: secure}, ordered by user id because the map is; no statuses
// give {}.
QString statusMapText(const std::map<int64_t, EncryptionStatus>& statuses) {
  QStringList parts;
  for (const auto& [userId, status] : statuses)
    parts.push_back(QStringLiteral("%1: %2").arg(userId).arg(encryptionStatusName(status)));
  return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// While the own id is unknown, every id counts as remote.
bool isRemote(const CallEncryptionStatus::Inputs& in, int64_t userId) {
  return !in.ownUserId || userId != *in.ownUserId;
}

// A record counts as verified only when its bundle's signature was checked.
int verifiedOf(const CallEncryptionStatus::Inputs& in) {
  // With records for 7, 9 and 12, own id 7 and 12 unauthenticated, only 9 counts and the result is
  // 1.
  int count = 0;
  for (int64_t userId : in.keyRecordUserIds)
    if (isRemote(in, userId) && !in.unauthenticatedKeyUserIds.count(userId)) ++count;
  return count;
}

bool anyRemote(const CallEncryptionStatus::Inputs& in, const std::set<int64_t>& ids) {
  return std::any_of(ids.begin(), ids.end(), [&in](int64_t id) { return isRemote(in, id); });
}

// A call with no remote participants is not verified, although 0 >= 0 would hold. With two remote
// participants and one verified record the answer is false; with two records it is true.
bool verifiedOf(const CallEncryptionStatus::Inputs& in, int verified) {
  return in.remoteParticipants > 0 && verified >= in.remoteParticipants && !in.keyRecordUserIds.empty();
}

// Frames that leave or arrive in the clear over QUIC media: never secure.
bool quicRunsPlain(const CallEncryptionStatus::Inputs& in) { return in.quicMediaRunning && !in.quicE2eeActive; }

}  // namespace

CallEncryptionStatus::CallEncryptionStatus(Clock& clock, Hooks hooks, QObject* parent)
    : QObject(parent), _clock(clock), _h(std::move(hooks)) {}

CallEncryptionStatus::~CallEncryptionStatus() {
  if (_confirmTimer) _confirmTimer->deleteLater();
}

bool CallEncryptionStatus::setParticipantEncryptionStatus(int64_t userId, EncryptionStatus status) {
  const auto it = _statuses.find(userId);
  // Repeating a status emits nothing. A participant's first status counts as a change, even when
  // it is pending.
  if (it != _statuses.end() && it->second == status) return false;
  _statuses[userId] = status;
  Q_EMIT changed();
  return true;
}

int CallEncryptionStatus::verifiedParticipantCount() const { return verifiedOf(_h.inputs ? _h.inputs() : Inputs{}); }

bool CallEncryptionStatus::isE2EVerified() const {
  const Inputs in = _h.inputs ? _h.inputs() : Inputs{};
  return verifiedOf(in, verifiedOf(in));
}

CallEncryptionState CallEncryptionStatus::encryptionStatusState() const {
  Inputs in = _h.inputs ? _h.inputs() : Inputs{};
  // The status map is compared along with the inputs, so setParticipantEncryptionStatus does not
  // have to invalidate the cache itself.
  if (_cachedInputs && *_cachedInputs == in && _cachedStatuses == _statuses) return _cached;
  // Evaluation must come before the move below, which empties the snapshot it reads.
  _cached = _evaluate(in);
  _cachedInputs = std::move(in);
  _cachedStatuses = _statuses;
  return _cached;
}

// The first matching rule decides, so the order of the returns is the priority: with statuses {5:
// fallback, 9: pending} the call is fallback, because that check stands before the pending one.
CallEncryptionState CallEncryptionStatus::_evaluate(const Inputs& in) const {
  if (in.notAnsweredYet) return CallEncryptionState::pending;
  // Without media frame encryption the participant statuses and key records do not matter; only
  // plain QUIC media changes the answer. Like the return above, this one comes before the counter
  // and the diagnostic line, so neither is touched.
  if (!in.mediaFrameE2ee) return quicRunsPlain(in) ? CallEncryptionState::fallback : CallEncryptionState::secure;
  bool hasFallback = false;
  bool hasPending = false;
  for (const auto& [userId, status] : _statuses) {
    hasFallback = hasFallback || status == EncryptionStatus::fallback;
    hasPending = hasPending || status == EncryptionStatus::pending;
  }
  const int verified = verifiedOf(in);
  const bool hasKeys = !in.keyRecordUserIds.empty();
  const bool e2eVerified = verifiedOf(in, verified);
  ++_evaluations;
  // Chained arg calls fill the lowest place markers still left, so the values must stay in the
  // order of %1 to %10.
  const QString line = QStringLiteral(
                           "🔐 EncryptionStatus: fallback=%1, pending=%2, pendingTracks=%3, allowed=%4, "
                           "connectedRemote=%5, remote=%6, verified=%7, hasKeys=%8, isE2EVerified=%9, statusMap=%10")
                           .arg(boolText(hasFallback), boolText(hasPending))
                           .arg(in.pendingRemoteTracks)
                           .arg(in.allowedCount)
                           .arg(in.remoteStreams)
                           .arg(in.remoteParticipants)
                           .arg(verified)
                           .arg(boolText(hasKeys), boolText(e2eVerified), statusMapText(_statuses));
  _logger.info(line);
  if (_h.remote)
    _h.remote(line,
              Json{{"hasFallback", hasFallback},
                   {"hasPending", hasPending},
                   {"pendingTracksCount", in.pendingRemoteTracks},
                   {"allowedCount", in.allowedCount},
                   {"connectedRemoteCount", in.remoteStreams},
                   {"remoteCount", in.remoteParticipants},
                   {"verifiedCount", verified},
                   {"hasKeys", hasKeys},
                   {"isE2EVerified", e2eVerified}},
              false);
  // A refused key opens no media: as for a participant heard unencrypted, the keys need a resync.
  if (hasFallback || anyRemote(in, in.refusedKeyUserIds)) return CallEncryptionState::fallback;
  // A held remote track keeps the call pending even when no participant status says so.
  if (hasPending || in.pendingRemoteTracks > 0) return CallEncryptionState::pending;
  // QUIC media without keys on both sides: waiting for them, or plain because a switch is off.
  if (quicRunsPlain(in)) return in.quicPlainBySettings ? CallEncryptionState::fallback : CallEncryptionState::pending;
  // Nothing is in fallback or waiting here, but verification is incomplete: two remote
  // participants with one verified record between them give partial.
  if (!e2eVerified) return CallEncryptionState::partial;
  return CallEncryptionState::secure;
}

QString CallEncryptionStatus::encryptionStatusDescription() const {
  const Inputs in = _h.inputs ? _h.inputs() : Inputs{};
  // This branch describes the transport and the signaling mode and does not ask for the call-level
  // state, so it causes no evaluation.
  if (!in.mediaFrameE2ee) {
    if (_h.e2eSignalingEnabled && _h.e2eSignalingEnabled()) {
      return _h.strictE2eSignaling && _h.strictE2eSignaling()
                 ? QStringLiteral("Медиа: DTLS-SRTP (WebRTC). Signaling: E2E (strict, без plaintext fallback).")
                 : QStringLiteral("Медиа: DTLS-SRTP (WebRTC). Signaling: E2E (возможен plaintext fallback).");
    }
    return QStringLiteral("Медиа: DTLS-SRTP (WebRTC). Signaling: обычный (TLS).");
  }
  switch (encryptionStatusState()) {
    case CallEncryptionState::pending:
      return QStringLiteral("Устанавливаем защищённое соединение...");
    case CallEncryptionState::secure:
      return _h.allKeysQrVerified && _h.allKeysQrVerified()
                 ? QStringLiteral("Ключи подтверждены QR-кодом — максимальная защита")
                 : QStringLiteral("Шифрование активно, ключи получены с сервера");
    case CallEncryptionState::partial:
      // Partial has two causes with different texts: a remote key that came unsigned is named
      // first, otherwise participants are still missing from the protected channel.
      if (anyRemote(in, in.unauthenticatedKeyUserIds))
        return QStringLiteral("Ключи получены без подписи — не проверены");
      return QStringLiteral("Не все участники подключились к защищённому каналу");
    case CallEncryptionState::fallback:
      return QStringLiteral("Проверьте интернет-соединение или пересинхронизируйте ключи");
  }
  return QStringLiteral("Устанавливаем защищённое соединение...");
}

void CallEncryptionStatus::requestFallbackConsent(int64_t userId, const QString& reason) {
  // The first request wins: a later one neither replaces its participant and reason nor restarts
  // its 15 s.
  if (_pending) return;
  _open(userId, reason, true);
}

QCoro::Task<void> CallEncryptionStatus::handleE2EFallbackNotify(Json payload, std::optional<int64_t> senderUserId) {
  const Inputs in = _h.inputs ? _h.inputs() : Inputs{};
  if (!in.mediaFrameE2ee) co_return;
  // The id is accepted under either name, with participant_id taking precedence over userId.
  std::optional<int64_t> participant = callkeys::idAt(payload, "participant_id");
  if (!participant) participant = callkeys::idAt(payload, "userId");
  const QString reason = callkeys::textAt(payload, "reason").value_or(QStringLiteral("unknown"));
  const QString who = participant ? QString::number(*participant) : QStringLiteral("null");
  if (_h.log)
    _h.log(QStringLiteral("⚠️ Получено e2e_fallback_notify от %1 (причина: %2)").arg(who, reason));
  if (_h.remote)
    _h.remote(QStringLiteral("E2E: Remote participant entered fallback mode"),
              Json{{"participant_id", participant ? Json(*participant) : Json()}, {"reason", toStd(reason)}}, true);
  // Checked only after logging, so a notice that names nobody still leaves a trace.
  if (!participant) co_return;
  // The notice asks this side to stop encrypting what it sends to the sender: it must name this
  // user and come from someone in the call, and it never reaches beyond that sender.
  const bool aboutMe = in.ownUserId && *participant == *in.ownUserId;
  // An absent sender, the user's own id or a missing membership hook all make this false, and the
  // notice is then rejected.
  const bool fromMember = senderUserId && (!in.ownUserId || *senderUserId != *in.ownUserId) &&
                          _h.isCurrentParticipant && _h.isCurrentParticipant(*senderUserId);
  if (!aboutMe || !fromMember) {
    if (_h.log)
      _h.log(QStringLiteral("⚠️ e2e_fallback_notify отклонён: participant=%1, sender=%2")
                 .arg(who, senderUserId ? QString::number(*senderUserId) : QStringLiteral("null")));
    co_return;
  }
  // Strict mode does not ask the user: an accepted notice ends the call.
  if (_h.strictE2eeCalls && _h.strictE2eeCalls()) {
    if (_h.log) _h.log(QStringLiteral("❌ E2EE strict: удалённая сторона запросила fallback — завершаем звонок"));
    if (_h.endCallAsFailed) {
      auto ending = _h.endCallAsFailed();
      co_await ending;
    }
    co_return;
  }
  if (_pending) co_return;
  // The request is opened for the sender, as the participant in the payload is this user. No
  // notice goes back on consent, since the peer is the one who asked.
  _open(*senderUserId, reason, false);
  // Must follow _open, which sets this flag to false.
  _openedByPeer = true;
}

// All request fields and the timer are set before the signal and the listener hook run, so whoever
// reacts to them reads a complete request.
void CallEncryptionStatus::_open(int64_t userId, const QString& reason, bool notifyPeerOnConfirm) {
  _pending = true;
  _pendingParticipant = userId;
  _pendingReason = reason;
  _notifyPeerOnConfirm = notifyPeerOnConfirm;
  _openedByPeer = false;
  if (_confirmTimer) _confirmTimer->deleteLater();
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  // The lambda carries its own timer so that _confirmTimedOut can tell it from a newer one.
  connect(timer, &ClockTimer::timeout, this, [this, timer] { _confirmTimedOut(timer); });
  _confirmTimer = timer;
  timer->start(kFallbackConfirmTimeout);
  Q_EMIT changed();
  if (_h.notifyListeners) _h.notifyListeners();
}

void CallEncryptionStatus::_confirmTimedOut(ClockTimer* timer) {
  // A timeout from a replaced timer, or one that arrives after the request was answered, must not
  // end the call.
  if (timer != _confirmTimer || !_pending) return;
  if (_h.log) _h.log(QStringLiteral("⏳ Fallback confirm timeout — завершаем звонок"));
  if (_h.endCallAsFailed) _h.endCallAsFailed();
}

void CallEncryptionStatus::_clearRequest() {
  _pending = false;
  _pendingParticipant.reset();
  _pendingReason.reset();
  _notifyPeerOnConfirm = true;
  _openedByPeer = false;
  if (_confirmTimer) {
    // deleteLater only takes effect once control returns to the event loop, so the timer is
    // stopped first.
    _confirmTimer->stop();
    _confirmTimer->deleteLater();
  }
  _confirmTimer = nullptr;
}

QCoro::Task<void> CallEncryptionStatus::confirmFallbackToPlain() {
  if (!_pending) co_return;
  // Copied before _clearRequest wipes them; the steps after it work from these copies alone.
  const std::optional<int64_t> participant = _pendingParticipant;
  const QString reason = _pendingReason.value_or(QStringLiteral("unknown"));
  const bool notifyPeer = _notifyPeerOnConfirm;
  // Clearing before the first wait stops the confirm timer and turns a second confirmation into a
  // no-op while the first still runs.
  _clearRequest();
  Q_EMIT changed();
  if (_h.notifyListeners) _h.notifyListeners();
  if (!participant) co_return;
  QPointer<CallEncryptionStatus> self(this);
  if (_h.log)
    _h.log(QStringLiteral("🔓 Пользователь подтвердил fallback → отключаем шифрование для %1").arg(*participant));
  if (_h.disableParticipantEncryption) {
    auto disabling = _h.disableParticipantEncryption(QString::number(*participant));
    co_await disabling;
    // The object may have been destroyed during the wait, and the next steps use its members.
    if (!self) co_return;
  }
  if (notifyPeer) notifyE2EFallback(*participant, reason);
  // Held tracks are released last, after encryption towards the participant was turned off and the
  // notice handed over. Nothing touches this object after the wait, so no further check of self is
  // needed.
  if (_h.activatePendingTracksInFallback) {
    auto activating = _h.activatePendingTracksInFallback(*participant);
    co_await activating;
  }
}

QCoro::Task<void> CallEncryptionStatus::denyFallbackAndEndCall() {
  if (!_pending) co_return;
  // The request is closed before the call is ended, so neither the timer nor a second denial ends
  // it again.
  _clearRequest();
  Q_EMIT changed();
  if (_h.notifyListeners) _h.notifyListeners();
  if (_h.log) _h.log(QStringLiteral("❌ Пользователь отклонил fallback — завершаем звонок"));
  if (_h.endCallAsFailed) {
    auto ending = _h.endCallAsFailed();
    co_await ending;
  }
}

void CallEncryptionStatus::notifyE2EFallback(int64_t userId, const QString& reason) {
  const Inputs in = _h.inputs ? _h.inputs() : Inputs{};
  if (!in.mediaFrameE2ee) return;
  if (_h.log) _h.log(QStringLiteral("📤 Отправляем e2e_fallback_notify для участника %1").arg(userId));
  // The message names the same user it is addressed to, which is what handleE2EFallbackNotify
  // demands on the receiving side.
  if (_h.sendSignaling)
    _h.sendSignaling(Json{{"type", "e2e_fallback_notify"}, {"participant_id", userId}, {"reason", toStd(reason)}},
                     userId);
}

// Dropping the cached inputs forces a new evaluation on the next read, even if the next call
// starts with an equal snapshot. The evaluation counter keeps running.
void CallEncryptionStatus::reset() {
  _clearRequest();
  _statuses.clear();
  _cachedInputs.reset();
  _cachedStatuses.clear();
  Q_EMIT changed();
}

}  // namespace tamrix
