/*
 * Keeps the comment list of one task in step with the server and posts new comments. `start`
 * connects to the task events and runs the first `load`; a matching event or a successful `send`
 * runs `load` again, which replaces all rows at once. Both coroutines can resume after the
 * controller was destroyed or stopped, so they hold a QPointer to it and test that and `_stopped`
 * after each wait before touching members. Failures end as a notification and leave the rows as
 * they were.
 */
#include "features/tasks/controllers/task_comments_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/tasks/data/task_service.h"
#include "services/notifications/app_notification_service.h"
#include "services/tasks/task_events_service.h"

namespace tamrix {
namespace {

QString taskCommentsErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("ошибка"));
}

// Returns the first value that is not null; a value that is no string comes back as its JSON text,
// so 42 gives "42". The null QString at the end means that no key had a value, which `rowFrom`
// tests with `isNull`.
QString commentsFirstText(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json value = map.value(key, Json());
    if (value.is_null()) continue;
    return value.is_string() ? toQString(value.get<std::string>()) : toQString(value.dump());
  }
  return {};
}

}  // namespace

TaskCommentsController::TaskCommentsController(Ports ports, int64_t taskId, QString title,
                                               std::optional<QString> ownerHost, QObject* parent)
    : QObject(parent),
      _ports(std::move(ports)),
      _taskId(taskId),
      _title(std::move(title)),
      _ownerHost(std::move(ownerHost)) {}

// A comment that is not an object gives a row with all fields empty, so the list keeps one row per
// entry.
TaskCommentRow TaskCommentsController::rowFrom(const Json& comment, const QDateTime& nowUtc) {
  TaskCommentRow row;
  if (!comment.is_object()) return row;
  const QString author = commentsFirstText(comment, {"author_name", "user_name"});
  row.author = author.isNull() ? QStringLiteral("Пользователь") : author;
  row.text = commentsFirstText(comment, {"text", "content", "comment"});
  // An author made only of blanks leaves nothing after trimming and gets "?".
  const QString letter = row.author.trimmed().left(1).toUpper();
  row.letter = letter.isEmpty() ? QStringLiteral("?") : letter;
  // An absent "created_at" yields a null text, which parses as invalid and takes the same fallback
  // as an unreadable one.
  QDateTime at = QDateTime::fromString(commentsFirstText(comment, {"created_at"}), Qt::ISODateWithMs);
  if (!at.isValid()) at = nowUtc;
  // Shown in local time, as the task cards show theirs.
  row.time = at.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
  return row;
}

void TaskCommentsController::start() {
  // The `_events` test keeps a second `start` from connecting twice, which would load the list
  // twice per event.
  if (_ports.events && !_events) {
    _events = connect(_ports.events, &TaskEventsService::arrived, this, [this](const TaskEvent& e) { _onEvent(e); });
  }
  load();
}

// Final: nothing sets `_stopped` back, so later calls of `load` and `send` return at once and
// running ones drop their answers.
void TaskCommentsController::stop() {
  _stopped = true;
  disconnect(_events);
}

// The events service reports on other tasks too, so the id is compared before the type.
void TaskCommentsController::_onEvent(const TaskEvent& event) {
  if (_stopped || event.taskId != _taskId) return;
  if (event.type == QLatin1String("task_comment_added")) {
    load();
  } else if (event.type == QLatin1String("task_deleted")) {
    Q_EMIT closeRequested();
  }
}

QCoro::Task<void> TaskCommentsController::load() {
  QPointer<TaskCommentsController> self(this);
  QPointer<TaskService> tasks(_ports.tasks);
  if (_stopped) co_return;
  _loading = true;
  Q_EMIT changed();
  try {
    // Thrown inside the try so that an absent service takes the same path as a failed request: the
    // loading flag is cleared and the user is told.
    if (!tasks) throw AppException(QStringLiteral("Сервер недоступен"));
    auto fetching = tasks->comments(_taskId, _ownerHost);
    const Json answer = co_await fetching;
    if (!self || self->_stopped) co_return;
    const Json list = answer.value("comments", Json::array());
    const QDateTime now = self->_ports.clock ? self->_ports.clock->nowUtc() : QDateTime::currentDateTimeUtc();
    // The rows are built aside and moved in when complete, so an exception halfway leaves the
    // shown list whole.
    std::vector<TaskCommentRow> rows;
    if (list.is_array()) {
      for (const Json& comment : list) rows.push_back(rowFrom(comment, now));
    }
    self->_rows = std::move(rows);
    self->_loading = false;
    Q_EMIT self->changed();
    Q_EMIT self->loaded();
  } catch (...) {
    if (!self || self->_stopped) co_return;
    self->_loading = false;
    Q_EMIT self->changed();
    AppNotificationService::error(QStringLiteral("Ошибка загрузки комментариев: ") +
                                  taskCommentsErrorText(std::current_exception()));
  }
}

// `text` is taken by value because the coroutine outlives the call that started it.
QCoro::Task<bool> TaskCommentsController::send(QString text) {
  QPointer<TaskCommentsController> self(this);
  QPointer<TaskService> tasks(_ports.tasks);
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || _stopped) co_return false;
  _sending = true;
  Q_EMIT changed();
  bool kept = false;
  try {
    if (!tasks) throw AppException(QStringLiteral("Сервер недоступен"));
    auto posting = tasks->addComment(_taskId, trimmed, _ownerHost);
    const Json answer = co_await posting;
    if (!self || self->_stopped) co_return false;
    // An answer without a "comment" value counts as not kept: the result is false, with no reload
    // and no notification.
    kept = answer.contains("comment") && !answer["comment"].is_null();
    if (kept) {
      Q_EMIT self->commentKept();
      // `load` handles its own failures, so a failed reload does not turn a kept comment into a
      // failed send. `_sending` stays true until the reload has ended.
      auto reloading = self->load();
      co_await reloading;
    }
  } catch (...) {
    if (!self || self->_stopped) co_return false;
    AppNotificationService::error(QStringLiteral("Ошибка отправки комментария: ") +
                                  taskCommentsErrorText(std::current_exception()));
  }
  // Checked again because the controller may have gone or been stopped during the reload.
  if (!self || self->_stopped) co_return false;
  self->_sending = false;
  Q_EMIT self->changed();
  co_return kept;
}

}  // namespace tamrix
