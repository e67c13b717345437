/*
 * Prepares call history entries for display: status texts with a tone, dates and times, day
 * headers, filtering and the actions an entry offers. A status is looked up by the entry's detail
 * code first and by its general result otherwise. Stored start times are converted to local time
 * in one helper, so the clock texts, the day headers and the day filter agree on which day a call
 * belongs to. `groupByDate` refers to entries by index, so its rows belong to exactly the list it
 * was given.
 */
#include "features/calls/controllers/call_history_presentation.h"

#include "calls/models/call_duration_text.h"
#include "strings/tr.h"

#include <QRegularExpression>

namespace tamrix {

using calls::CallHistoryEntry;
using calls::CallResult;

namespace {

struct DetailLook {
  const char* detail;
  CallHistoryTone tone;
  const char* compactKey;
  const char* fullKey;
};

// Maps a detail code to its tone and two translation keys, a short one for the list row and a long
// one for the details view. Codes are matched exactly, including case.
constexpr DetailLook kDetails[] = {
    {"declined", CallHistoryTone::amber, "call_status_declined_by_peer_compact", "call_status_declined_by_peer_full"},
    {"no_answer", CallHistoryTone::red, "call_status_no_answer_compact", "call_status_no_answer_full"},
    {"busy", CallHistoryTone::orange, "call_status_busy_compact", "call_status_busy_full"},
    {"not_reached", CallHistoryTone::orange, "call_status_not_reached_compact", "call_status_not_reached_full"},
};

CallStatusLook resultLook(CallResult result) {
  switch (result) {
    case CallResult::completed:
      return {CallHistoryTone::green, tamrix::tr(QStringLiteral("call_status_completed"))};
    case CallResult::missed:
      return {CallHistoryTone::red, tamrix::tr(QStringLiteral("call_status_missed"))};
    case CallResult::cancelled:
      return {CallHistoryTone::muted, tamrix::tr(QStringLiteral("call_status_cancelled"))};
    case CallResult::failed:
      return {CallHistoryTone::orange, tamrix::tr(QStringLiteral("call_status_failed"))};
    case CallResult::declined:
      return {CallHistoryTone::amber, tamrix::tr(QStringLiteral("call_status_declined"))};
  }
  // Covers a value outside the enumerators, which the switch lets through; it looks like a
  // cancelled call.
  return {CallHistoryTone::muted, tamrix::tr(QStringLiteral("call_status_cancelled"))};
}

std::optional<CallStatusLook> detailLook(const CallHistoryEntry& entry, bool full) {
  // No result means "use the general status": it is returned for an entry without a detail and, at
  // the end, for a code the table does not know. A new code therefore degrades to the plain result
  // text instead of an empty one.
  if (!entry.resultDetail) return std::nullopt;
  const QString detail = entry.resultDetail->trimmed();
  for (const DetailLook& look : kDetails) {
    if (detail == QLatin1String(look.detail))
      return CallStatusLook{look.tone, tamrix::tr(QString::fromLatin1(full ? look.fullKey : look.compactKey))};
  }
  return std::nullopt;
}

QDateTime local(const CallHistoryEntry& entry) { return entry.startedAt.toLocalTime(); }

}  // namespace

CallStatusLook CallHistoryPresentation::rowStatus(const CallHistoryEntry& entry) {
  // A known detail wins even over a completed result, and the duration is then not shown.
  if (auto look = detailLook(entry, false)) return *look;
  CallStatusLook look = resultLook(entry.result);
  // A completed call shows how long it lasted in place of the word, keeping the green tone. A zero
  // duration leaves the word, as there is no length to show.
  if (entry.result == CallResult::completed && entry.duration.count() != 0)
    look.text = callDurationText(entry.duration);
  return look;
}

// Uses the long texts and leaves the duration out of the status; `detailsDuration` supplies it
// separately.
CallStatusLook CallHistoryPresentation::detailsStatus(const CallHistoryEntry& entry) {
  if (auto look = detailLook(entry, true)) return *look;
  return resultLook(entry.result);
}

QString CallHistoryPresentation::timeText(const CallHistoryEntry& entry) {
  return local(entry).toString(QStringLiteral("HH:mm"));
}

QString CallHistoryPresentation::detailsDate(const CallHistoryEntry& entry) {
  return local(entry).toString(QStringLiteral("dd.MM.yyyy"));
}

QString CallHistoryPresentation::detailsTime(const CallHistoryEntry& entry) {
  return local(entry).toString(QStringLiteral("HH:mm:ss"));
}

QString CallHistoryPresentation::detailsDuration(const CallHistoryEntry& entry) {
  return entry.duration.count() == 0 ? QStringLiteral("—") : callDurationText(entry.duration);
}

QString CallHistoryPresentation::dateLabel(const QDate& day, const QDate& today) {
  // Positive for days in the past: yesterday gives 1. A future day gives a negative number and
  // falls through to the written date. `daysTo` returns 0 for an invalid date, so such a day reads
  // "Сегодня" and does not reach the month table with a month of 0.
  const qint64 days = day.daysTo(today);
  if (days == 0) return QStringLiteral("Сегодня");
  if (days == 1) return QStringLiteral("Вчера");
  static const char* const kMonths[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                        "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  QString label = QString::number(day.day()) + QLatin1Char(' ') + QString::fromUtf8(kMonths[day.month() - 1]);
  // The year is added only when it differs from today's, which also keeps the same day of two
  // years apart when `groupByDate` compares labels.
  if (day.year() != today.year()) label += QLatin1Char(' ') + QString::number(day.year());
  return label;
}

// A header row holds a label and -1, an entry row an empty label and the entry's index. Two calls
// today and one yesterday give header, 0, 1, header, 2. A header appears whenever the label
// differs from the previous entry's, so entries have to arrive ordered by time, or a day gets
// several headers.
std::vector<CallHistoryRow> CallHistoryPresentation::groupByDate(const std::vector<CallHistoryEntry>& entries,
                                                                 const QDateTime& now) {
  const QDate today = now.toLocalTime().date();
  std::vector<CallHistoryRow> rows;
  QString previous;
  for (size_t i = 0; i < entries.size(); ++i) {
    const QString label = dateLabel(local(entries[i]).date(), today);
    if (i == 0 || label != previous) rows.push_back({label, -1});
    previous = label;
    rows.push_back({QString(), static_cast<int>(i)});
  }
  return rows;
}

std::vector<CallHistoryEntry> CallHistoryPresentation::filter(const std::vector<CallHistoryEntry>& entries,
                                                              bool missedOnly, const QString& query,
                                                              const std::optional<std::pair<QDate, QDate>>& days) {
  // The query is lowered but not trimmed, so spaces at its ends have to match too. An empty query
  // filters nothing.
  const QString needle = query.toLower();
  std::vector<CallHistoryEntry> kept;
  for (const CallHistoryEntry& entry : entries) {
    if (missedOnly && entry.result != CallResult::missed) continue;
    if (!needle.isEmpty()) {
      // The title stands in for a missing peer name and is also searched on its own, so a call is
      // found by either.
      const QString name = entry.peerName.value_or(entry.title).toLower();
      if (!name.contains(needle) && !entry.title.toLower().contains(needle)) continue;
    }
    if (days) {
      const QDate day = local(entry).date();
      // Both ends are included, so one day is selected by passing it twice; a range with its ends
      // reversed keeps nothing.
      if (day < days->first || day > days->second) continue;
    }
    kept.push_back(entry);
  }
  return kept;
}

std::optional<QString> CallHistoryPresentation::slotIdFrom(const CallHistoryEntry& entry) {
  // Six or more Latin capitals or digits and nothing else. Candidates are trimmed and upper-cased
  // before the match, so "ab12cd" yields "AB12CD", while a text with a space or Cyrillic letters
  // is passed over.
  static const QRegularExpression slot(QStringLiteral("^[A-Z0-9]{6,}$"));
  // The order is the preference: peer name, then title, then chat title, and the first match is
  // returned. The title is wrapped in an optional so that the list has one element type.
  for (const std::optional<QString>& candidate :
       {entry.peerName, std::optional<QString>(entry.title), entry.chatTitle}) {
    if (!candidate) continue;
    const QString normal = candidate->trimmed().toUpper();
    if (slot.match(normal).hasMatch()) return normal;
  }
  return std::nullopt;
}

// Either id is enough to call back, whereas opening the chat needs the chat id itself.
bool CallHistoryPresentation::offersCallBack(const CallHistoryEntry& entry) {
  return entry.chatId.has_value() || entry.peerUserId.has_value();
}

bool CallHistoryPresentation::offersOpenChat(const CallHistoryEntry& entry) { return entry.chatId.has_value(); }

}  // namespace tamrix
