/*
 * Lets callers share one membership question and keeps a flood of refusals out of the log.
 * `askOrReuse` and `request` both go through `_asking`, while `refuse` writes the first lines of a
 * window and counts the rest until `_closeRefusalWindow` reports them.
 */
#include "calls/core/flows/call_membership_questions.h"

#include "calls/core/state/call_log.h"
#include "core/clock.h"

#include <algorithm>
#include <utility>

namespace tamrix {

CallMembershipQuestions::CallMembershipQuestions(Clock& clock, CallLog& log, std::function<QCoro::Task<void>()> ask,
                                                 QObject* parent)
    : QObject(parent), _clock(clock), _log(log), _asking(clock, kAnswerReuse, std::move(ask)) {}

CallMembershipQuestions::~CallMembershipQuestions() = default;

QCoro::Task<bool> CallMembershipQuestions::askOrReuse() {
  if (_asking.endedRecently() && !_asking.inFlight()) co_return true;
  if (_awaiting >= kMaxAwaitingAnswer) co_return false;
  QPointer<CallMembershipQuestions> self(this);
  // The count rises before the wait and falls again whether the question succeeds or raises;
  // otherwise failures would use up the waiting places.
  ++_awaiting;
  bool answered = true;
  try {
    auto asking = _asking.run();
    co_await asking;
  } catch (...) {
    answered = false;  // the last answer stands
  }
  // The object may be destroyed during the wait, and its members must not be touched then.
  if (!self) co_return false;
  --_awaiting;
  co_return answered;
}

void CallMembershipQuestions::request() { _asking.request(); }

void CallMembershipQuestions::refuse(const QString& line) {
  ++_refused;
  const int64_t now = _clock.monotonicMs();
  // A refusal may arrive before a due timer has fired, so the clock closes the window too. Eleven
  // refusals in one window give eight written lines and a count of 3.
  if (_refusalWindowStartMs && now - *_refusalWindowStartMs >= kRefusalWindow.count()) _closeRefusalWindow();
  if (!_refusalWindowStartMs) {
    _refusalWindowStartMs = now;
    _refusalTimer = _clock.createTimer(this);
    _refusalTimer->setSingleShot(true);
    connect(_refusalTimer, &ClockTimer::timeout, this, [this] { _closeRefusalWindow(); });
    _refusalTimer->start(kRefusalWindow);
  }
  if (_refusalLines < kRefusalLinesPerWindow) {
    ++_refusalLines;
    _log.add(line);
  } else {
    ++_refusalsUnwritten;
  }
}

void CallMembershipQuestions::_closeRefusalWindow() {
  if (_refusalsUnwritten > 0)
    _log.add(QStringLiteral("⚠️ Ещё %1 сообщ. от отправителей, которых сервер не "
                            "подтвердил, "
                            "проигнорировано")
                 .arg(_refusalsUnwritten));
  _refusalsUnwritten = 0;
  _refusalLines = 0;
  _refusalWindowStartMs.reset();
  if (_refusalTimer) {
    _refusalTimer->stop();
    _refusalTimer->deleteLater();
    _refusalTimer = nullptr;
  }
}

void CallMembershipQuestions::reset() {
  _closeRefusalWindow();
  _asking.reset();
}

}  // namespace tamrix
