/*
 * Reduces a message's send status and flags to one display status, names that status, and formats
 * the footer's time against a current moment the caller passes in.
 */
#include "features/chat/domain/entities/message_display_status.h"

namespace tamrix {

QString messageDisplayStatusName(MessageDisplayStatus status) {
  switch (status) {
    case MessageDisplayStatus::sending:
      return QStringLiteral("sending");
    case MessageDisplayStatus::sent:
      return QStringLiteral("sent");
    case MessageDisplayStatus::delivered:
      return QStringLiteral("delivered");
    case MessageDisplayStatus::read:
      return QStringLiteral("read");
    case MessageDisplayStatus::failed:
      return QStringLiteral("failed");
  }
  // Reached only by a value outside the enumerators; it shares the name of sending.
  return QStringLiteral("sending");
}

MessageDisplayStatus MessageFooterRules::displayStatus(const Message& message) {
  if (message.sendStatus == MessageSendStatus::failed) return MessageDisplayStatus::failed;
  // The flags are tested from the furthest stage back, so a message with both isSent and isRead
  // set shows read.
  if (message.isRead) return MessageDisplayStatus::read;
  if (message.isDelivered) return MessageDisplayStatus::delivered;
  if (message.isSent) return MessageDisplayStatus::sent;
  return MessageDisplayStatus::sending;
}

QString MessageFooterRules::formatTime(const QDateTime& time, const QDateTime& now) {
  const QDateTime local = time.toLocalTime();
  const QString clock = local.toString(QStringLiteral("HH:mm"));
  // Both moments are made local before their dates are compared, because near midnight the UTC
  // date can differ from the local one.
  if (local.date() == now.toLocalTime().date()) return clock;
  return QStringLiteral("%1.%2 ").arg(local.date().day()).arg(local.date().month()) + clock;
}

}  // namespace tamrix
