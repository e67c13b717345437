#pragma once

#include "core/json.h"
#include "platform/app_lifecycle.h"
#include "services/call_events/call_invite.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tamrix {

class CallLog;
class Clock;
class ClockTimer;

// The safety net under the invite events: the server's pending incoming calls, asked for every
// 45 s while the realtime channel is healthy and every 8 s while it is not, later after errors,
// at once when the network comes back or the realtime channel falls back from QUIC. It also
// follows the application's lifecycle: a return to the foreground checks again (without
// disturbing the schedule) and restores the call's audio.
class CallIncomingPoller : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kHealthyInterval{45000};
  static constexpr std::chrono::milliseconds kUnhealthyInterval{8000};
  static constexpr std::chrono::milliseconds kFastTriggerWindow{12000};

  struct Hooks {
    std::function<bool()> disposed;
    std::function<bool()> hasActiveCall;
    std::function<bool()> hasPendingInvite;
    std::function<bool()> hasAuthToken;
    std::function<bool()> realtimeHealthy;
    std::function<QCoro::Task<Json>(QString path)> get;
    std::function<bool(const QString& callId)> isTerminalSuppressed;
    std::function<void(const CallInvite&)> receiveIncomingInvite;
    // The device gates of the phase and the audio after a return to the foreground.
    std::function<void(QString reason)> syncDevices;
    std::function<bool()> hasLocalStream;
    std::function<void()> recoverAudio;  // started, not awaited
    std::function<void(QString name, Json fields)> event;
    std::function<QString()> phaseName;
    std::function<QString()> callId;
  };

  CallIncomingPoller(Clock& clock, CallLog& log, Hooks hooks, QObject* parent = nullptr);

  // Starts the schedule (a poll at once) and follows the realtime channel's fallbacks.
  void start();
  void stop();
  // Off in every window but the main one: that window's process alone rings an invite (and
  // keeps its records), so a second window of the profile never polls, however it is woken.
  void setEnabled(bool enabled);
  bool enabled() const { return _enabled; }

  QCoro::Task<void> checkForIncomingCalls();
  void scheduleNextIncomingPoll(std::chrono::milliseconds delay, const QString& reason);
  void triggerIncomingPollFast(const QString& reason);
  void didChangeAppLifecycleState(AppLifecycleState state);
  // The state the application is in when the service is built (no reaction to it).
  void adoptLifecycleState(AppLifecycleState state) { _lifecycle = state; }

  std::chrono::milliseconds baseInterval() const;
  static std::chrono::milliseconds errorBackoff(int errorCount);
  // A polled call as an invite; none without an id. Raises for a `media.video` that is no boolean.
  static std::optional<CallInvite> inviteFromPolledCall(const Json& call, const QDateTime& receivedAt);

  std::optional<int64_t> nextPollAtMs() const { return _nextPollAtMs; }
  int errorCount() const { return _errorCount; }
  bool checking() const { return _checking; }

private:
  void _arm(std::chrono::milliseconds delay);

  Clock& _clock;
  CallLog& _log;
  Hooks _h;
  ClockTimer* _timer = nullptr;
  std::optional<int64_t> _nextPollAtMs;  // monotonic
  std::optional<int64_t> _lastFastMs;
  int _errorCount = 0;
  bool _checking = false;
  bool _enabled = true;
  AppLifecycleState _lifecycle = AppLifecycleState::resumed;
  QMetaObject::Connection _runtime;
};

}  // namespace tamrix
