#pragma once

#include "logging/leveled_logger.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>
#include <chrono>
#include <optional>

namespace tamrix {

class Clock;
class NativeAudioBridge;
class OpusCodecService;
class QuicMediaConnection;
class QuicMediaEncryption;
class QuicMediaSendPath;
class RemoteLoggerService;
class VoicePcmProcessor;
struct QuicMediaCounters;
struct QuicMediaRunState;

// The microphone side of a call's QUIC media: the host's captured frames through the voice persona
// into Opus (or raw PCM) datagrams, the microphone switch, the start of the host's capture and
// playback when media starts, the re-subscription after the host reported capture death, and the
// two recoveries the statistics watchdog asks for.
//
// Where the host offers the channel's side door, captured frames are processed and encoded on the
// host's capture thread (the encoder under the service's playback lock); only the finished payload
// goes to the main thread, which seals and sends it.
class QuicMediaCapture : public QObject {
public:
  static constexpr std::chrono::milliseconds kCaptureResubscribeDelay{700};
  static constexpr std::chrono::milliseconds kCaptureRecoveryDelay{180};
  static constexpr std::chrono::milliseconds kCaptureRestartDelay{100};

  struct Parts {
    QRecursiveMutex& lock;
    const QuicMediaRunState& run;
    QuicMediaCounters& counters;
    // The service's encoding instance, used under `lock`.
    OpusCodecService& encoding;
    const QuicMediaConnection& connection;
    const QuicMediaEncryption& encryption;
    QuicMediaSendPath& send;
    NativeAudioBridge& audio;
    Clock& clock;
    RemoteLoggerService& remote;
    // The voice persona applied to outgoing frames; none sends them as captured.
    const VoicePcmProcessor* voice = nullptr;
  };

  explicit QuicMediaCapture(Parts parts, QObject* parent = nullptr);
  ~QuicMediaCapture() override;

  QCoro::Task<void> setMicrophoneEnabled(bool enabled);
  QCoro::Task<void> startNativeAudioPipeline();
  QCoro::Task<void> recoverCapturePipeline();
  // The watchdog's two requests, not waited for; each logs its own failure.
  void recoverQuietly();
  void restartPipeline();
  // The stop's two steps: the frames are not taken from here on, then the host's capture stops.
  void unsubscribe();
  QCoro::Task<void> stopPipeline();
  // The stop ended the host's playback as well.
  void clearNativeAudioStarted() { _nativeAudioStarted = false; }
  // The bridge's signals and the side door let go of this object: the service is going.
  void shutdown();

  // One captured 20 ms frame: through the voice persona, encoded with Opus when it is ready, else
  // sent as raw PCM.
  void handleCapturedFrame(const QByteArray& pcm);

  bool microphoneEnabled() const { return _microphoneEnabled; }
  bool nativeAudioStarted() const { return _nativeAudioStarted; }
  bool captureSubscribed() const { return _captureSubscription.has_value(); }
  int framesCapturedOffMainThread() const { return _framesCapturedOffMain.load(); }

private:
  // One captured frame made ready to send: the persona applied, then Opus, else raw PCM.
  struct CapturedAudio {
    enum class Kind { opus, pcmFallback, pcm };
    Kind kind = Kind::pcm;
    int capturedBytes = 0;
    QByteArray payload;
  };

  static QCoro::Task<void> _setMicrophone(QPointer<QuicMediaCapture> self, bool enabled);
  static QCoro::Task<void> _startCapturePipeline(QPointer<QuicMediaCapture> self);
  static QCoro::Task<void> _stopCapturePipeline(QPointer<QuicMediaCapture> self);
  static QCoro::Task<void> _recoverCaptureQuietly(QPointer<QuicMediaCapture> self);
  void _subscribeCapture();
  void _onCaptureDied(const QString& reason);
  static QCoro::Task<void> _resubscribeAfterDeath(QPointer<QuicMediaCapture> self, QString reason);
  static QCoro::Task<void> _startNativeAudio(QPointer<QuicMediaCapture> self);
  static QCoro::Task<void> _recoverCapture(QPointer<QuicMediaCapture> self);
  static QCoro::Task<void> _restartCapturePipeline(QPointer<QuicMediaCapture> self);
  // Any thread: the codecs are read under the playback lock.
  CapturedAudio _encodeCaptured(const QByteArray& pcm);
  // Main thread: counts the frame and queues it to send when media may go out.
  void _sendCaptured(const CapturedAudio& audio);
  // The host's capture thread.
  void _onSideDoorCapture(const QByteArray& pcm);

  QRecursiveMutex& _lock;
  const QuicMediaRunState& _run;
  QuicMediaCounters& _counters;
  OpusCodecService& _encoding;
  const QuicMediaConnection& _connection;
  const QuicMediaEncryption& _encryption;
  QuicMediaSendPath& _send;
  NativeAudioBridge& _audio;
  Clock& _clock;
  RemoteLoggerService& _remote;
  const VoicePcmProcessor* _voice;
  LeveledLogger _log{QStringLiteral("QuicMediaService")};

  bool _microphoneEnabled = true;
  bool _nativeAudioStarted = false;
  std::optional<QMetaObject::Connection> _captureSubscription;
  std::optional<QMetaObject::Connection> _captureDiedSubscription;
  std::optional<quint64> _captureSinkTicket;
  std::atomic<int> _framesCapturedOffMain{0};
  // Under the playback lock, with the encoder.
  bool _firstEncodeLogged = false;
};

}  // namespace tamrix
