#include "calls/core/flows/call_membership_questions.h"

#include "calls/core/state/call_log.h"
#include "core/clock.h"

#include <algorithm>
#include <utility>

namespace tamrix {

CallMembershipQuestions::CallMembershipQuestions(Clock& clock, CallLog& log, std::function<QCoro::Task<void>()> ask,
                                                 QObject* parent)
    : QObject(parent), _clock(clock), _log(log), _ask(std::move(ask)) {}

CallMembershipQuestions::~CallMembershipQuestions() = default;

bool CallMembershipQuestions::_answerIsRecent() const {
  return _lastAnswerMs && _clock.monotonicMs() - *_lastAnswerMs < kAnswerReuse.count();
}

QCoro::Task<bool> CallMembershipQuestions::askOrReuse() {
  if (_answerIsRecent() && !_question.inFlight()) co_return true;
  if (_awaiting >= kMaxAwaitingAnswer) co_return false;
  QPointer<CallMembershipQuestions> self(this);
  ++_awaiting;
  bool answered = true;
  try {
    auto asking = _question.run([this] { return _askOnce(); });
    co_await asking;
  } catch (...) {
    answered = false;  // the last answer stands
  }
  if (!self) co_return false;
  --_awaiting;
  co_return answered;
}

QCoro::Task<void> CallMembershipQuestions::_askOnce() {
  QPointer<CallMembershipQuestions> self(this);
  // What is requested from here on may postdate the question: it is asked once more after it.
  _askAgain = false;
  if (_ask) {
    auto asking = _ask();
    co_await asking;
  }
  if (!self) co_return;
  _lastAnswerMs = _clock.monotonicMs();
  if (std::exchange(_askAgain, false)) _armFollowUp(kAnswerReuse);
}

void CallMembershipQuestions::request() {
  if (_question.inFlight()) {
    _askAgain = true;
    return;
  }
  if (_answerIsRecent()) {
    _armFollowUp(std::chrono::milliseconds(kAnswerReuse.count() - (_clock.monotonicMs() - *_lastAnswerMs)));
    return;
  }
  _askDetached(QPointer<CallMembershipQuestions>(this));
}

QCoro::Task<void> CallMembershipQuestions::_askDetached(QPointer<CallMembershipQuestions> self) {
  if (!self) co_return;
  CallMembershipQuestions* questions = self.data();
  try {
    auto asking = self->_question.run([questions] { return questions->_askOnce(); });
    co_await asking;
  } catch (...) {
    // The last answer stands; the membership logs what failed.
  }
}

void CallMembershipQuestions::_armFollowUp(std::chrono::milliseconds after) {
  if (_followUp) return;
  _followUp = _clock.createTimer(this);
  _followUp->setSingleShot(true);
  connect(_followUp, &ClockTimer::timeout, this, [this] {
    _dropFollowUp();
    request();
  });
  _followUp->start(std::max(after, std::chrono::milliseconds(0)));
}

void CallMembershipQuestions::_dropFollowUp() {
  if (!_followUp) return;
  _followUp->stop();
  _followUp->deleteLater();
  _followUp = nullptr;
}

void CallMembershipQuestions::refuse(const QString& line) {
  ++_refused;
  const int64_t now = _clock.monotonicMs();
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
  _dropFollowUp();
  _askAgain = false;
  _lastAnswerMs.reset();
}

}  // namespace tamrix
