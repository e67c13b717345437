/*
 * Parses ISO date-times and renders them in a short local form, yielding an empty result instead
 * of throwing on text that does not parse.
 */
#include "features/bots/controllers/bot_times.h"

namespace tamrix {

std::optional<QDateTime> BotTimes::parse(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(trimmed, Qt::ISODate);
  if (!time.isValid()) return std::nullopt;
  return time;
}

QString BotTimes::shortForm(const QDateTime& time, const QDateTime& now, bool seconds) {
  const QDateTime local = time.toLocalTime();
  // Both sides are converted to local time first, so the day changes at the user's midnight even
  // when `now` arrives in UTC.
  if (local.date() == now.toLocalTime().date())
    return local.toString(seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
  return local.toString(QStringLiteral("dd.MM HH:mm"));
}

QString BotTimes::shortFormOf(const QString& text, const QDateTime& now, bool seconds) {
  const std::optional<QDateTime> time = parse(text);
  return time ? shortForm(*time, now, seconds) : QString();
}

}  // namespace tamrix
