// What the user does to messages that are already in the conversation: editing their text,
// reacting, forwarding them, and emptying the list after the chat's history was cleared. Edits and
// reactions show at once and are put back when the server refuses.
#include "core/clock.h"
#include "features/chat/domain/repositories/chat_repository.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/controller/chat_controller_session.h"
#include "services/storage/local_cache_service.h"

#include <QRegularExpression>

#include <algorithm>

namespace tamrix {
namespace {

// Applies edits and reactions to the timeline before the server answers, then confirms or undoes
// them, and also forwards messages and empties the list. An edit marks its ids in _pendingEditIds,
// and pages loaded in the background pass through _keepingPendingEdits, so an older text does not
// replace the new one. Reactions keep a record for each message and emoji that numbers the toggles
// and makes each request wait for the one before. The coroutines hold the controller through a
// QPointer and look rows up again after a wait, since both may have changed.
const QString kCallsNotForwarded = QStringLiteral("Сообщения о звонках нельзя пересылать");

// Judges by the wording of the failure: a 404 anywhere in it, or "not found" in English or
// Russian. Only _edit uses this, to decide whether another id is worth trying.
bool looksNotFound(const QString& failure) {
  const QString lower = failure.toLower();
  return failure.contains(QLatin1String("404")) || lower.contains(QLatin1String("not found")) ||
         lower.contains(QStringLiteral("не найдено"));
}

// False for an absent or empty uuid and for a local one that starts with "temp-".
bool hasServerUuid(const Message& message) {
  return message.uuid && !message.uuid->isEmpty() && !message.uuid->startsWith(QLatin1String("temp-"));
}

}  // namespace

// --- Editing ------------------------------------------------------------------------------------

bool ChatController::_looksLikeUuid(const QString& text) {
  // Accepts 32 hex digits without dashes, or groups of 8-4-4-4-12. The text is lowered before
  // matching, so the patterns need only a to f. Being static, they are compiled once.
  static const QRegularExpression compact(QStringLiteral("^[0-9a-f]{32}$"));
  static const QRegularExpression dashed(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
  const QString lower = text.toLower();
  return compact.match(lower).hasMatch() || dashed.match(lower).hasMatch();
}

// Lists the ids to try, in order. With id 42, a real uuid gives the uuid and then 42; a text that
// is not shaped like a uuid, such as "abc", gives 42 and then "abc"; "temp-1" gives only 42. With
// id 0 and a temporary uuid the list is empty, and _edit refuses.
QStringList ChatController::buildEditMessageIds(const Message& message) {
  const QString uuid = message.uuid.value_or(QString()).trimmed();
  const std::optional<QString> numeric =
      message.id >= 1 ? std::optional<QString>(QString::number(message.id)) : std::nullopt;
  QStringList ids;
  if (!uuid.isEmpty() && !uuid.startsWith(QLatin1String("temp-"))) {
    // The uuid field may hold the number itself; then it is listed once.
    const bool withNumeric = numeric && *numeric != uuid;
    if (_looksLikeUuid(uuid)) {
      ids << uuid;
      if (withNumeric) ids << *numeric;
    } else {
      if (withNumeric) ids << *numeric;
      ids << uuid;
    }
  } else if (numeric) {
    ids << *numeric;
  }
  ids.removeDuplicates();
  return ids;
}

// Returns the first row with the same id or uuid, or -1. An absent uuid in the message matches
// nothing, so rows without one are not mixed up.
int ChatController::_indexForEdit(const Message& message) const {
  for (size_t i = 0; i < _timeline.rows().size(); ++i) {
    const Message& row = *_timeline.rows()[i].message;
    if (row.id == message.id || (message.uuid && row.uuid == message.uuid)) return static_cast<int>(i);
  }
  return -1;
}

void ChatController::clearEditing() {
  _editingMessage.reset();
  _timeline.notifyListeners();
}

QCoro::Task<std::optional<QString>> ChatController::editMessageText(Message message, QString newText) {
  return _edit(QPointer<ChatController>(this), std::move(message), std::move(newText));
}

QCoro::Task<std::optional<QString>> ChatController::_edit(QPointer<ChatController> self, Message message,
                                                          QString newText) {
  if (!self) co_return QStringLiteral("Controller disposed");
  const QStringList candidates = buildEditMessageIds(message);
  // Ids and lengths: what the user wrote stays out of the log.
  self->_logger.info(QStringLiteral("✏️ editMessageText: id=%1, uuid=%2, candidates=[%3], newText=%4 chars")
                         .arg(message.id)
                         .arg(message.uuid.value_or(QStringLiteral("null")), candidates.join(QStringLiteral(", ")))
                         .arg(newText.size()));
  if (candidates.isEmpty() || candidates.first().isEmpty()) {
    self->_logger.severe(QStringLiteral("Cannot edit message without valid ID"));
    co_return QStringLiteral("Invalid ID");
  }
  if (newText.trimmed().isEmpty()) {
    self->_logger.severe(QStringLiteral("Cannot edit message with empty text"));
    co_return QStringLiteral("Empty text");
  }
  // Marked before the first wait, so that a page arriving during the request is already corrected.
  // The refusals above come earlier and leave no id behind.
  for (const QString& id : candidates) self->_pendingEditIds.insert(id);

  std::optional<Message> previous;
  if (const int index = self->_indexForEdit(message); index >= 0) {
    // The copy is taken from the row, not from the caller's message, which may be older. It is
    // what a refused edit goes back to.
    previous = *self->_timeline.rows()[static_cast<size_t>(index)].message;
    Message edited =
        message.copyWith(MessageChanges{.content = newText, .isEdited = true, .editedAt = self->_clock.nowUtc()});
    // The row may have been found by uuid while its number differs from the message's. The set of
    // known ids must then follow the row that is shown.
    if (edited.id != previous->id) {
      self->_timeline.forgetId(previous->id);
      self->_timeline.rememberId(edited.id);
    }
    self->_timeline.replaceAt(index, edited);
    self->_timeline.notifyListeners();
    self->_cacheWrites.persistSnapshot(edited);
    self->_logger.info(QStringLiteral("✏️ Optimistic update applied, sending to server..."));
  }
  if (self->_isDisposed) co_return QStringLiteral("Controller disposed");

  std::optional<Message> server;
  QString used;
  std::optional<QString> lastFailure;
  // Tries the ids one at a time until one is accepted. If the uuid brings a 404, the number is
  // tried next; a refusal for lack of rights ends the loop at once.
  for (const QString& candidate : candidates) {
    auto call = self->_repository.editMessage(self->chatId, candidate, newText);
    Result<Message> result = co_await std::move(call);
    if (!self) co_return QStringLiteral("Controller disposed");
    if (result.ok()) {
      server = result.value();
      used = candidate;
      break;
    }
    lastFailure = result.failure().message();
    // Only "no such message under this id" is worth another id; any other refusal is final.
    if (!looksNotFound(*lastFailure)) break;
  }

  if (server) {
    self->_logger.info(
        QStringLiteral("✏️ Edit success (id=%1), content: %2 chars").arg(used).arg(server->content.size()));
    // The earlier index may be stale after the wait, so the row is searched for again, now also by
    // the id the server accepted.
    int index = -1;
    for (size_t i = 0; i < self->_timeline.rows().size(); ++i) {
      const Message& row = *self->_timeline.rows()[i].message;
      if (row.id == message.id || (row.uuid && *row.uuid == used)) {
        index = static_cast<int>(i);
        break;
      }
    }
    const QDateTime now = self->_clock.nowUtc();
    // With no row to update, or a disposed controller, only the cached copy is changed, under each
    // candidate id.
    if (self->_isDisposed || index < 0) {
      self->_cacheWrites.persistEdit(candidates, newText, now);
    } else {
      const Message row = *self->_timeline.rows()[static_cast<size_t>(index)].message;
      // The text sent wins over the text in the answer. The server's edit time is used if it gave
      // one, otherwise the local clock.
      Message confirmed = server->copyWith(
          MessageChanges{.content = newText, .isEdited = true, .editedAt = server->editedAt.value_or(now)});
      if (confirmed.id != row.id) {
        self->_timeline.forgetId(row.id);
        self->_timeline.rememberId(confirmed.id);
      }
      self->_timeline.replaceAt(index, confirmed);
      self->_timeline.notifyListeners();
      self->_cacheWrites.persistSnapshot(confirmed);
    }
    Json edited{{"id", server->id}, {"text", toStd(newText)}, {"content", toStd(newText)}, {"edited", true}};
    if (server->uuid) edited["uuid"] = toStd(*server->uuid);
    // Its own handler takes it for the echo of this edit (the id is still pending below).
    self->_announceOwnChange(
        Json{{"type", "chat_message_edited"},
             {"action", "edit"},
             {"chatId", self->chatId},
             {"messageId", toStd(used)},
             {"content", toStd(newText)},
             {"message", edited},
             {"data", Json{{"chatId", self->chatId}, {"messageId", toStd(used)}, {"message", edited}}}});
    // The server's echo of our own edit arrives meanwhile and must not undo the row.
    QPointer<ChatController> guard = self;
    // The ids stay pending for kEditEchoHold after success. The list is captured by value because
    // the coroutine has ended by the time the timer fires.
    self->_startSingleShot(kEditEchoHold, [guard, candidates] {
      if (!guard) return;
      for (const QString& id : candidates) guard->_pendingEditIds.remove(id);
    });
    // Only success leaves editing mode; after a refusal the message being edited stays set.
    self->clearEditing();
    co_return std::nullopt;
  }

  self->_logger.severe(QStringLiteral("✏️ Failed to edit message: ") + lastFailure.value_or(QString()));
  // Unmarked at once on failure, so that pages from the server are taken as they come again.
  for (const QString& id : candidates) self->_pendingEditIds.remove(id);
  if (!self->_isDisposed && previous) {
    // Found again by identity: older pages may have moved the row meanwhile.
    if (const int index = self->_indexForEdit(message); index >= 0) {
      const Message row = *self->_timeline.rows()[static_cast<size_t>(index)].message;
      // Undoes the change of id made by the optimistic update, so that the known ids match the
      // restored row.
      if (row.id != previous->id) {
        self->_timeline.forgetId(row.id);
        self->_timeline.rememberId(previous->id);
      }
      self->_timeline.replaceAt(index, *previous);
      self->_timeline.notifyListeners();
      self->_cacheWrites.persistSnapshot(*previous);
    }
  }
  co_return lastFailure.value_or(QStringLiteral("Edit failed"));
}

void ChatController::_onBackgroundMessagesLoaded(int64_t chatId, const QList<Message>& messages) {
  // The page is corrected before the merge, which would otherwise see the old text of a message
  // whose edit is still pending.
  _reconcile.mergeServerPage(chatId, _keepingPendingEdits(messages));
}

QList<Message> ChatController::_keepingPendingEdits(QList<Message> page) const {
  // Read through `at`: the page is copied only when a row of it changes.
  for (qsizetype i = 0; i < page.size() && !_pendingEditIds.isEmpty(); ++i) {
    const Message& message = page.at(i);
    // Pending ids can be numbers or uuids, so both forms are checked. A number below 1 is not a
    // real id and is skipped.
    const bool pending = (message.id >= 1 && _pendingEditIds.contains(QString::number(message.id))) ||
                         (message.uuid && _pendingEditIds.contains(*message.uuid));
    if (!pending) continue;
    const int index = _indexForEdit(message);
    if (index < 0) continue;
    const Message& row = *_timeline.rows()[static_cast<size_t>(index)].message;
    // Only a row that already shows an edit may override the page.
    if (!row.isEdited) continue;
    // Takes just the text and the edit marks from the row; the rest comes from the page. The right
    // side is evaluated first, so the message is read before writing to page[i] can detach the
    // shared list.
    page[i] = message.copyWith(MessageChanges{.content = row.content, .isEdited = true, .editedAt = row.editedAt});
  }
  return page;
}

// --- Reactions ----------------------------------------------------------------------------------

QCoro::Task<void> ChatController::addReaction(Message message, QString emoji) {
  return _react(QPointer<ChatController>(this), std::move(message), std::move(emoji), true);
}

QCoro::Task<void> ChatController::removeReaction(Message message, QString emoji) {
  return _react(QPointer<ChatController>(this), std::move(message), std::move(emoji), false);
}

// Shared by adding and removing; the last argument gives the direction.
QCoro::Task<void> ChatController::_react(QPointer<ChatController> self, Message message, QString emoji, bool add) {
  if (!self) co_return;
  Reaction optimistic;
  optimistic.messageId = message.uuid ? *message.uuid : QString::number(message.id);
  optimistic.userId = self->_currentUserId().value_or(0);
  optimistic.emoji = emoji;
  optimistic.createdAt = self->_clock.nowUtc();
  // A second tap can come before the first one's answer. Its toggle then owns the row: the older
  // answer must not put back what the newer tap took away. And its request waits for the older
  // one's answer, so that the server takes the two in the order they were made.
  const QString key = QString::number(message.id) + QLatin1Char(' ') + emoji;
  ReactionToggles& toggles = self->_reactionToggles[key];
  // A fresh record starts at 0. The first toggle implies what the server holds: adding means the
  // reaction was not there, removing means it was.
  if (toggles.newest == 0) toggles.onServer = !add;
  const uint64_t generation = ++toggles.newest;
  // The latch of the toggle before, null for the first one. Replacing it with a new latch forms a
  // chain in which each toggle waits only for its predecessor.
  const std::shared_ptr<OneShotLatch<void>> before = toggles.answered;
  const auto answered = std::make_shared<OneShotLatch<void>>(LatchResumption::fromEventLoop);
  toggles.answered = answered;
  // Whichever way this ends, the toggle after this one may go.
  const std::shared_ptr<void> releaseWhenDone(nullptr, [answered](void*) { answered->release(); });
  // The row changes before waiting for older toggles, so a tap shows without delay.
  self->_updateMessageReactions(message.id, optimistic, add);
  if (before) {
    co_await before->wait();
    if (!self) co_return;
  }
  bool ok = false;
  std::optional<Reaction> confirmed;
  if (add) {
    auto call = self->_repository.addReaction(self->chatId, optimistic.messageId, emoji);
    const Result<Reaction> result = co_await std::move(call);
    if (!self) co_return;
    ok = result.ok();
    if (ok) {
      confirmed = result.value();
    } else {
      self->_logger.warning(QStringLiteral("Failed to add reaction (rollback): ") + result.failure().toString());
    }
  } else {
    auto call = self->_repository.removeReaction(self->chatId, optimistic.messageId, emoji);
    const VoidResult result = co_await std::move(call);
    if (!self) co_return;
    ok = result.ok();
    if (!ok)
      self->_logger.warning(QStringLiteral("Failed to remove reaction (rollback): ") + result.failure().toString());
  }
  // Looked up again, because other toggles may have changed the container during the waits and the
  // earlier reference may no longer hold.
  ReactionToggles& now = self->_reactionToggles[key];
  // Example: an add and then a remove are tapped. The add succeeds, sets onServer to true and
  // leaves, since newest is 2 and its own number is 1. If the remove then fails, onServer is still
  // true and the reaction is put back.
  if (ok) now.onServer = add;
  // A newer toggle of this reaction is on its way: its answer settles the row.
  if (now.newest != generation) co_return;
  const bool onServer = now.onServer;
  // Only the newest toggle gets here, and it waited for the older ones, so nobody needs the record
  // now. The next tap starts again from 0.
  self->_reactionToggles.remove(key);
  if (confirmed) {
    // The optimistic reaction is taken out before the server's version goes in, so that the row
    // does not count both.
    self->_updateMessageReactions(message.id, optimistic, false);
    self->_updateMessageReactions(message.id, *confirmed, true);
  } else if (!ok) {
    // Back to what the server holds: the optimistic change undone, or, after older toggles of the
    // same reaction, what their answers left.
    self->_updateMessageReactions(message.id, optimistic, onServer);
  }
}

// --- Forwarding ---------------------------------------------------------------------------------

QCoro::Task<QStringList> ChatController::forwardSelectedMessages(int64_t targetChatId) {
  return _forwardSelection(QPointer<ChatController>(this), targetChatId);
}

// Returns one text for each failure; an empty list means that none was recorded.
QCoro::Task<QStringList> ChatController::_forwardSelection(QPointer<ChatController> self, int64_t targetChatId) {
  if (!self) co_return QStringList();
  // A copy, so changes to the selection during the requests do not affect what is sent. The stable
  // sort keeps messages with equal timestamps in timeline order.
  QList<Message> selected = self->selectedMessages();
  std::stable_sort(selected.begin(), selected.end(),
                   [](const Message& a, const Message& b) { return a.timestamp < b.timestamp; });
  // One call among the selected messages stops the whole forward before anything is sent, and the
  // selection stays.
  if (std::any_of(selected.begin(), selected.end(), [](const Message& m) { return m.type == MessageType::call; }))
    co_return QStringList{kCallsNotForwarded};
  const int64_t chatId = self->chatId;
  const bool intoThisChat = targetChatId == chatId;
  QStringList errors;
  // One after the other, so that the target chat receives them in time order.
  for (const Message& message : selected) {
    // A message the server does not know is reported and skipped; the others still go out.
    if (!hasServerUuid(message)) {
      errors << QStringLiteral("Сообщение %1: нет UUID").arg(message.id);
      continue;
    }
    auto forward = self->_repository.forwardMessageFromSource(chatId, message, targetChatId);
    const Result<Message> result = co_await std::move(forward);
    // Once the controller is gone, the remaining messages are not sent, and the errors so far are
    // returned.
    if (!self) co_return errors;
    if (!result.ok()) {
      errors << QStringLiteral("Ошибка пересылки: ") + result.failure().toString();
      continue;
    }
    if (intoThisChat) self->_timeline.upsert(result.value());
  }
  // Each message adds at most one error, so fewer errors than messages means at least one new row.
  // With 3 selected and 3 errors there is nothing to redraw.
  if (intoThisChat && errors.size() < selected.size()) {
    self->_timeline.touchTimeline();
    self->_timeline.notifyListeners();
  }
  // The selection ends even if some messages failed; the returned errors are what remains of them.
  self->cancelSelection();
  co_return errors;
}

QCoro::Task<std::optional<QString>> ChatController::forwardSingleMessage(Message message, int64_t targetChatId) {
  return _forwardOne(QPointer<ChatController>(this), std::move(message), targetChatId);
}

QCoro::Task<std::optional<QString>> ChatController::_forwardOne(QPointer<ChatController> self, Message message,
                                                                int64_t targetChatId) {
  if (message.type == MessageType::call) co_return kCallsNotForwarded;
  if (!self) co_return std::nullopt;
  auto forward = self->_repository.forwardMessageFromSource(self->chatId, message, targetChatId);
  const Result<Message> result = co_await std::move(forward);
  // The failure is reported even when the controller is gone, because it needs only the result.
  if (!result.ok()) co_return QStringLiteral("Ошибка пересылки: ") + result.failure().toString();
  // A new row is added only when the message was forwarded into the chat that is open here.
  if (self && targetChatId == self->chatId) {
    self->_timeline.upsert(result.value());
    self->_timeline.touchTimeline();
    self->_timeline.notifyListeners();
  }
  co_return std::nullopt;
}

// --- History cleared ----------------------------------------------------------------------------

QCoro::Task<void> ChatController::applyLocalHistoryCleared() { return _historyCleared(QPointer(this)); }

QCoro::Task<void> ChatController::_historyCleared(QPointer<ChatController> self) {
  if (!self) co_return;
  self->_timeline.clear();
  // Set again so that paging can ask the server once more; with no rows left, the next request
  // starts without a cursor.
  self->_hasMoreMessages = true;
  self->_status = ChatStatus::loaded;
  try {
    // There may be no cache at all. A cache that throws is only logged, so the emptied list is
    // still shown.
    if (LocalCacheService* cache = self->_cache()) cache->clearChatMessages(self->chatId);
  } catch (const std::exception& e) {
    self->_logger.warning(
        QStringLiteral("⚠️ Failed to clear cached messages: %1").arg(QString::fromUtf8(e.what())));
  }
  self->_timeline.touchTimeline();
  self->_timeline.notifyListeners();
  co_return;
}

}  // namespace tamrix
