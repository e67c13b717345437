#pragma once

#include "core/json.h"
#include "features/conversation/message_rules/message_display_status.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

// The encryption badge of a chat row.
enum class ChatEncryptionType { none, server, verified, fallback, unavailable };

// A chat map held by a row: copies of the row (the search rows) share it instead of copying the
// whole map, members and all. Read-only; equal when the maps are equal.
class SharedChatMap {
public:
  SharedChatMap() = default;
  SharedChatMap(Json map) : _map(std::make_shared<const Json>(std::move(map))) {}
  const Json& get() const { return _map ? *_map : null(); }
  operator const Json&() const { return get(); }
  const Json& operator*() const { return get(); }
  const Json* operator->() const { return &get(); }
  template <typename Key>
  const Json& operator[](const Key& key) const {
    return get()[key];
  }
  bool operator==(const SharedChatMap& other) const { return _map == other._map || get() == other.get(); }

private:
  static const Json& null() {
    static const Json value;
    return value;
  }
  std::shared_ptr<const Json> _map;
};

// One chat row, built whole from the chat's map every time the chat maps change; never updated in
// place. `chat` is the chat map the list held when the row was built.
struct ChatListItemVM {
  int64_t chatId = 0;
  QString type;
  SharedChatMap chat;
  QString title;
  QString preview;
  std::optional<QString> senderPrefix;
  std::optional<MessageDisplayStatus> lastMessageStatus;
  QString timeLabel;
  int unreadCount = 0;
  std::optional<Json> activeCall;
  std::optional<QDateTime> pinnedAt;
  std::optional<QDateTime> mutedUntil;
  std::optional<QDateTime> archivedAt;
  bool manualUnread = false;
  std::optional<int64_t> folderId;
  std::optional<QString> folderName;
  std::optional<int64_t> peerUserId;
  std::optional<QString> peerSlotId;
  std::optional<QString> peerDisplayName;
  std::optional<bool> isOnline;
  ChatEncryptionType encryptionType = ChatEncryptionType::none;
  std::optional<QString> avatarRef;
  std::optional<std::vector<Json>> memberPreviews;

  bool operator==(const ChatListItemVM&) const = default;
};

}  // namespace tamrix
