#pragma once

#include "calls/core/state/call_session_state.h"
#include "calls/models/call_audio_device.h"
#include "calls/models/call_audio_route.h"
#include "core/json.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// What the phase change and the clean-ups ask of the call's media, audio and device side. The
// window's service graph fills them from the WebRTC service, the call audio manager, the tones,
// QUIC media, the platform's proximity, wake lock and overlay; an empty one is a part this
// platform does not have (no proximity sensor on a desktop, no background service, no overlay).
struct CallMediaPorts {
  using Step = std::function<QCoro::Task<void>()>;

  // Phase change.
  std::function<void(CallPhase)> syncAudioRoutingGate;
  std::function<void()> readyAudioDevices;  // started, not awaited
  std::function<void(CallPhase from, CallPhase to)> applyTones;
  std::function<void(CallPhase)> tellAudioManagerPhase;
  std::function<void(QString reason)> stopReconnectingTone;
  std::function<void(CallPhase)> syncRingtone;
  std::function<void(CallPhase, QString reason)> syncProximityAndWakeLock;
  std::function<void(bool connected, QString reason)> syncConnectedProbes;
  std::function<void(CallPhase)> syncQosTelemetry;  // started on connected, stopped at the ends

  // Clean-up, in its order.
  std::function<void()> voicePersonaReset;
  std::function<void()>
      stopCallTimers;  // watchdog, heartbeat, fallback decision, key diagnostics, solo leave, voice activity
  Step proximityOff;
  std::function<void()> forgetPrewarmedIce;
  Step hideOverlay;
  Step wakeLockOff;
  Step stopBackgroundService;
  Step speakerphoneOff;
  std::function<void()> resetAudioManager;
  std::function<void()> resetTones;
  std::function<void()> cancelIceTimers;
  // The call's record, from its state at that moment and the detail of its end.
  std::function<void(CallPhase setPhaseTo, const CallSessionState& call, std::optional<QString> resultDetail)>
      recordHistory;
  Step stopQuicMedia;
  std::function<void()> forgetCallAudioKey;
  std::function<void()> stopWebRtcStats;
  Step disposeWebRtc;

  // What the call screen and the panel read: the call audio manager's route, options and chosen
  // output, its debug snapshot (refreshing the native devices first when asked), and the WebRTC
  // side of a peer (a remote stream, the last ICE connection state text, empty when unknown).
  std::function<CallAudioRoute()> audioRoute;
  std::function<std::vector<CallAudioDevice>()> audioRouteOptions;
  std::function<std::optional<CallAudioDevice>()> selectedAudioOutput;
  std::function<QCoro::Task<Json>(bool refresh)> collectAudioRouteSnapshot;
  std::function<bool(int64_t userId)> hasRemoteStream;
  std::function<QString(int64_t userId)> peerIceState;
};

}  // namespace tamrix
