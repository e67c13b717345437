#pragma once

#include "calls/quic_media/quic_audio_codec_setup.h"
#include "calls/quic_media/quic_fragment_assembler.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "platform/quic/quic_connection_handle.h"
#include "services/logging/leveled_logger.h"
#include "services/policy/opus_codec_service.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>

namespace tamrix {

class AudioJitterBuffer;
class Clock;
class NativeAudioBridge;
class QuicFrameEncryptor;
class RemoteLoggerService;

namespace platform {
class Preferences;
}

// The QUIC media path of one call. It holds the call's QUIC connection and three clones of it
// (one each for sending, reading and the capability queries, so the three never wait on one
// another), learns the connection's datagram limits, and sends audio and video as media
// datagrams through one dispatcher in which audio always goes first and video leaves at least
// 1.5 ms apart. The call session core builds one per call, attaches a clone of the QUIC signaling
// connection, starts it and stops it; a P2P upgrade swaps the connection with `updateConnection`.
//
// Transport failures never escape the send path: they are counted, logged under a throttle and
// answered by dropping the affected handles, which the next operation clones anew. Only `start`
// throws, and only for a failed stage (`QuicMediaStageException`).
class QuicMediaService : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kBootstrapFirstWait{300};
  static constexpr std::chrono::milliseconds kBootstrapRetryWait{500};
  static constexpr int kBootstrapAttempts = 16;
  static constexpr std::chrono::milliseconds kCapabilityRefreshInterval{5000};
  static constexpr int64_t kVideoSendSpacingUs = 1500;
  // The header the first senders wrote; the byte counts of `txBytes` still leave out that much.
  static constexpr int kCountedHeaderBytes = 13;

  struct Services {
    NativeAudioBridge& audio;
    Clock& clock;
    RemoteLoggerService& remote;
    const platform::Preferences& preferences;
    // libopus as the process opened it, shared by both codec instances.
    std::shared_ptr<OpusCodecService::Library> opusLibrary;
  };

  // What the statistics report under these names. `start` sets the first thirteen (down to
  // `queuedFrames`) back to 0; the others count for the life of the service.
  struct Counters {
    int captureCount = 0;
    int64_t captureBytes = 0;
    int txCount = 0;
    int64_t txBytes = 0;
    int rxCount = 0;
    int64_t rxBytes = 0;
    int rxDatagrams = 0;
    int playbackWrites = 0;
    int invalidDatagrams = 0;
    int pingFrames = 0;
    int sendAttempts = 0;
    int sendErrors = 0;
    // Captured audio frames and video frames not yet sent; an indicator, not an exact backlog.
    int queuedFrames = 0;
    int videoTxFrames = 0;
    int videoRxFrames = 0;
    int audioSendEnqueueCount = 0;
    int videoSendEnqueueCount = 0;
    int audioSentTotal = 0;
    int videoSentTotal = 0;
    int audioQueuePeakDepth = 0;
    int videoQueuePeakDepth = 0;
    int opusTxFrames = 0;
    int pcmFallbackFrames = 0;
  };

  QuicMediaService(Services services, bool conferenceMode, uint16_t senderId, QObject* parent = nullptr);
  ~QuicMediaService() override;

  // Both store the connection and drop the three clones, which the next operation makes anew;
  // a null handle means no connection (sends and captured frames are then ignored).
  void attachConnection(QuicConnectionHandle connection);
  void updateConnection(QuicConnectionHandle connection);
  // The key of the own outgoing frames; null or unusable sends plain datagrams.
  void setOutboundEncryptor(std::shared_ptr<QuicFrameEncryptor> encryptor);

  // Runs the stages in order; throws `QuicMediaStageException` naming the stage that failed, and
  // then stays active until the caller stops it. Logs and returns when already active or without
  // a connection.
  QCoro::Task<void> start(bool startNativeAudio);
  // Does nothing when not active. The connection, the encryptor and the counters survive.
  QCoro::Task<void> stop();

  // The microphone switch the core sets before `start` and on every mute.
  QCoro::Task<void> setMicrophoneEnabled(bool enabled);
  // One captured 20 ms frame: encoded with Opus when it is ready, else sent as raw PCM.
  void handleCapturedFrame(const QByteArray& pcm);
  // One encoded video frame, fragmented to the connection's datagram size.
  void sendVideoFrame(const QByteArray& frame);

  bool isActive() const { return _active; }
  bool conferenceMode() const { return _conferenceMode; }
  bool microphoneEnabled() const { return _microphoneEnabled; }
  bool opusEnabled() const;
  bool jitterEnabled() const { return _jitterEnabled; }
  bool hasConnection() const { return !_connection.isNull(); }
  int maxDatagramSize() const { return _maxDatagramSize; }
  int sendBufferSpace() const { return _sendBufferSpace; }
  int capabilityErrors() const { return _capabilityErrors; }
  int64_t initQuicMediaMs() const { return _initQuicMediaMs; }
  const Counters& counters() const { return _counters; }
  int audioQueueCurrentDepth() const { return int(_audioQueue.size()); }
  int videoQueueCurrentDepth() const { return int(_videoQueue.size()); }
  // The longest time between two audio sends ("audioStarvationGapMaxMs").
  int64_t audioStarvationGapMaxMs() const { return (_audioSendGapMaxUs + 500) / 1000; }

private:
  struct PendingSend {
    QByteArray datagram;
    std::shared_ptr<QuicFrameEncryptor> encryptor;
    int generation = 0;
  };

  static QCoro::Task<void> _start(QPointer<QuicMediaService> self, bool startNativeAudio);
  static QCoro::Task<void> _stop(QPointer<QuicMediaService> self);
  // The stages of `start` after the bootstrap, none of which waits.
  void _runLocalStages(QString& stage, bool startNativeAudio);
  void _stageLine(const QString& stage) const;
  void _initOpusAndJitter();

  void _setConnection(QuicConnectionHandle connection, bool resetDatagramHandles);
  void _dropDatagramHandles();
  void _ensureDatagramHandles(bool logSnapshot);
  void _refreshDatagramCapabilities(bool logSnapshot);
  static QCoro::Task<void> _bootstrapDatagramCapabilities(QPointer<QuicMediaService> self);
  bool _capabilitiesLearned() const { return _maxDatagramSize >= 1 && _sendBufferSpace >= 0; }

  std::shared_ptr<QuicFrameEncryptor> _usableEncryptor() const;
  void _enqueueAudioSend(QByteArray datagram, std::shared_ptr<QuicFrameEncryptor> encryptor);
  void _enqueueVideoSend(QByteArray datagram, std::shared_ptr<QuicFrameEncryptor> encryptor);
  void _kickSendDispatcher();
  static QCoro::Task<void> _runSendDispatcher(QPointer<QuicMediaService> self);
  static QCoro::Task<void> _sendDatagram(QPointer<QuicMediaService> self, QByteArray datagram);
  void _onSendFailure(const std::exception_ptr& failure);
  bool _sendWarningDue() const;
  void _resetDatagramSendQueue();
  int64_t _nowUs() const;
  // A clone of a connection whose endpoint went away: nothing to report, the next call clones anew.
  static bool _isDisposedError(const std::exception_ptr& error);

  NativeAudioBridge& _audio;
  Clock& _clock;
  RemoteLoggerService& _remote;
  const platform::Preferences& _preferences;
  LeveledLogger _log{QStringLiteral("QuicMediaService")};

  QuicFragmentSender _sender;
  QuicFragmentAssembler _assembler;
  std::unique_ptr<OpusCodecService> _encoding;
  std::unique_ptr<OpusCodecService> _decoding;
  QuicAudioCodecSetup _codec;
  std::unique_ptr<AudioJitterBuffer> _jitterBuffer;

  bool _active = false;
  // Raised by every start and stop: a start that waited through a stop ends quietly.
  int _runEpoch = 0;
  bool _conferenceMode;
  bool _microphoneEnabled = true;
  bool _jitterEnabled = true;
  bool _nativeAudioStarted = false;

  QuicConnectionHandle _connection;
  QuicConnectionHandle _sendHandle;
  QuicConnectionHandle _readHandle;
  QuicConnectionHandle _capabilityHandle;
  // Handles are told apart in the capability log by the number of the clone that made them.
  int _handleSerial = 0;
  int _connectionSerial = 0;
  int _capabilitySerial = 0;
  std::optional<int64_t> _lastCapabilityRefreshMs;
  int _maxDatagramSize = -1;
  int _sendBufferSpace = -1;
  int _capabilityErrors = 0;
  std::shared_ptr<QuicFrameEncryptor> _outbound;

  std::deque<PendingSend> _audioQueue;
  std::deque<PendingSend> _videoQueue;
  int _audioGeneration = 0;
  int _videoGeneration = 0;
  bool _dispatcherRunning = false;
  std::optional<int64_t> _lastAudioSendUs;
  std::optional<int64_t> _lastVideoSendUs;
  int64_t _audioSendGapMaxUs = 0;
  int64_t _initQuicMediaMs = 0;

  Counters _counters;
};

}  // namespace tamrix
