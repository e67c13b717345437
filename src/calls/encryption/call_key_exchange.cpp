/*
 * Chooses who receives this user's call keys, publishes the key bundle and installs the keys that
 * come back. maybePublishCallKeys picks the targets and hands them to publishCallKeyBundle, which
 * sets the own sender key; fetchPeerCallKeys leads through _fetchOnce to _onKeyReceived, which
 * sets a peer's receiver key and releases its held tracks. Both paths then call _quic.apply and
 * emit keysChanged. Coroutines that use this object after a wait hold a QPointer to it and test it
 * first. reset clears the per-call state and belongs between two calls.
 */
#include "calls/encryption/call_key_exchange.h"

#include "calls/keys/call_encryption_manager.h"

#include <QCryptographicHash>

namespace tamrix {

CallKeyExchange::CallKeyExchange(CallEncryptionManager& manager, Clock& clock, Hooks hooks, QObject* parent)
    : QObject(parent), _manager(manager), _clock(clock), _h(std::move(hooks)), _quic(clock, [this] {
        // This lambda runs during construction and reads _h, so _h must stay declared before
        // _quic. It starts from the caller's QUIC hooks and overwrites those this class answers
        // itself; the log hook is only filled in when the caller gave none.
        CallQuicFrameKeys::Hooks quic = _h.quic;
        quic.mediaFrameE2ee = _h.mediaFrameE2ee;
        quic.quicFrameE2ee = _h.quicFrameE2ee;
        quic.ownUserId = _h.currentUserId;
        quic.remoteParticipants = [this] { return remoteParticipantIds(); };
        quic.ownAudioKey = [this] { return _ownCallAudioKey; };
        quic.keyRecords = [this] { return _manager.keyRecords(); };
        quic.ownKeysPublished = [this] { return _manager.hasPublishedKeys(); };
        quic.keyUnusable = [this](int64_t userId) { Q_EMIT quicKeyUnusable(userId); };
        if (!quic.log) quic.log = _h.log;
        return quic;
      }()) {}

CallKeyExchange::~CallKeyExchange() = default;

void CallKeyExchange::_log(const QString& line) const {
  if (_h.log) _h.log(line);
}

// Both a call id and enabled media frame encryption are required; publishing and fetching do
// nothing otherwise.
bool CallKeyExchange::_on() const {
  const QString callId = _h.callId ? _h.callId() : QString();
  return !callId.isEmpty() && _h.mediaFrameE2ee && _h.mediaFrameE2ee();
}

QByteArray CallKeyExchange::deriveRatchetSaltFromCallId(const QString& callId) {
  const QByteArray text = QByteArray(kRatchetSaltPrefix) + callId.toUtf8();
  // The first 16 of the 32 hash bytes are kept. The salt depends only on the prefix and the call
  // id, so equal call ids give equal salts without any exchange.
  return QCryptographicHash::hash(text, QCryptographicHash::Sha256).left(16);
}

QCoro::Task<void> CallKeyExchange::ensureKeySyncBeforeCall() {
  auto syncing = _manager.ensureKeySyncBeforeCall();
  co_await syncing;
}

std::set<int64_t> CallKeyExchange::participantsToEncryptFor() const {
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  // Without the own id it could not be taken out of the targets, so nobody is targeted.
  if (!own) return {};
  std::set<int64_t> targets;
  const std::set<int64_t> allowed = _h.allowedParticipantIds ? _h.allowedParticipantIds() : std::set<int64_t>{};
  // A non-empty allowed list replaces the participants rather than joining them. With own id 7,
  // allowed {7, 9} gives {9}, while allowed {7} gives an empty set even if participants are known.
  if (!allowed.empty()) {
    targets = allowed;
  } else if (_h.participantIds) {
    for (int64_t id : _h.participantIds()) targets.insert(id);
  }
  targets.erase(*own);
  std::erase_if(targets, [](int64_t id) { return id <= 0; });
  return targets;
}

std::set<int64_t> CallKeyExchange::remoteParticipantIds() const {
  std::set<int64_t> remotes = participantsToEncryptFor();
  // Once the server named the call's participants they are the call: a bundle or a connection of
  // anyone else adds no peer whose missing key would hold the media back.
  const std::set<int64_t> allowed = _h.allowedParticipantIds ? _h.allowedParticipantIds() : std::set<int64_t>{};
  // With own id 7, allowed {7, 9} and a key record from 12, the result is {9}. If the allowed list
  // holds only the own id, remotes is empty and the wider union below is used.
  if (!remotes.empty() && !allowed.empty()) return remotes;
  if (_h.participantIds)
    for (int64_t id : _h.participantIds()) remotes.insert(id);
  if (_h.peerConnectionIds)
    for (int64_t id : _h.peerConnectionIds()) remotes.insert(id);
  for (const auto& [id, record] : _manager.keyRecords()) remotes.insert(id);
  if (const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt) remotes.erase(*own);
  std::erase_if(remotes, [](int64_t id) { return id <= 0; });
  return remotes;
}

bool CallKeyExchange::shouldUsePfsBundleV2ForTargetsStatic(const std::set<int64_t>& targets,
                                                           const std::map<int64_t, bool>& capable) {
  // Without this check the loop would be skipped and an empty set would count as capable.
  if (targets.empty()) return false;
  for (int64_t target : targets) {
    const auto it = capable.find(target);
    // A target with no entry counts as not capable, so a single unknown peer makes the whole
    // answer false.
    if (it == capable.end() || !it->second) return false;
  }
  return true;
}

bool CallKeyExchange::shouldUsePfsBundleV2ForTargets(const std::set<int64_t>& targets) const {
  return shouldUsePfsBundleV2ForTargetsStatic(targets, _remotePfsBundleV2Capable);
}

QCoro::Task<void> CallKeyExchange::publishCallKeyBundle(std::set<int64_t> targets) {
  if (!_on()) co_return;
  QPointer<CallKeyExchange> self(this);
  const QString callId = _h.callId();
  const Json chatId = _h.chatId ? _h.chatId() : Json();
  const bool withVideo = _h.withVideo && _h.withVideo();
  const std::vector<int64_t> ids(targets.begin(), targets.end());
  const bool pfs = _h.pfs && _h.pfs();
  // Only the PFS variant takes this flag; it is set unless every target is known to handle the v2
  // bundle.
  const bool legacy = !shouldUsePfsBundleV2ForTargets(targets);
  auto publishing = pfs ? _manager.publishCallKeyBundleWithPFS(callId, chatId, ids, legacy, withVideo)
                        : _manager.publishCallKeyBundle(callId, chatId, ids, withVideo);
  const std::optional<CallEncryptionManager::KeyPublishResult> result = co_await publishing;
  // Without a result the keys already installed stay as they are.
  if (!self || !result) co_return;
  // The call may have changed while the bundle was on its way; its keys must not become the sender
  // key of another call.
  if (_h.callId() != callId) co_return;
  // Stored before _quic.apply below, because the QUIC hooks read the own audio key from this
  // field.
  _ownCallAudioKey = result->audioKey;
  if (const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt) {
    if (_h.setSenderKey) _h.setSenderKey(QString::number(*own), result->audioKey, result->videoKey);
    _log(QStringLiteral("🔐 Sender key установлен"));
    if (_h.remote)
      _h.remote(QStringLiteral("E2EE: setSenderKey complete"),
                Json{{"participantId", toStd(QString::number(*own))}, {"hasVideoKey", result->videoKey.has_value()}},
                false);
  }
  _quic.apply();
  Q_EMIT keysChanged();
}

QCoro::Task<void> CallKeyExchange::maybePublishCallKeys(bool force) {
  return _maybePublish(QPointer<CallKeyExchange>(this), force);
}

QCoro::Task<void> CallKeyExchange::_publishDetached(QPointer<CallKeyExchange> self, std::set<int64_t> targets) {
  if (!self) co_return;
  co_await self->publishCallKeyBundle(std::move(targets));
}

// Static, with self as a parameter: the pointer lives in the coroutine frame and can still be
// tested when the object is gone.
QCoro::Task<void> CallKeyExchange::_maybePublish(QPointer<CallKeyExchange> self, bool force) {
  if (!self || !self->_on()) co_return;
  // force skips only this check, so it publishes again after or during an earlier publication; an
  // inactive call still stops above.
  if (!force && (self->_manager.hasPublishedKeys() || self->_manager.isPublishingKeys())) co_return;
  std::set<int64_t> targets = self->participantsToEncryptFor();
  if (!targets.empty()) {
    co_await self->publishCallKeyBundle(std::move(targets));
    co_return;
  }
  self->_log(
      QStringLiteral("ℹ️ Нет получателей для публикации ключей (targets=empty)"));
  // The server is asked for the participants once per call; reset allows it again. Later attempts
  // that find no targets end here and do not cancel the call.
  if (self->_emptyTargetsRefreshDone) co_return;
  self->_emptyTargetsRefreshDone = true;
  self->_log(QStringLiteral("🔄 targets=empty → обновляем allowed_participants с сервера и пробуем снова"));
  const QString callId = self->_h.callId();
  if (self->_h.refreshAllowedParticipants) {
    auto refreshing = self->_h.refreshAllowedParticipants();
    co_await refreshing;
  }
  // The refresh may outlast the call, and what follows could otherwise cancel or publish for a
  // different one.
  if (!self || self->_h.callId() != callId) co_return;
  targets = self->participantsToEncryptFor();
  if (targets.empty()) {
    self->_log(QStringLiteral(
        "❌ В звонке нет других участников (allowed_participants=1). Завершаем звонок, чтобы не зависать без звука."));
    if (self->_h.cancelCall) {
      auto cancelling = self->_h.cancelCall();
      co_await cancelling;
    }
    co_return;
  }
  self->_log(QStringLiteral("✅ targets после refresh: %1 — публикуем ключи").arg(targets.size()));
  co_await self->publishCallKeyBundle(std::move(targets));
}

QCoro::Task<void> CallKeyExchange::fetchPeerCallKeys() {
  if (!_on()) co_return;
  // The key manager refuses a second fetch while one runs: a peer's notice that its bundle is
  // there, come while our GET was out, would otherwise be lost with that refusal.
  if (_fetches.inFlight()) _fetchAskedAgain = true;
  QPointer<CallKeyExchange> self(this);
  auto fetching = _fetches.run([self] { return _fetchWhileAsked(self); });
  co_await fetching;
}

QCoro::Task<void> CallKeyExchange::_fetchWhileAsked(QPointer<CallKeyExchange> self) {
  do {
    if (!self || !self->_on()) co_return;
    // Cleared before the fetch starts, so a request that arrives while it runs sets the flag again
    // and the loop repeats.
    self->_fetchAskedAgain = false;
    co_await self->_fetchOnce();
  } while (self && self->_fetchAskedAgain);
}

QCoro::Task<void> CallKeyExchange::_fetchOnce() {
  QPointer<CallKeyExchange> self(this);
  CallEncryptionManager::FetchCallbacks callbacks;
  // The callbacks hold a QPointer instead of this, so a call that comes after the object is gone
  // does nothing.
  callbacks.getPendingTrackIds = [self](int64_t userId) {
    return self && self->_h.pendingTrackIds ? self->_h.pendingTrackIds(userId) : std::set<QString>{};
  };
  callbacks.onTrackBindingUpdate = [self](int64_t userId, std::set<QString> trackIds) -> QCoro::Task<void> {
    if (self && self->_h.updateParticipantIdForTrack)
      for (const QString& track : trackIds) self->_h.updateParticipantIdForTrack(track, QString::number(userId));
    co_return;
  };
  callbacks.onKeyReceived = [self](int64_t userId, QString audioKey,
                                   std::optional<QString> videoKey) -> QCoro::Task<void> {
    if (!self) co_return;
    co_await self->_onKeyReceived(userId, std::move(audioKey), std::move(videoKey));
  };
  const QString callId = _h.callId();
  auto fetching = _h.pfs && _h.pfs() ? _manager.fetchPeerCallKeysWithPFS(callId, std::move(callbacks))
                                     : _manager.fetchPeerCallKeys(callId, std::move(callbacks));
  const bool fetched = co_await fetching;
  (void)fetched;
}

QCoro::Task<void> CallKeyExchange::_onKeyReceived(int64_t userId, QString audioKey, std::optional<QString> videoKey) {
  QPointer<CallKeyExchange> self(this);
  // A peer's keys can arrive before the own ones were published, so publishing is started here. It
  // is not awaited, so installing the received key does not wait for it.
  if (!_manager.hasPublishedKeys() && !_manager.isPublishingKeys()) {
    _log(QStringLiteral("⚠️ Ключи ещё не опубликованы — публикуем сейчас"));
    std::set<int64_t> targets = participantsToEncryptFor();
    if (!targets.empty()) _publishDetached(self, std::move(targets));
  }
  const std::optional<int64_t> own = _h.currentUserId ? _h.currentUserId() : std::nullopt;
  // The own bundle comes back with the others: the own keys are the sender key, not a receiver's.
  if (own && *own == userId) co_return;
  // The receiver key is installed before the held tracks are activated below, so they start with
  // their key in place.
  if (_h.setReceiverKey) _h.setReceiverKey(QString::number(userId), audioKey, videoKey);
  _quic.apply();
  Q_EMIT keysChanged();
  if (_h.activatePendingTracks) {
    auto activating = _h.activatePendingTracks(userId);
    co_await activating;
  }
}

void CallKeyExchange::reset() {
  // The key, the refresh flag and the peers' capabilities belong to the ended call; a leftover
  // refresh flag would deny the next call its one refresh.
  _ownCallAudioKey.clear();
  _emptyTargetsRefreshDone = false;
  _remotePfsBundleV2Capable.clear();
  _quic.reset();
  // A fetch of the ended call still ends; the next call's first fetch starts anew.
  _fetches.reset();
  _fetchAskedAgain = false;
}

}  // namespace tamrix
