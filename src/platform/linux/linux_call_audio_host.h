#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace tamrix::platform {

class HostChannel;

// The Linux side of "quic_audio" and "quic_audio_capture", on GStreamer: capture is
// `<microphone> ! webrtcdsp ! appsink` at 48 kHz mono S16LE, sent as one 1,920-byte event per
// 20 ms; playback is `appsrc ! webrtcechoprobe ! <speaker>`, fed by the batches, so the echo
// canceller hears what is played. The microphone and speaker are element descriptions (the
// desktop's pulse devices, test sources and sinks in tests). A source error or a lost device
// reports "onCaptureDied"; a speaker that cannot start fails "startPlayback". There is no native
// QUIC audio path here, so the host never reports one as connected.
//
// The channel's side door (`HostChannel::audioFrames`) carries the same frames off the main loop:
// a captured frame goes to the program's sink on the capture's streaming thread when one is set
// (else out on the event channel), and while playback runs its writer plays frames from any
// thread, as a batch of one.
class LinuxCallAudioHost : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kChannel = "quic_audio";
  static constexpr const char* kCaptureChannel = "quic_audio_capture";
  static constexpr const char* kRouteEvents = "audio_route_events";
  static constexpr int kFrameBytes = 1920;

  LinuxCallAudioHost(HostChannel& channel, QString microphone, QString speaker, QObject* parent = nullptr);
  ~LinuxCallAudioHost() override;

  bool capturing() const { return _capture != nullptr; }
  bool playing() const { return _playback != nullptr; }
  // Whether the running capture cancels the echo of the running playback.
  bool echoCancelling() const { return _captureEcho; }
  // The output the call plays to (a pulse sink name), as the audio route host chose it.
  const std::optional<QString>& outputDevice() const { return _outputDevice; }

private:
  struct PlaybackFeed;

  void _startCapture();
  void _stopCapture();
  void _startPlayback();
  void _stopPlayback();
  void _write(const QByteArray& data);
  QVariantMap _stats() const;
  void _publishCaptured(const QByteArray& frame);
  void _onCaptureMessage(int type, QString text);
  void _onPlaybackMessage(int type, QString text);
  void _onRouteEvent(const QVariant& payload);
  void _captureDied(const QString& reason);
  QString _speakerDescription() const;
  static int _busSync(GstBus* bus, GstMessage* message, void* data);

  HostChannel& _channel;
  QString _microphone;
  QString _speaker;
  QString _probeName;
  std::optional<QString> _outputDevice;
  GstElement* _capture = nullptr;
  GstElement* _playback = nullptr;
  GstElement* _appsrc = nullptr;
  bool _captureEcho = false;
  int _captureErrors = 0;
  QString _playbackError;
  // Counted on GStreamer's streaming threads and wherever frames are played from.
  std::shared_ptr<std::atomic<qint64>> _batchesReceived = std::make_shared<std::atomic<qint64>>(0);
  std::shared_ptr<std::atomic<qint64>> _bytesReceived = std::make_shared<std::atomic<qint64>>(0);
  std::shared_ptr<std::atomic<qint64>> _underruns = std::make_shared<std::atomic<qint64>>(0);
  std::shared_ptr<std::atomic<qint64>> _played = std::make_shared<std::atomic<qint64>>(0);
  std::shared_ptr<std::atomic<bool>> _fedFlag = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tamrix::platform
