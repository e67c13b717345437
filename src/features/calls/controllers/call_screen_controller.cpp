/*
 * Drives the call screen from snapshots of the call service: each service change is compared with
 * the stored call, then turned into toasts, a changed signal and, for the stand-alone form, a
 * possible navigation. User actions go the other way, through the service port and the router
 * callbacks, which may be unset and are checked before use. Hang-up and decline share one busy
 * flag, which the service updates also clear. Coroutines that touch the controller after a
 * suspension hold a guarded pointer to it, because the screen can be destroyed while they wait.
 */
#include "features/calls/controllers/call_screen_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/frame_scheduler.h"
#include "features/calls/controllers/call_hangup_summary.h"
#include "logging/logger.h"
#include "services/notifications/app_notification_service.h"
#include "utils/map_readers.h"

#include <QUrl>

#include <exception>

namespace tamrix {

namespace {

// Idle counts as final here, but the caller also requires an empty call id before it drops the
// call view.
bool isFinalPhase(CallPhase phase) {
  return phase == CallPhase::idle || phase == CallPhase::ended || phase == CallPhase::failed;
}

// A missing key, a null, an array or an object gives none. Integers are tested before general
// numbers, since an integer passes both tests and would otherwise go through double and lose
// digits when large.
std::optional<QString> textAt(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_number_integer()) return QString::number(it->get<int64_t>());
  if (it->is_number()) return QString::number(it->get<double>());
  if (it->is_boolean()) return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return std::nullopt;
}

}  // namespace

CallScreenController::CallScreenController(Form form, Json routeArgs, Ports ports, Clock& clock, QObject* parent)
    : QObject(parent),
      _form(form),
      _routeArgs(std::move(routeArgs)),
      _ports(std::move(ports)),
      _calls(_ports.calls),
      _clock(clock) {
  // Read before the service check, so the count is right even without a call service.
  _unviewed = _readUnviewed();
  if (_calls) {
    _call = _calls->callState();
    // Only the stand-alone page is the call screen; the calls tab leaves the visibility alone.
    if (_form == Form::standalone) _visibilityGeneration = _calls->setCallScreenVisible(true);
    connect(_calls.data(), &CallScreenPort::changed, this, &CallScreenController::_onServiceUpdate);
  }
}

CallScreenController::~CallScreenController() {
  if (_form != Form::standalone || !_calls || !_visibilityGeneration) return;
  // Decided after the next frame: a page that replaced this one on the call route keeps the call
  // screen visible, and a newer screen's generation is left alone.
  QPointer<CallScreenPort> calls = _calls;
  // Everything the callback needs is copied out, because this object no longer exists when the
  // next frame has passed.
  const int generation = *_visibilityGeneration;
  const std::function<QString()> location = _ports.location;
  FrameScheduler::instance().addPostFrameCallback([calls, generation, location] {
    if (!calls) return;
    const QString path = location ? QUrl(location()).path() : QString();
    // The slash in the prefix matters: "/call/5" still counts as the call page, while "/calls"
    // does not. Without a location callback the path is empty and the visibility is cleared.
    if (path == QLatin1String("/call") || path.startsWith(QLatin1String("/call/"))) return;
    calls->clearCallScreenVisibleIfGeneration(generation);
  });
}

// The list pane never shows a call. The stand-alone page also honours _callViewActive, so the call
// view stays up while the service has neither an active call nor an invite but has not yet reached
// a final phase without an id.
bool CallScreenController::showsCallView() const {
  if (_form == Form::listPane) return false;
  if (_form == Form::embedded) {
    // The calls tab shows only a video call; a voice call lives in the call panel.
    return (_call.hasActiveCall && _call.videoCall) || (_call.hasIncomingInvite && _call.incomingVideoInvite);
  }
  return _call.hasActiveCall || _call.hasIncomingInvite || _callViewActive;
}

void CallScreenController::_onServiceUpdate() {
  if (!_calls) return;
  const CallScreenCallState next = _calls->callState();
  // Both old values are taken before any field is overwritten; the leave check at the end compares
  // them with the new state.
  const bool wasShowingCall = showsCallView();
  const bool wasHangingUp = _hangingUp;
  bool active = _callViewActive;
  // When neither branch applies, the former value stays. An ended phase that still carries its
  // call id therefore keeps the call view open until the id is gone.
  if (next.hasActiveCall)
    active = true;
  else if ((!next.callId || next.callId->isEmpty()) && isFinalPhase(next.phase))
    active = false;
  const int unviewed = _readUnviewed();
  const bool changedView = active != _callViewActive || !(next == _call) || unviewed != _unviewed;
  _unviewed = unviewed;
  _callViewActive = active;
  // A hang-up belongs to one call: another call, or none left at all, frees the button again
  // (the calls tab outlives its calls).
  if (next.callId != _call.callId || (!next.callId && !next.hasIncomingInvite)) _hangingUp = false;
  _call = next;
  // The phase is remembered even when the screen is hidden and no toast is shown, so coming back
  // does not announce an old change. The first update counts as a change, since no phase is stored
  // yet.
  if (!_lastPhase || *_lastPhase != next.phase) {
    _showPhaseToast(next.phase);
    _lastPhase = next.phase;
  }
  // Taking the hint consumes it, so a hidden screen leaves it with the service for a later update.
  if (_onScreen) {
    if (const std::optional<QString> hint = _calls->takeMicRecoveryUserHint()) AppNotificationService::warning(*hint);
  }
  // Emitted after all fields are stored, so that slots reading the controller see the new call,
  // count and view together.
  if (changedView) Q_EMIT changed();
  // A call that ended without this screen's hang-up (the peer, the call window, the server): the
  // page goes back where the call was started from, as the hang-up does, rather than staying on
  // the stand-alone calls page with its phone-sized navigation in the window's place.
  // An accept passes through idle without a call id on its way to the call: only a call that
  // reached its end (ended or failed) leaves.
  const bool callEnded = next.phase == CallPhase::ended || next.phase == CallPhase::failed;
  // The value of the hang-up flag from before this update is used, because the same update may
  // have cleared it; hangup() does its own navigation and a second one must not follow.
  if (_form == Form::standalone && wasShowingCall && !showsCallView() && callEnded && !wasHangingUp && _onScreen &&
      _calls) {
    const QString location = _calls->consumeReturnLocation();
    if (_ports.go && !location.isEmpty()) _ports.go(location);
  }
}

int CallScreenController::_readUnviewed() const {
  return _ports.unviewedMissedCount ? _ports.unviewedMissedCount() : 0;
}

void CallScreenController::_showPhaseToast(CallPhase phase) const {
  if (!_onScreen) return;
  switch (phase) {
    case CallPhase::reconnecting:
      AppNotificationService::warning(QStringLiteral("Связь нестабильна, восстанавливаем..."));
      break;
    case CallPhase::connected:
      AppNotificationService::success(QStringLiteral("Соединение установлено"));
      break;
    case CallPhase::failed:
      AppNotificationService::error(QStringLiteral("Не удалось установить соединение"));
      break;
    default:
      break;
  }
}

void CallScreenController::searchEdited(const QString& text) {
  // Stopped before the text is looked at; otherwise a query typed earlier could still fire after
  // the field was emptied.
  if (_debounce) _debounce->stop();
  const QString query = text.trimmed().toLower();
  if (query.isEmpty()) {
    _applyQuery(QString());
    return;
  }
  _pendingQuery = query;
  // One timer is created on first use and reused. Its handler reads _pendingQuery when it fires,
  // so "a" at 0 ms and "an" at 100 ms apply only "an", at 320 ms.
  if (!_debounce) {
    _debounce = _clock.createTimer(this);
    _debounce->setSingleShot(true);
    connect(_debounce, &ClockTimer::timeout, this, [this] { _applyQuery(_pendingQuery); });
  }
  _debounce->start(kSearchDebounce);
}

void CallScreenController::searchClosed() {
  if (_debounce) _debounce->stop();
  _applyQuery(QString());
}

void CallScreenController::_applyQuery(const QString& query) {
  // An unchanged query emits nothing, so closing an already empty search causes no refresh.
  if (query == _query) return;
  _query = query;
  Q_EMIT changed();
}

void CallScreenController::setMissedOnly(bool missedOnly) {
  if (missedOnly == _missedOnly) return;
  _missedOnly = missedOnly;
  // Marking comes before the count is read again, so the signal below carries the count as it
  // stands after the marking.
  if (missedOnly && _ports.markMissedAsViewed) _ports.markMissedAsViewed();
  _unviewed = _readUnviewed();
  Q_EMIT changed();
}

void CallScreenController::navTapped(int index) {
  if (index == _navIndex) return;
  _navIndex = index;
  Q_EMIT changed();
  // The selection has already moved at this point. Index 1 has no target, so tapping it only
  // selects it.
  QString target;
  if (index == 0) target = QStringLiteral("/?tab=0");
  if (index == 2) target = QStringLiteral("/?tab=2");
  if (index == 3) target = QStringLiteral("/?tab=3");
  if (!target.isEmpty() && _ports.go) _ports.go(target);
}

void CallScreenController::shown() {
  if (_form != Form::standalone || !_calls) return;
  if (_calls->isCallScreenVisible()) return;
  QPointer<CallScreenController> self(this);
  // Queued, so the visibility is set on a later pass of the event loop and not inside the caller.
  // The new generation replaces the stored one, which the destructor later hands back.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self && self->_calls) self->_visibilityGeneration = self->_calls->setCallScreenVisible(true);
      },
      Qt::QueuedConnection);
}

std::optional<CallScreenController::AutoStart> CallScreenController::readAutoStart(const Json& routeArgs) {
  if (!routeArgs.is_object()) return std::nullopt;
  // A missing action is an empty optional, which also differs from the text, so it ends here too.
  if (textAt(routeArgs, "action") != QStringLiteral("start_call")) return std::nullopt;
  AutoStart start;
  // A missing chat id is not rejected here; checkAutoStartCall() tells the user about it.
  start.chatId = mapread::integerAt(routeArgs, "chatId");
  start.chatTitle = textAt(routeArgs, "chatTitle").value_or(QStringLiteral("Звонок"));
  start.slotId = textAt(routeArgs, "contactSlotId");
  start.userId = mapread::integerAt(routeArgs, "contactUserId");
  start.avatarUrl = textAt(routeArgs, "contactAvatarUrl");
  return start;
}

CallScreenStartRequest CallScreenController::startRequest(const AutoStart& start, const QString& resolvedName) {
  CallScreenStartRequest request;
  request.chatId = start.chatId.value_or(0);
  request.title = resolvedName;
  // The member is added only with a slot id; a user id alone leaves the list empty. With slot
  // "AB12CD", user 7 and the name "Anna", the list holds one map with both ids and "Anna" under
  // display_name and name.
  if (start.slotId) {
    Json member = Json::object();
    member["slot_id"] = start.slotId->toStdString();
    if (start.userId) member["user_id"] = *start.userId;
    if (start.avatarUrl) member["avatar_url"] = start.avatarUrl->toStdString();
    member["display_name"] = resolvedName.toStdString();
    member["name"] = resolvedName.toStdString();
    request.members.push_back(std::move(member));
  }
  return request;
}

QCoro::Task<void> CallScreenController::checkAutoStartCall() {
  if (_autoStartChecked) co_return;
  // Set before the first suspension and whatever the outcome, so the route's request is acted on
  // at most once per controller.
  _autoStartChecked = true;
  const std::optional<AutoStart> start = readAutoStart(_routeArgs);
  if (!start) co_return;
  if (!start->chatId) {
    AppNotificationService::error(QStringLiteral("Ошибка: отсутствует ID чата для звонка"));
    co_return;
  }
  auto running = _runAutoStart(QPointer<CallScreenController>(this), *start);
  co_await running;
}

// Static with a guarded pointer and its own copy of the request, so it can resume after the screen
// is destroyed.
QCoro::Task<void> CallScreenController::_runAutoStart(QPointer<CallScreenController> self, AutoStart start) {
  if (!self) co_return;
  std::exception_ptr failure;
  try {
    const std::optional<QString> userId =
        start.userId ? std::optional<QString>(QString::number(*start.userId)) : std::nullopt;
    auto resolving = ChatNameHelper::resolveParticipantNameAsync(start.chatTitle, self->_ports.loadContacts,
                                                                 start.chatTitle, userId, start.slotId);
    const QString name = co_await resolving;
    // Name resolution may outlast the screen; in that case no call is started.
    if (!self) co_return;
    const CallScreenStartRequest request = startRequest(start, name);
    if (!self->_calls) throw AppException(QStringLiteral("CallService is not available"));
    self->_calls->startCallFromChat(request.chatId, request.title, request.members, request.withVideo,
                                    request.chatType);
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure after the screen has gone is dropped without a toast.
  if (!failure || !self) co_return;
  AppNotificationService::error(QStringLiteral("Ошибка начала звонка: ") +
                                exceptionMessage(failure, QStringLiteral("Неизвестная ошибка")));
}

QCoro::Task<void> CallScreenController::hangup() {
  if (_hangingUp || !_calls) co_return;
  QPointer<CallScreenController> self(this);
  QPointer<CallScreenPort> calls = _calls;
  // Read before anything changes: the end moves the phase and clears the call.
  const CallScreenCallState state = calls->callState();
  // A call being prepared is withdrawn only by its host; for anyone else in that phase the call is
  // left instead.
  const bool cancel = state.phase == CallPhase::ringingOut || (state.phase == CallPhase::preparing && calls->isHost());
  const std::chrono::seconds duration = state.duration;
  const QString title = state.title.trimmed();
  const QString callId = state.callId.value_or(QString());
  // This also empties the stored way back, so the location must be kept in a local until the
  // navigation below.
  const QString location = calls->consumeReturnLocation();
  // Raised before the end is requested, so service updates arriving meanwhile see a hang-up in
  // progress and do not navigate themselves.
  _hangingUp = true;
  Q_EMIT changed();
  try {
    if (cancel) {
      auto cancelling = calls->cancelCall();
      co_await cancelling;
    } else {
      // Not awaited, so a slow server does not hold up the navigation. A failed cancel does not
      // stop it either: it is logged and the code goes on.
      _leaveDetached(calls);
    }
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("❌ CallScreen: hangup/cancel failed before navigation"));
  }
  if (!self) co_return;
  if (self->_ports.go && !location.isEmpty()) self->_ports.go(location);
  // The flag stays: the navigation leaves the screen, and a tap before it is gone is ignored.
  if (duration > std::chrono::seconds(1))
    self->showPostCallSummary(callId, duration, title.isEmpty() ? std::nullopt : std::optional<QString>(title));
}

// Catches its own exceptions, because hangup() does not await it and its handler would not see
// them.
QCoro::Task<void> CallScreenController::_leaveDetached(QPointer<CallScreenPort> calls) {
  if (!calls) co_return;
  try {
    auto leaving = calls->hangupCall();
    co_await leaving;
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("❌ CallScreen: hangup/cancel failed before navigation"));
  }
}

// Unlike hangup(), it lowers the flag when done, whether the decline succeeded or failed, since no
// navigation follows here.
QCoro::Task<void> CallScreenController::declineIncoming(QString callId) {
  if (_hangingUp || !_calls) co_return;
  QPointer<CallScreenController> self(this);
  QPointer<CallScreenPort> calls = _calls;
  _hangingUp = true;
  Q_EMIT changed();
  try {
    auto declining = calls->declineInviteById(std::move(callId));
    co_await declining;
  } catch (...) {
    // The decline is the call service's to retry; the screen only lets go of its button.
  }
  if (!self) co_return;
  self->_hangingUp = false;
  Q_EMIT self->changed();
}

void CallScreenController::showPostCallSummary(const QString& callId, std::chrono::seconds duration,
                                               const std::optional<QString>& title) {
  const QString text = CallHangupSummary::summaryText(duration, title);
  // Without a call id nothing could be rated: the summary alone.
  if (callId.trimmed().isEmpty() || !_ports.openRating) {
    AppNotificationService::info(text);
    return;
  }
  // The callback, id and duration are copied into the action, so the button still works after this
  // controller is destroyed.
  const auto open = _ports.openRating;
  const QString id = callId.trimmed();
  AppNotificationService::withAction(
      text, QStringLiteral("Оценить"), [open, id, duration] { open(id, duration); }, std::chrono::seconds(5));
}

void CallScreenController::minimize() {
  if (!_calls) return;
  const QString target = _calls->minimizeToApp();
  if (_ports.go && !target.isEmpty()) _ports.go(target);
}

// The first step that applies wins: a running call is minimised, otherwise the router steps back,
// otherwise the program goes to the background. A ringing invite alone does not count as a running
// call.
QCoro::Task<void> CallScreenController::backRequested() {
  if (_call.hasActiveCall && _calls) {
    const QString target = _calls->minimizeToApp();
    if (_ports.go && !target.isEmpty()) _ports.go(target);
    co_return;
  }
  if (_ports.canPop && _ports.canPop()) {
    if (_ports.pop) _ports.pop();
    co_return;
  }
  if (!_ports.moveToBackground) co_return;
  auto moving = _toBackground(_ports.moveToBackground);
  co_await moving;
}

// The callable is taken by value so that it lives in the coroutine's frame across the suspension.
// Failures are only logged.
QCoro::Task<void> CallScreenController::_toBackground(std::function<QCoro::Task<void>()> move) {
  try {
    auto moving = move();
    co_await moving;
  } catch (const std::exception& e) {
    AppLogger::instance().w(QStringLiteral("⚠️ moveToBackground failed: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    AppLogger::instance().w(QStringLiteral("⚠️ moveToBackground failed: неизвестная ошибка"));
  }
}

}  // namespace tamrix
