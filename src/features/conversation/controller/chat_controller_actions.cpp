// The conversation's selection, deletion, paging, search and typing signal, and the cache form of
// its messages.
#include "core/clock.h"
#include "features/chat/domain/repositories/chat_repository.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/controller/chat_message_merge.h"
#include "features/conversation/controller/message_cache_form.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <algorithm>

namespace tamrix {
namespace {

// Carries out what a user does with a conversation's rows, from selecting and deleting to paging
// back and signalling typing. Selection is a set of string keys beside the timeline; changes to it
// mark rows for redrawing rather than alter them. Deletion, paging and search run as coroutines
// that get the controller as a QPointer, since it can be destroyed while a request is out, and
// test that pointer again before touching its state. Deletion takes the row away first and puts it
// back if the server refuses. The typing signal keeps its own small state: the last value sent, a
// debounce timer and a suppression deadline.
QString keyOf(const Message& message) { return message.stableMessageId(); }

}  // namespace

// --- Selection -------------------------------------------------------------------------------

QList<Message> ChatController::selectedMessages() const {
  // Walks the rows rather than the set, so the result comes in timeline order whatever order the
  // messages were picked in. A row counts when the set holds either its uuid or its number as
  // text.
  QList<Message> selected;
  for (const Row& row : _timeline.rows()) {
    const Message& m = *row.message;
    if ((m.uuid && _selectedIds.contains(*m.uuid)) || _selectedIds.contains(QString::number(m.id)))
      selected.push_back(m);
  }
  return selected;
}

bool ChatController::isMessageSelected(const Message& message) const { return _selectedIds.contains(keyOf(message)); }

void ChatController::startSelection(const Message& message) {
  // The anchor is the message picked last by hand; range and select-all leave it as it is.
  _selectionAnchor = message;
  _isSelectionMode = true;
  _selectedIds.insert(keyOf(message));
  _touchSelection();
  _timeline.touchTimeline();
}

void ChatController::toggleSelection(const Message& message) {
  // The mode before the change decides what is redrawn at the end. Adding a key here does not
  // switch the mode on; startSelection, selectRange and selectAllMessages do that.
  const bool wasSelectionMode = _isSelectionMode;
  const QString key = keyOf(message);
  if (_selectedIds.contains(key)) {
    _selectedIds.remove(key);
    // Taking out the last key also ends selection mode, so an empty selection does not linger
    // after a toggle.
    if (_selectedIds.isEmpty()) {
      _isSelectionMode = false;
      _selectionAnchor.reset();
    }
  } else {
    _selectionAnchor = message;
    _selectedIds.insert(key);
  }
  _touchSelection();
  // If the mode was on before and still is, only this row looks different. When the mode itself
  // changes, all rows are touched.
  if (wasSelectionMode && _isSelectionMode) {
    _timeline.touchRow(key);
  } else {
    _timeline.touchTimeline();
  }
}

// Adds every row between the two messages, both included, to what is already selected.
void ChatController::selectRange(const Message& first, const Message& last) {
  auto indexOf = [this](const Message& target) {
    for (size_t i = 0; i < _timeline.rows().size(); ++i) {
      const Message& m = *_timeline.rows()[i].message;
      if ((target.uuid && m.uuid == target.uuid) || m.id == target.id) return static_cast<int>(i);
    }
    return -1;
  };
  const int a = indexOf(first);
  const int b = indexOf(last);
  // If either end is no longer in the timeline, nothing changes, not even the mode.
  if (a < 0 || b < 0) return;
  _isSelectionMode = true;
  // The ends may come in either order: with a = 7 and b = 3 the loop runs from 3 to 7.
  for (int i = std::min(a, b); i <= std::max(a, b); ++i)
    _selectedIds.insert(keyOf(*_timeline.rows()[static_cast<size_t>(i)].message));
  _touchSelection();
  _timeline.touchTimeline();
}

void ChatController::selectAllMessages() {
  _isSelectionMode = true;
  for (const Row& row : _timeline.rows()) _selectedIds.insert(keyOf(*row.message));
  _touchSelection();
  _timeline.touchTimeline();
}

void ChatController::cancelSelection() {
  _isSelectionMode = false;
  _selectedIds.clear();
  _selectionAnchor.reset();
  _touchSelection();
  _timeline.touchTimeline();
}

// Replying and editing exclude each other, so setting one drops the other. Passing an empty
// optional therefore clears both.
void ChatController::setReplyingTo(const std::optional<Message>& message) {
  _replyingTo = message;
  _editingMessage.reset();
  _timeline.notifyListeners();
}

void ChatController::setEditing(const std::optional<Message>& message) {
  _editingMessage = message;
  _replyingTo.reset();
  _timeline.notifyListeners();
}

// --- Deletion --------------------------------------------------------------------------------

QStringList ChatController::buildCacheCandidateIdsForMessage(const Message& message) {
  // Collects the ids a cached copy may be stored under. The client's own id comes last, and only
  // if the list does not hold it yet.
  QStringList ids = MessageCacheForm::buildCacheCandidateIds(message.id, message.uuid);
  if (auto clientId = ChatMessageMerge::normalizedClientMessageId(message); clientId && !ids.contains(*clientId))
    ids << *clientId;
  return ids;
}

// Takes its arguments by value and moves them on, so the coroutine owns them for as long as it is
// suspended.
QCoro::Task<std::optional<QString>> ChatController::deleteMessage(Message message, QString scope) {
  return _delete(QPointer<ChatController>(this), std::move(message), std::move(scope));
}

QCoro::Task<std::optional<QString>> ChatController::_delete(QPointer<ChatController> self, Message message,
                                                            QString scope) {
  const QString uuid = message.uuid.value_or(QString());
  const QStringList candidates = buildCacheCandidateIdsForMessage(message);
  self->_logger.info(
      QStringLiteral("🗑️ deleteMessage: id=%1, uuid=%2, scope=%3").arg(message.id).arg(uuid, scope));

  // Without a server uuid there is no request to make. This branch works locally from start to
  // end, never suspends, and reports success with an empty optional.
  if (uuid.isEmpty() || uuid.startsWith(QStringLiteral("temp-"))) {
    self->_logger.severe(QStringLiteral("Cannot delete message without valid UUID: %1").arg(uuid));
    // Runs from the back so that removing a row does not shift those still to be checked: after
    // row 5 goes, rows 0 to 4 keep their places. The decrement inside the condition lets the
    // unsigned index stop after 0.
    for (size_t i = self->_timeline.rows().size(); i-- > 0;) {
      if (self->_timeline.rows()[i].id == message.id) self->_timeline.removeAt(static_cast<int>(i));
    }
    self->_timeline.forgetId(message.id);
    self->_timeline.touchTimeline();
    self->_timeline.notifyListeners();
    self->_cacheWrites.deleteByIds(candidates);
    self->_announceOwnChange(Json{{"action", "delete"},
                                  {"messageId", toStd(uuid.isEmpty() ? QString::number(message.id) : uuid)},
                                  {"chatId", self->chatId}});
    // A row the server never knew may still wait in the outgoing queues: deleted means never sent.
    if (auto clientId = ChatMessageMerge::normalizedClientMessageId(message)) {
      if (self->_services.removeFromOfflineQueue) self->_services.removeFromOfflineQueue(*clientId);
      if (self->_services.cancelUploadsOf) self->_services.cancelUploadsOf(*clientId);
    }
    co_return std::nullopt;
  }

  // The uuid is held from before the row goes until kDeletedUuidHold after the server agreed, or
  // until the request fails.
  self->_timeline.holdDeleted(uuid);
  // Keeps the position and a full copy of the row, because the reference into the timeline is of
  // no use once the row is removed. Both are needed to restore it after a refusal.
  std::optional<std::pair<int, Message>> removed;
  for (size_t i = 0; i < self->_timeline.rows().size(); ++i) {
    const Message& row = *self->_timeline.rows()[i].message;
    // The uuid is known to be non-empty here, so two messages that both lack one cannot match by
    // accident.
    if (row.id == message.id || row.uuid == message.uuid) {
      removed.emplace(static_cast<int>(i), row);
      break;
    }
  }
  if (removed) {
    self->_timeline.removeAt(removed->first);
    self->_timeline.forgetId(removed->second.id);
    self->_timeline.touchTimeline();
    self->_timeline.notifyListeners();
    self->_logger.info(QStringLiteral("🗑️ Message removed from UI, sending to server..."));
  }
  self->_cacheWrites.deleteByIds(candidates);
  if (self->_isDisposed) co_return std::nullopt;

  auto request = self->_repository.deleteMessage(self->chatId, uuid, scope);
  const VoidResult result = co_await std::move(request);
  // The controller went away during the wait. The outcome is still reported, but only from the
  // result itself.
  if (!self) co_return result.ok() ? std::nullopt : std::optional<QString>(result.failure().message());

  if (result.ok()) {
    self->_logger.info(QStringLiteral("🗑️ Message deleted successfully on server: %1").arg(uuid));
    if (scope == QLatin1String("for_everyone"))
      self->_timeline.rememberDeletedForEveryone(candidates, removed ? &removed->second : nullptr);
    self->_announceOwnChange(Json{{"action", "delete"}, {"messageId", toStd(uuid)}, {"chatId", self->chatId}});
    // The timer's callback holds a guarded pointer, so it does nothing if the controller is gone
    // when it fires.
    QPointer<ChatController> guard = self;
    self->_startSingleShot(kDeletedUuidHold, [guard, uuid] {
      if (guard) guard->_timeline.releaseDeleted(uuid);
    });
    co_return std::nullopt;
  }
  const QString failure = result.failure().message();
  self->_logger.severe(QStringLiteral("🗑️ Failed to delete message: %1").arg(failure));
  self->_timeline.releaseDeleted(uuid);
  if (removed) {
    // Rows may have gone during the wait, so the old index is limited to the present size. A row
    // taken from 40 goes in at 35 if only 35 rows are left, which is the end of the list.
    const int at = std::clamp(removed->first, 0, static_cast<int>(self->_timeline.rows().size()));
    self->_timeline.insertAt(at, removed->second);
    self->_timeline.rememberId(removed->second.id);
    self->_timeline.touchTimeline();
    self->_timeline.notifyListeners();
    self->_cacheWrites.persistSnapshot(removed->second);
    self->_logger.info(QStringLiteral("🗑️ Message restored after error"));
  } else {
    // The message had no row in the timeline, but its cache entries were deleted above, so the
    // caller's copy is written back.
    self->_cacheWrites.persistSnapshot(message);
  }
  co_return failure;
}

// --- Paging and search -----------------------------------------------------------------------

QCoro::Task<void> ChatController::_loadMessages(QPointer<ChatController> self) {
  if (!self || !self->_hasMoreMessages) co_return;
  // The cursor is the timestamp of the first row. With no rows it stays empty and the request asks
  // for a page without an upper limit.
  std::optional<QString> before;
  if (!self->_timeline.rows().empty())
    before = self->_timeline.rows().front().message->timestamp.toString(Qt::ISODateWithMs);
  Result<QList<Message>> result = ServerFailure(QString());
  try {
    auto page = self->_repository.getMessages(self->chatId, before, false, kPageSize);
    result = co_await std::move(page);
  } catch (const std::exception& e) {
    if (self) self->_logger.severe(QStringLiteral("Error loading messages"), QString::fromUtf8(e.what()));
    // Thrown errors go on to the caller, and _loadMore relies on that to clear its flag first. A
    // failed result is only logged and leaves _hasMoreMessages alone, so the next call can try
    // again.
    throw;
  }
  if (!self) co_return;
  if (!result.ok()) {
    self->_logger.warning(
        QStringLiteral("⚠️ Ошибка загрузки сообщений: %1").arg(result.failure().message()));
    co_return;
  }
  const QList<Message>& page = result.value();
  // A page that is not full is the last one. If the history ends exactly on a full page, one more
  // request is made, and its empty answer ends the paging.
  if (page.size() < kPageSize) self->_hasMoreMessages = false;
  self->_timeline.insertPage(page, before.has_value());
}

QCoro::Task<void> ChatController::loadMoreMessages() { return _loadMore(QPointer<ChatController>(this)); }

QCoro::Task<void> ChatController::_loadMore(QPointer<ChatController> self) {
  // The flag keeps a second call from asking for the same page while the first is still waiting.
  if (!self || self->_isLoadingMore || !self->_hasMoreMessages) co_return;
  self->_isLoadingMore = true;
  self->_timeline.notifyListeners();
  // The exception is kept until the flag is cleared and listeners are told; rethrown at once, it
  // would leave _isLoadingMore set and block all later paging.
  std::exception_ptr failure;
  try {
    auto load = _loadMessages(self);
    co_await std::move(load);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    self->_isLoadingMore = false;
    self->_timeline.notifyListeners();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<QList<Message>> ChatController::searchMessages(QString query) {
  return _search(QPointer<ChatController>(this), std::move(query));
}

QCoro::Task<QList<Message>> ChatController::_search(QPointer<ChatController> self, QString query) {
  auto search = self->_repository.searchMessages(self->chatId, query);
  const Result<QList<Message>> result = co_await std::move(search);
  // The hits do not depend on the controller, so they are returned even if it is gone. A failed
  // search gives an empty list, which the caller cannot tell from no hits.
  if (result.ok()) co_return result.value();
  if (self) self->_logger.warning(QStringLiteral("Failed to search messages: %1").arg(result.failure().message()));
  co_return QList<Message>();
}

// --- Typing ----------------------------------------------------------------------------------

bool ChatController::_isTypingSuppressed() {
  if (!_typingSuppressedUntil) return false;
  // Still suppressed at the exact deadline. The first check after it also drops the deadline, so
  // later checks return at once.
  if (_clock.nowUtc() > *_typingSuppressedUntil) {
    _typingSuppressedUntil.reset();
    return false;
  }
  return true;
}

void ChatController::_sendTypingIndicator(bool isTyping) {
  // Best effort: the answer is not awaited and its result does not matter.
  _repository.sendTypingIndicator(chatId, isTyping);
}

void ChatController::sendTyping(bool isTyping) {
  auto cancelTimer = [this] {
    if (_typingSendTimer) {
      _typingSendTimer->stop();
      _typingSendTimer->deleteLater();
      _typingSendTimer = nullptr;
    }
  };
  // While suppressed, nothing is sent. A waiting signal is dropped, and a stop is only noted in
  // _typingSent, so that typing can be announced anew once the suppression is over.
  if (_isTypingSuppressed()) {
    cancelTimer();
    if (!isTyping) _typingSent = false;
    return;
  }
  // _typingSent holds the last value sent, so further keystrokes after the first signal cause no
  // more requests.
  if (isTyping == _typingSent) return;
  // Each call with true before the signal went out restarts the delay, so it is sent only after
  // kTypingDebounce passes without another call.
  cancelTimer();
  if (isTyping) {
    _typingSendTimer = _startSingleShot(kTypingDebounce, [this] {
      // Cleared first, so that a later cancelTimer does not reach for a timer that has already
      // fired.
      _typingSendTimer = nullptr;
      if (_isDisposed || _typingSent) return;
      _typingSent = true;
      _sendTypingIndicator(true);
    });
  } else {
    // A stop is sent without delay, unlike a start.
    _typingSent = false;
    _sendTypingIndicator(false);
  }
}

// --- The message cache -----------------------------------------------------------------------

Json ChatController::messageToCacheMap(const Message& message) { return MessageCacheForm::messageToCacheMap(message); }

QString ChatController::_sanitizeMalformedUtf16(const QString& text) {
  return MessageCacheForm::sanitizeMalformedUtf16(text);
}

QStringList ChatController::_buildCacheCandidateIds(std::optional<int64_t> id, const std::optional<QString>& uuid) {
  return MessageCacheForm::buildCacheCandidateIds(id, uuid);
}

}  // namespace tamrix
