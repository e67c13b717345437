#pragma once

#include "core/paced_single_flight.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class CallLog;
class Clock;
class ClockTimer;

// The questions a call puts to the server about who is in it (a GET of the call, whose answer
// the membership applies), and the refusals of senders that answer did not list. A flood costs
// one question at a time and none within `kAnswerReuse` of the last answer; a request meanwhile
// is answered by one more question when that second is over. While a question runs, at most
// `kMaxAwaitingAnswer` messages wait for it, each with its own copy of the message; more are
// turned away at once. Of the refusals the first `kRefusalLinesPerWindow` in a `kRefusalWindow`
// are written with their sender and the rest as one count when the window ends: a flood of
// made-up senders leaves no line, console memo or remote log entry per sender behind.
class CallMembershipQuestions : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kAnswerReuse{1000};
  static constexpr int kMaxAwaitingAnswer = 32;
  static constexpr int kRefusalLinesPerWindow = 8;
  static constexpr std::chrono::milliseconds kRefusalWindow{1000};

  // `ask` puts the question and applies the answer; it does not raise.
  CallMembershipQuestions(Clock& clock, CallLog& log, std::function<QCoro::Task<void>()> ask,
                          QObject* parent = nullptr);
  ~CallMembershipQuestions() override;

  // Waits for the answer of the question that runs or starts one, or takes the last answer while
  // it is recent. False when the caller is turned away because too many wait already.
  QCoro::Task<bool> askOrReuse();
  // A question, not awaited: at once, or once the running one or the last answer's second is over.
  void request();
  bool followUpArmed() const { return _asking.followUpArmed(); }

  void refuse(const QString& line);
  int refused() const { return _refused; }

  // The call's end: its questions and refusals go with it.
  void reset();

private:
  void _closeRefusalWindow();

  Clock& _clock;
  CallLog& _log;
  PacedSingleFlight _asking;
  int _awaiting = 0;
  int _refused = 0;
  std::optional<int64_t> _refusalWindowStartMs;
  int _refusalLines = 0;
  int _refusalsUnwritten = 0;
  ClockTimer* _refusalTimer = nullptr;
};

}  // namespace tamrix
