#pragma once

#include "core/json.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

// The texts and the request around the end of a call: the summary toast, the feedback body and
// whether the end withdraws the call or leaves it.
class CallHangupSummary {
public:
  // "59 сек", "1:01", "1:02:05": hours once the call reached one.
  static QString durationText(std::chrono::seconds duration);
  // "Звонок завершён с Анна · 59 сек"; without a title no " с …".
  static QString summaryText(std::chrono::seconds duration, const std::optional<QString>& title);
  // {"rating", "comment" (trimmed, left out when empty), "duration_sec", "platform": the wire platform}.
  static Json feedbackBody(int rating, const QString& comment, std::chrono::seconds duration);
  static QString thanksText(int rating);
};

}  // namespace tamrix
