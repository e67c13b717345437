/*
 * Keeps a snapshot of the running call and turns taps into operations on the call port. Each port
 * change goes through `_refresh`, which compares the new snapshot with the old one and emits the
 * narrowest signals that cover the difference. Taps enter through `activate`, and the slow ones
 * run as coroutines that raise a busy flag, await the port and lower the flag again. Because the
 * controller can be destroyed during any wait, the coroutines hold it through a `QPointer` and
 * test that after resuming. The picture-in-picture and speaker state is local and is announced
 * through `vmChanged`.
 */
#include "features/calls/controllers/active_call_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/frame_scheduler.h"
#include "logging/logger.h"
#include "services/notifications/app_notification_service.h"

#include <exception>

namespace tamrix {

namespace {

// Callers test the pointer first and come here only when an exception was caught. The Russian text
// is handed on as the fallback message.
QString errorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("Неизвестная ошибка"));
}

}  // namespace

// `_calls` is initialised from the already moved `_ports`, which relies on `_ports` being declared
// first in the class. Without a port the snapshots keep their default values and nothing is
// connected.
ActiveCallController::ActiveCallController(Ports ports, Clock& clock, QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _calls(_ports.calls), _clock(clock) {
  if (_calls) {
    // The first snapshot is taken before the signal is connected, so `_refresh` has a real state
    // to compare with and no signal is emitted for the initial values.
    _media = _calls->media();
    _call = _calls->callState();
    _vm = ActiveCallVm::fromMedia(_media);
    connect(_calls.data(), &CallScreenPort::changed, this, &ActiveCallController::_refresh);
    // The signal only says that a request may be waiting; the sheet opens only if the take call
    // answers true. The same call below covers a request made before this connection existed.
    connect(_calls.data(), &CallScreenPort::inviteParticipantsRequested, this, [this] {
      if (_calls && _calls->takeInviteParticipantsRequest()) inviteParticipants();
    });
    // Asked for before this screen was built: the sheet opens once the screen is up.
    if (_calls->takeInviteParticipantsRequest())
      QMetaObject::invokeMethod(
          this, [this] { inviteParticipants(); }, Qt::QueuedConnection);
  }
}

CallScreenCallState ActiveCallController::call() const { return _call; }

// All comparisons need the old values, so each one is made before its member is overwritten. At
// most one of `vmChanged` and `statusChanged` goes out, while `activityChanged` is independent of
// both.
void ActiveCallController::_refresh() {
  if (!_calls) return;
  CallScreenMedia media = _calls->media();
  // Computed before `media` is moved into `_media`; after the move there would be nothing left to
  // compare.
  const bool activityMoved = media.speaking != _media.speaking || media.locallyMuted != _media.locallyMuted ||
                             media.presence != _media.presence;
  _media = std::move(media);
  const CallScreenCallState call = _calls->callState();
  const ActiveCallVm next = ActiveCallVm::fromMedia(_media);
  const bool statusMoved = !(call == _call);
  _call = call;
  // The swap isn't undone here but after the frame, and then only if the remote video is still
  // missing.
  if (_pipSwapped && !ActiveCallLayout::hasRemoteVideo(_media)) _afterFrame();
  // A view model change takes precedence: if the phase and the tiles change together, only
  // `vmChanged` is emitted, so its listeners must refresh the status as well.
  if (!(next == _vm)) {
    _vm = next;
    Q_EMIT vmChanged();
  } else if (statusMoved) {
    Q_EMIT statusChanged();
  }
  if (activityMoved) Q_EMIT activityChanged();
}

void ActiveCallController::_afterFrame() {
  // A swapped view whose peer video went falls back to the peer's slot after this frame.
  if (_swapCheckQueued) return;
  // Several refreshes within one frame share a single callback; the callback clears the flag so
  // that a later loss of video can queue a new one.
  _swapCheckQueued = true;
  QPointer<ActiveCallController> self(this);
  FrameScheduler::instance().addPostFrameCallback([self] {
    if (!self) return;
    self->_swapCheckQueued = false;
    // Checked again because things may have moved on before the callback ran: the user may have
    // swapped back, or the peer's video may have returned.
    if (!self->_pipSwapped || ActiveCallLayout::hasRemoteVideo(self->_media)) return;
    self->_pipSwapped = false;
    Q_EMIT self->vmChanged();
  });
}

// Both conditions are needed: a ringing phase without an invite still shows the active row, since
// accept, decline and reply all take their data from the invite.
bool ActiveCallController::showsIncomingRow() const {
  return _call.phase == CallPhase::ringingIn && _media.incomingInvite.has_value();
}

std::vector<ActiveCallControlsModel::Item> ActiveCallController::controls() const {
  const bool hangingUp = _ports.hangingUp && _ports.hangingUp();
  // The incoming row has one busy input for media, so a running microphone or camera toggle sets
  // it either way.
  if (showsIncomingRow()) return ActiveCallControlsModel::incomingRow(hangingUp, _isTogglingAudio || _isTogglingVideo);
  ActiveCallControlsModel::Inputs in;
  in.isMicEnabled = _vm.isMicEnabled;
  // Local video counts as enabled only when it both exists and is switched on.
  in.isVideoEnabled = _vm.hasLocalVideo && _vm.isLocalVideoOn;
  in.canSwitchCamera = _vm.canSwitchCamera;
  in.isMediaReady = _vm.hasLocalStream;
  // An outgoing call is pending both while it is being prepared and while it rings at the other
  // end.
  in.isOutgoingPending = _call.phase == CallPhase::ringingOut || _call.phase == CallPhase::preparing;
  in.isMicBusy = _isTogglingAudio;
  in.isVideoBusy = _isTogglingVideo;
  in.isSwitchBusy = _isSwitchingCamera;
  in.isRouteBusy = _isChangingAudioRoute;
  in.isHangupBusy = hangingUp;
  in.selectedOutput = _media.selectedAudioOutput;
  in.route = _media.audioRoute;
  return ActiveCallControlsModel::activeRow(in);
}

// Does not rely on the row having disabled a control: busy flags, the local stream and the invite
// are checked again here or in the method called. The coroutines' tasks are dropped, so the tap
// returns without waiting for them.
void ActiveCallController::activate(ActiveCallControlsModel::Kind kind) {
  using Kind = ActiveCallControlsModel::Kind;
  switch (kind) {
    case Kind::mic:
      if (!_vm.hasLocalStream) return _hint(QStringLiteral("Подключаем микрофон и медиа, попробуйте через секунду."));
      return _toggleMic();
    case Kind::camera:
      if (!_vm.hasLocalStream)
        return _hint(QStringLiteral("Видео станет доступно после инициализации локального медиа."));
      return _toggleVideo();
    case Kind::switchCamera:
      if (!_vm.hasLocalStream || _isSwitchingCamera) return;
      // The flag is passed as a pointer to member, which lets one coroutine serve the microphone,
      // camera and camera-switch controls.
      _guarded(QPointer<ActiveCallController>(this), &ActiveCallController::_isSwitchingCamera,
               [](CallScreenPort* calls) { return calls->switchCamera(); });
      return;
    case Kind::audioRoute:
      return _tapRoute();
    case Kind::hangup:
      if (_ports.hangup) _ports.hangup();
      return;
    case Kind::decline:
      // The invite is looked up at the moment of the tap; if it has been withdrawn meanwhile, the
      // tap does nothing.
      if (_media.incomingInvite && _ports.decline) _ports.decline(_media.incomingInvite->callId);
      return;
    case Kind::message:
      if (_media.incomingInvite) _reply(QPointer<ActiveCallController>(this), *_media.incomingInvite);
      return;
    case Kind::accept:
      // Passes a copy of the invite, because a refresh may replace `_media` while the accept is
      // still running.
      if (_media.incomingInvite) _accept(QPointer<ActiveCallController>(this), *_media.incomingInvite);
      return;
  }
}

void ActiveCallController::_hint(const QString& text) { AppNotificationService::info(text); }

void ActiveCallController::_toggleMic() {
  if (_isTogglingAudio) return;
  _guarded(QPointer<ActiveCallController>(this), &ActiveCallController::_isTogglingAudio,
           [](CallScreenPort* calls) { return calls->toggleAudio(); });
}

void ActiveCallController::_toggleVideo() {
  if (_isTogglingVideo) return;
  // A video call only switches its camera track on or off, while a voice call has to have video
  // enabled first. Both share one busy flag, so they can't overlap.
  if (_vm.isVideoCall) {
    _guarded(QPointer<ActiveCallController>(this), &ActiveCallController::_isTogglingVideo,
             [](CallScreenPort* calls) { return calls->toggleVideo(); });
    return;
  }
  // Video in a voice call: its started-or-not answer is not needed, the call tells what runs.
  _guarded(QPointer<ActiveCallController>(this), &ActiveCallController::_isTogglingVideo,
           [](CallScreenPort* calls) -> QCoro::Task<void> {
             // The lambda captures nothing, so its coroutine keeps no link to the closure. It
             // awaits the call and drops the result to fit the `Task<void>` that `_guarded`
             // expects.
             auto enabling = calls->enableVideoInCall();
             co_await enabling;
           });
}

// Runs one port action under a busy flag. A second call with the same flag raised ends at once,
// and different flags don't block each other, so the microphone can be toggled during a camera
// switch. It is static and takes a `QPointer` so that it never resumes on a destroyed controller.
QCoro::Task<void> ActiveCallController::_guarded(QPointer<ActiveCallController> self, bool ActiveCallController::*flag,
                                                 std::function<QCoro::Task<void>(CallScreenPort*)> action) {
  if (!self || self->*flag || !self->_calls) co_return;
  self->*flag = true;
  Q_EMIT self->statusChanged();
  // The exception is stored and handled after the catch block, so a failed action still reaches
  // the lines that lower the flag.
  std::exception_ptr failure;
  try {
    auto running = action(self->_calls.data());
    co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  // Logged before the controller is tested, so a failure is recorded even if the screen closed
  // during the wait. The user sees no toast for these controls.
  if (failure) AppLogger::instance().e(QStringLiteral("❌ CallScreen: control action failed: ") + errorText(failure));
  if (!self) co_return;
  self->*flag = false;
  Q_EMIT self->statusChanged();
}

void ActiveCallController::_tapRoute() {
  if (_isChangingAudioRoute) return;
  // With enough outputs the view's menu decides and calls `chooseAudioRoute`; otherwise a tap
  // moves straight to the next output. If there is no next one, nothing happens.
  if (ActiveCallControlsModel::routeOpensMenu(_media.audioRouteOptions)) {
    if (onOpenRouteMenu) onOpenRouteMenu();
    return;
  }
  const std::optional<CallAudioDevice> next =
      ActiveCallControlsModel::nextRoute(_media.audioRouteOptions, _media.selectedAudioOutput);
  if (next) _setRoute(QPointer<ActiveCallController>(this), *next);
}

void ActiveCallController::chooseAudioRoute(const CallAudioDevice& device) {
  _setRoute(QPointer<ActiveCallController>(this), device);
}

// Works like `_guarded` but shows its failure to the user, and only while the controller still
// exists. The flag is tested here too, since a choice from the menu doesn't pass through
// `_tapRoute`.
QCoro::Task<void> ActiveCallController::_setRoute(QPointer<ActiveCallController> self, CallAudioDevice device) {
  if (!self || self->_isChangingAudioRoute || !self->_calls) co_return;
  self->_isChangingAudioRoute = true;
  Q_EMIT self->statusChanged();
  std::exception_ptr failure;
  try {
    auto applying = self->_calls->setAudioRouteOption(device);
    co_await applying;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) AppNotificationService::error(QStringLiteral("Ошибка переключения аудио: ") + errorText(failure));
  self->_isChangingAudioRoute = false;
  Q_EMIT self->statusChanged();
}

QCoro::Task<void> ActiveCallController::_accept(QPointer<ActiveCallController> self, CallInvite invite) {
  if (!self || !self->_calls) co_return;
  std::exception_ptr failure;
  try {
    // Read before the invite is moved: function arguments have no fixed order of evaluation, so
    // reading it inside the call could see a moved-from invite.
    const bool withVideo = invite.withVideo;
    auto accepting = self->_calls->acceptInvite(std::move(invite), withVideo);
    co_await accepting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && self)
    AppNotificationService::error(QStringLiteral("Не удалось принять звонок: ") + errorText(failure));
}

// The order is send, then decline, then open the chat. If sending fails, the coroutine stops
// there, so the call keeps ringing and the user can still accept it.
QCoro::Task<void> ActiveCallController::_reply(QPointer<ActiveCallController> self, CallInvite invite) {
  if (!self || !self->_ports.askReply) co_return;
  const int64_t chatId = invite.chatId;
  const QString callId = invite.callId;
  auto asking = self->_ports.askReply();
  const std::optional<QString> answer = co_await asking;
  // Cancelling and sending only spaces are treated alike: an answer of three blanks trims to
  // nothing, so no message goes out and the call isn't declined.
  if (!self || !answer || answer->trimmed().isEmpty()) co_return;
  const QString text = answer->trimmed();
  std::exception_ptr failure;
  try {
    // Thrown inside the try block so that a missing sender takes the same path as a failed send,
    // with one error toast and no decline.
    if (!self->_ports.sendMessage) throw AppException(QStringLiteral("ChatService недоступен"));
    auto sending = self->_ports.sendMessage(chatId, text);
    co_await sending;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    AppNotificationService::error(QStringLiteral("Не удалось отправить сообщение: ") + errorText(failure));
    co_return;
  }
  if (self->_ports.decline) {
    auto declining = self->_ports.decline(callId);
    co_await declining;
  }
  // The controller is tested once more because the decline was another wait during which the
  // screen may have closed.
  if (!self || !self->_ports.openChat) co_return;
  const QString title = self->_media.peerName.value_or(QString());
  QString type = self->_media.chatType.value_or(QString()).trimmed();
  // A missing or blank chat type falls back to a direct chat, so `openChat` never receives an
  // empty type.
  if (type.isEmpty()) type = QStringLiteral("direct");
  self->_ports.openChat(chatId, title, type);
}

// The busy flag covers the sending, not the time the sheet is open, so closing the sheet without a
// choice leaves no flag to reset.
QCoro::Task<void> ActiveCallController::inviteParticipants() {
  if (_isInvitingParticipants || !_ports.pickParticipants) co_return;
  QPointer<ActiveCallController> self(this);
  auto picking = _ports.pickParticipants();
  const std::optional<InviteParticipantsSelection> picked = co_await picking;
  // The flag is tested again because another run may have started sending while this sheet was
  // open. Only `slotIds` decides whether there is anything to send; a selection with none ends
  // here quietly.
  if (!self || !picked || picked->slotIds.empty() || !self->_calls || self->_isInvitingParticipants) co_return;
  self->_isInvitingParticipants = true;
  Q_EMIT self->statusChanged();
  std::exception_ptr failure;
  try {
    auto inviting = self->_calls->inviteParticipantsToCall(picked->userIds, picked->slotIds);
    co_await inviting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure)
    AppNotificationService::error(QStringLiteral("Ошибка приглашения: ") + errorText(failure));
  else
    AppNotificationService::success(QStringLiteral("Приглашение в звонок отправлено. Состав чата не изменён"));
  self->_isInvitingParticipants = false;
  Q_EMIT self->statusChanged();
}

// Returns an empty list unless this user hosts a group call. The peer's presence changes only the
// wording of the second entry, not which entries there are.
std::vector<ActiveCallController::ParticipantMenuItem> ActiveCallController::participantMenuItems(
    CallScreenPresence presence) const {
  if (!_media.isHost || !_media.isGroupCall) return {};
  using Kind = ParticipantMenuItem::Kind;
  return {
      {Kind::remove, QStringLiteral("Удалить из звонка"), true},
      {Kind::reinvite,
       presence == CallScreenPresence::connected ? QStringLiteral("Повторный вызов") : QStringLiteral("Позвать снова"),
       false}};
}

QCoro::Task<void> ActiveCallController::reinviteFromMenu(int64_t userId, QString name) {
  if (!_calls) co_return;
  QPointer<ActiveCallController> self(this);
  std::exception_ptr failure;
  std::vector<int64_t> invited;
  try {
    // Sends a list of one. The answer names those who were really invited, so an empty list
    // without an exception means the peer can't be called now and gives a warning, not an error.
    auto asking = _calls->reinviteParticipantsInCall({userId});
    invited = co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure)
    AppNotificationService::error(QStringLiteral("Ошибка повторного вызова: ") + errorText(failure));
  else if (invited.empty())
    AppNotificationService::warning(QStringLiteral("Сейчас нельзя повторно пригласить: ") + name);
  else
    AppNotificationService::success(QStringLiteral("Повторный вызов отправлен: ") + name);
}

// Success is reported once the port's task ends without an exception; the peer leaves the view
// only when the port's next change brings new media.
QCoro::Task<void> ActiveCallController::removeFromMenu(int64_t userId, QString name) {
  if (!_calls) co_return;
  QPointer<ActiveCallController> self(this);
  std::exception_ptr failure;
  try {
    auto removing = _calls->removeParticipantFromCall(userId);
    co_await removing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure)
    AppNotificationService::error(QStringLiteral("Ошибка отключения участника: ") + errorText(failure));
  else
    AppNotificationService::success(QStringLiteral("Участник отключён: ") + name);
}

void ActiveCallController::tapPip() {
  if (_pipHidden) return;
  _pipSwapped = !_pipSwapped;
  Q_EMIT vmChanged();
}

// Hiding keeps the swap and the offset, so the tile comes back as it was left. While it is hidden,
// taps and drags are ignored.
void ActiveCallController::setPipHidden(bool hidden) {
  if (_pipHidden == hidden) return;
  _pipHidden = hidden;
  Q_EMIT vmChanged();
}

void ActiveCallController::dragPip(const ActiveCallLayout::PipInput& input, QPointF delta) {
  if (_pipHidden) return;
  ActiveCallLayout::PipInput now = input;
  // The stored offset replaces the one in `input`, so drags add up even if the view hasn't yet
  // repainted with the last result. The hidden flag is cleared to match the check above.
  now.offset = _pipOffset;
  now.hidden = false;
  _pipOffset = ActiveCallLayout::draggedPip(now, delta);
  Q_EMIT vmChanged();
}

// Not const, because the lookup works on the sticky speaker state. Both this and `pinSpeaker` pass
// monotonic time, so their moments can be compared and a change of the wall clock has no effect.
int64_t ActiveCallController::activeSpeaker() {
  return _sticky.resolve(_media.remoteParticipants(), _media.speaking, std::chrono::milliseconds(_clock.monotonicMs()));
}

void ActiveCallController::pinSpeaker(int64_t userId) {
  _sticky.pin(userId, std::chrono::milliseconds(_clock.monotonicMs()));
  Q_EMIT vmChanged();
}

}  // namespace tamrix
