#pragma once

#include "features/tasks/controllers/pending_task_item.h"
#include "features/tasks/controllers/pending_tasks_queue.h"
#include "logging/leveled_logger.h"
#include "services/tasks/task_api.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tamrix {

namespace platform {
class BoxStore;
}
class Clock;
class ClockTimer;
class CurrentIdentity;

// The process's queue of task creations that met a lost network. Each account slot keeps its items
// in a box of its own ("pending_tasks_queue_<SLOT>", one entry per item keyed by its id; the old
// shared box "pending_tasks_queue" moves once into the first slot opened). Items go out one at a
// time, oldest first, 250 ms after a change or the network's return, and every 5 s while some
// remain and the client is online. A completed send or a refusal (4xx other than 408 and 429)
// takes the item out; any other failure keeps it for the next pass.
class PendingTasksQueueImpl : public QObject, public PendingTasksQueue {
  Q_OBJECT
public:
  using OnlineCheck = std::function<bool()>;
  // Posts the item's payload to its endpoint; completes with the decoded answer or throws.
  using Sender = std::function<QCoro::Task<Json>(PendingTaskItem)>;

  static constexpr const char* kSharedBox = "pending_tasks_queue";
  static constexpr const char* kBoxPrefix = "pending_tasks_queue_";
  static constexpr const char* kEndpoint = TaskApi::kTasksPath;
  static constexpr int kMaxRetries = 5;
  static constexpr std::chrono::milliseconds kScheduleDelay{250};
  static constexpr std::chrono::milliseconds kFollowUpDelay{5000};

  PendingTasksQueueImpl(const CurrentIdentity& identity, Clock& clock, QObject* parent = nullptr);
  ~PendingTasksQueueImpl() override;

  // The store the slots' boxes live in; known once it is open (before `initialize`).
  void setBoxStore(platform::BoxStore* store) { _store = store; }
  // Once it succeeds: keeps both functions, opens the active slot's box, merges in what was queued
  // before and schedules a flush. Never throws.
  QCoro::Task<void> initialize(OnlineCheck online, Sender sender);
  QString enqueue(Json body) override;
  void remove(const QString& id);
  void onConnectivityRestored();

  // The active slot's items in sending order.
  const std::vector<PendingTaskItem>& items() const { return _queue; }
  bool isInitialized() const { return _initialized; }
  bool isSending() const { return _sending; }
  // The active slot's box; empty without an active slot.
  QString boxName() const;

Q_SIGNALS:
  void changed();

private:
  void _openSlot();
  void _moveSharedBoxIn();
  void _loadQueue();
  void _mergeUnsaved();
  void _onSlotChanged();
  bool _put(const PendingTaskItem& item);
  void _drop(const QString& id);
  // Takes a sent item out of a box that may belong to a slot no longer active.
  void _dropFromBox(const QString& name, const QString& id);
  void _scheduleRetry();
  static QCoro::Task<void> _trySendAll(QPointer<PendingTasksQueueImpl> self);
  QString _newId() const;

  const CurrentIdentity& _identity;
  Clock& _clock;
  platform::BoxStore* _store = nullptr;
  LeveledLogger _log{QStringLiteral("PendingTasksQueue")};
  std::optional<QString> _slot;
  bool _boxOpen = false;
  bool _initialized = false;
  bool _sending = false;
  // Moves at every slot switch: a flush of the previous slot stops after its current send.
  int _epoch = 0;
  ClockTimer* _scheduleTimer = nullptr;
  ClockTimer* _followUpTimer = nullptr;
  OnlineCheck _online;
  Sender _sender;
  std::vector<PendingTaskItem> _queue;
  // Items queued while their slot's box was not open, by slot; written when it opens.
  std::map<QString, std::vector<PendingTaskItem>> _unsaved;
};

}  // namespace tamrix
