/*
 * Shows the call screen the window's call and carries the user's actions back to it. `callState()`
 * and `media()` build a fresh snapshot from the call service at each read, and the service's
 * signals come together in one `changed`, which tells a listener to read again. Call actions are
 * mostly coroutines that pass to the service and end quietly when it is gone, while feedback and
 * contacts go through the other sources. Screen visibility and local mutes can also be kept in the
 * port, for when there is no call service to hold them.
 */
#include "app_shell/ports/call_service_screen_port.h"

#include "calls/audio/call_audio_manager.h"
#include "calls/controls/call_controls.h"
#include "calls/core/call_service.h"
#include "calls/encryption/call_encryption_state.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_remote_tracks.h"
#include "core/errors/app_exception.h"
#include "features/calls/controllers/active_call_layout.h"
#include "navigation/navigation_intent_layer.h"
#include "services/api/api_service.h"
#include "services/contacts/contacts_service.h"
#include "utils/map_readers.h"

namespace tamrix {

CallServiceScreenPort::CallServiceScreenPort(CallService& calls, std::function<NavigationContext()> navigation,
                                             Sources sources, QObject* parent)
    : CallScreenPort(parent),
      _calls(&calls),
      _navigation(std::move(navigation)),
      _sources(sources),
      _audio(sources.audio) {
  // Each narrower signal is passed on as `changed`, without saying what changed. A new signal of
  // the service that alters what `callState()` or `media()` reads needs a connection here too, or
  // listeners keep the old values until another signal comes. Qt ends the connections when either
  // object is destroyed.
  connect(&calls, &CallService::changed, this, &CallScreenPort::changed);
  connect(&calls, &CallService::statusChanged, this, &CallScreenPort::changed);
  connect(&calls, &CallService::encryptionStatusChanged, this, &CallScreenPort::changed);
  connect(&calls, &CallService::participantsChanged, this, &CallScreenPort::changed);
  connect(&calls, &CallService::remoteTracksChanged, this, &CallScreenPort::changed);
  connect(&calls, &CallService::micRecoveryUserHintChanged, this, &CallScreenPort::changed);
}

CallScreenCallState CallServiceScreenPort::callState() const {
  CallScreenCallState out;
  if (!_calls) return out;
  const CallSessionState& state = _calls->state();
  out.hasActiveCall = _calls->hasActiveCall();
  out.hasIncomingInvite = state.pendingInvite.has_value();
  out.incomingVideoInvite = _calls->hasPendingVideoInvite();
  // The camera switch starts on for every call, a voice call included: alone it says nothing of
  // video.
  out.videoCall = _calls->isVideoCall() || _calls->isQuicVideoMediaActive();
  if (state.callId && !state.callId->trimmed().isEmpty()) out.callId = state.callId->trimmed();
  out.phase = state.phase;
  // The caller's name stands in only while an invite waits and no title is set. A title that is
  // set wins even if it is empty, and with neither the title is empty.
  if (state.pendingInvite && !state.callTitle)
    out.title = state.pendingInvite->callerName;
  else
    out.title = state.callTitle.value_or(QString());
  out.statusText = _calls->callStatus().compactLabel();
  out.duration = _calls->callStatus().duration;
  // `hangup()` tests the same three conditions to choose cancelling over hanging up, so a phase
  // added to one belongs in the other.
  out.outgoingPending =
      state.startingOutgoing || state.phase == CallPhase::preparing || state.phase == CallPhase::ringingOut;
  return out;
}

void CallServiceScreenPort::startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                                              const QString& chatType) {
  if (_calls) _calls->startCallFromChat(chatId, title, members, withVideo, chatType);
}

// One action with three endings: a ringing invite is declined, an outgoing call still being set up
// or ringing is cancelled, and anything else is hung up. The choice is made once, before the first
// wait. The service pointer is copied into a local, as in the other forwarded actions, so the port
// itself is not read after a wait.
QCoro::Task<void> CallServiceScreenPort::hangup() {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return;
  const CallSessionState& state = calls->state();
  // Both parts are needed: an invite that waits while the phase is something else does not take
  // this branch, and the branches below deal with the call in progress instead.
  if (state.pendingInvite && state.phase == CallPhase::ringingIn) {
    auto declining = calls->declineInvite();
    co_await declining;
  } else if (state.startingOutgoing || state.phase == CallPhase::preparing || state.phase == CallPhase::ringingOut) {
    auto cancelling = calls->cancelCall();
    co_await cancelling;
  } else {
    auto ending = calls->hangup();
    co_await ending;
  }
}

// The call's surfaces keep the visibility and its generation; without a call service the port
// keeps its own.
int CallServiceScreenPort::setCallScreenVisible(bool visible) {
  // Written even when the service keeps the visibility, so that `isCallScreenVisible()` still has
  // the last value if the service goes. The generation is stored for the same reason: after 7 from
  // the service, the port's own count goes on with 8, and a holder of 7 is out of date.
  _visible = visible;
  if (!_calls) return ++_generation;
  _generation = _calls->setCallScreenVisible(
      visible, visible ? QStringLiteral("call_screen_shown") : QStringLiteral("call_screen_hidden"));
  return _generation;
}

bool CallServiceScreenPort::clearCallScreenVisibleIfGeneration(int generation) {
  // The generation tells a late clear from a valid one. In the port's own count, if one call to
  // `setCallScreenVisible` gave 4 and the next gave 5, clearing with 4 is refused and the newer
  // state stands. With a service, its answer decides. A refusal leaves `_visible` as it is.
  if (_calls ? !_calls->clearCallScreenVisibleIfGeneration(generation) : generation != _generation) return false;
  _visible = false;
  return true;
}

bool CallServiceScreenPort::isCallScreenVisible() const {
  return _calls ? _calls->surfaces().isCallScreenVisible() : _visible;
}

// Returns the path for the caller to open and marks the screen as minimised by the user; it does
// not navigate itself. The stored return path stays in place, whereas `consumeReturnLocation()`
// empties it.
QString CallServiceScreenPort::minimizeToApp() {
  if (!_calls) return QStringLiteral("/");
  QString path = _calls->returnPath().trimmed();
  // Going back to the call screen would undo the minimising, so "/call" and "/call?id=5" become
  // "/". The question mark is part of the prefix, so a path such as "/calls" is left alone.
  if (path.isEmpty() || path == QLatin1String("/call") || path.startsWith(QLatin1String("/call?")))
    path = QStringLiteral("/");
  const NavigationContext context = _navigation ? _navigation() : NavigationContext{};
  const QString target =
      NavigationIntentLayer::resolveReturnPathAfterCall(context, path, _calls->openedInSplitLayout());
  _calls->setUserMinimizedCallScreen(true, QStringLiteral("minimize_button"));
  return target;
}

namespace {

QString textOf(const Json& map, const char* key) { return mapread::idTextAt(map, key).value_or(QString()); }

}  // namespace

CallScreenMedia CallServiceScreenPort::media() const {
  CallScreenMedia out;
  if (!_calls) return out;
  const CallSessionState& state = _calls->state();
  out.isVideoCall = _calls->isVideoCall() || _calls->isQuicVideoMediaActive();
  out.isGroupCall = state.isGroupCall;
  out.isHost = state.isHost;
  out.isMicEnabled = state.microphoneEnabled;
  out.isLocalVideoOn = state.withVideo && state.localVideoEnabled;
  if (const auto& current = _calls->mediaAccess().ports().currentStream) {
    if (const std::optional<WebRtcLocalStream> stream = current()) {
      out.hasLocalStream = true;
      out.localStreamHasVideo = stream->hasVideo();
    }
  }
  // The camera switch needs a second camera, which the desktop does not have.
  out.isQuicVideoActive = _calls->isQuicVideoMediaActive();
  // QUIC video paints the host's textures: the own camera and the first remote sender.
  out.quicLocalVideoTextureId = _calls->controls().quicLocalVideoTextureId();
  out.quicRemoteVideoTextureId = _calls->controls().quicRemoteVideoTextureId();
  out.canSwitchCamera = false;
  out.currentUserId = _calls->currentUserId();
  out.currentSlotId = _calls->currentSlotId();
  for (const auto& [id, entry] : state.participants) {
    CallScreenParticipant p;
    p.userId = id;
    p.displayName = textOf(entry, "display_name");
    if (p.displayName.isEmpty()) p.displayName = textOf(entry, "name");
    p.slotId = textOf(entry, "slot_id");
    const QString avatar = textOf(entry, "avatar_url");
    if (!avatar.isEmpty()) p.avatarUrl = avatar;
    p.role = textOf(entry, "role");
    // A stored `is_local` wins; without it the entry is local when its id is the signed-in user's,
    // which is why `currentUserId` is filled before this loop. With own id 7, entry 7 is local
    // unless it says `is_local` false.
    p.isLocal = mapread::boolOr(entry, "is_local", out.currentUserId == id);
    // An entry without a sound state counts as on, while one without a video state follows the
    // call: on in a video call, off in a voice call.
    p.audioEnabled = mapread::boolOr(entry, "audio_on", true);
    p.videoEnabled = mapread::boolOr(entry, "video_on", state.withVideo);
    out.participants.push_back(std::move(p));
    // `p` was moved from just above, so the entry is read back from the list. Only remote
    // participants who are also among the allowed ids enter the group list; the others still show
    // in `participants`.
    if (!out.participants.back().isLocal && state.allowedParticipantIds.count(id))
      out.groupRemoteParticipantIds.push_back(id);
    if (!out.participants.back().slotId.trimmed().isEmpty())
      out.allowedParticipantSlotIds.insert(out.participants.back().slotId);
    out.presence[id] = state.joinedPeers.count(id) ? CallScreenPresence::connected : CallScreenPresence::connecting;
  }
  // The WebRTC path's released streams, their video in the renderer's textures.
  const WebRTCService* webrtc = _sources.webrtc;
  if (webrtc) out.localVideoTextureId = webrtc->localVideoTextureId();
  for (const auto& [id, stream] : _calls->remoteStreams()) {
    CallScreenStream shown;
    shown.userId = id;
    if (webrtc) shown.videoTextureId = webrtc->videoTextureIdForPeer(int(id));
    for (const CallRemoteTrack& track : stream.audioTracks)
      shown.tracks.push_back({QStringLiteral("audio"), track.id, track.enabled, track.muted});
    for (const CallRemoteTrack& track : stream.videoTracks)
      shown.tracks.push_back({QStringLiteral("video"), track.id, track.enabled, track.muted});
    out.remoteStreams.push_back(std::move(shown));
  }
  for (const auto& [id, speaking] : state.voiceActivity)
    if (speaking) out.speaking.insert(id);
  out.locallyMuted = _locallyMuted;
  // The service is asked id by id over the participants, so its mute of someone no longer among
  // them does not show.
  for (const auto& [id, entry] : state.participants)
    if (_calls->isPeerLocallyMuted(id)) out.locallyMuted.insert(id);
  if (_audio) {
    out.audioRouteOptions = _audio->audioRouteOptions();
    out.selectedAudioOutput = _audio->selectedDevice();
    out.audioRoute = _audio->route();
  } else {
    // Without an audio manager there are still two devices to offer; the selected output and the
    // route keep their defaults.
    out.audioRouteOptions = {CallAudioDevice::defaultEarpiece(), CallAudioDevice::defaultSpeaker()};
  }
  out.peerName = state.callTitle;
  out.peerAvatarUrl = state.peerAvatarUrl;
  out.chatType = state.chatType;
  out.incomingInvite = state.pendingInvite;
  out.hasFingerprintMismatchWarning = _calls->hasFingerprintMismatchWarning();
  out.hasKeyMismatchWarning = _calls->hasKeyMismatchWarning();
  out.mediaFrameE2eeEnabled = _calls->effectiveValue(CallProtection::mediaFrameE2ee);
  // There is no default case, so a compiler that checks switches can point here when a state is
  // added; a value without a case leaves `encryption` at its default.
  switch (_calls->encryptionStatusState()) {
    case CallEncryptionState::secure:
      out.encryption = CallScreenEncryption::secure;
      break;
    case CallEncryptionState::partial:
      out.encryption = CallScreenEncryption::partial;
      break;
    case CallEncryptionState::pending:
      out.encryption = CallScreenEncryption::pending;
      break;
    case CallEncryptionState::fallback:
      out.encryption = CallScreenEncryption::fallback;
      break;
  }
  out.allKeysQrVerified = _calls->allKeysQrVerified();
  out.isQuicE2EEActive = _calls->isQuicE2EEActive();
  // Set only while the call waits for the user's decision, which comes back through
  // `answerFallbackQuestion()`. A missing reason becomes an empty string.
  if (_calls->pendingFallbackConfirmation())
    out.fallbackQuestion = CallScreenMedia::FallbackQuestion{_calls->pendingFallbackParticipantId(),
                                                             _calls->pendingFallbackReason().value_or(QString())};
  return out;
}

QCoro::Task<void> CallServiceScreenPort::cancelCall() {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return;
  auto cancelling = calls->cancelCall();
  co_await cancelling;
}

QCoro::Task<void> CallServiceScreenPort::hangupCall() {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return;
  auto ending = calls->hangup();
  co_await ending;
}

bool CallServiceScreenPort::isHost() const { return _calls && _calls->state().isHost; }

QString CallServiceScreenPort::consumeReturnLocation() {
  if (!_calls) return QStringLiteral("/?tab=0");
  // Copied before the stored path is emptied. The location can be taken once: a second call
  // resolves from an empty path unless a new one was set.
  const QString path = _calls->returnPath();
  _calls->setReturnPath(QString());
  const NavigationContext context = _navigation ? _navigation() : NavigationContext{};
  return NavigationIntentLayer::resolveReturnPathAfterCall(context, path, _calls->openedInSplitLayout());
}

QCoro::Task<void> CallServiceScreenPort::toggleAudio() {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return;
  auto toggling = calls->toggleAudio();
  co_await toggling;
}

QCoro::Task<void> CallServiceScreenPort::toggleVideo() {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return;
  auto toggling = calls->toggleVideo();
  co_await toggling;
}

QCoro::Task<bool> CallServiceScreenPort::enableVideoInCall() {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return false;
  auto enabling = calls->enableVideoInCall();
  const bool enabled = co_await enabling;
  co_return enabled;
}

QCoro::Task<void> CallServiceScreenPort::switchCamera() {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return;
  auto switching = calls->switchCamera();
  co_await switching;
}

QCoro::Task<void> CallServiceScreenPort::setAudioRouteOption(CallAudioDevice device) {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return;
  auto selecting = calls->setAudioRouteOption(std::move(device));
  co_await selecting;
}

QCoro::Task<void> CallServiceScreenPort::acceptInvite(CallInvite invite, bool withVideo) {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return;
  auto accepting = calls->acceptInvite(std::move(invite), withVideo);
  co_await accepting;
}

QCoro::Task<void> CallServiceScreenPort::declineInviteById(QString callId) {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return;
  auto declining = calls->declineInviteById(std::move(callId));
  co_await declining;
}

QCoro::Task<void> CallServiceScreenPort::inviteParticipantsToCall(std::vector<int64_t> userIds,
                                                                  std::vector<QString> slotIds) {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return;
  auto inviting = calls->inviteParticipantsToCall(std::move(userIds), std::move(slotIds));
  co_await inviting;
}

QCoro::Task<std::vector<int64_t>> CallServiceScreenPort::reinviteParticipantsInCall(std::vector<int64_t> userIds) {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return std::vector<int64_t>{};
  auto inviting = calls->reinviteParticipantsInCall(std::move(userIds));
  std::vector<int64_t> invited = co_await inviting;
  co_return invited;
}

QCoro::Task<void> CallServiceScreenPort::removeParticipantFromCall(int64_t userId) {
  QPointer<CallService> calls = _calls;
  if (!calls) co_return;
  auto removing = calls->removeParticipantFromCall(userId);
  co_await removing;
}

std::optional<QString> CallServiceScreenPort::takeMicRecoveryUserHint() {
  if (!_calls) return std::nullopt;
  // The hint is copied before it is cleared, so it is handed out once and a listener reading again
  // on `changed` does not repeat it.
  std::optional<QString> hint = _calls->micRecoveryUserHint();
  if (hint) _calls->clearMicRecoveryUserHint();
  return hint;
}

QCoro::Task<void> CallServiceScreenPort::answerFallbackQuestion(bool goOnUnencrypted) {
  QPointer<CallService> calls = _calls;
  // An answer that comes twice, or after the question was settled, does nothing. This matters most
  // for a refusal, which ends the call.
  if (!calls || !calls->pendingFallbackConfirmation()) co_return;
  if (goOnUnencrypted) {
    auto confirming = calls->confirmFallbackToPlain();
    co_await confirming;
  } else {
    auto ending = calls->denyFallbackAndEndCall();
    co_await ending;
  }
}

QCoro::Task<void> CallServiceScreenPort::setPeerLocallyMuted(int64_t userId, bool muted) {
  // Ids below 1 name no peer here: 0 or -1 is dropped without a `changed`.
  if (userId < 1) co_return;
  if (_calls) {
    _calls->setPeerLocallyMuted(userId, muted);
  } else if (muted) {
    _locallyMuted.insert(userId);
  } else {
    _locallyMuted.erase(userId);
  }
  // Emitted by the port itself, as a mute kept in its own set has no service signal to announce
  // it. It comes even when the mute was already as asked, and before the caller gets the task
  // back, since nothing above suspends.
  Q_EMIT changed();
}

QCoro::Task<void> CallServiceScreenPort::sendCallFeedback(QString callId, Json body,
                                                          std::chrono::milliseconds timeout) {
  QPointer<ApiService> api = _sources.api;
  if (!api) throw AppException(QStringLiteral("API недоступен"));
  ApiPostOptions options;
  options.timeout = timeout;
  // The id becomes part of the path, where a slash would change the address, so it goes through
  // `requirePathSegment` first.
  auto posting =
      api->post(QStringLiteral("/calls/") + ApiService::requirePathSegment(callId) + QStringLiteral("/feedback"),
                std::move(body), options);
  co_await posting;
}

QCoro::Task<Json> CallServiceScreenPort::loadContactsForUi(bool refreshInBackground) {
  QPointer<ContactsService> contacts = _sources.contacts;
  if (!contacts) throw AppException(QStringLiteral("Контакты недоступны"));
  auto loading = contacts->loadContactsForUi(refreshInBackground);
  const std::vector<Json> rows = co_await loading;
  // Started as an array, so that no contacts gives `[]` and not a JSON null.
  Json out = Json::array();
  for (const Json& row : rows) out.push_back(row);
  co_return out;
}

QCoro::Task<void> CallServiceScreenPort::syncContactsWithServer(bool force) {
  QPointer<ContactsService> contacts = _sources.contacts;
  // Without a contacts service the sync is skipped quietly, while `loadContactsForUi()` throws, as
  // its caller is waiting for rows.
  if (!contacts) co_return;
  auto syncing = contacts->syncWithServer(force);
  co_await syncing;
}

QString CallServiceScreenPort::apiBaseUrl() const { return _sources.api ? _sources.api->baseUrl() : QString(); }

std::map<QString, QString> CallServiceScreenPort::avatarHeaders(const QString& url) const {
  if (!_sources.api) return {};
  // A missing token goes on as an empty string; with no REST client there are no headers at all.
  return ActiveCallLayout::avatarHeaders(url, _sources.api->baseUrl(), _sources.api->token().value_or(QString()));
}

}  // namespace tamrix
