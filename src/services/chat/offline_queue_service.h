#pragma once

#include "core/json.h"
#include "logging/leveled_logger.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

namespace platform {
class BoxStore;
}
class Clock;
class ClockTimer;
class CurrentIdentity;

// One text message whose sending failed, kept until it is sent or has used its attempts.
struct QueuedMessage {
  QString id;
  int64_t chatId = 0;
  QString content;
  std::optional<QString> replyToMessageId;
  std::optional<QString> fileId;
  std::optional<QString> clientMessageId;
  // The body built for the message's first send, posted unchanged on every attempt.
  std::optional<Json> extraFields;
  QString createdAt;
  int retryCount = 0;
  std::optional<QString> error;

  // Exactly the keys `id`, `chatId`, `content`, `replyToMessageId`, `fileId`, `clientMessageId`,
  // `extraFields`, `createdAt`, `retryCount`, `error`, in this order; absent values as null.
  Json toJson() const;
  // Strict: throws `AppException` naming the first key of the wrong kind.
  static QueuedMessage fromJson(const Json& json);
};

// The persistent queue of text messages whose sending failed, per account slot (box
// "offline_queue_<SLOT>", swapped when the active slot changes; the old shared box "offline_queue"
// moves into the first slot opened and is deleted). Entries are handed to the sender one after
// another shortly after every change, every 3 s while some remain and when the network returns;
// each gets 8 attempts.
class OfflineQueueService : public QObject {
  Q_OBJECT
public:
  using Sender = std::function<QCoro::Task<bool>(QueuedMessage)>;
  using OnlineCheck = std::function<bool()>;

  static constexpr const char* kSharedBox = "offline_queue";
  static constexpr const char* kBoxPrefix = "offline_queue_";
  static constexpr const char* kQueueKey = "queue";
  static constexpr int kMaxRetries = 8;
  static constexpr std::chrono::milliseconds kScheduleDelay{200};
  static constexpr std::chrono::milliseconds kRetryDelay{3000};

  OfflineQueueService(platform::BoxStore* store, const CurrentIdentity& identity, Clock& clock,
                      QObject* parent = nullptr);
  ~OfflineQueueService() override;

  // Once (until it succeeds): keeps both functions, opens the active slot's box, loads it and
  // schedules an attempt. Never throws.
  QCoro::Task<void> initialize(OnlineCheck online, Sender sender);
  // `body`: the send-once body of the message's first send, kept whole in `extraFields`.
  QString enqueue(int64_t chatId, const QString& content, const std::optional<QString>& replyToMessageId,
                  const std::optional<QString>& clientMessageId, std::optional<Json> body = std::nullopt);
  bool isEnqueued(const QString& clientMessageId) const;
  // A text on its way from an open conversation: stored like any entry, so a send the program does
  // not live to finish goes out again after a restart under its client message id, and left to
  // that send (never flushed) until it is removed or released.
  QString enqueuePending(int64_t chatId, const QString& content, const std::optional<QString>& replyToMessageId,
                         const QString& clientMessageId);
  // The conversation's own send gave up: the queue retries the entry from now on.
  void release(const QString& clientMessageId);
  bool isHeld(const QString& clientMessageId) const { return _held.contains(clientMessageId); }
  void removeByClientMessageId(const QString& clientMessageId);
  void onConnectivityRestored();
  // An account was removed from the installation: its queue goes with it.
  void onAccountRemoved(const QString& slotId);
  void dispose();

  const std::vector<QueuedMessage>& queue() const { return _queue; }
  bool isInitialized() const { return _initialized; }
  bool isFlushing() const { return _flushing; }
  // The box of the slot the queue belongs to now; empty without an active slot.
  QString boxName() const;

Q_SIGNALS:
  void changed();

private:
  bool _isHeldEntry(const QueuedMessage& m) const;
  void _scheduleTrySend();
  static QCoro::Task<void> _trySendQueued(QPointer<OfflineQueueService> self);
  void _startRetryTimer();
  // Drops one entry and stores the queue that is left.
  void _forget(const QString& id);
  void _saveQueue();
  void _loadQueue();
  void _openSlot();
  void _moveSharedBoxIn();
  void _onSlotChanged();
  QString _newId();

  platform::BoxStore* _store;
  const CurrentIdentity& _identity;
  Clock& _clock;
  LeveledLogger _log{QStringLiteral("OfflineQueueService")};
  std::optional<QString> _slot;
  bool _boxOpen = false;
  bool _initialized = false;
  bool _flushing = false;
  bool _disposed = false;
  // Moves at every slot switch: a flush of the previous slot stops at its next step.
  int _epoch = 0;
  ClockTimer* _timer = nullptr;
  Sender _sender;
  OnlineCheck _online;
  std::vector<QueuedMessage> _queue;
  // Client message ids whose live send runs in this process; a new process holds none.
  std::set<QString> _held;
};

}  // namespace tamrix
