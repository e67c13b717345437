#pragma once

#include "core/json.h"
#include "features/tasks/controllers/task_card_view.h"
#include "features/tasks/data/task_service.h"

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class TaskCardStore;

// One task card on screen: the task it shows, loaded through the window's store, and what its
// done box and menu do (status changes, a new title or due time, a reminder to the assignee, the
// comments, the calendar file). Every request names the task's owner host when it is known.
// Results that arrive after the card went away are dropped.
class TaskCardActions : public QObject {
  Q_OBJECT
public:
  struct Ports {
    QPointer<TaskService> tasks;
    TaskCardStore* store = nullptr;
    Clock* clock = nullptr;
    // The title dialog: the new text, or none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QString title)> askTitle;
    // The day and time pickers at `start` (local), days from `first` to `last`: none when closed.
    std::function<QCoro::Task<std::optional<QDateTime>>(QDateTime start, QDate first, QDate last)> askDueTime;
    // The save-as dialog for the calendar file at `file`, suggesting `name`: the chosen path, or
    // none when cancelled. The file is deleted once it closes.
    std::function<QCoro::Task<std::optional<QString>>(QString file, QString name)> askSavePath;
    std::function<void(int64_t taskId, QString title, std::optional<QString> ownerHost)> openComments;
  };

  struct MenuItem {
    QString key;
    QString label;
  };

  TaskCardActions(int64_t taskId, std::optional<QString> ownerHost, QString messageText, Ports ports,
                  QObject* parent = nullptr);

  int64_t taskId() const { return _taskId; }
  const std::optional<QString>& ownerHost() const { return _ownerHost; }
  // What the card was made from: a message whose text or owner host changed gets a new card.
  const QString& messageText() const { return _messageText; }
  const std::optional<QString>& metadataHost() const { return _metadataHost; }
  // The card as drawn now: from the last payload, or from the message alone.
  TaskCardView view() const { return TaskCardView::of(_task, _messageText); }
  bool isBusy() const { return _busy; }
  bool isLoading() const { return _loading; }

  // Loads the task (the store answers while its copy is fresh).
  QCoro::Task<void> load();
  // The done box: back to "pending" when done, else "done". Ignored while an update runs.
  QCoro::Task<void> toggleDone();
  QCoro::Task<void> patch(Json change);
  QCoro::Task<void> reschedule();
  QCoro::Task<void> editTitle();
  QCoro::Task<void> ping();
  QCoro::Task<void> exportToCalendar();
  void openComments();
  // Runs the menu entry of `key`; `forward` is the bubble's forward action, none hides it.
  QCoro::Task<void> runMenuAction(QString key, std::function<void()> forward);

  // The card's menu; forward and comments only when the card has them.
  static std::vector<MenuItem> menuItems(bool canForward, bool canComment);
  bool canComment() const { return bool(_ports.openComments); }
  // Letters, digits, "_", white space, Cyrillic а–я, А–Я, ё, Ё and "-" stay; anything else becomes
  // "_", then each run of white space becomes "_".
  static QString safeFileName(const QString& title);
  // The picked local day and time as UTC ISO 8601 with milliseconds and "Z".
  static QString dueDateText(const QDateTime& local);

  // Where a member's picture on the card comes from: its URL on the current server, and the bearer
  // token when that URL may carry it (never without the task service).
  using PictureRequest = TaskService::PictureRequest;
  static PictureRequest pictureRequest(const Ports& ports, const QString& url);

Q_SIGNALS:
  void changed();

private:
  void _take(const Json& payload);
  static QCoro::Task<void> _loadIn(QPointer<TaskCardActions> self);

  int64_t _taskId;
  std::optional<QString> _ownerHost;
  std::optional<QString> _metadataHost;
  QString _messageText;
  Ports _ports;
  Json _task;
  bool _busy = false;
  bool _loading = false;
  int _loadEpoch = 0;
};

}  // namespace tamrix
