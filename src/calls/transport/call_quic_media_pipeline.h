#pragma once

#include "calls/transport/call_transport_context.h"
#include "core/json.h"
#include "core/single_flight.h"
#include "platform/quic/quic_connection_handle.h"

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace tamrix {

namespace platform {
class Preferences;
}
class CallGroupQuicPromotion;
class CallTransportNegotiator;
class NativeAudioBridge;
class QuicCallSignalingService;
class QuicMediaService;
class QuicP2PService;
class RemoteLoggerService;

// The call's side of its QUIC media pipeline: once a peer agreed to QUIC media it brings up one
// `QuicMediaService` over a clone of the QUIC signaling connection, with a 4 s safety timer per
// peer, shares one start among concurrent callers, checks after every wait that the bootstrap is
// still the call's, moves the call to connected, and hands the peers to WebRTC when the start
// fails. It watches the pipeline (statistics, inbound stalls, the microphone, playback failures),
// tries the optional P2P upgrade, and stops it.
class CallQuicMediaPipeline : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kBootstrapTimeout{4000};
  static constexpr std::chrono::milliseconds kPlaybackRearmDelay{300};
  static constexpr int64_t kPlaybackRearmSpacingUs = 2'000'000;

  struct Media {
    // A new pipeline in the given mode with the given 16-bit sender id.
    std::function<std::unique_ptr<QuicMediaService>(bool conference, uint16_t senderId)> create;
    // A clone of the QUIC signaling connection for the media: none while the signaling channel
    // is not the QUIC one, a null handle while its connection is not up; throws when cloning fails.
    std::function<std::optional<QuicConnectionHandle>()> cloneConnection;
    // The active signaling channel when it is the QUIC one, else null (the P2P upgrade talks on it).
    std::function<QuicCallSignalingService*()> quicSignaling;
    // The pipeline's audio bridge (capture and playback of the host).
    std::function<NativeAudioBridge*()> audioBridge;
    std::function<void(QuicMediaService& media)> applyFrameEncryptor;
    std::function<void(NativeAudioBridge& bridge)> wireNativeQuicState;
    std::function<bool()> frameEncryptionActive;
    std::function<void(QString reason)> setConnected;  // the phase and the duration timer
    std::function<bool()> startupProbeRunning;
    std::function<void(QString reason)> startStartupProbe;
    std::function<void(QString reason)> logAudioRouteSnapshot;
    std::function<void(QString reason)> forceReconnectSignaling;
    // Called before the media service goes: QUIC video runs over it and must let go first.
    std::function<void()> dropQuicVideo;
    const platform::Preferences* preferences = nullptr;  // the cached network policy (P2P)
    RemoteLoggerService* remote = nullptr;               // none: no P2P upgrade
  };

  CallQuicMediaPipeline(CallTransportContext& context, CallTransportNegotiator& negotiator, Media media,
                        QObject* parent = nullptr);
  ~CallQuicMediaPipeline() override;

  void bind(CallGroupQuicPromotion* promotion) { _promotion = promotion; }

  QCoro::Task<void> ensureQuicMediaPipelineReady(QString reason, std::optional<int64_t> peer = std::nullopt);
  QCoro::Task<bool> startQuicMediaPipeline();
  QCoro::Task<void> stopQuicMedia();
  void cancelQuicMediaBootstrapTimeout(int64_t peer);
  void cancelAllBootstrapTimers();

  QuicMediaService* media() const { return _media.get(); }
  bool exists() const { return _media != nullptr; }
  bool isActive() const;
  bool isConference() const;
  bool startInFlight() const { return _startFlight.inFlight(); }
  const std::optional<QString>& micRecoveryUserHint() const { return _micHint; }
  void clearMicRecoveryUserHint();
  // The members of the call as the pipeline must know them (the sender-id check).
  void syncParticipants();
  // The P2P upgrade of the running pipeline, if one was tried (null otherwise), and the peer's
  // P2P messages for it. The peer's offer of this call that comes before this side's attempt
  // began is kept for it (the peer's media may start first); other messages without an attempt
  // are dropped.
  QuicP2PService* p2p() const { return _p2p.get(); }
  void handleP2PSignalingMessage(const Json& message);

  // The pipeline's inbound datagrams stalled.
  void onInboundStall(const QString& reason);
  void attachNativeAudioFailureListener();
  void detachNativeAudioFailureListener();
  void dispose();

  // The statistics line of one stats map of the pipeline.
  static QString statsLine(const Json& stats);

Q_SIGNALS:
  // QUIC media of the call went active or stopped.
  void mediaActiveChanged(bool active);
  void micRecoveryUserHintChanged();

private:
  static QCoro::Task<bool> _runStart(QPointer<CallQuicMediaPipeline> self);
  QCoro::Task<bool> _startQuicMediaPipelineInternal();
  bool _abandonStaleMediaBootstrap(const QString& stage, QuicMediaService* bootstrapping, const QString& callId);
  void _scheduleQuicMediaBootstrapTimeout(int64_t peer, const QString& reason);
  void _onBootstrapTimeout(int64_t peer, QString reason);
  void _onStats(const Json& stats);
  void _attachQuicMicRecoveryListener(NativeAudioBridge* bridge);
  QCoro::Task<void> _attemptQuicP2PUpgrade(QuicCallSignalingService* signaling);
  QCoro::Task<void> _rearmPlayback(NativeAudioBridge* bridge);
  void _reportStatus(bool quic, const QString& label, std::optional<QString> reason, std::optional<QString> lastError,
                     bool clear);
  void _onSenderIdCollision(const QList<qint64>& userIds);
  void _launch(std::function<QCoro::Task<void>()> step, const QString& failurePrefix);

  CallTransportContext& _c;
  CallTransportNegotiator& _negotiator;
  QPointer<CallGroupQuicPromotion> _promotion;
  Media _m;
  std::unique_ptr<QuicMediaService> _media;
  std::unique_ptr<QuicP2PService> _p2p;
  std::optional<Json> _earlyP2POffer;
  SingleFlight<bool> _startFlight;
  QMetaObject::Connection _stats, _collisions, _micRecovery, _playbackFailure;
  NativeAudioBridge* _playbackFailureBridge = nullptr;
  std::optional<int64_t> _lastRearmAtUs;
  std::optional<QString> _micHint;
  bool _disposed = false;
  // The pipeline's `start` completed (the service calls itself active from the start's first step).
  bool _started = false;
};

}  // namespace tamrix
