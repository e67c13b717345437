#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "platform/app_lifecycle.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace tamrix {

class CallEventHandlers;
class CallServicePort;
class CallTerminalArbiter;
class ClientNetworkPolicyService;
class ClockTimer;

// What waits for the call service and is replayed when it comes (the host's audio-session
// activations, held at most 15 s and retried every 250 ms until a call is active; the pending
// invite), and the follow-up of the call afterwards: the call service's changes (the arbiter told
// of each phase, the pending invite and the host's call UI cleared once the call is connected or
// over) and the application's lifecycle (the pending invite shown when the application leaves the
// foreground, the call's state checked again 700 ms after it did).
class PendingCallWork : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kAudioReplayDelay{250};
  static constexpr std::chrono::milliseconds kAudioEventLife{15'000};
  static constexpr int kAudioEventsHeld = 8;
  static constexpr std::chrono::milliseconds kLifecycleRecheckDelay{700};

  struct Parts {
    Clock& clock;
    CallTerminalArbiter& arbiter;
    // The pending invite as the server's call events keep it.
    CallEventHandlers& callEvents;
    ClientNetworkPolicyService* networkPolicy = nullptr;
    // The call service as the router holds it now; none at start-up.
    const QPointer<CallServicePort>& calls;
  };

  explicit PendingCallWork(Parts parts, QObject* parent = nullptr);

  // The call service's change listener; also run once when the call service is set.
  void handleCallServiceStateChange();
  // The pending invite goes to a call service set after it arrived.
  void processPendingIncomingInvite();
  // The bridge's audio-session callbacks.
  QCoro::Task<void> onAudioSessionActivated(QString callId, Json event);
  QCoro::Task<void> onAudioSessionDeactivated(QString callId, Json event);
  QCoro::Task<void> processPendingNativeAudioSessionEvents(QString reason);
  // What a change of the application's lifecycle means for the call and the pending invite.
  void followLifecycle(AppLifecycleState state);
  // The replay's timer stops and the held audio-session events go.
  void dispose();

private:
  void _bufferNativeAudioSessionEvent(const QString& callId, const Json& event, const QString& reason);
  void _schedulePendingNativeAudioSessionReplay(const QString& reason);
  static QCoro::Task<void> _processPendingNativeAudioSessionEvents(QPointer<PendingCallWork> self, QString reason);
  static QCoro::Task<void> _recheckCallStateAfterLifecycle(QPointer<PendingCallWork> self, int generation);
  static QCoro::Task<void> _onAudioSessionActivated(QPointer<PendingCallWork> self, QString callId, Json event);
  static QCoro::Task<void> _onAudioSessionDeactivated(QPointer<PendingCallWork> self, QString callId, Json event);

  struct PendingNativeAudioSessionEvent {
    QString callId;
    Json payload;
    bool activated = true;
    QDateTime createdAt;
  };

  Clock& _clock;
  CallTerminalArbiter& _arbiter;
  CallEventHandlers& _callEvents;
  ClientNetworkPolicyService* _networkPolicy;
  const QPointer<CallServicePort>& _callService;
  std::vector<PendingNativeAudioSessionEvent> _pendingNativeAudioSessionEvents;
  ClockTimer* _audioReplayTimer = nullptr;
  QString _audioReplayReason;
  std::optional<CallPhase> _lastObservedCallPhase;
  int _lifecycleCheckGeneration = 0;
};

}  // namespace tamrix
