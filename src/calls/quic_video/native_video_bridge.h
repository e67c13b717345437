#pragma once

#include "logging/leveled_logger.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <optional>

namespace tamrix {

class Clock;
class RemoteLoggerService;

namespace platform {
class HostChannel;
}

// The door of QUIC call video to the host: the camera, the H.264 encoder and decoders and the
// textures are the host's; the bridge starts and stops them over "quic_video" and republishes the
// encoded frames of "quic_video_encoded" as `encodedFrame`. Capture and decoding start and stop
// independently; each start is idempotent and answers the texture in use. Decoders are per
// sender: the one `startDecoder` makes without a sender goes to the first sender the host sees.
class NativeVideoBridge : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kChannel = "quic_video";
  static constexpr const char* kEncodedChannel = "quic_video_encoded";
  static constexpr int kFps = 24;
  static constexpr int kPingAttempts = 3;

  NativeVideoBridge(platform::HostChannel& host, Clock& clock, RemoteLoggerService& remote, QObject* parent = nullptr);
  ~NativeVideoBridge() override;

  // True once the host answers "ok"; three tries, 50 and 200 ms apart.
  QCoro::Task<bool> ping();
  // The local texture, -1 when the host gave none. A failing host call propagates.
  QCoro::Task<int> startCapture(int width, int height, int bitrateKbps);
  QCoro::Task<void> stopCapture();
  // The decoder's texture, -1 when the host gave none; with `senderId`, that sender's own.
  QCoro::Task<int> startDecoder(int width, int height, std::optional<int> senderId = std::nullopt);
  // Handed to the host without waiting; failures are logged, not returned.
  void decodeFrame(const QByteArray& data, bool isKeyFrame, std::optional<int> senderId = std::nullopt);
  QCoro::Task<void> stopDecoder();
  // The host lets go of one remote sender's decoder (the first sender's is kept for the next).
  QCoro::Task<void> releaseSenderDecoder(int senderId);
  QCoro::Task<void> requestKeyFrame();
  QCoro::Task<void> setBitrate(int bitrateKbps);
  QCoro::Task<void> switchCamera();
  // Stops both sides, closes the frame stream and asks the host to let go (its failure ignored).
  QCoro::Task<void> dispose();

  bool captureStarted() const { return _captureStarted; }
  bool decoderStarted() const { return _decoderStarted; }
  bool isDisposed() const { return _disposed; }
  std::optional<int> localTextureId() const { return _localTextureId; }
  std::optional<int> remoteTextureId() const { return _remoteTextureId; }
  int sensorRotation() const { return _sensorRotation; }
  // The capture size the host reported; kept after capture stops.
  int actualWidth() const { return _actualWidth; }
  int actualHeight() const { return _actualHeight; }

Q_SIGNALS:
  // One encoded frame from the host's encoder, unchanged.
  void encodedFrame(const QByteArray& data);
  void encodedStreamClosed();

private:
  static QCoro::Task<void> _decode(QPointer<NativeVideoBridge> self, QVariantMap arguments);
  void _subscribe();
  void _unsubscribe();
  void _onEncodedEvent(const QVariant& payload);
  void _takeCaptureAnswer(const QVariantMap& answer, bool keepMissing);

  platform::HostChannel& _host;
  Clock& _clock;
  RemoteLoggerService& _remote;
  LeveledLogger _log{QStringLiteral("NativeVideoBridge")};
  std::optional<QMetaObject::Connection> _subscription;
  bool _captureStarted = false;
  bool _decoderStarted = false;
  bool _disposed = false;
  std::optional<int> _localTextureId;
  std::optional<int> _remoteTextureId;
  int _sensorRotation = 0;
  int _actualWidth = 1920;
  int _actualHeight = 1080;
  int _decodeFailures = 0;
};

}  // namespace tamrix
