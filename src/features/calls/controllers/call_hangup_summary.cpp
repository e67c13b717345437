/*
 * Formats what a finished call shows and builds the JSON body of its rating. The summary sentence
 * reuses `durationText`, while the feedback body carries the duration as a plain number of
 * seconds.
 */
#include "features/calls/controllers/call_hangup_summary.h"

#include "core/wire_platform.h"

#include <algorithm>

namespace tamrix {

QString CallHangupSummary::durationText(std::chrono::seconds duration) {
  // A negative duration is shown as "0 сек".
  const int64_t total = std::max<int64_t>(0, duration.count());
  if (total < 60) return QString::number(total) + QStringLiteral(" сек");
  // Pads to two digits with zeros. For 3725 seconds the hours are 1, the minutes 3725 / 60 % 60 =
  // 2 and the seconds 5, which gives "1:02:05"; the leading part is not padded.
  const auto two = [](int64_t value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
  if (total < 3600) return QString::number(total / 60) + QLatin1Char(':') + two(total % 60);
  return QString::number(total / 3600) + QLatin1Char(':') + two(total / 60 % 60) + QLatin1Char(':') + two(total % 60);
}

QString CallHangupSummary::summaryText(std::chrono::seconds duration, const std::optional<QString>& title) {
  QString text = QStringLiteral("Звонок завершён");
  // A title of spaces counts as none, so the sentence does not end up with a dangling " с ".
  const QString name = title.value_or(QString()).trimmed();
  if (!name.isEmpty()) text += QStringLiteral(" с ") + name;
  return text + QStringLiteral(" · ") + durationText(duration);
}

Json CallHangupSummary::feedbackBody(int rating, const QString& comment, std::chrono::seconds duration) {
  Json body = Json::object();
  body["rating"] = rating;
  const QString trimmed = comment.trimmed();
  // `toStdString` yields UTF-8, so Cyrillic comments keep their text in the JSON.
  if (!trimmed.isEmpty()) body["comment"] = trimmed.toStdString();
  body["duration_sec"] = int64_t(duration.count());
  body["platform"] = wire::kClientPlatform;
  return body;
}

QString CallHangupSummary::thanksText(int rating) {
  return QStringLiteral("Спасибо за фидбек — оценка ") + QString::number(rating) + QStringLiteral("/5");
}

}  // namespace tamrix
