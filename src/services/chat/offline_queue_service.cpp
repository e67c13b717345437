/*
 * Holds messages in memory as a list and mirrors the whole list into the active slot's box as one
 * JSON text after changes. Work reaches the sender through a single timer: changes, restored
 * connectivity and leftover entries all start it, and its timeout runs one flush over the entries
 * that are not held. Because a flush waits for the sender between entries, it finds entries by id
 * after every wait and compares an epoch that moves when the slot changes or its account is
 * removed. initialize must succeed before a box is opened; until then entries live in memory and
 * saves do nothing.
 */
#include "services/chat/offline_queue_service.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "platform/box_store.h"
#include "services/storage/current_identity.h"

#include <algorithm>
#include <exception>
#include <set>

namespace tamrix {
namespace {

Json textOrNull(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(); }

// An absent key and a stored null both read as none, which matches the nulls toJson writes for
// absent values. Any other kind than text throws.
std::optional<QString> optionalText(const Json& json, const char* key) {
  const Json value = json.value(key, Json());
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw AppException(QStringLiteral("%1 is not a text").arg(QLatin1String(key)));
  return toQString(value.get<std::string>());
}

// Unlike optionalText, an absent key or a null fails here, because the default null is not a
// string.
QString requiredText(const Json& json, const char* key) {
  const Json value = json.value(key, Json());
  if (!value.is_string()) throw AppException(QStringLiteral("%1 is not a text").arg(QLatin1String(key)));
  return toQString(value.get<std::string>());
}

QString errorText(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("unknown error")); }

}  // namespace

Json QueuedMessage::toJson() const {
  Json json = Json::object();
  json["id"] = toStd(id);
  json["chatId"] = chatId;
  json["content"] = toStd(content);
  json["replyToMessageId"] = textOrNull(replyToMessageId);
  json["fileId"] = textOrNull(fileId);
  json["clientMessageId"] = textOrNull(clientMessageId);
  json["extraFields"] = extraFields ? *extraFields : Json();
  json["createdAt"] = toStd(createdAt);
  json["retryCount"] = retryCount;
  json["error"] = textOrNull(error);
  return json;
}

QueuedMessage QueuedMessage::fromJson(const Json& json) {
  if (!json.is_object()) throw AppException(QStringLiteral("entry is not an object"));
  QueuedMessage m;
  m.id = requiredText(json, "id");
  const Json chat = json.value("chatId", Json());
  if (!chat.is_number_integer()) throw AppException(QStringLiteral("chatId is not an integer"));
  m.chatId = chat.get<int64_t>();
  m.content = requiredText(json, "content");
  m.replyToMessageId = optionalText(json, "replyToMessageId");
  m.fileId = optionalText(json, "fileId");
  m.clientMessageId = optionalText(json, "clientMessageId");
  const Json extra = json.value("extraFields", Json());
  if (!extra.is_null()) {
    if (!extra.is_object()) throw AppException(QStringLiteral("extraFields is not an object"));
    m.extraFields = extra;
  }
  m.createdAt = requiredText(json, "createdAt");
  // The time is parsed just to check it; the entry keeps the stored text, so saving it again
  // writes the same characters.
  if (!QDateTime::fromString(m.createdAt, Qt::ISODateWithMs).isValid())
    throw AppException(QStringLiteral("createdAt is not an ISO-8601 time"));
  const Json retries = json.value("retryCount", Json());
  if (!retries.is_null() && !retries.is_number_integer())
    throw AppException(QStringLiteral("retryCount is not an integer"));
  m.retryCount = retries.is_null() ? 0 : retries.get<int>();
  m.error = optionalText(json, "error");
  return m;
}

OfflineQueueService::OfflineQueueService(platform::BoxStore* store, const CurrentIdentity& identity, Clock& clock,
                                         QObject* parent)
    : QObject(parent), _store(store), _identity(identity), _clock(clock) {
  // The slot is noted here but no box is opened. A slot change before initialize therefore only
  // replaces `_slot`, and the box opened later is that of the newest slot.
  _slot = _identity.activeSlotId();
  connect(&_identity, &CurrentIdentity::activeSlotChanged, this, [this] { _onSlotChanged(); });
}

OfflineQueueService::~OfflineQueueService() = default;

QString OfflineQueueService::boxName() const { return _slot ? QString::fromLatin1(kBoxPrefix) + *_slot : QString(); }

QCoro::Task<void> OfflineQueueService::initialize(OnlineCheck online, Sender sender) {
  // Both functions are replaced on every call, even when the queue is already initialized, so a
  // later call can swap the sender without loading the box again.
  _online = std::move(online);
  _sender = std::move(sender);
  if (_initialized) co_return;
  try {
    // Thrown into the catch below: the failure is logged, `_initialized` stays false and a later
    // call tries the whole start again.
    if (!_store) throw AppException(QStringLiteral("the box store is not open"));
    _openSlot();
    _initialized = true;
    _log.info(QStringLiteral("✅ OfflineQueueService init (%1 queued)").arg(_queue.size()));
    _scheduleTrySend();
  } catch (...) {
    _log.severe(QStringLiteral("❌ OfflineQueueService init error: ") + errorText(std::current_exception()));
  }
}

void OfflineQueueService::_openSlot() {
  _boxOpen = false;
  // No active slot is not an error. initialize still succeeds, and _onSlotChanged opens a box once
  // a slot becomes active.
  if (!_store || !_slot) return;
  if (!_store->openBox(boxName())) throw AppException(_store->lastError());
  _boxOpen = true;
  // The slot's own entries are loaded first, since the move compares the shared entries with their
  // ids and then saves the joined list.
  _loadQueue();
  _moveSharedBoxIn();
}

void OfflineQueueService::_moveSharedBoxIn() {
  const QString shared = QString::fromLatin1(kSharedBox);
  if (!_store->boxExists(shared)) return;
  platform::Box* box = _store->openBox(shared);
  if (!box) return;
  const std::optional<Json> stored = box->get(QString::fromLatin1(kQueueKey));
  int moved = 0;
  if (stored && stored->is_string()) {
    const std::optional<Json> list = parseJson(stored->get<std::string>());
    if (list && list->is_array()) {
      std::set<QString> ids;
      for (const auto& m : _queue) ids.insert(m.id);
      for (const Json& item : *list) {
        try {
          QueuedMessage m = QueuedMessage::fromJson(item);
          // An id already in the slot's queue, or seen earlier in the shared list, is skipped.
          // With "q_1" in the queue, a shared list of "q_1" and "q_2" adds just "q_2" and `moved`
          // is 1.
          if (ids.insert(m.id).second) {
            _queue.push_back(std::move(m));
            ++moved;
          }
        } catch (...) {
          _log.warning(QStringLiteral("⚠️ Queue load error: ") + errorText(std::current_exception()));
          break;
        }
      }
    }
  }
  // Saved into the slot's box before the shared one goes, so a crash in between loses nothing.
  _saveQueue();
  _store->deleteBoxFromDisk(shared);
  _log.info(QStringLiteral("📦 Moved %1 from the shared queue into %2").arg(moved).arg(boxName()));
}

void OfflineQueueService::_onSlotChanged() {
  const std::optional<QString> next = _identity.activeSlotId();
  if (next == _slot) return;
  // Must run while `_slot` still names the old slot: boxName() is built from it, so a save after
  // the switch would write the old account's messages into the new account's box.
  _saveQueue();
  ++_epoch;
  // A flush of the previous slot still waiting for its sender stops at its next step; the new
  // slot's queue does not wait for it.
  _flushing = false;
  if (_timer) _timer->stop();
  if (_store && _boxOpen && _store->isBoxOpen(boxName())) _store->closeBox(boxName());
  // Emptied after the save, so the next slot starts from nothing but its own box. The held ids go
  // too, as they belong to sends of the previous slot.
  _queue.clear();
  _held.clear();
  _slot = next;
  _boxOpen = false;
  if (_initialized) {
    try {
      _openSlot();
    } catch (...) {
      _log.severe(QStringLiteral("❌ OfflineQueueService init error: ") + errorText(std::current_exception()));
    }
  }
  Q_EMIT changed();
  if (!_queue.empty()) _scheduleTrySend();
}

void OfflineQueueService::onAccountRemoved(const QString& slotId) {
  // The box name is built from the normalized slot, and a slot id that does not normalize removes
  // nothing.
  const auto removed = CurrentIdentity::normalizeSlotId(slotId);
  if (!removed) return;
  if (_store) {
    const QString name = QString::fromLatin1(kBoxPrefix) + *removed;
    if (_store->isBoxOpen(name)) _store->closeBox(name);
    _store->deleteBoxFromDisk(name);
  }
  // The rest concerns the queue in memory, which is touched just when the removed account is the
  // one it belongs to.
  if (removed != _slot) return;
  ++_epoch;
  _flushing = false;
  if (_timer) _timer->stop();
  _queue.clear();
  _held.clear();
  // With the box marked closed, _saveQueue returns at once, so a later change does not write to
  // the box that was just deleted.
  _boxOpen = false;
  Q_EMIT changed();
}

QString OfflineQueueService::_newId() {
  // Two messages queued within one tick of the clock still get ids of their own.
  int64_t micros = _clock.nowUtc().toMSecsSinceEpoch() * 1000;
  auto taken = [this](const QString& id) {
    return std::any_of(_queue.begin(), _queue.end(), [&](const QueuedMessage& m) { return m.id == id; });
  };
  // The number is the clock's milliseconds times 1000, raised by one until it is free. At 5,000 ms
  // the first entry becomes "q_5000000" and a second one in the same millisecond "q_5000001".
  QString id = QStringLiteral("q_") + QString::number(micros);
  while (taken(id)) id = QStringLiteral("q_") + QString::number(++micros);
  return id;
}

QString OfflineQueueService::enqueue(int64_t chatId, const QString& content,
                                     const std::optional<QString>& replyToMessageId,
                                     const std::optional<QString>& clientMessageId, std::optional<Json> body) {
  QueuedMessage m;
  m.id = _newId();
  m.chatId = chatId;
  m.content = content;
  m.replyToMessageId = replyToMessageId;
  m.clientMessageId = clientMessageId;
  // A body that is not a JSON object is dropped here, since fromJson accepts nothing but an object
  // or null for extraFields and would refuse the stored entry.
  if (body && body->is_object()) m.extraFields = std::move(body);
  // Local time with milliseconds and no offset, a form that fromJson reads back as valid ISO 8601.
  m.createdAt = _clock.nowUtc().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  const QString id = m.id;
  _queue.push_back(std::move(m));
  // Stored before the signal and the log, so listeners of `changed` run when the entry is already
  // in the box, provided that box is open.
  _saveQueue();
  Q_EMIT changed();
  _log.info(QStringLiteral("📤 Enqueued %1 for chat %2 (total: %3)").arg(id).arg(chatId).arg(_queue.size()));
  _scheduleTrySend();
  return id;
}

QString OfflineQueueService::enqueuePending(int64_t chatId, const QString& content,
                                            const std::optional<QString>& replyToMessageId,
                                            const QString& clientMessageId) {
  // A second call for the same client message id adds no entry: it holds the existing one again
  // and returns its id, even if the content given now differs.
  for (const auto& m : _queue) {
    if (m.clientMessageId == clientMessageId) {
      _held.insert(clientMessageId);
      return m.id;
    }
  }
  // Held before the entry exists, so the flush the enqueue schedules leaves it alone.
  _held.insert(clientMessageId);
  return enqueue(chatId, content, replyToMessageId, clientMessageId);
}

bool OfflineQueueService::_isHeldEntry(const QueuedMessage& m) const {
  return m.clientMessageId && _held.contains(*m.clientMessageId);
}

void OfflineQueueService::release(const QString& clientMessageId) {
  // An id that is not held is ignored, so a repeated release schedules nothing.
  if (_held.erase(clientMessageId) == 0) return;
  if (isEnqueued(clientMessageId)) _scheduleTrySend();
}

bool OfflineQueueService::isEnqueued(const QString& clientMessageId) const {
  return std::any_of(_queue.begin(), _queue.end(),
                     [&](const QueuedMessage& m) { return m.clientMessageId == clientMessageId; });
}

void OfflineQueueService::removeByClientMessageId(const QString& clientMessageId) {
  _held.erase(clientMessageId);
  // This may run while a flush waits for the sender. The flush looks its entry up by id
  // afterwards, finds none and goes on with the next one.
  std::erase_if(_queue, [&](const QueuedMessage& m) { return m.clientMessageId == clientMessageId; });
  _saveQueue();
  Q_EMIT changed();
}

void OfflineQueueService::onConnectivityRestored() {
  if (_queue.empty()) return;
  _log.info(QStringLiteral("📶 Network restored, flushing %1 queued").arg(_queue.size()));
  _scheduleTrySend();
}

void OfflineQueueService::dispose() {
  _disposed = true;
  if (_timer) _timer->stop();
  disconnect(this, &OfflineQueueService::changed, nullptr, nullptr);
}

void OfflineQueueService::_scheduleTrySend() {
  if (_disposed) return;
  if (!_timer) {
    _timer = _clock.createTimer(this);
    _timer->setSingleShot(true);
    // The timeout does not wait for the flush. The coroutine is static and takes a guarded
    // pointer, so it can notice after a wait that the service has been destroyed.
    connect(_timer, &ClockTimer::timeout, this, [this] { _trySendQueued(QPointer<OfflineQueueService>(this)); });
  }
  // Every call starts the 200 ms again: calls at 0 ms and 150 ms lead to one flush at 350 ms. This
  // also replaces a pending 3 s retry with the shorter delay.
  _timer->stop();
  _timer->start(kScheduleDelay);
}

void OfflineQueueService::_startRetryTimer() {
  if (_disposed || !_timer) return;
  _timer->stop();
  _timer->start(kRetryDelay);
}

QCoro::Task<void> OfflineQueueService::_trySendQueued(QPointer<OfflineQueueService> self) {
  // One flush at a time. A timeout that arrives during a flush does nothing, and entries added
  // meanwhile are picked up through the retry timer started at its end.
  if (!self || self->_flushing || self->_queue.empty() || !self->_sender) co_return;
  if (!self->_online || !self->_online()) {
    self->_log.info(QStringLiteral("📴 Offline, queue waits (%1)").arg(self->_queue.size()));
    // No timer is started while offline, so the queue stays quiet until onConnectivityRestored or
    // another change schedules an attempt.
    co_return;
  }
  // Ids are collected instead of pointers or iterators, because the queue can grow, shrink or be
  // emptied while a send is awaited and that would leave them dangling.
  std::vector<QString> ids;
  for (const auto& m : self->_queue) {
    if (!self->_isHeldEntry(m)) ids.push_back(m.id);
  }
  if (ids.empty()) co_return;
  const int epoch = self->_epoch;
  self->_flushing = true;
  Q_EMIT self->changed();
  // A copy of its own, so the function outlives the wait even if initialize replaces `_sender` or
  // the service is destroyed meanwhile.
  const Sender sender = self->_sender;
  auto find = [](OfflineQueueService* s, const QString& id) -> QueuedMessage* {
    for (auto& m : s->_queue) {
      if (m.id == id) return &m;
    }
    return nullptr;
  };
  for (const QString& id : ids) {
    QueuedMessage* entry = find(self, id);
    if (!entry) continue;
    // Its own send is still on the way; repeating it now would race that send.
    if (self->_isHeldEntry(*entry)) continue;
    // The sender gets a copy, as `entry` points into the vector and may be invalid once the
    // coroutine has been suspended.
    const QueuedMessage copy = *entry;
    bool sent = false;
    std::exception_ptr failure;
    try {
      auto attempt = sender(copy);
      sent = co_await attempt;
    } catch (...) {
      failure = std::current_exception();
    }
    // The account changed while the message was on its way: the new slot's queue is not ours.
    if (!self || self->_epoch != epoch) co_return;
    // Looked up again after the wait, since the old pointer may be stale and the entry may have
    // been removed.
    entry = find(self, id);
    if (!entry) continue;
    if (sent && !failure) {
      self->_log.info(QStringLiteral("✅ Queued %1 sent").arg(id));
      // Out of the stored queue at once, not when the whole flush ends: a process that dies
      // while a later entry's send hangs must not post this one again at its next start.
      self->_forget(id);
      continue;
    }
    // The new count and error reach the box with the save after the loop, or sooner when _forget
    // stores the queue for another entry.
    entry->retryCount += 1;
    if (failure) {
      entry->error = errorText(failure);
      self->_log.warning(QStringLiteral("⚠️ %1 retry %2: %3").arg(id).arg(entry->retryCount).arg(*entry->error));
    } else {
      entry->error = QStringLiteral("Send failed");
    }
    // The count is raised before this test, so an entry that starts at 0 is dropped on its eighth
    // failed attempt.
    if (entry->retryCount >= kMaxRetries) {
      if (!failure) self->_log.warning(QStringLiteral("❌ %1 exceeded %2 retries").arg(id).arg(kMaxRetries));
      self->_forget(id);
    }
  }
  self->_saveQueue();
  // Held entries do not keep the retry timer running; release schedules an attempt for them when
  // their own send gives up.
  if (std::any_of(self->_queue.begin(), self->_queue.end(),
                  [&](const QueuedMessage& m) { return !self->_isHeldEntry(m); }))
    self->_startRetryTimer();
  self->_flushing = false;
  Q_EMIT self->changed();
}

void OfflineQueueService::_forget(const QString& id) {
  std::erase_if(_queue, [&](const QueuedMessage& m) { return m.id == id; });
  _saveQueue();
}

void OfflineQueueService::_saveQueue() {
  if (!_boxOpen || !_store) return;
  platform::Box* box = _store->box(boxName());
  if (!box) return;
  Json list = Json::array();
  for (const auto& m : _queue) list.push_back(m.toJson());
  // The list is stored as a JSON text under one key, so each save replaces the whole queue. A
  // failed write is logged and the queue in memory stays as it is.
  if (!box->put(QString::fromLatin1(kQueueKey), Json(dumpJson(list).toStdString())))
    _log.warning(QStringLiteral("⚠️ Queue save error: ") + _store->lastError());
}

void OfflineQueueService::_loadQueue() {
  if (!_boxOpen || !_store) return;
  platform::Box* box = _store->box(boxName());
  if (!box) return;
  const std::optional<Json> stored = box->get(QString::fromLatin1(kQueueKey));
  if (!stored) return;
  try {
    // The kind of the stored value and the array are checked before `_queue` is cleared, so an
    // unreadable text leaves the queue in memory untouched.
    if (!stored->is_string()) throw AppException(QStringLiteral("the stored queue is not a text"));
    const std::optional<Json> list = parseJson(stored->get<std::string>());
    if (!list || !list->is_array()) throw AppException(QStringLiteral("the stored queue is not a JSON array"));
    _queue.clear();
    for (const Json& item : *list) _queue.push_back(QueuedMessage::fromJson(item));
    _log.info(QStringLiteral("📦 Loaded %1 from queue").arg(_queue.size()));
  } catch (...) {
    _log.warning(QStringLiteral("⚠️ Queue load error: ") + errorText(std::current_exception()));
  }
}

}  // namespace tamrix
