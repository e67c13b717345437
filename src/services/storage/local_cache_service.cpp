/*
 * Gives the rest of the program one object for the account's cached data while five member parts
 * do the work. Most methods pass their arguments straight to one part and return its answer, so
 * the behaviour of a call is to be looked for in that part. What is done here is the wiring: the
 * slot calls back into the rows and the contacts when boxes open or the account changes, and the
 * parts' notices leave as this object's signals. The parts share the one slot, which gives them
 * the boxes and keys of the active account. Clearing everything is the one operation that spans
 * several parts and has an order of its own.
 */
#include "services/storage/local_cache_service.h"

#include "logging/logger.h"

#include <exception>
#include <utility>

namespace tamrix {

namespace {

// Not owned: whoever installs the service also destroys it.
LocalCacheService* gInstance = nullptr;

}  // namespace

// Members are built in the order the header declares them, not the order written here. The slot
// comes first because the others keep a reference to it, yet its callbacks use `_rows` and
// `_contacts`, which do not exist until later: none may run while the slot is being constructed.
// Moving a member in the header changes this order and the reverse one in which they are
// destroyed.
LocalCacheService::LocalCacheService(platform::BoxStore& store, CurrentIdentity& identity, Clock& clock,
                                     QObject* parent)
    : QObject(parent),
      _slot(store, identity, clock,
            {.messagesBoxOpened = [this](const QString& name) { _rows.moveListValuesToRows(name); },
             .cleanUpMessages = [this] { _rows.runCleanUpsIfNeeded(); },
             .accountChanged =
                 [this] {
                   // Forgotten before the signal, since a directly connected listener runs inside
                   // the emit and would otherwise still find the previous account's contact data.
                   _contacts.forgetAccount();
                   Q_EMIT chatListChanged();
                 },
             .loadNames = [this] { _contacts.loadNamesCache(); },
             .chatListChanged = [this] { Q_EMIT chatListChanged(); }}),
      _rows(_slot),
      _messages({_slot, _rows, clock}),
      _chatList(_slot, clock, {.changed = [this] { Q_EMIT chatListChanged(); }}),
      _contacts(_slot, _chatList, clock) {
  // Signal to signal: listeners connect to the service and need not know the part.
  connect(&_messages, &LocalCacheMessages::messagesWritten, this, &LocalCacheService::messagesWritten);
}

LocalCacheService::~LocalCacheService() {
  // Only the installed service clears the pointer; destroying another one, such as a second
  // instance in a test, leaves it in place.
  if (gInstance == this) gInstance = nullptr;
}

LocalCacheService* LocalCacheService::instance() { return gInstance; }

void LocalCacheService::setInstance(LocalCacheService* service) { gInstance = service; }

std::optional<QString> LocalCacheService::normalizeUserId(const std::optional<QString>& id) {
  return LocalCacheSlot::normalizeUserId(id);
}

QString LocalCacheService::scopedKey(const QString& key, const std::optional<QString>& userId) const {
  return _slot.scopedKey(key, userId);
}

void LocalCacheService::initialize() { _slot.initialize(); }

void LocalCacheService::setActiveUserId(const std::optional<QString>& id) { _slot.setActiveUserId(id); }

// Buffers are dropped before the boxes are cleared, because a list still waiting for its delayed
// write could otherwise land in a box just emptied. The steps in the `try` depend on each other's
// order: a throw skips those after it and is logged here.
void LocalCacheService::clearAll() {
  _chatList.forgetStoredList();
  try {
    _messages.dropAllBuffers();
    Q_EMIT chatListChanged();
    _slot.clearBoxes();
    _contacts.clearMaps();
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ LocalCacheService: ошибка очистки кэша"),
                            std::nullopt, QString::fromUtf8(error.what()));
  }
}

// --- Messages -------------------------------------------------------------------------------

void LocalCacheService::cacheMessages(int64_t chatId, const MessageList& messages) {
  _messages.cacheMessages(chatId, messages);
}

void LocalCacheService::cacheNewMessage(int64_t chatId, const Json& message) {
  _messages.cacheNewMessage(chatId, message);
}

void LocalCacheService::updateCachedMessage(int64_t chatId, const QString& messageId, const Json& changes) {
  _messages.updateCachedMessage(chatId, messageId, changes);
}

void LocalCacheService::deleteCachedMessage(int64_t chatId, const QString& messageId) {
  _messages.deleteCachedMessage(chatId, messageId);
}

std::optional<LocalCacheService::MessageList> LocalCacheService::getCachedMessages(int64_t chatId) {
  return _messages.getCachedMessages(chatId);
}

// To walk back, pass the returned page's `older` as the next `before`. With messages 1 to 5 and a
// limit of 2, the first call gives 4, 5 and a cursor at 4, the next gives 2, 3; nullopt ends the
// walk.
std::optional<LocalCacheService::MessagePage> LocalCacheService::getCachedMessagesPage(
    int64_t chatId, const std::optional<PageCursor>& before, int limit) {
  return _messages.getCachedMessagesPage(chatId, before, limit);
}

void LocalCacheService::visitCachedMessagesNewestFirst(int64_t chatId,
                                                       const std::function<MessageVisit(const Json&)>& visit) {
  _messages.visitCachedMessagesNewestFirst(chatId, visit);
}

void LocalCacheService::clearChatMessages(int64_t chatId) { _messages.clearChatMessages(chatId); }

void LocalCacheService::cacheChatMembers(int64_t chatId, const MessageList& members) {
  _messages.cacheChatMembers(chatId, members);
}

std::optional<LocalCacheService::MessageList> LocalCacheService::getCachedChatMembers(int64_t chatId) {
  return _messages.getCachedChatMembers(chatId);
}

bool LocalCacheService::isMessagesFullSynced(int64_t chatId) { return _messages.isMessagesFullSynced(chatId); }

void LocalCacheService::setMessagesFullSynced(int64_t chatId) { _messages.setMessagesFullSynced(chatId); }

// The set names the chats to keep, so it has to be complete: a chat left out counts as gone.
int LocalCacheService::purgeGhostChatMessages(const QSet<int64_t>& liveChatIds) {
  return _messages.purgeGhostChatMessages(liveChatIds);
}

bool LocalCacheService::hasPendingMessageWrites() const { return _messages.hasPendingMessageWrites(); }

// Nothing catches here, so the exception for a time out of range reaches the caller.
std::optional<int64_t> LocalCacheService::parseMessageTimeMs(const Json& map) {
  return LocalCacheMessageList::parseMessageTimeMs(map);
}

// The order of arguments matters: the map already held comes first, the incoming one second.
Json LocalCacheService::mergeMessageStatusSticky(const Json& oldMap, const Json& newMap) {
  return LocalCacheMessageList::mergeMessageStatusSticky(oldMap, newMap);
}

// --- Chat list --------------------------------------------------------------------------------

bool LocalCacheService::cacheChats(const MessageList& chats) { return _chatList.cacheChats(chats); }

// Spares the caller building a vector of maps; valid indexes run from 0 to `count - 1`.
bool LocalCacheService::cacheChats(size_t count, const std::function<Json(size_t)>& chatAt) {
  return _chatList.cacheChats(count, chatAt);
}

// Not a coroutine itself, it returns the part's own task. That task works on a member of this
// service, so the service has to outlive it.
QCoro::Task<std::optional<LocalCacheService::MessageList>> LocalCacheService::getCachedChatsAsync() {
  return _chatList.getCachedChatsAsync();
}

// Call it after the list is stored: a head taken with the list written at time 100 is no longer
// returned once the list is written again at 200.
void LocalCacheService::cacheChatHead(const MessageList& head) { _chatList.cacheChatHead(head); }

std::optional<LocalCacheService::MessageList> LocalCacheService::getCachedChatHead() const {
  return _chatList.getCachedChatHead();
}

// Each `name` is an entry of its own, so storing one set of facts leaves the others alone.
void LocalCacheService::cacheChatListFacts(const QString& name, const Json& facts) {
  _chatList.cacheChatListFacts(name, facts);
}

std::optional<Json> LocalCacheService::getCachedChatListFacts(const QString& name) const {
  return _chatList.getCachedChatListFacts(name);
}

void LocalCacheService::updateLastSyncTime() { _chatList.updateLastSyncTime(); }

std::optional<QDateTime> LocalCacheService::getLastSyncTime() const { return _chatList.getLastSyncTime(); }

// --- Contacts, names, avatars ----------------------------------------------------------------

void LocalCacheService::cacheContacts(const MessageList& contacts) { _contacts.cacheContacts(contacts); }

std::optional<LocalCacheService::MessageList> LocalCacheService::getCachedContacts() {
  return _contacts.getCachedContacts();
}

// Takes names and avatars only; the stored book is left to `cacheContacts`.
void LocalCacheService::cacheFromContacts(const MessageList& contacts) { _contacts.cacheFromContacts(contacts); }

// A malformed `members` throws through this call, as nothing here catches it.
void LocalCacheService::cacheFromChatMembers(const Json& chat) { _contacts.cacheFromChatMembers(chat); }

void LocalCacheService::loadNamesCache() { _contacts.loadNamesCache(); }

void LocalCacheService::persistNamesCache() { _contacts.persistNamesCache(); }

void LocalCacheService::persistAvatarsCache() { _contacts.persistAvatarsCache(); }

void LocalCacheService::cacheDisplayName(const std::optional<QString>& id, const QString& name,
                                         const std::optional<QString>& secondId) {
  _contacts.cacheDisplayName(id, name, secondId);
}

std::optional<QString> LocalCacheService::getDisplayNameByAnyId(const std::optional<QString>& first,
                                                                const std::optional<QString>& second) {
  return _contacts.getDisplayNameByAnyId(first, second);
}

void LocalCacheService::cacheAvatarUrl(const QString& id, const QString& url) { _contacts.cacheAvatarUrl(id, url); }

std::optional<QString> LocalCacheService::getAvatarUrl(const QString& id) const { return _contacts.getAvatarUrl(id); }

// `ownId` is taken by value because the task may run on after the caller's argument is gone; the
// move hands it over without another copy.
QCoro::Task<LocalCacheService::MessageList> LocalCacheService::getKnownContactsFallbackAsync(
    std::optional<QString> ownId) {
  return _contacts.getKnownContactsFallbackAsync(std::move(ownId));
}

}  // namespace tamrix
