#pragma once

#include "calls/core/state/call_session_state.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace tamrix {

class CallLog;
class CallRestClient;
class Clock;
class ClockTimer;

// While an outgoing call is set up and rings, asks the server every 2 s for the call's status,
// so a call the server ended also ends here when no signaling said so; once connected, the same
// tick completes the call's key exchange and stops when the call is secure. It also keeps the
// incoming calls known to be over, so a late invite for one of them is not shown again.
class CallStatusPoller : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kInterval{2000};
  static constexpr std::chrono::seconds kSuppressionLifetime{600};

  // What a tick reads and asks of the rest of the call.
  struct Hooks {
    std::function<bool()> encryptionSecure;
    std::function<bool()> keyFetchInFlight;
    std::function<bool()> ownKeysPublishedOrPublishing;
    std::function<QCoro::Task<void>()> fetchPeerCallKeys;
    std::function<std::set<int64_t>()> participantsToEncryptFor;
    std::function<void(std::set<int64_t>)> publishCallKeyBundle;  // started, not awaited
    std::function<void()> dropPendingInvite;                      // the invite and its ring timer
    std::function<void()> notifyListeners;
    std::function<QCoro::Task<void>()> endCall;  // the full clean-up into phase ended
  };

  CallStatusPoller(CallSessionState& state, CallRestClient& rest, Clock& clock, CallLog& log, Hooks hooks,
                   QObject* parent = nullptr);

  void start(const QString& callId);
  void stop();
  bool isRunning() const;

  // One check; never raises.
  QCoro::Task<void> checkCallStatus(QString callId);

  // `heldWhileOffered`: a call this side left, which may go on without it. The server offers
  // such a call again (the incoming poll lists it, an invite is repeated) for as long as it runs:
  // every offer seen keeps its mark another 600 s, so it never rings here again while it lives.
  void markIncomingCallTerminalSuppressed(const QString& callId, const QString& reason, bool heldWhileOffered = false);
  void pruneTerminalIncomingSuppressedCalls();
  // An invite or a polled entry of the call is being looked at: the offer of a held mark.
  bool isIncomingCallSuppressed(const QString& callId);
  const std::map<QString, int64_t>& suppressedUntilMs() const { return _suppressedUntilMs; }
  // Status answers (or failed asks) read so far, for diagnostics and tests: once it has moved,
  // what that answer does to the call has been done, or is being done.
  int answersRead() const { return _answersRead; }
  // The peer's reason for a terminal status answer: the answer's own reason field, else what the
  // status says by itself ("declined"); empty when neither says.
  static QString terminalReasonOf(const Json& answer, const QString& status);

private:
  static QCoro::Task<void> _tick(QPointer<CallStatusPoller> self, QString callId);
  bool _isOurs(const QString& callId) const;
  bool _isPendingInvite(const QString& callId) const;
  // The status poll's own terminal rule: the bracketed status, else the terminal lifecycle test.
  static bool _isTerminalPollError(const QString& error);

  CallSessionState& _state;
  CallRestClient& _rest;
  Clock& _clock;
  CallLog& _log;
  Hooks _hooks;
  ClockTimer* _timer = nullptr;
  std::map<QString, int64_t> _suppressedUntilMs;
  std::set<QString> _heldWhileOffered;
  int _answersRead = 0;
};

}  // namespace tamrix
