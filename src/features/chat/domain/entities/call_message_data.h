#pragma once

#include "core/json.h"

#include <QString>

#include <chrono>

namespace tamrix {

// The outcome of a finished call, in the order the summary's `result` names are looked up.
enum class CallResult { completed, missed, cancelled, declined, answered_elsewhere };

QString callResultName(CallResult result);

// The metadata of a call summary message ("[call:{...}]" with `message_subtype` "call_summary"):
// each key is read in snake_case first and camelCase only when that is absent.
struct CallMessageData {
  QString callId;
  CallResult result = CallResult::missed;
  // Why a call that never connected ended (`no_answer`, `busy`, `declined`, ...), trimmed and
  // lower-cased; empty when the summary names none.
  QString resultDetail;
  std::chrono::seconds duration{0};
  bool isVideo = false;
  bool isOutgoing = false;

  static CallMessageData fromJson(const Json& metadata);
  Json toJson() const;

  // The card's wording. Direction comes from who posted the summary (`own`), never from
  // `isOutgoing`: the same summary is outgoing for its poster and incoming for everyone else.
  // The poster placed the call: on its side a call the peer did not take says why, as the call's
  // own end did ("Собеседник не ответил"); the peer's side calls it missed.
  QString title(bool own) const;
  // "Аудиозвонок" or "Видеозвонок", with " • mm:ss" only for a completed call of at least 1 s.
  QString subtitle() const;

  bool operator==(const CallMessageData&) const = default;
};

}  // namespace tamrix
