#pragma once

#include "calls/quic_call/remote_sender_gate.h"
#include "calls/quic_video/native_video_bridge.h"
#include "calls/quic_video/quic_video_quality_ladder.h"
#include "core/json.h"
#include "logging/leveled_logger.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace tamrix {

class Clock;
class ClockTimer;
class QuicMediaService;
class RemoteLoggerService;

namespace platform {
class HostChannel;
}

// Video of a call whose media runs over QUIC datagrams. The camera, the H.264 coding and the
// pictures are the host's (through an owned `NativeVideoBridge`); this service sends every
// encoded local frame through the call's `QuicMediaService`, hands every received frame to the
// decoder of its sender, asks for key frames while reception starts or stalls, and steps the
// encoder's bitrate by what the network carries. The first sender seen (the peer of a one-to-one
// call) paints `remoteTextureId`; any further sender of a group call gets a decoder and texture
// of its own, so interleaved streams never meet in one decoder.
class QuicVideoMediaService : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kQualityInterval{3000};
  static constexpr std::chrono::milliseconds kRecoveryInterval{2000};
  static constexpr std::chrono::milliseconds kStartupKeyFrameDelays[3] = {
      std::chrono::milliseconds(200), std::chrono::milliseconds(700), std::chrono::milliseconds(1500)};
  static constexpr int kStartupKeyFrameRxLimit = 4;
  // How often the decoders of senders that are not participants are looked over; one that has
  // had no frame for longer than the media service keeps a silent sender is let go.
  static constexpr std::chrono::milliseconds kIdleDecoderCheckInterval{2000};

  struct Services {
    platform::HostChannel& host;
    Clock& clock;
    RemoteLoggerService& remote;
  };

  QuicVideoMediaService(Services services, QuicMediaService& media, QObject* parent = nullptr);
  ~QuicVideoMediaService() override;

  // Starts capture (when the camera is wanted), the decoder and the timers. A failing capture or
  // decoder start is flagged and rethrown; the owner then goes on with audio only.
  QCoro::Task<void> start();
  QCoro::Task<void> stop();
  QCoro::Task<void> dispose();
  QCoro::Task<void> setCameraEnabled(bool enabled);
  // False (and nothing asked of the host) unless video runs with the camera on.
  QCoro::Task<bool> switchCamera();

  // The H.264 key-frame test on a frame that begins with its NAL header: IDR slice or SPS.
  static bool isLikelyKeyFrame(const QByteArray& frame);

  bool isActive() const { return _active; }
  bool cameraEnabled() const { return _cameraEnabled; }
  std::optional<int> localTextureId() const { return _localTextureId; }
  std::optional<int> remoteTextureId() const { return _remoteTextureId; }
  // The texture of one remote sender (its participant's id when its key opened the frames, else
  // its sender field): the first one's is `remoteTextureId`; none until known.
  std::optional<int> remoteTextureIdForSender(int senderKey) const;
  // Decoders the host holds for remote senders, the first one's included.
  int remoteDecoderCount() const { return int(_senderTextures.size()) + (_primarySender ? 1 : 0); }
  int refusedVideoFrames() const { return _videoSenderGate.refused(); }
  int sensorRotation() const { return _sensorRotation; }
  int videoWidth() const;
  int videoHeight() const;
  int bitrateKbps() const { return _bitrateKbps; }
  int qualityIndex() const { return _ladder.index(); }
  const QuicVideoQualityLadder& ladder() const { return _ladder; }
  int txVideoFrames() const { return _txVideoFrames; }
  int rxVideoFrames() const { return _rxVideoFrames; }
  bool encoderInitFailed() const { return _encoderInitFailed; }
  bool decoderInitFailed() const { return _decoderInitFailed; }
  const NativeVideoBridge& bridge() const { return _bridge; }
  // Stage times and init flags under their telemetry keys.
  Json telemetry() const;

Q_SIGNALS:
  // A further sender's texture became known.
  void remoteSenderTexture(int senderKey, int textureId);

private:
  static QCoro::Task<void> _start(QPointer<QuicVideoMediaService> self);
  static QCoro::Task<void> _startCapture(QPointer<QuicVideoMediaService> self);
  static QCoro::Task<void> _stop(QPointer<QuicVideoMediaService> self);
  static QCoro::Task<void> _stepTo(QPointer<QuicVideoMediaService> self, int index, bool up);
  static QCoro::Task<void> _requestKeyFrame(QPointer<QuicVideoMediaService> self);
  static QCoro::Task<void> _startSenderDecoder(QPointer<QuicVideoMediaService> self, int senderKey);
  static QCoro::Task<void> _releaseSenderDecoder(QPointer<QuicVideoMediaService> self, int senderKey);
  void _onEncodedFrame(const QByteArray& frame);
  void _onVideoFrameReceived(uint16_t senderId, const QString& participantId, const QByteArray& frame);
  void _scheduleStartupKeyFrames();
  void _startKeyFrameRecovery();
  void _recoveryTick();
  void _startAdaptiveQualityMonitor();
  void _startIdleDecoderEviction();
  // The sender behind `gateKey` ("p:<participant>" or "s:<sender field>") lost its place: its
  // decoder goes.
  void _dropSender(const QString& gateKey);
  void _evaluateQuality();
  void _stopTimers();
  int64_t _sinceStartMs() const;
  void _mark(int64_t& stage);

  Clock& _clock;
  RemoteLoggerService& _remote;
  QuicMediaService& _media;
  NativeVideoBridge _bridge;
  LeveledLogger _log{QStringLiteral("QuicVideoMediaService")};

  bool _active = false;
  bool _cameraEnabled = true;
  std::optional<int> _localTextureId;
  std::optional<int> _remoteTextureId;
  int _sensorRotation = 0;
  int _captureWidth = 960;
  int _captureHeight = 540;
  int _fps = 24;
  int _bitrateKbps = 1500;
  QuicVideoQualityLadder _ladder;
  int _txVideoFrames = 0;
  int _rxVideoFrames = 0;
  std::optional<QMetaObject::Connection> _encodedSubscription;

  int64_t _startedAtMs = 0;
  int64_t _localTextureMs = 0;
  int64_t _remoteTextureMs = 0;
  int64_t _firstEncodedMs = 0;
  int64_t _firstSendMs = 0;
  int64_t _firstRxMs = 0;
  bool _encoderInitFailed = false;
  bool _decoderInitFailed = false;

  ClockTimer* _qualityTimer = nullptr;
  ClockTimer* _recoveryTimer = nullptr;
  ClockTimer* _idleDecoderTimer = nullptr;
  int _lastRxFrames = 0;
  int _noRxTicks = 0;

  std::optional<int> _primarySender;
  std::map<int, int> _senderTextures;
  std::set<int> _senderDecodersAsked;
  RemoteSenderGate _videoSenderGate;
};

}  // namespace tamrix
