/*
 * Routes chat traffic between callers, the REST client and the realtime channel. New-message
 * signals run through two lambdas that exist only between connecting and disconnecting: one takes
 * the event apart with `chatIdOf` and `messageOf` and starts a decrypt-and-cache coroutine nobody
 * awaits, the other turns it into an unread event and passes it to the counters. REST calls are
 * awaited and their failures reach the caller, except in the preload, which swallows them. Work
 * that may outlive the object, such as the caching coroutine and the offline queue's sender, holds
 * a `QPointer` and checks it before use.
 */
#include "features/chat/chat_service.h"

#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "core/errors/app_exception.h"
#include "services/chat/offline_queue_service.h"
#include "services/chat/unread_count_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"
#include "services/uploads/file_upload_endpoint.h"
#include "utils/type_helpers.h"

#include <exception>

namespace tamrix {
namespace {

// The value of the first key present with a non-null value.
const Json* chatFirstPresent(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = map.find(key);
    // The result points into `map`, so it holds only while that map is alive and unchanged. A null
    // value counts as absent: with keys a, b and the map {"a": null, "b": 5} this gives the 5.
    if (it != map.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// A string comes back without quotes and other values as their JSON text, so the ids 5 and "5"
// both become the text 5 and can be compared.
QString textForm(const Json& value) {
  if (value.is_string()) return toQString(value.get<std::string>());
  return QString::fromUtf8(dumpJson(value));
}

std::optional<QString> chatFirstText(const Json& map, std::initializer_list<const char*> keys) {
  const Json* value = chatFirstPresent(map, keys);
  if (!value) return std::nullopt;
  return textForm(*value);
}

// The text form of each of `keys` that is present, in order.
std::vector<QString> allTexts(const Json& map, std::initializer_list<const char*> keys) {
  std::vector<QString> out;
  for (const char* key : keys) {
    // Passing one key at a time keeps the search from stopping at the first hit. Equal values
    // under different keys are kept twice.
    if (const std::optional<QString> text = chatFirstText(map, {key})) out.push_back(*text);
  }
  return out;
}

}  // namespace

ChatService::ChatService(ApiService& api, const CurrentIdentity& identity, MessageEncryptionService& encryption,
                         RealtimeParts realtime, LocalCacheSource localCache, Clock& clock,
                         IdempotentPayloadMemory& sent, QObject* parent)
    : QObject(parent),
      _api(api),
      _identity(identity),
      _encryption(encryption),
      _clock(clock),
      _localCache(std::move(localCache)) {
  // Checked here because an empty source would otherwise fail only when the first message is
  // cached, and there the exception would merely be logged.
  if (!_localCache) throw AppException(QStringLiteral("ChatService: не передан localCache"));
  _chatApi = std::make_unique<ChatApiService>(api, identity, encryption, clock, sent);
  _realtime = std::make_unique<RealtimeChatService>(realtime.session, realtime.addressing, realtime.routing,
                                                    realtime.transportPreferences, clock);
}

ChatService::~ChatService() {
  // Both listeners go before the members do. `_localCache` and `_unread` are declared after
  // `_realtime` and so are destroyed earlier; a signal sent while the channel is torn down would
  // otherwise reach lambdas that use dead members.
  QObject::disconnect(_cacheListener);
  QObject::disconnect(_unreadListener);
}

// ---- realtime ----

void ChatService::connectWebSocket() {
  // A second call while the channel is up or coming up changes nothing, the listeners included.
  if (_realtime->isWebSocketConnected() || _realtime->isWebSocketConnecting()) return;
  _realtime->connectWebSocket();
  _attachListeners();
}

void ChatService::_attachListeners() {
  // A live connection tests true, so reconnecting does not add a second listener. Two of them
  // would cache and count a message twice.
  if (!_cacheListener) {
    _cacheListener = connect(_realtime.get(), &RealtimeChatService::newMessage, this,
                             [this](const Json& event) { _handleGlobalCache(event); });
  }
  if (!_unreadListener) {
    _unreadListener = connect(_realtime.get(), &RealtimeChatService::newMessage, this,
                              [this](const Json& event) { _handleGlobalUnreadNotification(event); });
  }
}

void ChatService::disconnectWebSocket() {
  // The listeners are cut before the channel closes, so an event sent during the closing reaches
  // neither the cache nor the counters. The cleared handles let `_attachListeners` connect again.
  QObject::disconnect(_cacheListener);
  QObject::disconnect(_unreadListener);
  _cacheListener = {};
  _unreadListener = {};
  _realtime->disconnectWebSocket();
}

bool ChatService::isWebSocketConnected() const { return _realtime->isWebSocketConnected(); }
bool ChatService::isWebSocketConnecting() const { return _realtime->isWebSocketConnecting(); }

void ChatService::onWebSocketEvent(const QString& type, RealtimeHandler handler) {
  _realtime->addExternalListener(type, std::move(handler));
}

void ChatService::offWebSocketEvent(const QString& type, const RealtimeHandler& handler) {
  _realtime->removeExternalListener(type, handler);
}

std::vector<Json> ChatService::recentNewMessageEventsForChat(int64_t chatId) {
  return _realtime->recentNewMessageEventsForChat(chatId);
}

void ChatService::onNewMessage(const Json& message) { _realtime->onNewMessage(message); }

// ---- the two global listeners ----

std::optional<int64_t> ChatService::chatIdOf(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  // The first key with a non-null value decides. If `chatId` is there but cannot be read as a
  // number, `chat_id` is not tried.
  if (const Json* id = chatFirstPresent(event, {"chatId"})) return safeInt(*id);
  if (const Json* id = chatFirstPresent(event, {"chat_id"})) return safeInt(*id);
  return std::nullopt;
}

const Json& ChatService::messageOf(const Json& event) {
  if (event.is_object()) {
    const auto it = event.find("message");
    if (it != event.end() && it->is_object()) return *it;
  }
  // The reference returned points into `event` in both cases, so it must not outlive it.
  return event;
}

void ChatService::_handleGlobalCache(const Json& event) {
  const std::optional<int64_t> chatId = chatIdOf(event);
  if (!chatId) return;
  // A copy, since the coroutine goes on after the signal's event is gone.
  Json message = messageOf(event);
  // An event with a nested empty `message` map stops here instead of being cached as a blank
  // message.
  if (!message.is_object() || message.empty()) return;
  // The task is dropped, so nobody sees its result or its exceptions; that is why
  // `_decryptAndCache` catches everything itself.
  _decryptAndCache(QPointer<ChatService>(this), *chatId, std::move(message));
}

QCoro::Task<void> ChatService::_decryptAndCache(QPointer<ChatService> self, int64_t chatId, Json message) {
  try {
    if (!self) co_return;
    // The decryption takes a list, so the single message is wrapped in an array and unwrapped
    // again below.
    Json one = Json::array();
    one.push_back(message);
    auto task = self->_encryption.decryptMessages(std::move(one), self->_identity);
    const Json decrypted = co_await task;
    // The service may have been destroyed during the await; no member may be touched before this
    // check.
    if (!self) co_return;
    // When decryption gives back no list or an empty one, the message is stored as it arrived
    // rather than lost.
    const Json stored = decrypted.is_array() && !decrypted.empty() ? decrypted[0] : message;
    // The cache is asked for only now, after the await, so a store that opened in the meantime is
    // used and a missing one just skips the message.
    if (LocalCacheService* cache = self->_localCache()) cache->cacheNewMessage(chatId, stored);
  } catch (...) {
    // The logger is a member too, so a failure after the object's end passes silently.
    if (self)
      self->_log.warning(QStringLiteral("⚠️ Глобальное decrypt/cache сообщения: ") +
                         exceptionMessage(std::current_exception(), QStringLiteral("unknown error")));
  }
}

// Evidence is weighed from strongest to weakest: numeric ids, slot ids, signs of a local draft,
// then an explicit flag. The first step that has both its sides decides, even when its answer is
// no.
bool ChatService::isMineMap(const Json& map, const std::optional<QString>& slotId, std::optional<int64_t> userId) {
  if (!map.is_object()) return false;
  std::optional<int64_t> senderId;
  if (const Json* v = chatFirstPresent(map, {"senderId", "sender_id", "user_id", "userId"})) senderId = safeInt(*v);
  // The conditional yields a copy that the reference keeps alive for the whole function; without a
  // `sender` map it is an empty object and the lookups below find nothing.
  const Json& sender = map.contains("sender") && map["sender"].is_object() ? map["sender"] : Json::object();
  if (!senderId && sender.is_object()) {
    if (const Json* v = chatFirstPresent(sender, {"id", "user_id", "userId"})) senderId = safeInt(*v);
  }
  // Ids below 1 count as unknown. Sender 7 against user 9 is a final no, whatever the flag says,
  // while sender 0 falls through to the slots.
  if (senderId && *senderId >= 1 && userId && *userId >= 1) return *senderId == *userId;
  QString senderSlot;
  if (auto t = chatFirstText(map, {"sender_slot_id", "senderSlotId"})) senderSlot = t->trimmed();
  if (senderSlot.isEmpty() && sender.is_object()) {
    if (auto t = chatFirstText(sender, {"slot_id", "slotId"})) senderSlot = t->trimmed();
  }
  const QString ownSlot = slotId.value_or(QString()).trimmed();
  // Slot ids are compared without regard to case, and only if both are known; "ab1" and "AB1" are
  // the same sender.
  if (!senderSlot.isEmpty() && !ownSlot.isEmpty()) return senderSlot.toUpper() == ownSlot.toUpper();
  // Only for a map with no readable sender id at all: a client message id, or a uuid or id
  // starting with "temp-", then marks it as the user's own. A sender id of 0 does not enter here.
  if (!senderId && userId && *userId >= 1) {
    const auto clientId = chatFirstText(map, {"client_message_id", "clientMessageId"});
    if (clientId && !clientId->trimmed().isEmpty()) return true;
    const auto uuid = chatFirstText(map, {"uuid"}) ? chatFirstText(map, {"uuid"}) : chatFirstText(map, {"id"});
    if (uuid && uuid->startsWith(QLatin1String("temp-"))) return true;
  }
  // Only the first flag present is read. A boolean counts as it is, a string only when it is
  // exactly "true", and a number leads to the final false.
  if (const Json* flag = chatFirstPresent(map, {"is_mine", "isMine", "is_sent_by_me"})) {
    if (flag->is_boolean()) return flag->get<bool>();
    if (flag->is_string()) return toQString(flag->get<std::string>()) == QLatin1String("true");
  }
  return false;
}

std::optional<UnreadMessageEvent> ChatService::unreadEventOf(const Json& event, const CurrentIdentity& identity) {
  const std::optional<int64_t> chatId = chatIdOf(event);
  if (!chatId) return std::nullopt;
  const Json& message = messageOf(event);
  if (!message.is_object() || message.empty()) return std::nullopt;

  std::optional<int64_t> currentUserId;
  const Json user = identity.currentUser();
  if (user.is_object() && user.contains("id")) currentUserId = safeInt(user["id"]);
  // The user map's id comes first; the separate id is asked for only when the map gives none.
  if (!currentUserId) currentUserId = identity.currentUserId();

  UnreadMessageEvent out;
  out.chatId = *chatId;
  std::optional<int64_t> senderId;
  if (const Json* v = chatFirstPresent(message, {"user_id", "sender_id", "senderId", "userId"})) senderId = safeInt(*v);
  // The fallback name stands in only when the keys are all absent or null. A name sent as an empty
  // string is kept empty.
  out.senderName = chatFirstText(message, {"sender_name", "senderName", "sender_full_name", "sender_fullName",
                                           "sender_username", "senderUsername"})
                       .value_or(QStringLiteral("Пользователь"));
  out.messageText = chatFirstText(message, {"text", "content", "preview", "message"}).value_or(QString());
  out.messageId = chatFirstText(message, {"message_id", "messageId", "id", "uuid"});
  // Includes the value already taken as `messageId`: {"id": 5, "uuid": "x"} gives "5" there and
  // the list "5", "x" here.
  out.otherMessageIds = allTexts(message, {"message_id", "messageId", "id", "uuid"});
  out.clientMessageId = chatFirstText(message, {"client_message_id", "clientMessageId"});
  out.messageSubtype = chatFirstText(message, {"message_subtype", "messageSubtype"});
  // A blank slot leaves the field unset, so an empty text never stands for a sender.
  if (auto slot = chatFirstText(message, {"sender_slot_id", "senderSlotId"}); slot && !slot->trimmed().isEmpty())
    out.senderSlotId = slot->trimmed();
  out.senderAvatarUrl = chatFirstText(message, {"sender_avatar_url", "senderAvatarUrl", "sender_avatar", "senderAvatar",
                                                "avatar_url", "avatarUrl", "avatar"});
  out.chatAvatarUrl = chatFirstText(message, {"chat_avatar_url", "chatAvatarUrl", "chat_avatar", "chatAvatar"});

  const bool mine = isMineMap(message, identity.activeSlotId(), currentUserId);
  // An own message without a sender id gets the current user's; a foreign one without an id ends
  // up with 0 below.
  if (!senderId && mine) senderId = currentUserId;
  if (mine && !currentUserId) return std::nullopt;
  out.senderId = senderId.value_or(0);
  out.currentUserId = currentUserId;
  return out;
}

void ChatService::_handleGlobalUnreadNotification(const Json& event) {
  // The pointer is guarded, so it is null before counters are set and again after they are
  // destroyed.
  if (!_unread) return;
  const std::optional<UnreadMessageEvent> unread = unreadEventOf(event, _identity);
  if (unread) _unread->onNewMessage(*unread);
}

// ---- REST, forwarded ----

void ChatService::forgetKeptChatList() { _chatApi->forgetKeptChatList(); }

QString ChatService::baseUrl() const { return _api.baseUrl(); }

QCoro::Task<Json> ChatService::uploadFile(QString filePath) {
  return FileUploadEndpoint(_api).upload(std::move(filePath));
}

// The pattern of the REST forwards below: the client's task is kept in a local until its await
// ends, an exception comes out of the await to the caller, and no member is read afterwards.
QCoro::Task<Json> ChatService::getChats() {
  auto task = _chatApi->getChats();
  Json result = co_await task;
  co_return result;
}

QCoro::Task<std::optional<Json>> ChatService::getChat(int64_t chatId, bool forceRefresh) {
  auto task = _chatApi->getChat(chatId, forceRefresh);
  std::optional<Json> result = co_await task;
  co_return result;
}

QCoro::Task<Json> ChatService::getMessages(int64_t chatId, int limit, std::optional<QString> before, int offset) {
  auto task = _chatApi->getMessages(chatId, limit, std::move(before), offset);
  Json result = co_await task;
  co_return result;
}

QCoro::Task<Json> ChatService::sendMessage(int64_t chatId, QString text, ChatSendOptions options) {
  auto task = _chatApi->sendMessage(chatId, std::move(text), std::move(options));
  Json result = co_await task;
  co_return result;
}

QCoro::Task<Json> ChatService::getChatPreferences(int64_t chatId) {
  auto task = _chatApi->getChatPreferences(chatId);
  Json result = co_await task;
  co_return result;
}

QCoro::Task<Json> ChatService::updateChatPreferences(int64_t chatId, ChatPreferencesUpdate update) {
  auto task = _chatApi->updateChatPreferences(chatId, std::move(update));
  Json result = co_await task;
  co_return result;
}

QCoro::Task<Json> ChatService::getChatFolders() {
  auto task = _chatApi->getChatFolders();
  Json result = co_await task;
  co_return result;
}

QCoro::Task<Json> ChatService::createChatFolder(QString name) {
  auto task = _chatApi->createChatFolder(std::move(name));
  Json result = co_await task;
  co_return result;
}

QCoro::Task<Json> ChatService::updateChatFolder(int64_t folderId, QString name) {
  auto task = _chatApi->updateChatFolder(folderId, std::move(name));
  Json result = co_await task;
  co_return result;
}

QCoro::Task<void> ChatService::deleteChatFolder(int64_t folderId) {
  auto task = _chatApi->deleteChatFolder(folderId);
  co_await task;
}

QCoro::Task<Json> ChatService::getChatInvites() {
  auto task = _chatApi->getChatInvites();
  Json result = co_await task;
  co_return result;
}

QCoro::Task<void> ChatService::acceptChatInvite(int64_t chatId) {
  auto task = _chatApi->acceptChatInvite(chatId);
  co_await task;
}

QCoro::Task<void> ChatService::declineChatInvite(int64_t chatId) {
  auto task = _chatApi->declineChatInvite(chatId);
  co_await task;
}

QCoro::Task<void> ChatService::deleteChat(int64_t chatId) {
  auto task = _chatApi->deleteChat(chatId);
  co_await task;
}

QCoro::Task<Json> ChatService::addChatMembers(int64_t chatId, QStringList slotIds) {
  auto task = _chatApi->addChatMembers(chatId, std::move(slotIds));
  Json result = co_await task;
  co_return result;
}

QCoro::Task<void> ChatService::preloadChatCryptoContext(int64_t chatId) {
  // Both the chat and any exception are dropped, so a caller may await this without a handler of
  // its own.
  try {
    auto task = _chatApi->getChat(chatId);
    co_await task;
  } catch (...) {
  }
}

namespace {

// The guard is a parameter by value and so lives in the coroutine's own frame. The exception is
// not thrown at the call but delivered when the task is awaited.
QCoro::Task<bool> sendThrough(QPointer<ChatService> chat, QueuedMessage message) {
  if (!chat) throw AppException(QStringLiteral("the chat service is gone"));
  auto task = chat->sendQueuedMessage(std::move(message));
  const bool sent = co_await task;
  co_return sent;
}

}  // namespace

std::function<QCoro::Task<bool>(QueuedMessage)> ChatService::queueSender(ChatService* chat) {
  QPointer<ChatService> guard(chat);
  // The lambda is a plain function that starts a coroutine. Were it a coroutine itself, its
  // captured guard would belong to the function object and could be gone before the send resumes.
  return [guard](QueuedMessage message) { return sendThrough(guard, std::move(message)); };
}

QCoro::Task<bool> ChatService::sendQueuedMessage(QueuedMessage message) {
  // After a restart the body is built anew under the old client message id; a server that keeps
  // one body per id refuses it as a conflict when the first one arrived, which the one message
  // post takes for delivered once the chat's page shows it.
  const QString clientId = message.clientMessageId.value_or(QString()).trimmed();
  // A stored body replaces the entry's other parts: its text, reply, file id and client message id
  // are not read on this path.
  if (message.extraFields && message.extraFields->is_object() && !message.extraFields->empty()) {
    auto task = _chatApi->sendPreparedBody(message.chatId, *message.extraFields);
    co_await task;
    // Failure leaves as an exception from the await; this method never returns false.
    co_return true;
  }
  ChatSendOptions options;
  options.replyToMessageId = message.replyToMessageId;
  options.fileId = message.fileId;
  // The id is trimmed, and a blank one adds no field.
  if (!clientId.isEmpty()) options.extraFields["client_message_id"] = toStd(clientId);
  auto task = _chatApi->sendMessage(message.chatId, message.content, std::move(options));
  co_await task;
  co_return true;
}

}  // namespace tamrix
