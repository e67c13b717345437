#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>
#include <unordered_map>
#include <vector>

namespace tamrix {

class Clock;
class LocalCacheChatList;
class LocalCacheSlot;

// The active account's stored contact book, and the names and avatars by slot id and user id that
// the book, the chats' members and the chat list teach: held in memory, read once per account and
// set of boxes, and written to the contacts box only when they hold something it does not. When the
// contacts service has nothing better, a contact list is made of them and the cached chats.
class LocalCacheContacts : public QObject {
  Q_OBJECT
public:
  using MessageList = std::vector<Json>;

  LocalCacheContacts(LocalCacheSlot& slot, LocalCacheChatList& chatList, Clock& clock);

  void cacheContacts(const MessageList& contacts);
  std::optional<MessageList> getCachedContacts();
  void cacheFromContacts(const MessageList& contacts);
  // Throws `std::invalid_argument` for a chat whose `members` is present but not a list.
  void cacheFromChatMembers(const Json& chat);
  void loadNamesCache();
  void persistNamesCache();
  void persistAvatarsCache();
  void cacheDisplayName(const std::optional<QString>& id, const QString& name,
                        const std::optional<QString>& secondId = std::nullopt);
  std::optional<QString> getDisplayNameByAnyId(const std::optional<QString>& first,
                                               const std::optional<QString>& second);
  void cacheAvatarUrl(const QString& id, const QString& url);
  std::optional<QString> getAvatarUrl(const QString& id) const;
  QCoro::Task<MessageList> getKnownContactsFallbackAsync(std::optional<QString> ownId);
  // Another account's data is in force: nothing is known of its names and avatars until they
  // are read.
  void forgetAccount();
  // The boxes were cleared: the maps are emptied in place.
  void clearMaps();

private:
  // Upper-cased id to display name, and to avatar: hashed, as a book of thousands of contacts is
  // looked up and written into once per contact on every build of a names index.
  using TextMap = std::unordered_map<QString, QString>;
  // Writes `map` under this account's key `name` when `unwritten` (or the key is gone); logs
  // `failure` when the write fails.
  void _persistTextMap(const std::optional<TextMap>& map, bool& unwritten, const QString& name, const QString& failure);

  LocalCacheSlot& _slot;
  LocalCacheChatList& _chatList;
  Clock& _clock;

  std::optional<TextMap> _names;
  std::optional<TextMap> _avatars;
  // Where the two maps were last read from (the contacts box and the names key): a later load from
  // the same place has nothing to add, and would drop what was learnt since and not written yet.
  std::optional<QString> _namesReadFrom;
  // Whether a map holds what its stored key does not yet: only then is it written (both are
  // thousands of entries, and every refresh and contacts sync asks to write them).
  bool _namesUnwritten = false;
  bool _avatarsUnwritten = false;
};

}  // namespace tamrix
