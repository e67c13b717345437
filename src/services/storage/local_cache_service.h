#pragma once

#include "core/json.h"
#include "services/storage/local_cache_chat_list.h"
#include "services/storage/local_cache_contacts.h"
#include "services/storage/local_cache_message_rows.h"
#include "services/storage/local_cache_messages.h"
#include "services/storage/local_cache_pages.h"
#include "services/storage/local_cache_slot.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class CurrentIdentity;
namespace platform {
class BoxStore;
}  // namespace platform

// The local store of the active account's chat data: chat list, message lists, members, contacts,
// names and avatars, and sync markers, in boxes of the box store. One set of boxes per account
// slot (per-slot mode), or the older shared boxes with "u:<SLOT>:" key prefixes (legacy mode).
// Message lists are buffered per chat and account and written 120 ms after the last change. Each
// message is a row of its own in a row list of the messages box: a write encodes and stores only
// the rows that changed, on a worker thread with a connection of its own, and a chat that is not
// opened is never parsed (its newest page is one indexed read). A change to a chat not read yet
// has its list read and parsed on that worker; the change, and those that follow it, wait in
// order until the event loop takes the list.
//
// Box operations are synchronous on this store; nothing here throws to its caller: failures are
// logged and end with a neutral result.
//
// It owns the parts that do the work and hands every call to the one that owns it: the slot's boxes
// and keys (`LocalCacheSlot`), the stored form of the messages (`LocalCacheMessageRows`), the message
// cache (`LocalCacheMessages`), the stored chat list with its head and facts (`LocalCacheChatList`),
// and the contact book with the names and avatars (`LocalCacheContacts`).
class LocalCacheService : public QObject {
  Q_OBJECT
public:
  using MessageList = std::vector<Json>;

  // Where a page of cached messages ends: the next older page starts before it.
  using PageCursor = LocalCachePageCursor;
  // A page of cached messages, ascending, and where the next older page starts.
  using MessagePage = LocalCacheMessagePage;
  static constexpr int kPageSize = LocalCacheMessages::kPageSize;

  LocalCacheService(platform::BoxStore& store, CurrentIdentity& identity, Clock& clock, QObject* parent = nullptr);
  ~LocalCacheService() override;

  // The process-wide instance that the application installs; nullptr before.
  static LocalCacheService* instance();
  static void setInstance(LocalCacheService* service);

  static constexpr int kFlushDelayMs = LocalCacheMessages::kFlushDelayMs;
  static constexpr const char* kMetaBox = LocalCacheSlot::kMetaBox;

  // --- Core ---------------------------------------------------------------------------------
  void initialize();
  void setActiveUserId(const std::optional<QString>& id);
  void clearAll();

  bool isInitialized() const { return _slot.isInitialized(); }
  bool isPerSlotMode() const { return _slot.isPerSlotMode(); }
  std::optional<QString> activeUserId() const { return _slot.activeUserId(); }
  QString scopedKey(const QString& key, const std::optional<QString>& userId = std::nullopt) const;
  static std::optional<QString> normalizeUserId(const std::optional<QString>& id);
  // Names of the open data boxes (empty when absent), for diagnostics and tests.
  QString messagesBoxName() const { return _slot.messagesBoxName(); }
  QString chatsBoxName() const { return _slot.chatsBoxName(); }

  // --- Messages -----------------------------------------------------------------------------
  void cacheMessages(int64_t chatId, const MessageList& messages);
  void cacheNewMessage(int64_t chatId, const Json& message);
  void updateCachedMessage(int64_t chatId, const QString& messageId, const Json& changes);
  void deleteCachedMessage(int64_t chatId, const QString& messageId);
  std::optional<MessageList> getCachedMessages(int64_t chatId);
  // The newest `limit` cached messages of a chat, older than `before` when given; none when there
  // are none. A chat not read whole yet is read a page at a time, parsing only the page.
  std::optional<MessagePage> getCachedMessagesPage(int64_t chatId,
                                                   const std::optional<PageCursor>& before = std::nullopt,
                                                   int limit = kPageSize);
  // What a walk over a chat's cached messages does after one of them: the message's new map when
  // it is to change, and whether the walk ends here.
  using MessageVisit = LocalCacheMessageVisit;
  // The chat's cached messages newest first, until `visit` stops; only the messages it replaces
  // are written. A chat not in memory is read a page at a time, so a walk that stops early
  // parses only the pages it walked.
  void visitCachedMessagesNewestFirst(int64_t chatId, const std::function<MessageVisit(const Json&)>& visit);
  void clearChatMessages(int64_t chatId);
  void cacheChatMembers(int64_t chatId, const MessageList& members);
  std::optional<MessageList> getCachedChatMembers(int64_t chatId);
  bool isMessagesFullSynced(int64_t chatId);
  void setMessagesFullSynced(int64_t chatId);
  int purgeGhostChatMessages(const QSet<int64_t>& liveChatIds);
  // Whether a buffered write of any chat is pending or running.
  bool hasPendingMessageWrites() const;

  // Milliseconds since the epoch of a message map's time, nullopt without one. Throws
  // `std::out_of_range` for an integer time outside the date range.
  static std::optional<int64_t> parseMessageTimeMs(const Json& map);
  static Json mergeMessageStatusSticky(const Json& oldMap, const Json& newMap);

  // --- Chats, contacts, names, avatars --------------------------------------------------------
  // False when the list could not be written.
  bool cacheChats(const MessageList& chats);
  // The same for a list of `count` chats held in another form, the i-th as `chatAt(i)` gives it.
  bool cacheChats(size_t count, const std::function<Json(size_t)>& chatAt);
  QCoro::Task<std::optional<MessageList>> getCachedChatsAsync();
  // The first chats of the list as last written (its first screen), kept beside the whole list
  // so that a start can show them before the whole list is read. Written after a `cacheChats`
  // that succeeded; read back only while it belongs to the list written last (nullopt otherwise,
  // or without one).
  void cacheChatHead(const MessageList& head);
  std::optional<MessageList> getCachedChatHead() const;
  // What the chat list keeps beside its stored chats under `name` (what its rows read besides
  // their maps, the digests of the chats as the server sent them), under the same rule as the
  // head: read back only while it belongs to the list written last.
  void cacheChatListFacts(const QString& name, const Json& facts);
  std::optional<Json> getCachedChatListFacts(const QString& name) const;
  // Stores the book and takes its names and avatars (`cacheFromContacts`), the latter also when
  // the book cannot be stored.
  void cacheContacts(const MessageList& contacts);
  std::optional<MessageList> getCachedContacts();
  void cacheFromContacts(const MessageList& contacts);
  // Throws `std::invalid_argument` for a chat whose `members` is present but not a list.
  void cacheFromChatMembers(const Json& chat);
  // Reads the stored names and avatars of the active account, once per account and set of boxes.
  void loadNamesCache();
  void persistNamesCache();
  void persistAvatarsCache();
  void cacheDisplayName(const std::optional<QString>& id, const QString& name,
                        const std::optional<QString>& secondId = std::nullopt);
  std::optional<QString> getDisplayNameByAnyId(const std::optional<QString>& first,
                                               const std::optional<QString>& second);
  void cacheAvatarUrl(const QString& id, const QString& url);
  std::optional<QString> getAvatarUrl(const QString& id) const;
  void updateLastSyncTime();
  std::optional<QDateTime> getLastSyncTime() const;
  QCoro::Task<MessageList> getKnownContactsFallbackAsync(std::optional<QString> ownId = std::nullopt);
  // How many times the chat list was decoded from its stored text (once per read).
  int chatListDecodeCount() const { return _chatList.decodeCount(); }
  // How many cached message rows were decoded from their stored text.
  int64_t messageRowParseCount() const { return _rows.parseCount(); }

Q_SIGNALS:
  // A chat's buffered message list reached its box.
  void messagesWritten(qint64 chatId);
  // What `getCachedChatsAsync` gives may have changed: the chat list was written, cleared, moved
  // to the account's keys, or another account's boxes were opened.
  void chatListChanged();

private:
  LocalCacheSlot _slot;
  LocalCacheMessageRows _rows;
  LocalCacheMessages _messages;
  LocalCacheChatList _chatList;
  LocalCacheContacts _contacts;
};

}  // namespace tamrix
