/*
 * Checks the two rules of a message's footer: which single status is shown for a send state and
 * three delivery flags, and how a time is written relative to a given now.
 */
#include "features/chat/domain/entities/message_display_status.h"

#include <gtest/gtest.h>

namespace message_display_status_test {

using namespace tamrix;

namespace {

TEST(MessageFooterRules, StatusFirstMatchWins) {
  // A failed send beats even a read flag; after that read, delivered and sent are tried in turn.
  // With no flag set the result is sending, even if the send state says sent.
  const struct {
    MessageSendStatus send;
    bool read, delivered, sent;
    MessageDisplayStatus expected;
  } cases[] = {
      {MessageSendStatus::failed, true, true, true, MessageDisplayStatus::failed},
      {MessageSendStatus::sending, true, true, true, MessageDisplayStatus::read},
      {MessageSendStatus::sent, false, true, true, MessageDisplayStatus::delivered},
      {MessageSendStatus::sent, false, false, true, MessageDisplayStatus::sent},
      {MessageSendStatus::sent, false, false, false, MessageDisplayStatus::sending},
  };
  for (const auto& c : cases) {
    Message m;
    m.sendStatus = c.send;
    m.isRead = c.read;
    m.isDelivered = c.delivered;
    m.isSent = c.sent;
    EXPECT_EQ(MessageFooterRules::displayStatus(m), c.expected) << messageDisplayStatusName(c.expected).toStdString();
  }
}

TEST(MessageFooterRules, TimeShowsTheDayOnlyWhenNotToday) {
  const QDateTime now(QDate(2026, 7, 4), QTime(10, 0), Qt::LocalTime);
  EXPECT_EQ(MessageFooterRules::formatTime(QDateTime(QDate(2026, 7, 4), QTime(9, 5), Qt::LocalTime), now), "09:05");
  // The calendar day counts, not the hours passed: this is under eleven hours before now.
  EXPECT_EQ(MessageFooterRules::formatTime(QDateTime(QDate(2026, 7, 3), QTime(23, 59), Qt::LocalTime), now),
            "3.7 23:59");
  // Same day and month a year earlier still gets the date, so the year is compared although it
  // isn't printed.
  EXPECT_EQ(MessageFooterRules::formatTime(QDateTime(QDate(2025, 7, 4), QTime(0, 1), Qt::LocalTime), now), "4.7 00:01");
}

}  // namespace

}  // namespace message_display_status_test
