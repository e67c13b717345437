#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message_display_status.h"
#include "features/chat_list/controllers/chat_summary.h"
#include "models/chat_encryption_type.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

// One chat row, built whole from the chat's map every time the chat maps change; never updated in
// place. `summary` is what the row keeps of the chat map the list held when it was built.
struct ChatListItemVM {
  int64_t chatId = 0;
  QString type;
  ChatSummary summary;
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
