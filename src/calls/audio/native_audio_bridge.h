#pragma once

#include "core/single_flight.h"
#include "logging/leveled_logger.h"
#include "platform/host_audio_frames.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;

namespace platform {
class HostChannel;
}

// The QUIC media path's door to the microphone and the speaker: the host captures and plays, the
// bridge starts and stops it over "quic_audio", takes captured 20 ms frames from
// "quic_audio_capture", hands played frames over in batches of up to four, and turns the host's
// notices (capture died, state of its own QUIC audio path) into signals. A microphone that dies
// is restarted by the bridge itself, at most five times in a 30 s window.
//
// Where the host offers the channel's side door, a call's audio thread takes captured frames and
// plays frames through it without the main loop (`setCaptureSink`, `writePlaybackNow`); the
// frames the host delivers there are not emitted as `captured`.
class NativeAudioBridge : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kChannel = "quic_audio";
  static constexpr const char* kCaptureChannel = "quic_audio_capture";
  static constexpr int kFrameBytes = 1920;
  static constexpr int kFramesPerBatch = 4;
  static constexpr std::chrono::milliseconds kFlushInterval{60};
  static constexpr std::chrono::milliseconds kRestartDelay{350};
  static constexpr int kMaxRestartsPerWindow = 5;
  static constexpr std::chrono::milliseconds kRestartWindow{30'000};

  NativeAudioBridge(platform::HostChannel& host, Clock& clock, QObject* parent = nullptr);
  ~NativeAudioBridge() override;

  QCoro::Task<void> startCapture();
  QCoro::Task<void> stopCapture();
  QCoro::Task<void> startPlayback();
  QCoro::Task<void> stopPlayback();
  void writePlayback(const QByteArray& frame);
  // From any thread: plays one frame at once through the host's side door, counted as a batch of
  // one; false while playback is off or when the host plays nothing that way.
  bool writePlaybackNow(const QByteArray& frame);
  // From any thread: the taker of captured frames on the host's capture thread, and its clear;
  // once the clear returns the sink runs no more.
  quint64 setCaptureSink(platform::HostAudioFrames::FrameFunction sink);
  void clearCaptureSink(quint64 ticket);
  QCoro::Task<QVariantMap> getPlaybackStats();
  // Starts playback again after a failed start: up to three tries, 300, 600 and 1,200 ms apart;
  // true once playback runs. The tries do not raise `playbackFailed` again: the caller is the one
  // reacting to it.
  QCoro::Task<bool> rearmPlayback();
  void resetMicRecoveryQuota();
  QCoro::Task<void> forceRestartCapture();

  bool captureActive() const { return _captureActive; }
  bool playbackActive() const { return _playbackActive.load(); }
  bool nativeQuicConnected() const { return _nativeQuicConnected.load(); }
  int batchesSent() const { return _batchesSent.load(); }
  int batchFramesSent() const { return _batchFramesSent.load(); }
  int micRestartAttempts() const { return _micRestartAttempts; }

Q_SIGNALS:
  void captured(const QByteArray& frame);
  void captureDied(const QString& reason);
  void playbackFailed(const QString& code);
  void nativeQuicStateChanged(int state);

private:
  void _installHandler();
  void _subscribeCapture();
  void _cancelCapture();
  void _onCaptureDied(const QVariantMap& arguments);
  void _onNativeQuicState(const QVariantMap& arguments);
  static QCoro::Task<void> _attemptAutoRestart(QPointer<NativeAudioBridge> self, QString reason);
  QCoro::Task<void> _startPlayback(bool reportFailure);
  static QCoro::Task<bool> _rearm(QPointer<NativeAudioBridge> self);
  void _startFlushTimer();
  void _flushBatch();

  platform::HostChannel& _host;
  Clock& _clock;
  LeveledLogger _log{QStringLiteral("NativeAudioBridge")};
  bool _captureActive = false;
  // Read by a call's audio thread as well.
  std::atomic<bool> _playbackActive{false};
  std::optional<QMetaObject::Connection> _captureSubscription;
  int _pendingBatchFrames = 0;
  QByteArray _batch;
  ClockTimer* _flushTimer = nullptr;
  std::atomic<int> _batchesSent{0};
  std::atomic<int> _batchFramesSent{0};
  int _micRestartAttempts = 0;
  std::optional<int64_t> _micRestartWindowStartMs;
  bool _handlerRegistered = false;
  bool _autoRestartInFlight = false;
  std::atomic<bool> _nativeQuicConnected{false};
  SingleFlight<bool> _rearmFlight;
};

}  // namespace tamrix
