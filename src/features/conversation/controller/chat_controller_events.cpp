// The open conversation's realtime events: new messages, edits, deletions, reactions, read and
// delivery receipts, typing and presence, applied to the list, the cache and the members.
#include "core/clock.h"
#include "features/chat/chat_service.h"
#include "features/chat/data/mappers/message_mapper.h"
#include "features/chat/data/repositories/chat_repository_rules.h"
#include "features/chat/domain/entities/message_ownership_resolver.h"
#include "features/chat/domain/repositories/chat_repository.h"
#include "features/chat/domain/repositories/message_stream.h"
#include "features/chat/domain/repositories/typing_stream.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/controller/chat_controller_session.h"
#include "features/conversation/controller/chat_message_merge.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {
namespace {

// One shared object, built on first use, so mapAt can hand out a reference to an empty map instead
// of returning a temporary.
const Json& emptyMap() {
  static const Json empty = Json::object();
  return empty;
}

// `map[key]` when it is a map, else an empty map.
const Json& mapAt(const Json& map, const char* key) {
  // The result points into `map` itself or at the shared empty object, so `map` must outlive it. A
  // value that is absent or of another type reads as empty, which lets callers chain lookups
  // without null checks.
  const Json* value = mapread::present(map, key);
  return value && value->is_object() ? *value : emptyMap();
}

}  // namespace

// --- Subscribing --------------------------------------------------------------------------------

void ChatController::_subscribeToEvents() {
  // The flag is set before anything is connected, so a second call returns here and no handler is
  // ever connected twice.
  if (_isSubscribed || _isDisposed) return;
  _isSubscribed = true;

  _newMessagesStream = _repository.watchNewMessages(chatId);
  if (_newMessagesStream) {
    // `this` is the context object of these connections: Qt drops them when the controller is
    // destroyed, so the captured pointer is not used after that.
    _newMessagesSubscription = connect(_newMessagesStream.get(), &MessageStream::messageArrived, this,
                                       [this](const Message& message) { _onRealtimeNewMessage(message); });
    connect(_newMessagesStream.get(), &MessageStream::errorOccurred, this, [this](const QString& error) {
      _logger.warning(
          QStringLiteral("⚠️ watchNewMessages error (подписка сохранена): %1").arg(error));
    });
    // Listening starts after both signals are connected, so whatever the stream emits while
    // starting already has a handler.
    _newMessagesStream->listen();
  }

  // The chat service is optional. Without it the new-message and typing streams still work, but no
  // update events reach _handleMessageUpdatedEvent through this connection.
  if (ChatService* chat = _services.chatService) {
    _messageUpdatedSubscription = connect(&chat->realtimeChatService(), &RealtimeChatService::messageUpdated, this,
                                          [this](const Json& event) { _handleMessageUpdatedEvent(event); });
  }
  _chatMembers.listenForPresence();

  _typingStream = _repository.watchTypingIndicator(chatId);
  if (_typingStream)
    _typingSubscription =
        connect(_typingStream.get(), &TypingStream::typing, this, [this](const Json& event) { _handleTyping(event); });
}

// Puts the message into the list first and then acknowledges it. A receipt goes out for messages
// from others that carry a uuid; while the own user id is unknown, every sender counts as another
// person.
void ChatController::_onRealtimeNewMessage(const Message& message) {
  if (_isDisposed) return;
  try {
    _noteRealtimeMessageReceived();
    _addMessage(message);
    const std::optional<int64_t> me = _currentUserId();
    // The stream hands a message over twice while it decrypts (placeholder, then plaintext);
    // the server hears of its delivery once.
    if ((!me || message.senderId != *me) && message.uuid && !_acknowledgedUuids.contains(*message.uuid)) {
      // Recorded before the request starts, so a second hand-over that comes while the post is
      // still running finds the uuid and sends nothing.
      _acknowledgedUuids.insert(*message.uuid);
      // The task is not awaited, so nobody would see an exception from it; the coroutine catches
      // and logs its own.
      _sendDeliveryReceipt(QPointer<ChatController>(this), *message.uuid);
    }
  } catch (const std::exception& e) {
    // One event's failure ends that event only; the subscription stays.
    _logger.warning(QStringLiteral("⚠️ New message handling failed: %1").arg(QString::fromUtf8(e.what())));
  }
}

// Takes its arguments by value because they live in the coroutine frame across the suspension; a
// reference to the caller's uuid could dangle by then. The guarded pointer tells whether the
// controller still exists.
QCoro::Task<void> ChatController::_sendDeliveryReceipt(QPointer<ChatController> self, QString uuid) {
  if (!self) co_return;
  const int64_t chatId = self->chatId;
  try {
    auto post = self->_server->markMessageDelivered(chatId, uuid);
    co_await std::move(post);
    // The controller may have been destroyed during the await, so `self` is tested again before
    // each use, here and in the catch block.
    if (self) self->_logger.info(QStringLiteral("📨 Delivery receipt sent for %1").arg(uuid));
  } catch (const std::exception& e) {
    if (self)
      self->_logger.warning(QStringLiteral("📨 Failed to send delivery receipt: %1").arg(QString::fromUtf8(e.what())));
  }
}

// --- The message-updated stream -----------------------------------------------------------------

void ChatController::_handleMessageUpdatedEvent(const Json& event) {
  // Routes one event by its `type`. The signal belongs to the service and not to this chat, so the
  // chat id is settled first: the envelope is searched before `data`, camel case before snake
  // case. With {"type":"message_read","data":{"chat_id":7}} the id 7 comes from `data`, and only
  // the controller of chat 7 goes on.
  if (_isDisposed || !event.is_object()) return;
  try {
    const Json& data = mapAt(event, "data");
    std::optional<int64_t> eventChat = mapread::intAt(event, {"chatId"});
    if (!eventChat) eventChat = mapread::intAt(event, {"chat_id"});
    if (!eventChat) eventChat = mapread::intAt(data, {"chatId"});
    if (!eventChat) eventChat = mapread::intAt(data, {"chat_id"});
    // An event that names no chat is dropped, not assumed to belong to this one.
    if (!eventChat || *eventChat != chatId) return;
    const QString type = mapread::textAt(event, {"type"}).value_or(QString());
    // The receipt types may come flat or wrapped in `data`; `payload` is whichever level holds the
    // fields. The update and edit handlers get the whole event because they unwrap it themselves.
    const Json& payload = data.empty() ? event : data;
    if (type == QLatin1String("message_reaction_added")) {
      _handleReactionAdded(data);
    } else if (type == QLatin1String("message_reaction_removed")) {
      _handleReactionRemoved(data);
    } else if (type == QLatin1String("chat_message_updated")) {
      _handleRealtimeChatMessageUpdated(event);
    } else if (type == QLatin1String("chat_message_edited")) {
      _handleChatMessageEdited(event);
    } else if (type == QLatin1String("message_delivered")) {
      std::optional<QString> messageId = mapread::textAt(payload, {"messageId"});
      const Json& inner = mapAt(payload, "message");
      // The client id can sit beside the message id or inside the nested message; the outer level
      // wins. It allows a match on a row that does not yet carry the server's id.
      std::optional<QString> clientId = mapread::textAt(payload, {"client_message_id"});
      if (!clientId) clientId = mapread::textAt(payload, {"clientMessageId"});
      if (!clientId) clientId = mapread::textAt(inner, {"client_message_id"});
      if (!clientId) clientId = mapread::textAt(inner, {"clientMessageId"});
      if (!messageId && !clientId) return;
      const bool changed = _applyOutgoingRealtimeDeliveryAck(clientId, messageId);
      // Written whether or not a row changed, so the cached copy of a message that is not in the
      // list gets its delivery mark too.
      if (messageId) _cacheWrites.persistDelivered(*messageId);
      if (changed)
        _logger.info(QStringLiteral("📨 Delivery ack reconciled (messageId=%1, clientMessageId=%2)")
                         .arg(messageId.value_or(QStringLiteral("null")), clientId.value_or(QStringLiteral("null"))));
    } else if (type == QLatin1String("messages_delivered")) {
      _handleBulkDelivered(payload);
    } else if (type == QLatin1String("message_read")) {
      _applyOutgoingReadReceipt(payload, QStringLiteral("message_read"));
    } else {
      // Any other type, or none, is judged by its `action` field instead.
      _handleMessageUpdate(event);
    }
  } catch (const std::exception& e) {
    _logger.warning(QStringLiteral("⚠️ Message update handling failed: %1").arg(QString::fromUtf8(e.what())));
  }
}

void ChatController::_announceOwnChange(const Json& event) {
  if (ChatService* chat = _services.chatService) chat->realtimeChatService().onMessageUpdated(event);
}

// Applies an edit that carries the full message. An encrypted body takes a detour through
// _decryptEditedMessage, which calls this method again with the decrypted map. If the full mapping
// fails, the text alone is applied.
void ChatController::_handleChatMessageEdited(const Json& event) {
  const Json* data = mapread::present(event, "data");
  if (!data || !data->is_object()) return;
  const Json* message = mapread::present(*data, "message");
  if (!message) return;
  std::optional<QString> idText = mapread::textAt(*data, {"messageId"});
  if (!idText && message->is_object()) idText = mapread::textAt(*message, {"message_id"});
  if (!idText && message->is_object()) idText = mapread::textAt(*message, {"id"});
  const QString id = idText.value_or(QString());
  // An edit of this message is pending on this side, so the incoming event must not overwrite what
  // the list shows. The check also runs on the second pass, after decryption.
  if (!id.isEmpty() && _pendingEditIds.contains(id)) {
    _logger.info(QStringLiteral("✏️ Ignoring WebSocket edit event for recently edited message: %1").arg(id));
    return;
  }
  if (!message->is_object()) return;
  // Either mark means that decryption has been tried. Without this test a message that cannot be
  // decrypted would go round between the two methods forever.
  const bool decryptedAlready = mapread::isTrue(*message, "decrypted") || message->contains("decryption_error");
  // When the decrypt service or the identity is missing, the map goes on to the mapper as it came.
  if (chat_rules::isEncryptedMap(*message) && !decryptedAlready && _decryptService && _services.identity) {
    _decryptEditedMessage(QPointer<ChatController>(this), event);
    return;
  }
  try {
    Message mapped =
        MessageMapper::fromMap(*message, _server->baseUrl(), _authProvider.currentUser(), _currentUserId());
    // The event itself proves the edit, so the flag is set whatever the map says, and the current
    // time stands in when it brings no edit time.
    mapped.isEdited = true;
    if (!mapped.editedAt) mapped.editedAt = _clock.nowUtc();
    _timeline.upsert(mapped);
    _cacheWrites.persistSnapshot(mapped);
    _logger.info(QStringLiteral("✏️ Message %1 updated via WebSocket").arg(id));
  } catch (const std::exception& e) {
    _logger.warning(QStringLiteral("⚠️ Failed to map edited message %1, fallback to content only: %2")
                        .arg(id, QString::fromUtf8(e.what())));
    // Fallback for when mapping, list update or snapshot threw: only the text and the edit marks
    // change, and the other fields of the row stay as they were.
    std::optional<int64_t> numeric = mapread::intAt(*data, {"messageId"});
    if (!numeric) numeric = mapread::intAt(*message, {"id"});
    std::optional<QString> text = mapread::textAt(*message, {"text"});
    if (!text) text = mapread::textAt(*message, {"content"});
    // Without text there is nothing to show, and an empty string must not wipe the existing
    // content.
    if (!text || text->isEmpty()) return;
    const QString cleaned = _sanitizeMalformedUtf16(*text);
    const QDateTime now = _clock.nowUtc();
    const int index = _indexMatchingId(id, numeric);
    if (index >= 0) {
      const Message& row = *_timeline.rows()[static_cast<size_t>(index)].message;
      // `row` refers into the list. copyWith has built the complete new message before replaceAt
      // runs, so the old row is no longer needed when it is replaced.
      _timeline.replaceAt(index, row.copyWith(MessageChanges{.content = cleaned, .isEdited = true, .editedAt = now}));
      _timeline.scheduleStatusNotify(true);
    }
    // Outside the index check on purpose of reach: a cached message that is not in the list still
    // receives the new text. The candidate ids cover the numeric and the text form of the id.
    _cacheWrites.persistEdit(_buildCacheCandidateIds(numeric, idText), cleaned, now);
  }
}

// Owns a copy of the event, since the caller's reference ends long before the decryption does. On
// success it puts the result back into the event and runs the normal edit path.
QCoro::Task<void> ChatController::_decryptEditedMessage(QPointer<ChatController> self, Json event) {
  if (!self || self->_isDisposed) co_return;
  Json data = event.value("data", Json::object());
  Json message = data.value("message", Json::object());
  Json decrypted;
  try {
    // The service works on lists, so the message goes in as a list of one and the answer is read
    // from element 0.
    auto decrypting = self->_decryptService->decryptMessages(Json::array({message}), *self->_services.identity);
    decrypted = co_await std::move(decrypting);
  } catch (const std::exception& e) {
    if (self)
      self->_logger.warning(QStringLiteral("⚠️ Edited message not decrypted: %1").arg(QString::fromUtf8(e.what())));
    co_return;
  }
  // The chat may have been closed or destroyed while decrypting, and nothing of the controller may
  // be touched before this test.
  if (!self || self->_isDisposed) co_return;
  if (!decrypted.is_array() || decrypted.empty() || !decrypted[0].is_object()) co_return;
  Json map = decrypted[0];
  // Whatever the decryption gave, the edit is applied once: the map never asks for it again.
  if (!mapread::isTrue(map, "decrypted") && !map.contains("decryption_error")) map["decryption_error"] = true;
  // `data` and `event` are separate copies, so the change has to be written back level by level:
  // the message into `data`, then `data` into the event.
  data["message"] = std::move(map);
  event["data"] = std::move(data);
  self->_handleChatMessageEdited(event);
}

// Flattens up to two levels of `data` into one map, then acts on its `status`. Deletes and edits
// are rewritten into the `action` form so that they share _handleMessageUpdate.
void ChatController::_handleRealtimeChatMessageUpdated(const Json& event) {
  Json working = mapAt(event, "data").empty() ? event : mapAt(event, "data");
  if (const Json& inner = mapAt(working, "data"); !inner.empty()) {
    // Fields of the inner level win over the outer ones: an outer status "sent" with an inner
    // "Read" gives "Read", lowered to "read" below. The merge goes into a copy because `inner`
    // refers into `working`, which must not change during the loop.
    Json copy = working;
    for (const auto& [key, value] : inner.items()) copy[key] = value;
    working = std::move(copy);
  }
  const QString status = mapread::textAt(working, {"status"}).value_or(QString()).trimmed().toLower();
  std::optional<QString> messageId = mapread::textAt(working, {"messageId"});
  if (!messageId) messageId = mapread::textAt(working, {"message_id"});
  const Json idJson = messageId ? Json(toStd(*messageId)) : Json();
  if (status == QLatin1String("read") || status == QLatin1String("read_all")) {
    _applyOutgoingReadReceipt(working, QStringLiteral("chat_message_updated/") + status);
  } else if (status == QLatin1String("deleted") || status == QLatin1String("delete")) {
    _handleMessageUpdate(Json{{"action", "delete"}, {"messageId", idJson}});
  } else if (status == QLatin1String("edited") || status == QLatin1String("updated")) {
    std::optional<QString> text = mapread::textAt(working, {"content"});
    if (!text) text = mapread::textAt(working, {"text"});
    const Json& message = mapAt(working, "message");
    if (!text) text = mapread::textAt(message, {"text"});
    if (!text) text = mapread::textAt(message, {"content"});
    // Such events may carry blank text or the placeholder for encrypted content. Applying either
    // would replace readable text in the list and the cache, so the event is ignored.
    if (!text || text->trimmed().isEmpty() || ChatMessageMerge::isEncryptedContentPlaceholderText(text->trimmed())) {
      _logger.info(QStringLiteral("✏️ Ignoring partial chat_message_updated payload without safe plaintext "
                                  "(status=%1, messageId=%2)")
                       .arg(status, messageId.value_or(QStringLiteral("null"))));
      return;
    }
    _handleMessageUpdate(Json{{"action", "edit"}, {"messageId", idJson}, {"content", toStd(*text)}});
  } else if (status == QLatin1String("created")) {
    // New messages enter the list through the message stream; this raw form is left alone.
    _logger.fine(QStringLiteral("📥 Ignoring raw chat_message_updated created payload in favor of chat_message"));
  } else if (mapread::present(working, "message") && mapread::present(working, "message")->is_object()) {
    _logger.fine(QStringLiteral("📥 Ignoring raw chat_message_updated payload without explicit safe status handling"));
  }
}

// Applies a delete or an edit given as `action`, to the list first and then to the cache. The id
// is kept as number and as text, since a row may match by its numeric id or by its uuid.
void ChatController::_handleMessageUpdate(const Json& update) {
  const Json* raw = mapread::firstPresent(update, {"messageId", "message_id"});
  const std::optional<int64_t> numeric = raw ? safeInt(*raw) : std::nullopt;
  const std::optional<QString> idText = mapread::textForm(raw);
  const QStringList candidates = _buildCacheCandidateIds(numeric, idText);
  const QString action = mapread::textAt(update, {"action"}).value_or(QString());
  if (action == QLatin1String("delete")) {
    std::optional<Message> removed;
    // Runs from the back because removeAt shifts the rows behind the removed one. The test `i-- >
    // 0` compares before it decrements: three rows give 2, 1, 0, and an empty list never enters
    // the loop.
    for (size_t i = _timeline.rows().size(); i-- > 0;) {
      const Message& row = *_timeline.rows()[i].message;
      if ((numeric && row.id == *numeric) || _matchesMessageId(row, idText.value_or(QString()))) {
        // Copied before removeAt ends the life of `row`; the copy is needed after the loop. For
        // the same reason forgetId reads the id before the removal.
        removed = row;
        _timeline.forgetId(row.id);
        _timeline.removeAt(static_cast<int>(i));
      }
    }
    // Replies to it, listed or loaded later, quote it as deleted from now on.
    _timeline.rememberDeletedForEveryone(candidates, removed ? &*removed : nullptr);
    _timeline.touchTimeline();
    _cacheWrites.deleteByIds(candidates);
  } else if (action == QLatin1String("edit")) {
    const std::optional<QString> content = mapread::textAt(update, {"content"});
    // An edit without content leaves the row, the cache and the listeners alone.
    if (!content) return;
    const QString cleaned = _sanitizeMalformedUtf16(*content);
    const QDateTime now = _clock.nowUtc();
    const int index = _indexMatchingId(idText.value_or(QString()), numeric);
    if (index >= 0) {
      const Message& row = *_timeline.rows()[static_cast<size_t>(index)].message;
      _timeline.replaceAt(index, row.copyWith(MessageChanges{.content = cleaned, .isEdited = true, .editedAt = now}));
    }
    _cacheWrites.persistEdit(candidates, cleaned, now);
  }
  _timeline.scheduleStatusNotify();
}

// --- Reactions ----------------------------------------------------------------------------------

void ChatController::_handleReactionAdded(const Json& payload) {
  const Json& r = mapAt(payload, "reaction");
  if (r.empty()) return;
  Reaction reaction;
  reaction.messageId = mapread::textAt(r, {"message_id"}).value_or(QString());
  reaction.userId = mapread::intAt(r, {"user_id"}).value_or(0);
  reaction.emoji = mapread::textAt(r, {"emoji"}).value_or(QString());
  const QDateTime created =
      QDateTime::fromString(mapread::textAt(r, {"created_at"}).value_or(QString()), Qt::ISODateWithMs);
  // A missing or unreadable time becomes the current one, so the reaction always has a valid UTC
  // time.
  reaction.createdAt = created.isValid() ? created.toUTC() : _clock.nowUtc();
  if (reaction.emoji.isEmpty()) return;
  const std::optional<QString> target = mapread::textAt(payload, {"messageId"});
  if (!target) return;
  const int index = _indexMatchingId(*target);
  if (index < 0) return;
  // The event's id may be a uuid, while _updateMessageReactions looks rows up by their numeric id;
  // the row found here translates one into the other.
  _updateMessageReactions(_timeline.rows()[static_cast<size_t>(index)].id, reaction, true);
}

void ChatController::_handleReactionRemoved(const Json& payload) {
  const std::optional<QString> messageId = mapread::textAt(payload, {"messageId"});
  const std::optional<int64_t> userId = mapread::intAt(payload, {"userId"});
  const std::optional<QString> emoji = mapread::textAt(payload, {"emoji"});
  // All three are required: the message to find the row, the user and the emoji to pick the
  // reaction.
  if (!messageId || !userId || !emoji) return;
  const int index = _indexMatchingId(*messageId);
  if (index < 0) return;
  Reaction reaction;
  reaction.messageId = *messageId;
  reaction.userId = *userId;
  reaction.emoji = *emoji;
  // Only fills the field; removal compares user and emoji, never the time.
  reaction.createdAt = _clock.nowUtc();
  _updateMessageReactions(_timeline.rows()[static_cast<size_t>(index)].id, reaction, false);
}

// Adds or removes one reaction on a copy of the row's list, then swaps in a new row and notifies
// at once.
void ChatController::_updateMessageReactions(int64_t messageId, const Reaction& reaction, bool add) {
  int index = -1;
  for (size_t i = 0; i < _timeline.rows().size(); ++i) {
    if (_timeline.rows()[i].id == messageId) {
      index = static_cast<int>(i);
      break;
    }
  }
  if (index < 0) return;
  const Message& row = *_timeline.rows()[static_cast<size_t>(index)].message;
  QList<Reaction> reactions = row.reactions;
  // User and emoji together identify a reaction. If user 4 sends the same heart twice it counts
  // once, while a thumbs-up from user 4 is a second reaction.
  auto same = [&reaction](const Reaction& r) { return r.userId == reaction.userId && r.emoji == reaction.emoji; };
  if (add) {
    if (std::none_of(reactions.begin(), reactions.end(), same)) reactions.push_back(reaction);
  } else {
    reactions.removeIf(same);
  }
  _timeline.replaceAt(index, row.copyWith(MessageChanges{.reactions = reactions}));
  _timeline.notifyListeners();
}

// --- Read and delivery receipts -----------------------------------------------------------------

bool ChatController::_matchesMessageId(const Message& message, const QString& idText) {
  // An empty id matches nothing, so callers may pass an empty string for a missing id.
  if (idText.isEmpty()) return false;
  // Plain text comparison: a row with id 42 matches "42" but not "042".
  return (message.uuid && *message.uuid == idText) || QString::number(message.id) == idText;
}

// Returns the first row in list order that fits either form of the id, or -1. The index holds only
// until the list next changes.
int ChatController::_indexMatchingId(const QString& idText, std::optional<int64_t> numericId) const {
  for (size_t i = 0; i < _timeline.rows().size(); ++i) {
    const Message& row = *_timeline.rows()[i].message;
    if ((numericId && row.id == *numericId) || _matchesMessageId(row, idText)) return static_cast<int>(i);
  }
  return -1;
}

// Accepts three shapes: a list, a text that holds a JSON list, and a single id. The text
// ["a1","b2"] gives a1 and b2; nulls and blank entries are dropped.
QStringList ChatController::_extractRealtimeMessageIds(const Json& value) {
  QStringList out;
  auto addAll = [&out](const Json& list) {
    for (const Json& element : list) {
      if (element.is_null()) continue;
      const QString text = mapread::textOr(&element).trimmed();
      if (!text.isEmpty()) out << text;
    }
  };
  if (value.is_null()) return out;
  if (value.is_array()) {
    addAll(value);
    return out;
  }
  const QString text = mapread::textOr(&value).trimmed();
  if (text.isEmpty()) return out;
  // Parsing with exceptions off turns invalid JSON, such as a plain uuid, into a discarded value.
  // The text 12 parses as a number and not a list, so it too is kept as one id.
  const Json parsed = Json::parse(toStd(text), nullptr, false);
  if (!parsed.is_discarded() && parsed.is_array()) {
    addAll(parsed);
    return out;
  }
  out << text;
  return out;
}

// Gathers ids without duplicates, the payload's own before those in `metadata`. The order matters:
// the first one is a fallback in _resolveRealtimeReadTargetMessageId.
QStringList ChatController::_extractRealtimeReadCandidateIds(const Json& payload) {
  QStringList out;
  auto collect = [&out](const Json& map) {
    for (const char* key : {"messageId", "message_id", "messageIds", "message_ids"}) {
      const Json* value = mapread::present(map, key);
      if (!value) continue;
      for (const QString& id : _extractRealtimeMessageIds(*value)) {
        if (!id.isEmpty() && !out.contains(id)) out << id;
      }
    }
  };
  collect(payload);
  collect(mapAt(payload, "metadata"));
  return out;
}

// Picks the newest listed message among all ids, because a read receipt covers everything up to
// its target. With a1 at 10:00, b2 at 10:05 and c3 not listed, the answer is b2.
std::optional<QString> ChatController::_resolveRealtimeReadTargetMessageId(const Json& payload) const {
  QStringList primary;
  for (const char* key : {"messageId", "message_id"}) {
    if (const Json* value = mapread::present(payload, key)) primary << _extractRealtimeMessageIds(*value);
  }
  const QStringList candidates = _extractRealtimeReadCandidateIds(payload);
  if (candidates.isEmpty()) return std::nullopt;
  const Message* best = nullptr;
  for (const QString& candidate : candidates) {
    const int index = _indexMatchingId(candidate);
    if (index < 0) continue;
    const Message* found = _timeline.rows()[static_cast<size_t>(index)].message;
    // `best` points into the list, which does not change during this method. On equal times the
    // earlier candidate stays.
    if (!best || found->timestamp > best->timestamp) best = found;
  }
  // No candidate is listed: a single-message id is preferred over one from a list, and the caller
  // then finds no row for it and stops.
  if (!best) return primary.isEmpty() ? candidates.front() : primary.front();
  const QString uuid = best->uuid.value_or(QString()).trimmed();
  return uuid.isEmpty() ? QString::number(best->id) : uuid;
}

// Marks the user's own messages up to the target as read. The range is found by timestamp, so one
// receipt also settles the older messages.
void ChatController::_applyOutgoingReadReceipt(const Json& payload, const QString& source) {
  // The user's own reading on another device says nothing about who read the user's messages.
  const std::optional<int64_t> me = _currentUserId();
  const Json* reader = mapread::firstPresent(payload, {"readBy", "userId", "user_id"});
  const int64_t readerId = reader ? safeInt(*reader).value_or(0) : 0;
  const QString readerSlot = mapread::textOr(mapread::firstPresent(payload, {"slot_id", "slotId"})).trimmed();
  const QString mySlot = _authProvider.currentSlotId().value_or(QString()).trimmed();
  // Either proof is enough: the same positive user id, or the same slot, ignoring case. An
  // unreadable reader id becomes 0 and an empty slot is skipped, so missing values never count as
  // the user.
  const bool readByMe = (readerId >= 1 && me && readerId == *me) ||
                        (!readerSlot.isEmpty() && readerSlot.compare(mySlot, Qt::CaseInsensitive) == 0);
  if (readByMe) {
    _logger.info(QStringLiteral("👁️ %1 skipped: read by the current user").arg(source));
    return;
  }
  const std::optional<QString> target = _resolveRealtimeReadTargetMessageId(payload);
  if (!target || target->isEmpty()) {
    _logger.info(QStringLiteral("👁️ %1 skipped: read target message id is missing").arg(source));
    return;
  }
  const int targetIndex = _indexMatchingId(*target);
  if (targetIndex < 0) {
    _logger.info(
        QStringLiteral("👁️ %1 skipped local range update: target %2 not loaded yet").arg(source, *target));
    return;
  }
  // A copy, because the target's row may itself be replaced in the loop.
  const QDateTime cutOff = _timeline.rows()[static_cast<size_t>(targetIndex)].message->timestamp;
  bool changed = false;
  for (size_t i = 0; i < _timeline.rows().size(); ++i) {
    const Message& row = *_timeline.rows()[i].message;
    // The target's own time is included. With own messages at 10:00, 10:05 and 10:10 and a target
    // at 10:05, the first two are marked.
    if (row.isRead || row.timestamp > cutOff) continue;
    // A row whose owner cannot be told counts as not the user's and stays unchanged.
    if (!MessageOwnershipResolver::tryIsMine(row, _authProvider.currentSlotId(), me).value_or(false)) continue;
    // Taken before replaceAt, after which `row` must not be relied on.
    const int64_t id = row.id;
    _timeline.replaceAt(static_cast<int>(i), row.copyWith(MessageChanges{.isRead = true, .isDelivered = true}));
    _timeline.markRead(id);
    changed = true;
  }
  // A repeated receipt ends here, without a cache write or a notification.
  if (!changed) return;
  // The last argument is true for read; _handleBulkDelivered passes false for delivered.
  if (me) _cacheWrites.persistStatusUpTo(cutOff, *me, true);
  _timeline.scheduleStatusNotify(true);
  _logger.info(QStringLiteral("👁️ Messages up to %1 marked as read via %2").arg(*target, source));
}

// The opposite direction to _applyOutgoingReadReceipt: marks the messages of others as read in the
// list and, row by row, in the cache. Listeners are told once, after the loop.
void ChatController::markIncomingMessagesRead() {
  if (_isDisposed) return;
  LocalCacheService* cache = _cache();
  // Both spellings are written, so a reader of either key sees the mark.
  const Json patch{{"is_read", true}, {"isRead", true}};
  bool changed = false;
  for (size_t i = 0; i < _timeline.rows().size(); ++i) {
    const Message& row = *_timeline.rows()[i].message;
    if (row.isRead || _isOwn(row)) continue;
    // The uuid is the preferred cache key, the numeric id the substitute. It is read before the
    // row is replaced.
    const QString id = row.uuid.value_or(QString::number(row.id));
    _timeline.replaceAt(static_cast<int>(i), row.copyWith(MessageChanges{.isRead = true}));
    changed = true;
    if (!cache) continue;
    // Caught per row, so one failed write does not keep the remaining rows from being marked.
    try {
      cache->updateCachedMessage(chatId, id, patch);
    } catch (const std::exception& e) {
      _logger.warning(QStringLiteral("⚠️ Failed to persist the read mark: %1").arg(QString::fromUtf8(e.what())));
    }
  }
  if (!changed) return;
  _timeline.touchTimeline();
  _timeline.notifyListeners();
}

// Marks every row that matches the server's id or the client id as sent and delivered, and clears
// its pending-send flags. Returns whether any row really changed.
bool ChatController::_applyOutgoingRealtimeDeliveryAck(const std::optional<QString>& clientMessageId,
                                                       const std::optional<QString>& messageId) {
  const QString clientId = clientMessageId.value_or(QString()).trimmed();
  bool replaced = false;
  for (size_t i = 0; i < _timeline.rows().size(); ++i) {
    const Message& row = *_timeline.rows()[i].message;
    const auto rowClientId = ChatMessageMerge::normalizedClientMessageId(row);
    const bool matches = (messageId && _matchesMessageId(row, *messageId)) ||
                         (!clientId.isEmpty() && rowClientId && *rowClientId == clientId);
    if (!matches) continue;
    Message next = _clearPendingSendReconcileFlags(
        row.copyWith(MessageChanges{.isDelivered = true, .isSent = true, .sendStatus = MessageSendStatus::sent}));
    // A repeated ack produces an equal row, which is skipped, so the method returns false and
    // schedules no notification.
    if (!_isMessageChanged(row, next) && next.sendStatus == row.sendStatus) continue;
    _timeline.replaceAt(static_cast<int>(i), std::move(next));
    replaced = true;
  }
  if (replaced) _timeline.scheduleStatusNotify(true);
  return replaced;
}

// Marks the user's own messages as delivered, up to the given message or all listed ones.
void ChatController::_handleBulkDelivered(const Json& payload) {
  const Json* rawId = mapread::present(payload, "messageId");
  std::optional<QDateTime> cutOff;
  const QString messageId = mapread::textOr(rawId).trimmed();
  // A missing id and an unusable one differ: without `messageId` there is no limit, but a blank or
  // unlisted id ends the method, since its range is unknown.
  if (rawId) {
    const int index = messageId.isEmpty() ? -1 : _indexMatchingId(messageId);
    if (index < 0) {
      if (!messageId.isEmpty())
        _logger.info(
            QStringLiteral("📨 Bulk delivered skipped local range update: target %1 not loaded yet").arg(messageId));
      return;
    }
    cutOff = _timeline.rows()[static_cast<size_t>(index)].message->timestamp;
  }
  const std::optional<int64_t> me = _currentUserId();
  bool changed = false;
  for (size_t i = 0; i < _timeline.rows().size(); ++i) {
    const Message& row = *_timeline.rows()[i].message;
    if (row.isDelivered || (cutOff && row.timestamp > *cutOff)) continue;
    if (!MessageOwnershipResolver::tryIsMine(row, _authProvider.currentSlotId(), me).value_or(false)) continue;
    _timeline.replaceAt(static_cast<int>(i), row.copyWith(MessageChanges{.isDelivered = true}));
    changed = true;
  }
  if (!changed) return;
  // The cache update needs an upper time limit and a user id; without either, only the listed rows
  // change.
  if (cutOff && me) _cacheWrites.persistStatusUpTo(*cutOff, *me, false);
  _timeline.scheduleStatusNotify(true);
  const QString deliveredTo = mapread::textOr(mapread::present(payload, "deliveredTo"));
  _logger.info(QStringLiteral("📨 Bulk: messages marked as delivered to %1").arg(deliveredTo) +
               (rawId ? QStringLiteral(" up to %1").arg(messageId) : QString()));
}

// --- Typing and presence ------------------------------------------------------------------------

void ChatController::_handleTyping(const Json& event) {
  if (_isDisposed) return;
  std::optional<int64_t> userId = mapread::intAt(event, {"userId"});
  if (!userId) userId = mapread::intAt(event, {"user_id"});
  const std::optional<int64_t> ownId = mapread::intAt(_authProvider.currentUser(), {"id"});
  // Compares two optionals: the user's own typing is ignored, and so is an event without a user id
  // while the own id is unknown too, because two empty values are equal.
  if (userId == ownId) return;
  // Anything but a true flag counts as having stopped typing.
  const bool typing = mapread::isTrue(event, "isTyping") || mapread::isTrue(event, "typing");
  if (typing) {
    QString name = QStringLiteral("Пользователь");
    // The first key holding a non-blank string wins; otherwise the general name above remains.
    for (const char* key : {"userName", "user_name", "username", "senderName", "sender_name", "name"}) {
      const Json* value = mapread::present(event, key);
      if (!value || !value->is_string()) continue;
      const QString text = toQString(value->get<std::string>()).trimmed();
      if (text.isEmpty()) continue;
      name = text;
      break;
    }
    _typingUserName = name;
    // Each typing event restarts the countdown. An older timer left running would clear the name
    // too early.
    if (_typingClearTimer) {
      _typingClearTimer->stop();
      _typingClearTimer->deleteLater();
    }
    // Clears the name when no stop event arrives within the delay.
    _typingClearTimer = _startSingleShot(kTypingClearDelay, [this] {
      // Reset first, so that the next typing event does not try to stop a timer that has already
      // fired.
      _typingClearTimer = nullptr;
      if (_isDisposed) return;
      _typingUserName.reset();
      _timeline.notifyListeners();
    });
  } else {
    _typingUserName.reset();
    if (_typingClearTimer) {
      _typingClearTimer->stop();
      _typingClearTimer->deleteLater();
      _typingClearTimer = nullptr;
    }
  }
  _timeline.notifyListeners();
}

// Adds the listened mark to the audio part of a listed message's metadata. The stored JSON is
// shared and constant, so the change is made on copies that then replace the row.
void ChatController::markVoiceMessageListened(const QString& messageId, std::optional<int64_t> userId,
                                              std::optional<QString> listenedAt) {
  const int index = _indexMatchingId(messageId);
  if (index < 0) return;
  const Message& row = *_timeline.rows()[static_cast<size_t>(index)].message;
  Json metadata = row.metadata && row.metadata->is_object() ? *row.metadata : Json::object();
  const std::shared_ptr<const Json> shown = row.meta().audio;
  Json audio = shown ? *shown : Json::object();
  // The first mark stays: a later call changes neither the time nor the listener.
  if (mapread::isTrue(audio, "listened")) return;
  audio["listened"] = true;
  if (listenedAt && !listenedAt->isEmpty()) audio["listened_at"] = toStd(*listenedAt);
  if (userId) audio["listened_by_user_id"] = *userId;
  // Only the `audio` key is replaced; the other metadata entries are carried over.
  metadata["audio"] = audio;
  Message copy = row;
  copy.setMetadata(std::make_shared<const Json>(std::move(metadata)));
  _timeline.replaceAt(index, std::move(copy));
}

}  // namespace tamrix
