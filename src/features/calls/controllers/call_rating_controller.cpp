/*
 * Holds the star count and comment that a rating dialog edits, and posts them as feedback for one
 * call. The sending coroutine is static and works on copies, so it reads nothing from the
 * controller once started.
 */
#include "features/calls/controllers/call_rating_controller.h"

#include "core/errors/app_exception.h"
#include "features/calls/controllers/call_hangup_summary.h"
#include "logging/logger.h"
#include "services/notifications/app_notification_service.h"

#include <algorithm>
#include <exception>

namespace tamrix {

CallRatingController::CallRatingController(CallScreenPort* calls, QString callId, std::chrono::seconds duration,
                                           QObject* parent)
    : QObject(parent), _calls(calls), _callId(std::move(callId)), _duration(duration) {}

void CallRatingController::setRating(int stars) {
  // Out-of-range input is pulled to the nearest end, so 7 becomes 5 and -1 becomes 0, which means
  // unrated.
  const int next = std::clamp(stars, 0, 5);
  if (next == _rating) return;
  _rating = next;
  Q_EMIT changed();
}

QString CallRatingController::durationLine() const {
  return QStringLiteral("Длительность: ") + QString::number(_duration.count()) + QStringLiteral(" сек");
}

QCoro::Task<void> CallRatingController::send(QPointer<CallScreenPort> calls, QString callId, QString comment,
                                             std::chrono::seconds duration, int rating) {
  // An unrated or id-less call ends silently, without a notification.
  if (callId.trimmed().isEmpty() || rating < 1) co_return;
  std::exception_ptr failure;
  try {
    // Thrown inside the try so that a vanished service is reported through the same log line and
    // notification as a failed request.
    if (!calls) throw AppException(QStringLiteral("Сервис звонков недоступен"));
    auto posting =
        calls->sendCallFeedback(callId.trimmed(), CallHangupSummary::feedbackBody(rating, comment, duration), kTimeout);
    co_await posting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString error = exceptionMessage(failure, QStringLiteral("Неизвестная ошибка"));
    AppLogger::instance().w(QStringLiteral("[call-feedback] send failed: ") + error);
    AppNotificationService::error(QStringLiteral("Не удалось отправить оценку: ") + error);
    co_return;
  }
  AppNotificationService::success(CallHangupSummary::thanksText(rating));
}

}  // namespace tamrix
