/*
 * Offers the actions on one call participant and carries them out through the call port. rows()
 * reads the current media state to decide what is on offer, and trigger() starts _run(), which
 * waits for the port and reports the outcome as a notification. The busy flag lets one action run
 * at a time, and changed() is emitted whenever it flips. After a failure only changed() follows,
 * so the request to close is not made and the user can try again.
 */
#include "features/calls/controllers/participant_actions_controller.h"

#include "core/errors/app_exception.h"
#include "services/notifications/app_notification_service.h"

#include <exception>

namespace tamrix {

ParticipantActionsController::ParticipantActionsController(CallScreenPort* calls, int64_t userId, QString displayName,
                                                           CallScreenPresence presence, QObject* parent)
    : QObject(parent), _calls(calls), _userId(userId), _name(std::move(displayName)), _presence(presence) {}

QString ParticipantActionsController::presenceText(CallScreenPresence presence) {
  switch (presence) {
    case CallScreenPresence::connected:
      return QStringLiteral("На связи");
    case CallScreenPresence::reconnecting:
      return QStringLiteral("Переподключение…");
    case CallScreenPresence::connecting:
      return QStringLiteral("Подключается…");
    case CallScreenPresence::offline:
      break;
  }
  return QStringLiteral("Нет связи");
}

// The media state is read anew on each call, so the mute row's title always names the opposite of
// the current state.
std::vector<ParticipantActionsController::Row> ParticipantActionsController::rows() const {
  std::vector<Row> out;
  const CallScreenMedia media = _calls ? _calls->media() : CallScreenMedia{};
  if (media.locallyMuted.count(_userId))
    out.push_back({Action::localMute, QStringLiteral("Включить звук этого участника"),
                   QStringLiteral("Сейчас звук участника отключён только у вас")});
  else
    out.push_back({Action::localMute, QStringLiteral("Заглушить локально"),
                   QStringLiteral("Только у вас. Остальные продолжат слышать")});
  if (media.isHost && media.isGroupCall) {
    out.push_back({Action::reinvite,
                   _presence == CallScreenPresence::connected ? QStringLiteral("Повторный вызов")
                                                              : QStringLiteral("Позвать снова"),
                   QStringLiteral("Отправить участнику новый invite (push + ringer)")});
    // The trailing true marks the row as destructive.
    out.push_back({Action::remove, QStringLiteral("Удалить из звонка"),
                   QStringLiteral("Отключить участника от текущей сессии"), true});
  }
  return out;
}

void ParticipantActionsController::trigger(Action action) {
  if (_busy || !_calls) return;
  // The mute state is read before the wait, so the request and the notice after it speak of the
  // same switch even if the state changes meanwhile.
  const bool wasMuted = _calls->media().locallyMuted.count(_userId) > 0;
  _run(QPointer<ParticipantActionsController>(this), action, wasMuted);
}

// Static with a guarded pointer, because the coroutine can outlive the controller. What it needs
// after a wait is copied to locals first.
QCoro::Task<void> ParticipantActionsController::_run(QPointer<ParticipantActionsController> self, Action action,
                                                     bool wasMuted) {
  if (!self || self->_busy) co_return;
  QPointer<CallScreenPort> calls = self->_calls;
  const int64_t userId = self->_userId;
  const QString name = self->_name;
  self->_busy = true;
  Q_EMIT self->changed();
  std::exception_ptr failure;
  std::vector<int64_t> invited;
  try {
    // Thrown rather than returned, so that a missing port goes through the same reset of the busy
    // flag and the same notice as a failed call.
    if (!calls) throw AppException(QStringLiteral("Сервис звонков недоступен"));
    if (action == Action::localMute) {
      auto muting = calls->setPeerLocallyMuted(userId, !wasMuted);
      co_await muting;
    } else if (action == Action::reinvite) {
      auto asking = calls->reinviteParticipantsInCall({userId});
      invited = co_await asking;
    } else {
      auto removing = calls->removeParticipantFromCall(userId);
      co_await removing;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A sheet closed meanwhile tells nothing.
  if (!self) co_return;
  // Cleared before the signal, so that whoever reads busy() in answer to changed() sees the final
  // value.
  self->_busy = false;
  if (failure) {
    const QString error = exceptionMessage(failure, QStringLiteral("Неизвестная ошибка"));
    QString prefix = QStringLiteral("Ошибка переключения звука: ");
    if (action == Action::reinvite) prefix = QStringLiteral("Ошибка повторного вызова: ");
    if (action == Action::remove) prefix = QStringLiteral("Ошибка отключения участника: ");
    AppNotificationService::error(prefix + error);
    Q_EMIT self->changed();
    co_return;
  }
  // A repeated call that comes back with an empty list reached nobody: it gives a warning instead
  // of a success, yet the sheet is still asked to close.
  if (action == Action::localMute)
    AppNotificationService::success(wasMuted ? QStringLiteral("Звук участника снова включён")
                                             : QStringLiteral("Участник заглушён локально"));
  else if (action == Action::reinvite && invited.empty())
    AppNotificationService::warning(QStringLiteral("Сейчас нельзя повторно пригласить: ") + name);
  else if (action == Action::reinvite)
    AppNotificationService::success(QStringLiteral("Повторный вызов отправлен: ") + name);
  else
    AppNotificationService::success(QStringLiteral("Участник отключён: ") + name);
  Q_EMIT self->changed();
  Q_EMIT self->closeRequested();
}

}  // namespace tamrix
