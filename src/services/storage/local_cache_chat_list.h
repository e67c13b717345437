#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamrix {

class Clock;
class LocalCacheSlot;

// The active account's stored chat list: written as one JSON text (not again while unchanged), read
// back from disk and decoded on a worker at every read, with its head (the first screen) and the
// chat list's facts kept beside it, each read back only while it belongs to the list written last,
// and the time of the last refresh of the list.
class LocalCacheChatList : public QObject {
  Q_OBJECT
public:
  using MessageList = std::vector<Json>;

  struct Ports {
    // What `getCachedChatsAsync` gives may have changed: the list was written.
    std::function<void()> changed;
  };

  LocalCacheChatList(LocalCacheSlot& slot, Clock& clock, Ports ports);

  // False when the list could not be written.
  bool cacheChats(const MessageList& chats);
  bool cacheChats(size_t count, const std::function<Json(size_t)>& chatAt);
  QCoro::Task<std::optional<MessageList>> getCachedChatsAsync();
  void cacheChatHead(const MessageList& head);
  std::optional<MessageList> getCachedChatHead() const;
  void cacheChatListFacts(const QString& name, const Json& facts);
  std::optional<Json> getCachedChatListFacts(const QString& name) const;
  void updateLastSyncTime();
  std::optional<QDateTime> getLastSyncTime() const;
  // How many times the list was decoded from its stored text (once per read).
  int decodeCount() const { return _chatListDecodes; }
  // The list on disk is no longer known to be the one written last (the boxes were cleared).
  void forgetStoredList() { _storedChatList.reset(); }

  // The stored text of a list: what dumping it as one JSON list gives, written item by item so
  // that no second tree of a long list is built to dump it.
  static std::string listText(size_t count, const std::function<void(size_t, std::string&)>& appendItem);
  static std::string listText(const MessageList& list);
  // A stored list of maps; throws when the text is not a JSON list of maps.
  static MessageList decodeMapList(const std::string& text);
  // Runs on a worker thread; nullopt when the text is not a JSON list of maps.
  static std::optional<MessageList> decodeChatList(const std::string& text);

private:
  // Writes the chat list's text as `listText` makes it, unless it is the text written last.
  bool _cacheChatListText(const std::function<std::string()>& listText);
  // Keeps `value` under `key` as `field` beside the list written last; false when it could not be
  // written (nothing is kept, and that is no failure, before a list was written).
  bool _keepBesideList(const QString& key, const char* field, Json value);
  // What `_keepBesideList` kept, while it still belongs to the list written last.
  std::optional<Json> _besideList(const QString& key, const char* field) const;

  LocalCacheSlot& _slot;
  Clock& _clock;
  Ports _ports;

  int _chatListDecodes = 0;
  // The stored chat list as last written or read here: its box, its key and a hash of its text. A
  // list written again unchanged (every refresh of an idle account) is not written: it is megabytes
  // at thousands of chats, and its readers would decode it again for nothing.
  struct StoredChatList {
    QString box;
    QString key;
    size_t hash = 0;
  };
  std::optional<StoredChatList> _storedChatList;
  int64_t _chatListWrites = 0;
};

}  // namespace tamrix
