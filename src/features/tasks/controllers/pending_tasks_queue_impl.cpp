/*
 * Keeps task bodies that wait for the network in memory and in a box per account slot, and sends
 * them when the client is online. A body enters through `enqueue`, which saves it and arms a
 * timer; both timers end in `_trySendAll`, which removes or keeps an item by the outcome of its
 * send. `_queue` follows the active slot's box, and `_unsaved` holds items whose save failed.
 * `setBoxStore` has to come before `initialize`. A slot switch swaps box and queue and raises
 * `_epoch`, so a send still in progress can tell that its slot is gone.
 */
#include "features/tasks/controllers/pending_tasks_queue_impl.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "platform/box_store.h"
#include "services/storage/current_identity.h"

#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <set>

namespace tamrix {
namespace {

QString errorText(const std::exception_ptr& error) { return exceptionString(error, QStringLiteral("unknown error")); }

// A refusal the server will repeat for the same body: a 4xx status in brackets, other than a
// time-out (408) or a rate limit (429), which pass.
bool isRefusal(const QString& error) {
  // The status is read from the error's text, from the first bracketed group of three digits:
  // "[404]" is a refusal, "[408]", "[429]" and "[503]" are not, and a text without such a group
  // never is.
  static const QRegularExpression bracketed(QStringLiteral("\\[(\\d{3})\\]"));
  const QRegularExpressionMatch match = bracketed.match(error);
  if (!match.hasMatch()) return false;
  const int status = match.captured(1).toInt();
  return status >= 400 && status < 500 && status != 408 && status != 429;
}

bool olderFirst(const PendingTaskItem& a, const PendingTaskItem& b) { return a.createdAt < b.createdAt; }

// The pointer goes into the vector itself, so it holds only until an item is added or removed;
// look the item up again after such a change or a `co_await`.
PendingTaskItem* findIn(std::vector<PendingTaskItem>& items, const QString& id) {
  for (auto& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

}  // namespace

PendingTasksQueueImpl::PendingTasksQueueImpl(const CurrentIdentity& identity, Clock& clock, QObject* parent)
    : QObject(parent), _identity(identity), _clock(clock) {
  _slot = _identity.activeSlotId();
  connect(&_identity, &CurrentIdentity::activeSlotChanged, this, [this] { _onSlotChanged(); });
  _scheduleTimer = _clock.createTimer(this);
  _scheduleTimer->setSingleShot(true);
  connect(_scheduleTimer, &ClockTimer::timeout, this, [this] { _trySendAll(QPointer<PendingTasksQueueImpl>(this)); });
  _followUpTimer = _clock.createTimer(this);
  _followUpTimer->setSingleShot(true);
  connect(_followUpTimer, &ClockTimer::timeout, this, [this] { _trySendAll(QPointer<PendingTasksQueueImpl>(this)); });
}

PendingTasksQueueImpl::~PendingTasksQueueImpl() {
  if (_store && _boxOpen && _store->isBoxOpen(boxName())) _store->closeBox(boxName());
}

QString PendingTasksQueueImpl::boxName() const { return _slot ? QString::fromLatin1(kBoxPrefix) + *_slot : QString(); }

QCoro::Task<void> PendingTasksQueueImpl::initialize(OnlineCheck online, Sender sender) {
  // A call after a success changes nothing; after a failure `_initialized` is still false, so the
  // caller may try again. Without an active slot it succeeds too, and the box opens at the next
  // slot change.
  if (_initialized) co_return;
  _online = std::move(online);
  _sender = std::move(sender);
  try {
    if (!_store) throw AppException(QStringLiteral("the box store is not open"));
    _openSlot();
    _initialized = true;
    _log.info(QStringLiteral("✅ PendingTasksQueue init (%1 pending)").arg(_queue.size()));
    Q_EMIT changed();
    _scheduleRetry();
  } catch (...) {
    _boxOpen = false;
    _log.severe(QStringLiteral("❌ PendingTasksQueue init error: ") + errorText(std::current_exception()));
  }
}

void PendingTasksQueueImpl::_openSlot() {
  _boxOpen = false;
  _queue.clear();
  if (!_store || !_slot) return;
  if (!_store->openBox(boxName())) throw AppException(_store->lastError());
  _boxOpen = true;
  // The shared box's entries have to be in the slot's box before it is read, and the queue has to
  // be loaded before `_mergeUnsaved` can tell which items it already holds.
  _moveSharedBoxIn();
  _loadQueue();
  _mergeUnsaved();
}

void PendingTasksQueueImpl::_moveSharedBoxIn() {
  const QString shared = QString::fromLatin1(kSharedBox);
  if (!_store->boxExists(shared)) return;
  platform::Box* from = _store->openBox(shared);
  platform::Box* to = _store->box(boxName());
  if (!from || !to) return;
  std::vector<std::pair<QString, Json>> moved;
  for (const QString& key : from->keys()) {
    if (to->containsKey(key)) continue;
    if (const std::optional<Json> value = from->get(key)) moved.emplace_back(key, *value);
  }
  // Written into the slot's box before the shared one goes, so a crash in between loses nothing.
  if (!moved.empty() && !to->putAll(moved)) return;
  _store->deleteBoxFromDisk(shared);
}

void PendingTasksQueueImpl::_loadQueue() {
  platform::Box* box = _store->box(boxName());
  if (!box) return;
  QStringList unreadable;
  for (const QString& key : box->keys()) {
    const std::optional<Json> value = box->get(key);
    if (!value || !value->is_string()) {
      unreadable << key;
      continue;
    }
    try {
      const std::optional<Json> json = parseJson(value->get<std::string>());
      if (!json) throw AppException(QStringLiteral("not a JSON text"));
      _queue.push_back(PendingTaskItem::fromJson(*json));
    } catch (...) {
      _log.warning(QStringLiteral("PendingTasksQueue: bad item %1: %2").arg(key, errorText(std::current_exception())));
      unreadable << key;
    }
  }
  // Nothing could ever read them; they would only be warned about at every start.
  if (!unreadable.isEmpty()) box->removeAll(unreadable);
  // Stable, so items with equal `createdAt` keep the order in which the box lists them.
  std::stable_sort(_queue.begin(), _queue.end(), olderFirst);
}

void PendingTasksQueueImpl::_mergeUnsaved() {
  if (!_slot) return;
  const auto found = _unsaved.find(*_slot);
  if (found == _unsaved.end()) return;
  std::vector<PendingTaskItem> early = std::move(found->second);
  // The entry leaves the map first; an item the box already holds is then skipped by id instead of
  // entering the queue twice.
  _unsaved.erase(found);
  for (auto& item : early) {
    if (findIn(_queue, item.id)) continue;
    _put(item);
    _queue.push_back(std::move(item));
  }
  std::stable_sort(_queue.begin(), _queue.end(), olderFirst);
}

void PendingTasksQueueImpl::_onSlotChanged() {
  const std::optional<QString> next = _identity.activeSlotId();
  if (next == _slot) return;
  ++_epoch;
  // A flush of the previous slot stops after the send it waits for; the new slot's queue does
  // not wait for it.
  _sending = false;
  _scheduleTimer->stop();
  _followUpTimer->stop();
  // Items queued before the box opened stay in `_unsaved` under their slot.
  if (_store && _boxOpen && _store->isBoxOpen(boxName())) _store->closeBox(boxName());
  _queue.clear();
  _boxOpen = false;
  // Changed only now: `boxName()` above still had to name the previous slot's box for it to be
  // closed.
  _slot = next;
  if (_initialized) {
    try {
      _openSlot();
    } catch (...) {
      _boxOpen = false;
      _log.severe(QStringLiteral("❌ PendingTasksQueue init error: ") + errorText(std::current_exception()));
    }
  }
  if (!_boxOpen && _slot) {
    const auto found = _unsaved.find(*_slot);
    if (found != _unsaved.end()) _queue = found->second;
  }
  Q_EMIT changed();
  if (!_queue.empty()) _scheduleRetry();
}

bool PendingTasksQueueImpl::_put(const PendingTaskItem& item) {
  if (!_boxOpen || !_store) return false;
  platform::Box* box = _store->box(boxName());
  if (!box) return false;
  if (!box->put(item.id, Json(dumpJson(item.toJson()).toStdString()))) {
    _log.warning(QStringLiteral("⚠️ PendingTasksQueue save error: ") + _store->lastError());
    return false;
  }
  return true;
}

void PendingTasksQueueImpl::_drop(const QString& id) {
  std::erase_if(_queue, [&](const PendingTaskItem& item) { return item.id == id; });
  // With the box closed the item may also wait in `_unsaved`; left there, it would come back into
  // the queue and the box at the next `_mergeUnsaved`.
  if (_slot && !_boxOpen) {
    const auto found = _unsaved.find(*_slot);
    if (found != _unsaved.end())
      std::erase_if(found->second, [&](const PendingTaskItem& item) { return item.id == id; });
  }
  if (!_boxOpen || !_store) return;
  if (platform::Box* box = _store->box(boxName())) box->remove(id);
}

void PendingTasksQueueImpl::_dropFromBox(const QString& name, const QString& id) {
  // True again when the account was switched away and back during the send: the item then sits in
  // the live queue too, and `remove` takes it out of both and signals the change.
  if (name == boxName() && _boxOpen) {
    remove(id);
    return;
  }
  if (!_store || name.isEmpty()) return;
  const bool wasOpen = _store->isBoxOpen(name);
  if (platform::Box* box = _store->openBox(name)) box->remove(id);
  if (!wasOpen) _store->closeBox(name);
}

// The clock gives milliseconds, so a clash is settled by counting up: at 1700000000123 ms the
// first item gets pt_1700000000123000 and a second one pt_1700000000123001. The id is also the box
// key, so a repeated one would overwrite the earlier body.
QString PendingTasksQueueImpl::_newId() const {
  // Two bodies queued within one tick of the clock still get ids of their own.
  int64_t micros = _clock.nowUtc().toMSecsSinceEpoch() * 1000;
  QString id = QStringLiteral("pt_") + QString::number(micros);
  while (std::any_of(_queue.begin(), _queue.end(), [&](const PendingTaskItem& item) { return item.id == id; }))
    id = QStringLiteral("pt_") + QString::number(++micros);
  return id;
}

QString PendingTasksQueueImpl::enqueue(Json body) {
  PendingTaskItem item;
  item.id = _newId();
  item.endpoint = QString::fromLatin1(kEndpoint);
  item.payload = std::move(body);
  item.createdAt = _clock.nowUtc().toLocalTime();
  const QString id = item.id;
  // A failed save is not reported to the caller: the item is queued for sending all the same and
  // waits in `_unsaved` for the next opening of its slot's box.
  if (!_put(item) && _slot) _unsaved[*_slot].push_back(item);
  _queue.push_back(std::move(item));
  Q_EMIT changed();
  _log.info(QStringLiteral("📥 Enqueued task POST %1 (total: %2)").arg(QLatin1String(kEndpoint)).arg(_queue.size()));
  _scheduleRetry();
  return id;
}

void PendingTasksQueueImpl::remove(const QString& id) {
  _drop(id);
  Q_EMIT changed();
}

void PendingTasksQueueImpl::onConnectivityRestored() {
  if (_queue.empty()) return;
  _log.info(QStringLiteral("📶 Online — flushing %1 pending tasks").arg(_queue.size()));
  _scheduleRetry();
}

// Restarting the timer joins bursts: calls at 0 and 200 ms give one flush at 450 ms.
void PendingTasksQueueImpl::_scheduleRetry() {
  _scheduleTimer->stop();
  _scheduleTimer->start(kScheduleDelay);
}

// Static and given a guarded pointer because the queue may be destroyed during a send, so `self`
// is checked again after the `co_await`. The ids are listed up front: items added meanwhile wait
// for a later pass, and removed ones are skipped.
QCoro::Task<void> PendingTasksQueueImpl::_trySendAll(QPointer<PendingTasksQueueImpl> self) {
  if (!self || self->_sending) co_return;
  if (self->_queue.empty() || !self->_sender) co_return;
  // No timer is started here: the next flush comes from `onConnectivityRestored`, a new item or a
  // slot change.
  if (!self->_online || !self->_online()) {
    self->_log.info(QStringLiteral("📴 Offline — pending tasks wait"));
    co_return;
  }
  self->_sending = true;
  const int epoch = self->_epoch;
  const Sender sender = self->_sender;
  const QString flushBox = self->boxName();
  std::vector<QString> ids;
  for (const auto& item : self->_queue) ids.push_back(item.id);
  for (const QString& id : ids) {
    PendingTaskItem* entry = findIn(self->_queue, id);
    if (!entry) continue;
    const PendingTaskItem copy = *entry;
    std::exception_ptr failure;
    try {
      auto sending = sender(copy);
      co_await sending;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    // The account changed while the body was on its way: what is queued now is another slot's,
    // and the pass ends here. A body that reached the server still leaves its own slot's box, or
    // it would be created twice once that account is back.
    if (self->_epoch != epoch) {
      if (!failure || isRefusal(errorText(failure))) self->_dropFromBox(flushBox, id);
      // `_sending` is left alone: the switch has already cleared it, and a pass of the new slot
      // may have set it again.
      co_return;
    }
    // Looked up again, since the vector may have moved or lost the item during the send.
    entry = findIn(self->_queue, id);
    if (!entry) continue;
    if (!failure) {
      self->remove(id);
      self->_log.info(QStringLiteral("✅ Pending task %1 sent").arg(id));
      continue;
    }
    const QString error = errorText(failure);
    if (isRefusal(error)) {
      self->remove(id);
      self->_log.warning(QStringLiteral("⚠️ Pending task %1 refused: %2 — dropped").arg(id, error));
      continue;
    }
    entry->retryCount += 1;
    entry->lastError = error;
    // The limit only changes the log line: with `kMaxRetries` at 5, the fifth failure and later
    // ones warn, and the item still stays and is sent again.
    if (entry->retryCount < kMaxRetries) {
      self->_log.info(QStringLiteral("🔁 Retry %1 for %2: %3").arg(entry->retryCount).arg(id, error));
    } else {
      self->_log.warning(
          QStringLiteral("⚠️ Pending task %1 maxed retries: %2 — keeping in queue").arg(id, error));
    }
    self->_put(*entry);
    Q_EMIT self->changed();
  }
  self->_sending = false;
  if (!self->_queue.empty() && self->_online && self->_online()) self->_followUpTimer->start(kFollowUpDelay);
}

}  // namespace tamrix
