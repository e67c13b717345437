#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tamrix {

// The times of the bot screens: ISO-8601 texts read as the server writes them (a text without a
// zone is local time), and the short forms of the delivery log and the sent history.
class BotTimes {
public:
  BotTimes() = delete;

  // None when the text is no ISO-8601 date-time.
  static std::optional<QDateTime> parse(const QString& text);
  // `time` in local time: "HH:mm" (with ":ss" when `seconds`) when its local day is the one of
  // `nowLocal`, otherwise "dd.MM HH:mm"; never the year.
  static QString shortForm(const QDateTime& time, const QDateTime& now, bool seconds);
  // `shortForm` of an ISO text; the empty text when it is empty or does not parse.
  static QString shortFormOf(const QString& text, const QDateTime& now, bool seconds);
};

}  // namespace tamrix
