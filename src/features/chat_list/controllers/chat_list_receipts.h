#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tamrix {

// The delivery and read receipts of the user's own messages as the chat list's rows read them: a
// receipt that covers a chat's last own message marks it on the row, as the conversation marks
// the bubble. A receipt names the newest message it covers; the server numbers a chat's messages
// in the order they came, so it covers every message up to that one.
class ChatListReceipts {
public:
  enum class Kind { delivered, read };
  struct Receipt {
    Kind kind = Kind::read;
    int64_t chatId = 0;
    // The messages named, in any of their id forms.
    QStringList messageIds;
    // Who read it (read receipts): the user's own reading on another device marks nothing.
    std::optional<int64_t> readerId;
    QString readerSlot;
  };

  ChatListReceipts() = delete;

  // A receipt of a message-updated event (`message_read`, `message_delivered`,
  // `messages_delivered`, `chat_message_updated` with the status "read" or "read_all"); none for
  // any other event or without a chat id.
  static std::optional<Receipt> receiptOf(const Json& event);
  // Whether the receipt is about the messages of the user (`userId`, `slot`) as others saw them.
  static bool concernsOwnMessages(const Receipt& receipt, std::optional<int64_t> userId, const QString& slot);
  // Marks `lastMessage` as the receipt says when it covers it and it was not marked so already;
  // `now` is the mark's time. False when nothing changed.
  static bool apply(Json& lastMessage, const Receipt& receipt, const QString& now);
  // The marks the held copy of the same last message has and the fetched one lacks are kept: a
  // list the server made before the receipt does not take them back.
  static void keepHeldMarks(Json& fetchedLast, const Json& heldLast);

  static bool isRead(const Json& message);
  static bool isDelivered(const Json& message);
};

}  // namespace tamrix
