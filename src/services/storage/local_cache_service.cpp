#include "services/storage/local_cache_service.h"

#include "core/clock.h"
#include "platform/box_store.h"
#include "services/storage/current_identity.h"
#include "logging/logger.h"

#include <stdexcept>

namespace tamrix {

using platform::Box;

namespace {

LocalCacheService* gInstance = nullptr;

}  // namespace

LocalCacheService::LocalCacheService(platform::BoxStore& store, CurrentIdentity& identity, Clock& clock,
                                     QObject* parent)
    : QObject(parent),
      _store(store),
      _clock(clock),
      _slot(store, identity, clock,
            {.messagesBoxOpened = [this](const QString& name) { _rows.moveListValuesToRows(name); },
             .cleanUpMessages = [this] { _rows.runCleanUpsIfNeeded(); },
             .accountChanged =
                 [this] {
                   _names.reset();
                   _avatars.reset();
                   _namesReadFrom.reset();
                   _dropBufferedListCaches();
                 },
             .loadNames = [this] { loadNamesCache(); },
             .chatListChanged = [this] { Q_EMIT chatListChanged(); }}),
      _rows(_slot),
      _messages({_slot, _rows, clock}),
      _chatList(_slot, clock, {.changed = [this] { Q_EMIT chatListChanged(); }}) {
  connect(&_messages, &LocalCacheMessages::messagesWritten, this, &LocalCacheService::messagesWritten);
}

LocalCacheService::~LocalCacheService() {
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

void LocalCacheService::_dropBufferedListCaches() { Q_EMIT chatListChanged(); }

void LocalCacheService::initialize() { _slot.initialize(); }

void LocalCacheService::setActiveUserId(const std::optional<QString>& id) { _slot.setActiveUserId(id); }

void LocalCacheService::clearAll() {
  _chatList.forgetStoredList();
  try {
    _messages.dropAllBuffers();
    _dropBufferedListCaches();
    _slot.clearBoxes();
    if (_names) _names->clear();
    if (_avatars) _avatars->clear();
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

int LocalCacheService::purgeGhostChatMessages(const QSet<int64_t>& liveChatIds) {
  return _messages.purgeGhostChatMessages(liveChatIds);
}

bool LocalCacheService::hasPendingMessageWrites() const { return _messages.hasPendingMessageWrites(); }

std::optional<int64_t> LocalCacheService::parseMessageTimeMs(const Json& map) {
  return LocalCacheMessageList::parseMessageTimeMs(map);
}

Json LocalCacheService::mergeMessageStatusSticky(const Json& oldMap, const Json& newMap) {
  return LocalCacheMessageList::mergeMessageStatusSticky(oldMap, newMap);
}

// --- Chat list --------------------------------------------------------------------------------

bool LocalCacheService::cacheChats(const MessageList& chats) { return _chatList.cacheChats(chats); }

bool LocalCacheService::cacheChats(size_t count, const std::function<Json(size_t)>& chatAt) {
  return _chatList.cacheChats(count, chatAt);
}

QCoro::Task<std::optional<LocalCacheService::MessageList>> LocalCacheService::getCachedChatsAsync() {
  return _chatList.getCachedChatsAsync();
}

void LocalCacheService::cacheChatHead(const MessageList& head) { _chatList.cacheChatHead(head); }

std::optional<LocalCacheService::MessageList> LocalCacheService::getCachedChatHead() const {
  return _chatList.getCachedChatHead();
}

void LocalCacheService::cacheChatListFacts(const QString& name, const Json& facts) {
  _chatList.cacheChatListFacts(name, facts);
}

std::optional<Json> LocalCacheService::getCachedChatListFacts(const QString& name) const {
  return _chatList.getCachedChatListFacts(name);
}

void LocalCacheService::updateLastSyncTime() { _chatList.updateLastSyncTime(); }

std::optional<QDateTime> LocalCacheService::getLastSyncTime() const { return _chatList.getLastSyncTime(); }

}  // namespace tamrix
