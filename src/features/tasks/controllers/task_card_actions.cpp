/*
 * Drives a single task card: it fetches the task, sends the user's changes and asks for a redraw
 * through `changed`. Payloads come from the store and from the answers to `patch`; both pass
 * through `_take`, which replaces `_task` and may replace the owner host that later requests name.
 * Title, due time, status and done-box actions end in `patch`, where `_busy` lets one update run
 * at a time. Since the card can vanish during a wait, the coroutines that go on afterwards hold a
 * `QPointer` to it and check that before touching members again.
 */
#include "features/tasks/controllers/task_card_actions.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/tasks/controllers/task_card_store.h"
#include "features/tasks/data/task_owner_host.h"
#include "features/tasks/data/task_service.h"
#include "platform/app_paths.h"
#include "services/notifications/app_notification_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"

#include <QFile>
#include <QRegularExpression>

namespace tamrix {

namespace {

QCoro::Task<void> nothingToRun() { co_return; }

QString cardActionsErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("ошибка"));
}

}  // namespace

// `_metadataHost` keeps the host the card was built with, while `_take` may later change
// `_ownerHost`; the two must stay apart for a changed message to be told from a changed payload.
TaskCardActions::TaskCardActions(int64_t taskId, std::optional<QString> ownerHost, QString messageText, Ports ports,
                                 QObject* parent)
    : QObject(parent),
      _taskId(taskId),
      _ownerHost(TaskOwnerHost::normalize(ownerHost)),
      _metadataHost(_ownerHost),
      _messageText(std::move(messageText)),
      _ports(std::move(ports)) {
  if (_ports.store) {
    if (auto fresh = _ports.store->fresh(_taskId)) _take(*fresh);
    // Another card of the task changed it: this one follows.
    connect(_ports.store, &TaskCardStore::taskStored, this, [this](int64_t id) {
      if (id != _taskId || !_ports.store) return;
      // An equal payload changes nothing, so no redraw is signalled for it.
      if (auto fresh = _ports.store->fresh(id); fresh && *fresh != _task) {
        _take(*fresh);
        Q_EMIT changed();
      }
    });
  }
}

// A payload that is not an object, such as the null a store load may give, leaves the last task in
// place. One without a host keeps the host known so far.
void TaskCardActions::_take(const Json& payload) {
  if (!payload.is_object()) return;
  _task = payload;
  if (auto host = TaskOwnerHost::fromTaskPayload(payload)) _ownerHost = host;
}

QCoro::Task<void> TaskCardActions::load() { return _loadIn(QPointer<TaskCardActions>(this)); }

QCoro::Task<void> TaskCardActions::_loadIn(QPointer<TaskCardActions> self) {
  if (!self || !self->_ports.store) co_return;
  // Only the newest load may finish the state: if a second call starts during the first, the first
  // finds `_loadEpoch` at 2 instead of its 1 and leaves `_loading` and the task to the second.
  const int epoch = ++self->_loadEpoch;
  self->_loading = true;
  Q_EMIT self->changed();
  Json payload;
  bool loaded = false;
  try {
    auto loading = self->_ports.store->load(self->_taskId, self->_ownerHost);
    payload = co_await loading;
    loaded = true;
  } catch (...) {
    // A failed load leaves the card drawn from the message; the next load asks again.
  }
  if (!self || epoch != self->_loadEpoch) co_return;
  self->_loading = false;
  if (loaded) self->_take(payload);
  Q_EMIT self->changed();
}

QCoro::Task<void> TaskCardActions::toggleDone() {
  const bool done = view().done;
  return patch(Json{{"status", done ? "pending" : "done"}});
}

// What is needed after the wait is copied into locals, since the card, the service and the store
// can each go away before the answer comes. A call made while another runs ends at once and sends
// nothing.
QCoro::Task<void> TaskCardActions::patch(Json change) {
  if (_busy) co_return;
  QPointer<TaskCardActions> self(this);
  QPointer<TaskService> tasks = _ports.tasks;
  TaskCardStore* store = _ports.store;
  QPointer<TaskCardStore> storeGuard(store);
  const int64_t taskId = _taskId;
  _busy = true;
  Q_EMIT changed();
  try {
    if (!tasks) throw AppException(QStringLiteral("Сервер недоступен"));
    Json body = TaskOwnerHost::withHost(change, _ownerHost);
    auto patching = tasks->patchTask(taskId, std::move(body));
    const Json answer = co_await patching;
    const Json* task = mapread::present(answer, "task");
    // The server's answer, not `change`, becomes the new state; an answer without a task object
    // leaves the card as it was, without an error.
    if (task && task->is_object()) {
      // Kept even when the card went away meanwhile.
      if (storeGuard) storeGuard->store(taskId, *task);
      if (self) self->_take(*task);
    }
  } catch (...) {
    if (self)
      AppNotificationService::error(QStringLiteral("Не удалось обновить задачу: ") +
                                    cardActionsErrorText(std::current_exception()));
  }
  // Reached after success and failure alike, so a failed update does not leave the card busy.
  if (!self) co_return;
  _busy = false;
  Q_EMIT changed();
}

// `Qt::ISODateWithMs` writes the "Z" for a UTC time: 12:30 local at UTC+3 gives a text ending in
// T09:30:00.000Z.
QString TaskCardActions::dueDateText(const QDateTime& local) { return local.toUTC().toString(Qt::ISODateWithMs); }

QCoro::Task<void> TaskCardActions::reschedule() {
  if (!_ports.askDueTime || !_ports.clock) co_return;
  QPointer<TaskCardActions> self(this);
  const QDateTime now = _ports.clock->nowUtc().toLocalTime();
  const QDateTime start = view().due ? view().due->toLocalTime() : now.addSecs(3600);
  auto asking = _ports.askDueTime(start, now.date().addDays(-1), now.date().addDays(3650));
  const std::optional<QDateTime> picked = co_await asking;
  if (!self || !picked) co_return;
  // Seconds are dropped, so a pick at 14:05:37 is sent as 14:05:00.
  QDateTime at(picked->date(), QTime(picked->time().hour(), picked->time().minute()), Qt::LocalTime);
  auto patching = patch(Json{{"due_date", toStd(dueDateText(at))}});
  co_await patching;
}

QCoro::Task<void> TaskCardActions::editTitle() {
  if (!_ports.askTitle) co_return;
  QPointer<TaskCardActions> self(this);
  auto asking = _ports.askTitle(view().title);
  const std::optional<QString> text = co_await asking;
  if (!self || !text) co_return;
  // A title of white space alone is treated like a cancelled dialog; "  Buy milk " is sent as "Buy
  // milk".
  const QString title = text->trimmed();
  if (title.isEmpty()) co_return;
  auto patching = patch(Json{{"title", toStd(title)}});
  co_await patching;
}

QCoro::Task<void> TaskCardActions::ping() {
  QPointer<TaskCardActions> self(this);
  QPointer<TaskService> tasks = _ports.tasks;
  const int64_t taskId = _taskId;
  const std::optional<QString> ownerHost = _ownerHost;
  try {
    if (!tasks) throw AppException(QStringLiteral("Сервер недоступен"));
    auto posting = tasks->pingTask(taskId, ownerHost);
    co_await posting;
    if (self) AppNotificationService::success(QStringLiteral("Напоминание отправлено исполнителю"));
  } catch (...) {
    if (self)
      AppNotificationService::error(QStringLiteral("Не удалось отправить: ") +
                                    cardActionsErrorText(std::current_exception()));
  }
}

TaskCardActions::PictureRequest TaskCardActions::pictureRequest(const Ports& ports, const QString& url) {
  if (ports.tasks) return ports.tasks->pictureRequest(url);
  return PictureRequest{FileUrlResolver(std::nullopt).resolveRelative(url), std::nullopt};
}

// Works on single UTF-16 units, so a character made of two becomes two underscores. Only white
// space is merged: "Отчёт: май/июнь" becomes "Отчёт__май_июнь", with one underscore for the colon
// and one for the space.
QString TaskCardActions::safeFileName(const QString& title) {
  QString safe;
  safe.reserve(title.size());
  for (const QChar c : title) {
    const char16_t u = c.unicode();
    const bool ascii = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
    const bool cyrillic = (u >= 0x0430 && u <= 0x044F) || (u >= 0x0410 && u <= 0x042F) || u == 0x0451 || u == 0x0401;
    safe += ascii || cyrillic || c.isSpace() || u == '-' ? c : QLatin1Char('_');
  }
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  safe.replace(blanks, QStringLiteral("_"));
  return safe;
}

// The calendar data is fetched into memory, written to a temporary file and then copied to the
// chosen path. Title and id are read first, before the wait; once the save dialog is open, the
// copy is finished even if the card goes away. `file` is declared outside the `try` so that a
// failure at a later step can still delete the temporary file.
QCoro::Task<void> TaskCardActions::exportToCalendar() {
  QPointer<TaskCardActions> self(this);
  QPointer<TaskService> tasks = _ports.tasks;
  const QString title = view().title;
  const int64_t taskId = _taskId;
  QString file;
  try {
    if (!tasks) throw AppException(QStringLiteral("Сервер недоступен"));
    auto fetching = tasks->calendarFile(taskId, _ownerHost);
    const std::optional<TaskService::CalendarFile> answer = co_await fetching;
    if (!answer) throw AppException(QStringLiteral("время ожидания истекло"));
    if (!self) co_return;
    if (answer->status != 200) {
      AppNotificationService::error(QStringLiteral("Не удалось получить .ics: %1").arg(answer->status));
      co_return;
    }
    // Under an unpredictable name in the program's own 0700 folder: never a name another user
    // of the shared temporary folder could plant a link under.
    file = platform::AppPaths::privateTempPath(QStringLiteral("task-XXXXXX.ics"));
    if (file.isEmpty()) throw AppException(QStringLiteral("нет временной папки"));
    // `NewOnly` refuses a file that already exists, and a short write counts as a failure, so
    // neither case reaches the dialog.
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(answer->body) != answer->body.size())
      throw AppException(out.errorString());
    // Closed first, so that buffered bytes are written out before the dialog or the copy reads the
    // file.
    out.close();
    const QString name = QStringLiteral("task_%1_%2.ics").arg(taskId).arg(safeFileName(title));
    if (!_ports.askSavePath) throw AppException(QStringLiteral("нет диалога сохранения"));
    auto asking = _ports.askSavePath(file, name);
    const std::optional<QString> target = co_await asking;
    if (target && !target->isEmpty()) {
      // `QFile::copy` does not overwrite, so a target that exists has to go first.
      if (QFile::exists(*target) && !QFile::remove(*target)) throw AppException(QFile(*target).errorString());
      QFile copy(file);
      if (!copy.copy(*target)) throw AppException(copy.errorString());
    }
    QFile::remove(file);
  } catch (...) {
    if (!file.isEmpty()) QFile::remove(file);
    if (self)
      AppNotificationService::error(QStringLiteral("Ошибка экспорта: ") +
                                    cardActionsErrorText(std::current_exception()));
  }
}

void TaskCardActions::openComments() {
  if (_ports.openComments) _ports.openComments(_taskId, view().title, _ownerHost);
}

// The keys are what `runMenuAction` compares against, so a new entry needs a branch there too.
// Both flags give eight entries, neither gives six.
std::vector<TaskCardActions::MenuItem> TaskCardActions::menuItems(bool canForward, bool canComment) {
  std::vector<MenuItem> items{{QStringLiteral("edit"), QStringLiteral("Редактировать")},
                              {QStringLiteral("reschedule"), QStringLiteral("Перенести время")},
                              {QStringLiteral("progress"), QStringLiteral("В работу")},
                              {QStringLiteral("cancel"), QStringLiteral("Отменить")}};
  if (canComment) items.push_back({QStringLiteral("comments"), QStringLiteral("Комментарии")});
  if (canForward) items.push_back({QStringLiteral("forward"), QStringLiteral("Переслать")});
  items.push_back({QStringLiteral("export_ics"), QStringLiteral("Экспорт в календарь")});
  items.push_back({QStringLiteral("ping_assignee"), QStringLiteral("Напомнить сейчас")});
  return items;
}

QCoro::Task<void> TaskCardActions::runMenuAction(QString key, std::function<void()> forward) {
  if (key == QLatin1String("comments")) {
    openComments();
    co_return;
  }
  if (key == QLatin1String("forward")) {
    if (forward) forward();
    co_return;
  }
  // Only the chosen branch of the chain is evaluated, so just one action starts; an unknown key
  // ends without effect.
  QCoro::Task<void> running = key == QLatin1String("edit")            ? editTitle()
                              : key == QLatin1String("reschedule")    ? reschedule()
                              : key == QLatin1String("progress")      ? patch(Json{{"status", "in_progress"}})
                              : key == QLatin1String("cancel")        ? patch(Json{{"status", "cancelled"}})
                              : key == QLatin1String("export_ics")    ? exportToCalendar()
                              : key == QLatin1String("ping_assignee") ? ping()
                                                                      : nothingToRun();
  co_await running;
}

}  // namespace tamrix
