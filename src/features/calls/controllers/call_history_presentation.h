#pragma once

#include "calls/history/call_history_entry.h"

#include <QDate>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

// The colours of the call history's texts, by meaning; the views map them onto the theme.
enum class CallHistoryTone { green, red, orange, amber, muted };

struct CallStatusLook {
  CallHistoryTone tone = CallHistoryTone::muted;
  QString text;
  bool operator==(const CallStatusLook&) const = default;
};

// One row of the calls tab: a day header (`label`) or the entry at `entry` of the filtered list.
struct CallHistoryRow {
  QString label;
  int entry = -1;
  bool isHeader() const { return entry < 0; }
  bool operator==(const CallHistoryRow&) const = default;
};

// What the calls tab and its sheets show of history entries (no widgets). Every time is shown,
// and every day is told, in local time, whatever zone the instant was stored with.
class CallHistoryPresentation {
public:
  // The row's status: a known detail first, then the result; a completed call that lasted shows
  // its length.
  static CallStatusLook rowStatus(const calls::CallHistoryEntry& entry);
  // The details sheet's status, in full words ("answered_elsewhere" falls through to the result).
  static CallStatusLook detailsStatus(const calls::CallHistoryEntry& entry);
  static QString timeText(const calls::CallHistoryEntry& entry);
  static QString detailsDate(const calls::CallHistoryEntry& entry);
  static QString detailsTime(const calls::CallHistoryEntry& entry);
  static QString detailsDuration(const calls::CallHistoryEntry& entry);

  // "Сегодня", "Вчера", else "5 марта" (and the year when it is not this one's).
  static QString dateLabel(const QDate& day, const QDate& today);
  // The entries under a header each time the local day changes.
  static std::vector<CallHistoryRow> groupByDate(const std::vector<calls::CallHistoryEntry>& entries,
                                                 const QDateTime& now);
  // Missed only, a query in the peer name (else the title) or the title, a range of local days.
  static std::vector<calls::CallHistoryEntry> filter(const std::vector<calls::CallHistoryEntry>& entries,
                                                     bool missedOnly, const QString& query,
                                                     const std::optional<std::pair<QDate, QDate>>& days);
  // A slot id written as the name: the first of peer name, title and chat title that is six or
  // more capital letters and digits once trimmed and upper-cased.
  static std::optional<QString> slotIdFrom(const calls::CallHistoryEntry& entry);
  // The details sheet offers a call back for an entry with a chat or a peer, the chat only with a
  // chat.
  static bool offersCallBack(const calls::CallHistoryEntry& entry);
  static bool offersOpenChat(const calls::CallHistoryEntry& entry);
};

}  // namespace tamrix
