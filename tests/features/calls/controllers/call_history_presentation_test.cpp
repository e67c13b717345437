/*
 * Checks how call history entries become text: row and details statuses, local times, day groups,
 * filters, slot ids and the actions offered. Each test builds plain entries through small helpers,
 * with start times mostly in UTC, and passes them to static functions of CallHistoryPresentation.
 * The fixture switches the process to a fixed time zone before each test and restores the old one
 * after it, so the expected days do not depend on the machine. Grouping also takes the current
 * time as an argument, which keeps "today" fixed.
 */
#include "features/calls/controllers/call_history_presentation.h"

#include "calls/history/call_history_entry.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

namespace call_history_presentation_test {

using namespace std::chrono_literals;
using tamrix::CallHistoryPresentation;
using tamrix::CallHistoryRow;
using tamrix::CallHistoryTone;
using tamrix::CallStatusLook;
using tamrix::calls::CallDirection;
using tamrix::calls::CallHistoryEntry;
using tamrix::calls::CallResult;

namespace {

// A zone seven hours east of UTC, so that local and UTC days differ for the calls below.
class Novosibirsk : public ::testing::Test {
protected:
  // The old value is remembered together with whether it was set at all, because qgetenv returns
  // an empty array in both cases. tzset makes the C library read the changed variable again;
  // without it local conversions could keep using the previous zone.
  void SetUp() override {
    _had = qEnvironmentVariableIsSet("TZ");
    _old = qgetenv("TZ");
    qputenv("TZ", "Asia/Novosibirsk");
    tzset();
  }
  void TearDown() override {
    // A variable that was not set must be removed again, not left empty, since an empty TZ has its
    // own meaning to the C library. The environment is shared by the whole process, so a leftover
    // zone would reach later tests.
    if (_had)
      qputenv("TZ", _old);
    else
      qunsetenv("TZ");
    tzset();
  }

private:
  bool _had = false;
  QByteArray _old;
};

// The id doubles as call id and title, so a failed comparison names the entry. Tests that search
// by title overwrite it.
CallHistoryEntry call(const QString& id, const QDateTime& startedAt, CallResult result = CallResult::completed) {
  CallHistoryEntry entry;
  entry.id = entry.callId = id;
  entry.title = id;
  entry.startedAt = startedAt;
  entry.result = result;
  return entry;
}

QDateTime utc(int day, int hour, int minute = 0) {
  return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::UTC);
}

using CallHistoryPresentationTest = Novosibirsk;

TEST_F(CallHistoryPresentationTest, StatusesOfRowsAndOfTheDetailsSheet) {
  // The row and the details sheet may word the same outcome differently. The detail refines a
  // cancelled call and is trimmed first, as " busy " shows, while a missed call stays "Пропущен"
  // whatever its detail. A completed call shows its length in the row, 65 min + 3 s as "1:05:03",
  // or the plain word when the length is zero. The details sheet keeps the word in both cases, and
  // a failed call ignores its five seconds.
  const struct {
    CallResult result;
    std::optional<QString> detail;
    std::chrono::microseconds duration;
    CallStatusLook row;
    CallStatusLook details;
  } cases[] = {
      {CallResult::cancelled,
       "no_answer",
       0s,
       {CallHistoryTone::red, "Не ответил"},
       {CallHistoryTone::red, "Звонок дошел, но трубку не сняли"}},
      {CallResult::cancelled,
       std::nullopt,
       0s,
       {CallHistoryTone::muted, "Отменён"},
       {CallHistoryTone::muted, "Отменён"}},
      {CallResult::cancelled,
       " busy ",
       0s,
       {CallHistoryTone::orange, "Занят"},
       {CallHistoryTone::orange, "Собеседник был занят другим звонком"}},
      {CallResult::declined,
       "declined",
       0s,
       {CallHistoryTone::amber, "Сбросили"},
       {CallHistoryTone::amber, "Собеседник сбросил звонок"}},
      {CallResult::missed,
       "answered_elsewhere",
       0s,
       {CallHistoryTone::red, "Пропущен"},
       {CallHistoryTone::red, "Пропущен"}},
      {CallResult::completed,
       std::nullopt,
       65min + 3s,
       {CallHistoryTone::green, "1:05:03"},
       {CallHistoryTone::green, "Завершён"}},
      {CallResult::completed,
       std::nullopt,
       0s,
       {CallHistoryTone::green, "Завершён"},
       {CallHistoryTone::green, "Завершён"}},
      {CallResult::failed, std::nullopt, 5s, {CallHistoryTone::orange, "Ошибка"}, {CallHistoryTone::orange, "Ошибка"}},
  };
  for (const auto& c : cases) {
    CallHistoryEntry entry = call("c", utc(1, 9), c.result);
    entry.resultDetail = c.detail;
    entry.duration = c.duration;
    EXPECT_EQ(CallHistoryPresentation::rowStatus(entry), c.row) << c.row.text.toStdString();
    EXPECT_EQ(CallHistoryPresentation::detailsStatus(entry), c.details) << c.details.text.toStdString();
  }
}

TEST_F(CallHistoryPresentationTest, TimesAndDaysAreLocalWhateverZoneTheInstantCarries) {
  // 20:30 UTC on the 1st is 03:30 on the 2nd in Novosibirsk; a zone-less local time stays as it is.
  const CallHistoryEntry late = call("late", utc(1, 20, 30));
  EXPECT_EQ(CallHistoryPresentation::timeText(late), "03:30");
  EXPECT_EQ(CallHistoryPresentation::detailsDate(late), "02.03.2026");
  EXPECT_EQ(CallHistoryPresentation::detailsTime(late), "03:30:00");
  const CallHistoryEntry wall = call("wall", QDateTime(QDate(2026, 3, 2), QTime(9, 5), Qt::LocalTime));
  EXPECT_EQ(CallHistoryPresentation::timeText(wall), "09:05");
  CallHistoryEntry hour = late;
  // 3725 s = 3600 + 2 * 60 + 5, hence 1:02:05. The entry without a duration gives a dash, not
  // 0:00.
  hour.duration = 3725s;
  EXPECT_EQ(CallHistoryPresentation::detailsDuration(hour), "1:02:05");
  EXPECT_EQ(CallHistoryPresentation::detailsDuration(late), "—");

  // Now is 10:00 local on the 2nd (03:00 UTC).
  const QDateTime now = utc(2, 3);
  // The order is deliberately not chronological: grouping has to keep it and must not sort.
  const std::vector<CallHistoryEntry> entries = {
      call("tomorrow", utc(2, 18)),   // 01:00 on the 3rd
      call("later", utc(2, 10)),      // 17:00 today, after now
      call("early", utc(1, 17, 30)),  // 00:30 today, the 1st in UTC
      call("yesterday", utc(1, 16)),  // 23:00 on the 1st
      call("again", utc(2, 1)),       // today, after another day
      call("last year", QDateTime(QDate(2025, 3, 5), QTime(12, 0), Qt::UTC)),
  };
  const std::vector<CallHistoryRow> rows = CallHistoryPresentation::groupByDate(entries, now);
  // A heading carries its text and index -1; a call row has no text and holds the call's index in
  // entries. A heading is added whenever the local day differs from that of the entry before, so
  // "Сегодня" appears twice here. The year is written for the 2025 call and left out in the
  // current year.
  const std::vector<CallHistoryRow> expected = {
      {"3 марта", -1}, {{}, 0}, {"Сегодня", -1},      {{}, 1}, {{}, 2}, {"Вчера", -1}, {{}, 3},
      {"Сегодня", -1}, {{}, 4}, {"5 марта 2025", -1}, {{}, 5},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(CallHistoryPresentationTest, FiltersBySearchMissedOnlyAndLocalDays) {
  CallHistoryEntry anna = call("a", utc(1, 20), CallResult::missed);  // the 2nd, local
  anna.peerName = "Анна";
  anna.title = "Рабочий чат";
  CallHistoryEntry boris = call("b", utc(1, 10));
  boris.title = "Борис";
  const std::vector<CallHistoryEntry> entries = {anna, boris};
  // Reduces the kept entries to their call ids, in order, so the comparisons also cover the
  // sequence.
  const auto ids = [](const std::vector<CallHistoryEntry>& kept) {
    QStringList out;
    for (const auto& e : kept) out.push_back(e.callId);
    return out;
  };
  // The search looks at the peer's name as well as the title: "анна" is found in peerName and
  // "РАБОЧ" in the title. Case is ignored for Cyrillic too.
  EXPECT_EQ(ids(CallHistoryPresentation::filter(entries, false, "анна", std::nullopt)), QStringList{"a"});
  EXPECT_EQ(ids(CallHistoryPresentation::filter(entries, false, "РАБОЧ", std::nullopt)), QStringList{"a"});
  EXPECT_EQ(ids(CallHistoryPresentation::filter(entries, false, "бор", std::nullopt)), QStringList{"b"});
  EXPECT_EQ(ids(CallHistoryPresentation::filter(entries, true, "", std::nullopt)), QStringList{"a"});
  // Both ends of the range are included, so a range from the 2nd to the 2nd is one whole local
  // day. Call "a" started at 20:00 UTC on the 1st, which is 03:00 on the 2nd here; comparing UTC
  // dates would drop it.
  const std::pair<QDate, QDate> second{QDate(2026, 3, 2), QDate(2026, 3, 2)};
  EXPECT_EQ(ids(CallHistoryPresentation::filter(entries, false, "", second)), QStringList{"a"});
  EXPECT_EQ(ids(CallHistoryPresentation::filter(entries, false, "", std::nullopt)), (QStringList{"a", "b"}));
}

TEST_F(CallHistoryPresentationTest, SlotIdsAndTheDetailsActions) {
  CallHistoryEntry entry = call("c", utc(1, 9));
  entry.title = "Анна";
  entry.peerName = " ab12cd ";
  // The peer's name is trimmed and raised to upper case before it is tested as a slot id.
  EXPECT_EQ(CallHistoryPresentation::slotIdFrom(entry), "AB12CD");
  // Five characters are too few, so the chat title is tried next. "AB-12CD" below is refused as a
  // whole: the hyphen is not stripped to make it fit.
  entry.peerName = "AB12C";
  entry.chatTitle = "ZZ9999";
  EXPECT_EQ(CallHistoryPresentation::slotIdFrom(entry), "ZZ9999");
  entry.chatTitle = "AB-12CD";
  EXPECT_EQ(CallHistoryPresentation::slotIdFrom(entry), std::nullopt);

  // A title and a chat title do not enable an action. Calling back becomes available with the
  // peer's user id, and opening the chat needs the chat id as well.
  EXPECT_FALSE(CallHistoryPresentation::offersCallBack(entry));
  EXPECT_FALSE(CallHistoryPresentation::offersOpenChat(entry));
  entry.peerUserId = 42;
  EXPECT_TRUE(CallHistoryPresentation::offersCallBack(entry));
  EXPECT_FALSE(CallHistoryPresentation::offersOpenChat(entry));
  entry.chatId = 5;
  EXPECT_TRUE(CallHistoryPresentation::offersOpenChat(entry));
}

}  // namespace

}  // namespace call_history_presentation_test
