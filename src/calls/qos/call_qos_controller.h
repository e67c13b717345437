#pragma once

#include "calls/qos/call_qos_policy.h"
#include "calls/qos/call_qos_report.h"
#include "calls/qos/call_startup_window.h"
#include "core/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class CallQosTelemetryService;
class Clock;
class ClockTimer;
struct CallSessionState;

// How the server steers a running call's quality and routing, and what the call tells the
// server of it. The policy comes from the bootstrap at start and accept, from the refresh loop,
// from the answers to the quality reports and from the server's `qos-policy-update` notice; its
// apply guards against older revisions, holds adaptive changes back during the start-up window,
// and then sets the WebRTC voice profile, statistics period and connection configuration, the
// hybrid SFU routing of group calls, the key rotation and the two loops. The reports go out on
// the telemetry loop, the snapshots through the collector from connected to the call's end.
class CallQosController : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kHybridWatchdog{12000};
  static constexpr std::chrono::milliseconds kRefreshQuietAfterReport{20000};

  struct Signals {
    CallQosReport::SignalMap oneWayAudio, playoutStall, noInboundRtp, statsBlindConnected, autoVoiceRecovery,
        silentPlayoutRecovery, lastAudibleInbound;
  };
  // The signal maps as their owners (the start-up probe, the quality watch) hold them: the report
  // prunes entries older than 180 s there, for good. A map nobody holds is none.
  struct SignalSources {
    CallQosReport::SignalMap* oneWayAudio = nullptr;
    CallQosReport::SignalMap* playoutStall = nullptr;
    CallQosReport::SignalMap* noInboundRtp = nullptr;
    CallQosReport::SignalMap* statsBlindConnected = nullptr;
    CallQosReport::SignalMap* autoVoiceRecovery = nullptr;
    CallQosReport::SignalMap* silentPlayoutRecovery = nullptr;
    CallQosReport::SignalMap* lastAudibleInbound = nullptr;
  };
  struct Counters {
    int shortRetryStarted = 0;
    int shortRetryRestored = 0;
    int proactiveQualityRecoveries = 0;
  };

  struct Ports {
    std::function<bool()> disposed;
    std::function<bool()> hasActiveCall;
    std::function<std::optional<int64_t>()> currentUserId;
    // Raises when the accepted call's invite is bound to another account than the active one.
    std::function<void(const QString& callId, const QString& stage)> ensureBoundInviteAccount;
    // The call-scoped REST of the session core (owner host; the POST adds `device_id`), and the
    // batch upload.
    std::function<QCoro::Task<Json>(QString path)> get;
    std::function<QCoro::Task<Json>(QString path, Json body)> post;
    std::function<QCoro::Task<Json>(QString path, Json body)> postBatch;
    std::function<QCoro::Task<void>()> endCall;  // the session core's clean-up to ended
    // The call's signaling channel as it is: no sender fields, no queue.
    std::function<void(Json message)> sendSignaling;
    // The WebRTC side: voice profile, statistics period, the configuration later connections use.
    std::function<void(std::optional<int> minAudioBitrateKbps, QString profile)> applyVoiceProfile;
    std::function<void(std::chrono::milliseconds interval)> enableStatsLogging;
    std::function<std::optional<Json>()> peerConnectionConfig;
    std::function<void(Json configuration)> setPeerConnectionConfig;
    // The routing pre-flight asked this call to relay (a cross-DC call); a policy does not undo it.
    std::function<bool()> routingForcesRelay;
    std::function<bool()> frameEncryption;
    std::function<void()> publishCallKeysForced;
    // The network as the connectivity provider sees it.
    std::function<QString()> networkType;  // "wifi", "cellular", ..., "offline"
    std::function<bool()> vpnPresent;
    // Telemetry sources. `quicMediaActive` says whether QUIC media carries the call.
    std::function<QCoro::Task<Json>()> webRtcSummary;
    std::function<bool()> quicMediaActive;
    std::function<Json(int remoteParticipants)> quicSummary;
    std::function<std::vector<QString>()> selectedPairSignatures;
    std::function<QCoro::Task<Json>()> audioRouteSnapshot;
    std::function<Json()> audioDebugSnapshot;  // without a wait, for the snapshots; none: the last report's
    std::function<int()> remoteAudioTracks;
    std::function<SignalSources()> signalMaps;
    std::function<Counters()> counters;
    // The QUIC media statistics map (null without the service), the connection's round trip in
    // ms (0 unknown), the QUIC video service's facts and whether QUIC video is on for the call.
    std::function<Json()> quicStats;
    std::function<double()> quicRttMs;
    std::function<std::optional<CallQosReport::VideoFacts>()> quicVideo;
    std::function<bool()> quicVideoEnabled;
    std::function<bool()> warmupApplied;
    // The start-up window's own inputs.
    std::function<void()> resetTokenState;
    std::function<std::optional<QDateTime>()> probeStartedAt;
    std::function<std::optional<QDateTime>()> connectingSince;
    // Logs: the call UI log, a structured call event, a plain remote entry.
    std::function<void(const QString& line)> log;
    std::function<void(const QString& name, const Json& fields)> event;
    std::function<void(const QString& tag, const Json& fields, bool warning)> remote;
  };

  CallQosController(CallSessionState& state, Clock& clock, Ports ports, QObject* parent = nullptr);
  ~CallQosController() override;

  CallStartupWindow& window() { return *_window; }
  CallQosTelemetryService& collector();
  const std::optional<CallQosPolicy>& policy() const { return _policy; }
  Signals& signalMaps() { return _signals; }

  // --- policy ---
  // Completes quietly but for a fatal authentication error with `fatalOnAuthFailure`, which it raises.
  QCoro::Task<void> bootstrapQosPolicy(QString source, bool fatalOnAuthFailure = true);
  static bool isFatalQosBootstrapError(const QString& error);
  void startQosLoops();
  void stopQosLoops(const QString& reason);
  bool loopsRunning() const { return _telemetryTimer != nullptr; }
  QCoro::Task<void> refreshQosPolicy();
  void applyQosPolicy(const CallQosPolicy& policy, const QString& source);
  // The server's `qos-policy-update` notice: the current policy is fetched and applied.
  QCoro::Task<void> applyPolicyFromServer(QString source);
  void syncHybridRoutingFromPolicy(const CallQosPolicy& policy);
  // A peer's `sfu-subscribe` or `sfu-unsubscribe` arrived.
  void noteSfuAck();
  bool hybridRoutingActive() const { return _hybridActive; }

  // --- reports ---
  QCoro::Task<void> reportQosTelemetry();
  const std::optional<QDateTime>& lastQosTelemetryAt() const { return _lastTelemetryAt; }
  Json buildQosSnapshot();
  void startQosTelemetryCollector();
  void stopQosTelemetryCollector();
  QString resolveTransportRouteHint() const;
  // The WebRTC side's network summary with the running QUIC media's summary over it (its entries
  // win); the WebRTC one alone without QUIC media.
  QCoro::Task<Json> collectTransportTelemetrySummary();
  QString resolveCandidateTypeHint() const;

  // --- start-up, security events, key rotation ---
  void reportSecurityEvent(Json details, QString event, QString severity);
  void startKeyRotationMaintenance(const CallQosPolicy& policy);
  bool keyRotationRunning() const { return _keyRotationTimer != nullptr; }
  void applyDeferredStartupQosIfNeeded();

  // The call's teardown: timers, policy, hybrid routing and the window go back to nothing.
  void resetCall();

private:
  QString _callId() const;
  bool _disposed() const { return _p.disposed && _p.disposed(); }
  void _log(const QString& line) const {
    if (_p.log) _p.log(line);
  }
  ClockTimer* _periodic(std::chrono::milliseconds period, std::function<void()> tick);
  static void _drop(ClockTimer*& timer);
  static QCoro::Task<void> _bootstrap(QPointer<CallQosController> self, QString source, bool fatal);
  static QCoro::Task<void> _refresh(QPointer<CallQosController> self);
  static QCoro::Task<void> _report(QPointer<CallQosController> self);
  static QCoro::Task<void> _fromServer(QPointer<CallQosController> self, QString source);
  static QCoro::Task<void> _postSecurityEvent(QPointer<CallQosController> self, QString callId, Json body);
  void _onHybridWatchdog(int64_t userId, QString callId);

  CallSessionState& _state;
  Clock& _clock;
  Ports _p;
  std::unique_ptr<CallStartupWindow> _window;
  std::unique_ptr<CallQosTelemetryService> _collector;
  std::optional<CallQosPolicy> _policy;
  ClockTimer* _telemetryTimer = nullptr;
  ClockTimer* _refreshTimer = nullptr;
  ClockTimer* _hybridWatchdog = nullptr;
  ClockTimer* _keyRotationTimer = nullptr;
  std::optional<QDateTime> _lastTelemetryAt;
  bool _hybridActive = false;
  std::optional<int64_t> _hybridEnabledAtMs;
  std::optional<int64_t> _lastSfuAckAtMs;
  Signals _signals;
  // The audio route as the last report read it; the snapshots, which do not wait, take it.
  Json _lastAudioRoute = Json::object();
};

}  // namespace tamrix
