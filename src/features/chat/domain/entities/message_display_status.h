#pragma once

#include "features/chat/domain/entities/message.h"

#include <QDateTime>
#include <QString>

namespace tamrix {

// The delivery state of a message as the footer and the chat-list row draw it.
enum class MessageDisplayStatus { sending, sent, delivered, read, failed };

QString messageDisplayStatusName(MessageDisplayStatus status);

// The footer's rules that do not depend on painting: which status a message shows, and its time.
struct MessageFooterRules {
  // Failed first, then read, delivered and sent; otherwise sending.
  static MessageDisplayStatus displayStatus(const Message& message);
  // "09:05" on the day of `now`, else "3.7 09:05"; both in local time.
  static QString formatTime(const QDateTime& time, const QDateTime& now);
};

}  // namespace tamrix
