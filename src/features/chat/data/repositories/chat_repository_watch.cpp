// The realtime watch: the chat's new messages (replayed and live, without duplicates, own echoes
// once and with their plaintext reused, a placeholder while decrypting) and its typing events.
#include "core/clock.h"
#include "features/chat/data/repositories/chat_repository_impl.h"
#include "features/chat/data/repositories/chat_repository_rules.h"
#include "features/chat/data/repositories/message_map_rules.h"
#include "logging/remote_logger_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/storage/current_identity.h"
#include "utils/type_helpers.h"

#include <QElapsedTimer>

#include <exception>

namespace tamrix {

using chat_rules::errorText;
using chat_rules::firstPresent;
using chat_rules::firstText;
using chat_rules::textOf;

namespace {

// A missing key, a null value and a map that is not an object all come back as null, so callers
// test one condition. The result is a copy: a pointer taken into it lasts only as long as the
// caller's variable.
Json valueOr(const Json& map, const char* key) {
  if (!map.is_object()) return Json();
  auto it = map.find(key);
  return it == map.end() ? Json() : *it;
}

// Strict on purpose of the comparison: the text "true" does not count here, unlike in `isMineMap`,
// which accepts it for its flags.
bool isTrue(const Json& map, const char* key) { return valueOr(map, key) == Json(true); }

Json watchSingleList(const Json& map) {
  Json list = Json::array();
  list.push_back(map);
  return list;
}

// The watch's log extras, built outside the coroutines (GCC 12 and braced JSON literals).
Json duplicateExtra(int64_t chatId, const QString& source, const QString& key) {
  Json extra = Json::object();
  extra["chatId"] = chatId;
  extra["source"] = toStd(source);
  extra["dedupKey"] = toStd(key);
  return extra;
}

// The sender is taken from the event first and from the nested message last, and a null falls
// through to the next spelling. `valueOr` tolerates a null `message`, so an event without one
// still gets its log entry.
Json matchedExtra(int64_t chatId, const QString& source, const Json& event) {
  const Json message = valueOr(event, "message");
  Json from = valueOr(event, "senderId");
  if (from.is_null()) from = valueOr(event, "sender_id");
  if (from.is_null()) from = valueOr(message, "sender_id");
  Json extra = Json::object();
  extra["chatId"] = chatId;
  extra["source"] = toStd(source);
  extra["from"] = from;
  extra["hasMessage"] = !message.is_null();
  extra["encrypted"] = message.is_object() ? valueOr(message, "encrypted") : Json();
  return extra;
}

Json echoExtra(int64_t chatId, const Json& map) {
  Json extra = Json::object();
  extra["chatId"] = chatId;
  extra["clientMessageId"] = valueOr(map, "client_message_id");
  if (extra["clientMessageId"].is_null()) extra["clientMessageId"] = valueOr(map, "clientMessageId");
  const auto key = MessageMapRules::messageKey(map);
  extra["messageId"] = key ? Json(toStd(*key)) : Json();
  return extra;
}

// Measures the text form, so a value that is not text counts as its compact JSON: `true` gives 4.
// Null and missing give 0.
int textLength(const Json& map, const char* key) {
  const Json value = valueOr(map, key);
  return value.is_null() ? 0 : static_cast<int>(textOf(value).size());
}

// Message texts enter the log as lengths, not as content. `hasEncryptedKeys` needs a non-empty
// object; `{}` or a list reports false.
Json preDecryptExtra(int64_t chatId, const Json& map) {
  const Json keys = valueOr(map, "encrypted_keys");
  Json extra = Json::object();
  extra["chatId"] = chatId;
  extra["encrypted"] = valueOr(map, "encrypted");
  extra["hasEncryptedKeys"] = keys.is_object() && !keys.empty();
  extra["textLen"] = textLength(map, "text");
  extra["encTextLen"] = textLength(map, "encrypted_text");
  extra["reusedOwnPlaintext"] = isTrue(map, "local_echo_plaintext_reused");
  return extra;
}

Json postDecryptExtra(int64_t chatId, const Json& map, int64_t elapsedMs) {
  Json extra = Json::object();
  extra["chatId"] = chatId;
  extra["isDecrypted"] = isTrue(map, "decrypted");
  extra["decrypt_ms"] = elapsedMs;
  extra["textLen"] = textLength(map, "text");
  extra["decryptionError"] = valueOr(map, "decryption_error");
  extra["decryptionPending"] = valueOr(map, "decryption_pending");
  return extra;
}

// Works on its own copy, so the caller's map keeps its encrypted fields for the real decryption.
// Both `text` and `content` are replaced, and an earlier error is cleared in both spellings so
// that the message reads as pending, not failed.
Json pendingPlaceholder(Json map) {
  map["text"] = ChatRepositoryImpl::kPendingDecryptText;
  map["content"] = ChatRepositoryImpl::kPendingDecryptText;
  map["decryption_pending"] = true;
  map["decrypted"] = false;
  map.erase("decryption_error");
  map.erase("decryptionError");
  return map;
}

// The `local_echo_plaintext_reused` mark is what `_expandWatchEvent` later reads to skip
// decryption; setting the text without it would send the message through the decrypt service
// again.
Json withReusedPlaintext(Json map, const QString& text) {
  map["text"] = toStd(text);
  map["content"] = toStd(text);
  map["decrypted"] = true;
  map["local_echo_plaintext_reused"] = true;
  return map;
}

}  // namespace

// One watch: the events waiting their turn, the dedup keys already passed on, the stream.
struct ChatRepositoryImpl::WatchState {
  int64_t chatId = 0;
  // Goes null when the consumer destroys the stream, while the state itself lives on in the shared
  // pointer a running drain holds.
  QPointer<MessageStream> stream;
  // Keys stay for the life of the watch, so a live event that was also replayed is dropped however
  // late it arrives.
  QSet<QString> dedup;
  std::deque<Json> queue;
  // True while a `_drainWatch` is running for this watch; `_watchEvent` starts another only when
  // it is false, which keeps expansion to one event at a time.
  bool draining = false;
};

// --- keys -------------------------------------------------------------------------------------

std::optional<QString> ChatRepositoryImpl::_recentOutgoingPlaintextKey(int64_t chatId,
                                                                       const std::optional<QString>& clientId) {
  // Sending stores under this key and the watch looks up by it, so both sides must trim alike:
  // chat 7 with " abc " gives "7:abc". A missing or blank id gives no key, and then nothing is
  // stored or reused.
  if (!clientId) return std::nullopt;
  const QString trimmed = clientId->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return QString::number(chatId) + QLatin1Char(':') + trimmed;
}

std::optional<int64_t> ChatRepositoryImpl::_eventChatId(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  const Json* value = firstPresent(event, {"chatId", "chat_id"});
  // Held in a local because `nested` below points into it.
  const Json message = valueOr(event, "message");
  // The nested message is consulted only when the event itself carries no chat id in either
  // spelling; an id on the event wins even if the two differ.
  if (!value && message.is_object()) {
    if (const Json* nested = firstPresent(message, {"chat_id", "chatId"})) return safeInt(*nested);
    return std::nullopt;
  }
  return value ? safeInt(*value) : std::nullopt;
}

// Identifies an event for the watch's duplicate check. The client message id is preferred, then
// the message's key, then the delivery id, which is read from the outer event. Chat 7 with id "m1"
// gives "7:m1". Without a usable id the result is empty and the event passes unchecked.
std::optional<QString> ChatRepositoryImpl::_realtimeEventDedupKey(int64_t chatId, const Json& event) {
  const Json nested = valueOr(event, "message");
  const Json& map = nested.is_object() ? nested : event;
  std::optional<QString> id = MessageMapRules::normalizedClientMessageId(map);
  if (!id) id = MessageMapRules::messageKey(map);
  if (!id) id = firstText(event, {"delivery_id"});
  if (!id) id = firstText(event, {"deliveryId"});
  if (!id) return std::nullopt;
  const QString trimmed = id->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return QString::number(chatId) + QLatin1Char(':') + trimmed;
}

// Besides the id, the key holds the file id and the text, so an own message that returns under the
// same id with another text or file is not taken for a repeat. Chat 7, id "c1", no file and text
// "hi" give "7:c1::hi". The caller fills in remembered plaintext first, so the text part is then
// the readable one.
std::optional<QString> ChatRepositoryImpl::_recentOwnRealtimeEchoKey(int64_t chatId, const Json& map) {
  std::optional<QString> id = MessageMapRules::normalizedClientMessageId(map);
  if (!id) id = MessageMapRules::messageKey(map);
  if (!id) return std::nullopt;
  std::optional<QString> fileId = firstText(map, {"file_id"});
  if (!fileId) fileId = firstText(valueOr(map, "file"), {"id"});
  if (!fileId) fileId = firstText(valueOr(map, "audio"), {"file_id"});
  if (!fileId) fileId = firstText(valueOr(map, "audio"), {"fileId"});
  const QString text = firstText(map, {"text", "content"}).value_or(QString()).trimmed();
  return QString::number(chatId) + QLatin1Char(':') + id->trimmed() + QLatin1Char(':') +
         fileId.value_or(QString()).trimmed() + QLatin1Char(':') + text;
}

// Decides by the strongest evidence available: numeric user ids, then slot ids, then signs of a
// local send, then explicit flags. The first pair that can be compared settles the answer, even
// when that answer is false.
bool ChatRepositoryImpl::isMineMap(const Json& map, const std::optional<QString>& slotId,
                                   std::optional<int64_t> userId) {
  if (!map.is_object()) return false;
  const Json sender = valueOr(map, "sender");
  const Json* senderValue = firstPresent(map, {"senderId", "sender_id", "user_id", "userId"});
  if (!senderValue && sender.is_object()) senderValue = firstPresent(sender, {"id", "user_id", "userId"});
  const std::optional<int64_t> senderId = senderValue ? safeInt(*senderValue) : std::nullopt;
  // Ids below 1 count as unknown. With sender 5 and user 9 the result is false at once, even if
  // the slots match or a flag says the message is mine.
  if (senderId && *senderId >= 1 && userId && *userId >= 1) return *senderId == *userId;

  std::optional<QString> senderSlot = firstText(map, {"sender_slot_id", "senderSlotId"});
  if (!senderSlot && sender.is_object()) senderSlot = firstText(sender, {"slot_id", "slotId"});
  const QString mapSlot = senderSlot.value_or(QString()).trimmed().toUpper();
  const QString ownSlot = slotId.value_or(QString()).trimmed().toUpper();
  // Slots are compared trimmed and in upper case, so " a1 " equals "A1". If either side is blank,
  // the decision moves on.
  if (!mapSlot.isEmpty() && !ownSlot.isEmpty()) return mapSlot == ownSlot;

  // Reached with no readable sender id and no comparable slots. A client message id or a "temp-"
  // id then marks the message as own, but only while a user is known. `uuid` hides `id` here: the
  // prefix is tested on the first one present.
  if (!senderId && userId && *userId >= 1) {
    const auto clientId = firstText(map, {"client_message_id", "clientMessageId"});
    if (clientId && !clientId->trimmed().isEmpty()) return true;
    const auto uuid = firstText(map, {"uuid", "id"});
    if (uuid && uuid->startsWith(QLatin1String("temp-"))) return true;
  }
  if (const Json* flag = firstPresent(map, {"is_mine", "isMine", "is_sent_by_me"})) {
    if (flag->is_boolean()) return flag->get<bool>();
    if (flag->is_string()) return toQString(flag->get<std::string>()) == QLatin1String("true");
  }
  return false;
}

bool ChatRepositoryImpl::_isOwnMessageMap(const Json& map) const {
  return isMineMap(map, authProvider.activeSlotId(), _currentUserIdForMessages());
}

// Both maps are aged against one reading of the clock. An entry exactly as old as its limit stays,
// as the test is strictly greater. `erase` returns the next iterator, so the loop survives
// removals.
void ChatRepositoryImpl::_pruneRealtimeOptimizationCaches() {
  const QDateTime now = _clock.nowUtc();
  for (auto it = _recentOutgoingPlaintexts.begin(); it != _recentOutgoingPlaintexts.end();) {
    it = it->second.storedAt.msecsTo(now) > kRecentPlaintextLifetimeMs ? _recentOutgoingPlaintexts.erase(it)
                                                                       : std::next(it);
  }
  for (auto it = _recentOwnEchoKeys.begin(); it != _recentOwnEchoKeys.end();) {
    it = it->second.msecsTo(now) > kOwnEchoLifetimeMs ? _recentOwnEchoKeys.erase(it) : std::next(it);
  }
}

// --- new messages -----------------------------------------------------------------------------

std::unique_ptr<MessageStream> ChatRepositoryImpl::watchNewMessages(int64_t chatId) {
  QPointer<ChatRepositoryImpl> self(this);
  return std::make_unique<MessageStream>([self, chatId](MessageStream* stream) {
    // The callback holds a guarded pointer and gives up if the repository is gone. Replay comes
    // before the live connection, so stored events enter the queue ahead of new ones; an event
    // seen by both is dropped by its dedup key.
    if (!self) return;
    auto watch = std::make_shared<WatchState>();
    watch->chatId = chatId;
    watch->stream = stream;
    // The one place the realtime source is read; it goes with `ChatService` when that lands.
    RealtimeChatService* source = self->chatService.data();
    // Without a realtime source the stream stays silent and no error is raised.
    if (!source) return;
    for (const Json& event : source->recentNewMessageEventsForChat(chatId))
      self->_watchEvent(watch, event, QStringLiteral("replay"));
    // The stream is the connection's context: destroying it ends the live subscription.
    QObject::connect(source, &RealtimeChatService::newMessage, stream, [self, watch](const Json& event) {
      if (self) self->_watchEvent(watch, event, QStringLiteral("live"));
    });
  });
}

void ChatRepositoryImpl::_watchEvent(const std::shared_ptr<WatchState>& watch, const Json& event,
                                     const QString& source) {
  if (!watch->stream) return;
  // An event whose chat id cannot be read is dropped too, since an empty optional never equals the
  // watched id.
  if (_eventChatId(event) != std::optional<int64_t>(watch->chatId)) return;
  if (const auto key = _realtimeEventDedupKey(watch->chatId, event)) {
    if (watch->dedup.contains(*key)) {
      remoteLogger().i(QStringLiteral("WATCH_MSG: duplicate replay/live event skipped"),
                       duplicateExtra(watch->chatId, source, *key));
      return;
    }
    // Recorded on arrival, not after expansion, so a duplicate that comes while the first is still
    // decrypting is caught.
    watch->dedup.insert(*key);
  }
  remoteLogger().i(QStringLiteral("WATCH_MSG: event matched"), matchedExtra(watch->chatId, source, event));
  watch->queue.push_back(event);
  // A drain already under way picks up the event just queued. The returned task is not awaited: a
  // QCoro task starts at once and runs on after its handle is dropped.
  if (!watch->draining) _drainWatch(QPointer<ChatRepositoryImpl>(this), watch);
}

QCoro::Task<void> ChatRepositoryImpl::_drainWatch(QPointer<ChatRepositoryImpl> self,
                                                  std::shared_ptr<WatchState> watch) {
  // Events are expanded strictly one after another, so messages leave in arrival order.
  watch->draining = true;
  // The repository and the stream are tested again after each awaited event, since either may be
  // destroyed meanwhile. Failures end in the catch of `_expandWatchEvent`, so one bad event does
  // not stop those behind it.
  while (self && watch->stream && !watch->queue.empty()) {
    Json event = std::move(watch->queue.front());
    watch->queue.pop_front();
    auto task = self->_expandWatchEvent(watch, std::move(event));
    co_await task;
  }
  watch->draining = false;
}

// Turns one event into what the stream receives: reuse of own plaintext, the repeat check for own
// echoes, an optional placeholder, decryption, indexing, caching, and then the finished message.
// After each await `self` is tested before any member is touched.
QCoro::Task<void> ChatRepositoryImpl::_expandWatchEvent(std::shared_ptr<WatchState> watch, Json event) {
  QPointer<ChatRepositoryImpl> self(this);
  const int64_t chatId = watch->chatId;
  try {
    const Json nested = valueOr(event, "message");
    Json map = nested.is_object() ? nested : event;
    if (!map.is_object() || map.empty()) {
      if (watch->stream) watch->stream->addError(QStringLiteral("Message is null"));
      co_return;
    }
    // Runs before the lookup below, so plaintext past its lifetime is not reused.
    _pruneRealtimeOptimizationCaches();
    const bool own = _isOwnMessageMap(map);

    if (own && _messageNeedsDecryptPass(map)) {
      // `sendMessage` stores the text before it posts, so even an echo that arrives ahead of the
      // HTTP reply finds it here.
      const auto key = _recentOutgoingPlaintextKey(chatId, MessageMapRules::normalizedClientMessageId(map));
      if (key) {
        if (auto entry = _recentOutgoingPlaintexts.find(*key); entry != _recentOutgoingPlaintexts.end())
          map = withReusedPlaintext(map, entry->second.text);
      }
    }

    if (own) {
      // Must follow the plaintext reuse above, because the text is part of the key. These keys
      // belong to the repository and expire, unlike the watch's own `dedup` set.
      if (const auto echoKey = _recentOwnRealtimeEchoKey(chatId, map)) {
        _pruneRealtimeOptimizationCaches();
        const bool seen = _recentOwnEchoKeys.count(*echoKey) > 0;
        // Stamped even for a repeat, so the lifetime counts from the latest sighting.
        _recentOwnEchoKeys[*echoKey] = _clock.nowUtc();
        if (seen) {
          remoteLogger().i(QStringLiteral("WATCH_MSG: duplicate self-echo skipped"), echoExtra(chatId, map));
          co_return;
        }
      }
    }

    remoteLogger().i(QStringLiteral("WATCH_MSG: pre-decrypt"), preDecryptExtra(chatId, map));
    QElapsedTimer started;
    started.start();
    const bool reused = isTrue(map, "local_echo_plaintext_reused");
    const bool alreadyPending = isTrue(map, "decryption_pending") || isTrue(map, "decryptionPending");
    // Only messages from others get a placeholder, and not when they are already marked pending.
    // The stream then receives two entries for one message: this one and the finished one below.
    if (!alreadyPending && _messageNeedsDecryptPass(map) && !own && !reused && watch->stream) {
      // Takes only the members already in memory, so the placeholder goes out without waiting for
      // a lookup.
      const Json known = _membersCache.count(chatId) ? _membersCache[chatId] : Json::array();
      watch->stream->add(_toMessage(pendingPlaceholder(map), known));
    }

    if (reused) {
      remoteLogger().i(QStringLiteral("WATCH_MSG: own plaintext reused, decrypt skipped"), echoExtra(chatId, map));
    } else {
      auto task = decryptService.decryptMessages(watchSingleList(map), authProvider);
      const Json decrypted = co_await task;
      if (!self) co_return;
      // An empty or malformed answer leaves the map as it was, and the message is still passed on.
      if (decrypted.is_array() && !decrypted.empty() && decrypted[0].is_object()) map = decrypted[0];
    }
    _indexDecryptedForSearch(chatId, watchSingleList(map));
    remoteLogger().i(QStringLiteral("WATCH_MSG: post-decrypt"), postDecryptExtra(chatId, map, started.elapsed()));

    auto membersTask = _getCachedMembersForChat(chatId);
    const Json members = co_await membersTask;
    if (!self) co_return;
    // Caching does not depend on the stream, so a message whose watcher left during decryption is
    // still stored.
    _cacheNewMessageNormalizedBestEffort(chatId, map, QStringLiteral("входящего сообщения"), members);
    if (watch->stream) watch->stream->add(_toMessage(map, members));
  } catch (...) {
    if (self && watch->stream) watch->stream->addError(errorText(std::current_exception()));
  }
}

// --- typing -----------------------------------------------------------------------------------

std::unique_ptr<TypingStream> ChatRepositoryImpl::watchTypingIndicator(int64_t chatId) {
  auto stream = std::make_unique<TypingStream>();
  if (RealtimeChatService* source = chatService.data()) {
    TypingStream* target = stream.get();
    // The stream is the connection's context, so destroying it ends the subscription. Typing
    // events are passed on whole, with neither replay nor duplicate check.
    QObject::connect(source, &RealtimeChatService::typing, target, [target, chatId](const Json& event) {
      const Json value = valueOr(event, "chatId");
      if (!value.is_null() && safeInt(value) == std::optional<int64_t>(chatId)) target->add(event);
    });
  }
  return stream;
}

}  // namespace tamrix
