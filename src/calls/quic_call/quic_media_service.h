#pragma once

#include "calls/quic_call/quic_media_capture.h"
#include "calls/quic_call/quic_media_connection.h"
#include "calls/quic_call/quic_media_counters.h"
#include "calls/quic_call/quic_media_encryption.h"
#include "calls/quic_call/quic_media_participants.h"
#include "calls/quic_call/quic_media_playback.h"
#include "calls/quic_call/quic_media_receive_path.h"
#include "calls/quic_call/quic_media_run_state.h"
#include "calls/quic_call/quic_media_send_path.h"
#include "calls/quic_call/quic_media_statistics.h"
#include "calls/quic_call/quic_media_stats.h"
#include "calls/quic_media/quic_audio_codec_setup.h"
#include "logging/leveled_logger.h"
#include "platform/quic/quic_connection_handle.h"
#include "services/policy/opus_codec_service.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace tamrix {

class Clock;
class NativeAudioBridge;
class QuicFrameDecryptorSet;
class QuicFrameEncryptor;
class RemoteLoggerService;
class VoicePcmProcessor;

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
// The receive side polls the read clone every 8 ms, answers pings, opens encrypted frames with the
// key of whichever participant sealed them, joins fragments and hands audio to the playback side
// (one jitter buffer one-to-one; one receive state per remote participant in a conference, mixed
// every 20 ms) and video to the video service's callback. The microphone side takes the host's
// captured frames, passes them through the voice persona and encodes them with Opus. A 5 s tick
// reports the statistics and watches the capture and the inbound stream.
//
// Where the host offers the channel's side door, call audio does not wait for the main loop:
// captured frames are processed and encoded on the host's capture thread, and the 20 ms tick
// plays its frames from the call's audio thread. The main thread then only seals and sends the
// encoded frames through the connection, which its event loop drives.
//
// Transport failures never escape the send path: they are counted, logged under a throttle and
// answered by dropping the affected handles, which the next operation clones anew. Only `start`
// throws, and only for a failed stage (`QuicMediaStageException`).
//
// This class is the face the call core, the video service, the P2P upgrade and the tests use: it
// runs the staged start and the stop, switches the playback path and delegates the rest to its
// parts, which it owns and wires by constructor: the connection and its clones
// (`QuicMediaConnection`), the send queues (`QuicMediaSendPath`), the read loop
// (`QuicMediaReceivePath`), the 20 ms tick and the conference senders (`QuicMediaPlayback`), the
// microphone (`QuicMediaCapture`) and the 5 s tick with its watchdogs (`QuicMediaStatistics`). They
// share the counters, the frame keys, the participants and the running flag it holds, and the
// playback lock under which the tick, the receive side and the capture thread's encoder meet.
class QuicMediaService : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kBootstrapFirstWait = QuicMediaConnection::kBootstrapFirstWait;
  static constexpr std::chrono::milliseconds kBootstrapRetryWait = QuicMediaConnection::kBootstrapRetryWait;
  static constexpr int kBootstrapAttempts = QuicMediaConnection::kBootstrapAttempts;
  static constexpr std::chrono::milliseconds kCapabilityRefreshInterval =
      QuicMediaConnection::kCapabilityRefreshInterval;
  static constexpr int64_t kVideoSendSpacingUs = QuicMediaSendPath::kVideoSendSpacingUs;
  static constexpr int kVideoSendBurst = QuicMediaSendPath::kVideoSendBurst;
  static constexpr int kCountedHeaderBytes = QuicMediaSendPath::kCountedHeaderBytes;
  static constexpr std::chrono::milliseconds kReadPollInterval = QuicMediaReceivePath::kReadPollInterval;
  static constexpr int kReadBatch = QuicMediaReceivePath::kReadBatch;
  static constexpr std::chrono::milliseconds kPlaybackInterval = QuicMediaPlayback::kPlaybackInterval;
  static constexpr std::chrono::milliseconds kStatsInterval = QuicMediaStatistics::kStatsInterval;
  static constexpr int64_t kIdleSenderEvictUs = QuicMediaPlayback::kIdleSenderEvictUs;
  static constexpr int64_t kSendMaxAgeUs = QuicMediaConnection::kSendMaxAgeUs;
  static constexpr int kPathSafeDatagramSize = QuicMediaSendPath::kPathSafeDatagramSize;
  static constexpr std::chrono::milliseconds kCaptureResubscribeDelay = QuicMediaCapture::kCaptureResubscribeDelay;
  static constexpr std::chrono::milliseconds kCaptureRecoveryDelay = QuicMediaCapture::kCaptureRecoveryDelay;
  static constexpr std::chrono::milliseconds kCaptureRestartDelay = QuicMediaCapture::kCaptureRestartDelay;
  static constexpr int64_t kRxStallHoldOffUs = QuicMediaStatistics::kRxStallHoldOffUs;

  struct Services {
    NativeAudioBridge& audio;
    Clock& clock;
    RemoteLoggerService& remote;
    const platform::Preferences& preferences;
    // libopus as the process opened it, shared by both codec instances.
    std::shared_ptr<OpusCodecService::Library> opusLibrary;
    // The voice persona applied to outgoing frames; none sends them as captured.
    const VoicePcmProcessor* voice = nullptr;
    // The 20 ms playback tick runs on the call's audio thread, as the program has it; off, it runs
    // on the main thread from a timer of `clock`, which a test clock fires where it is advanced.
    bool playbackOnAudioThread = false;
  };

  using VideoFrame = QuicMediaReceivePath::VideoFrame;
  using VideoFrameCallback = QuicMediaReceivePath::VideoFrameCallback;
  using Stats = QuicMediaStats;
  using ReasonCallback = QuicMediaStatistics::ReasonCallback;
  // What the statistics report under these names; `start` sets the first thirteen back to 0.
  using Counters = QuicMediaCounters;

  QuicMediaService(Services services, bool conferenceMode, uint16_t senderId, QObject* parent = nullptr);
  ~QuicMediaService() override;

  // Both store the connection and drop the three clones, which the next operation makes anew;
  // a null handle means no connection (sends and captured frames are then ignored).
  void attachConnection(QuicConnectionHandle connection);
  void updateConnection(QuicConnectionHandle connection);
  // The key of the own outgoing frames; null or unusable sends plain datagrams.
  void setOutboundEncryptor(std::shared_ptr<QuicFrameEncryptor> encryptor);
  // One key per remote participant; the participant whose key opened a frame owns its receive
  // state. Plain datagrams are still taken unless encryption is required.
  void setInboundDecryptors(std::shared_ptr<QuicFrameDecryptorSet> decryptors);
  // While on, nothing goes out or is played unencrypted: media waits until the own key and at
  // least one participant's key are installed. Pings are not media and are still echoed.
  void setRequireEncryption(bool required);
  bool requireEncryption() const { return _encryption.required(); }

  // The call's members as the core knows them. Without encryption the receive states are keyed by
  // the 16-bit sender field, so users whose ids share their low 16 bits (with each other or with
  // this user) cannot be told apart: each such group is reported once ("senderIdCollision").
  void setParticipants(int64_t selfUserId, std::vector<int64_t> remoteUserIds);
  // Installed by the video service while video runs; none drops received video frames.
  void setVideoFrameCallback(VideoFrameCallback callback);
  void setOnInboundStall(ReasonCallback callback) { _statistics.setOnInboundStall(std::move(callback)); }
  void setOnCaptureStartExhausted(ReasonCallback callback) {
    _statistics.setOnCaptureStartExhausted(std::move(callback));
  }

  // Hot switch between the one-to-one and the conference playback path.
  void setConferenceMode(bool enabled);
  // Mutes one remote participant locally (conference path only); matched by the participant when
  // its key is known, else by the low 16 bits of the user id.
  void setRemoteSenderMuted(int64_t userId, bool muted);

  // The on-demand snapshot; outside a running pipeline the values last held.
  QuicMediaStats stats() const { return _statistics.stats(); }
  // The QoS summary the core lays over the WebRTC one; empty while not active.
  Json buildTransportTelemetrySummary(int expectedRemoteSenders) const {
    return _statistics.buildTransportTelemetrySummary(expectedRemoteSenders);
  }

  // Runs the stages in order; throws `QuicMediaStageException` naming the stage that failed, and
  // then stays active until the caller stops it. Logs and returns when already active or without
  // a connection.
  QCoro::Task<void> start(bool startNativeAudio);
  // Does nothing when not active. The connection, the encryptor and the counters survive.
  QCoro::Task<void> stop();

  // The microphone switch the core sets before `start` and on every mute; muting stops the host's
  // capture, so nothing at all is sent.
  QCoro::Task<void> setMicrophoneEnabled(bool enabled) { return _capture.setMicrophoneEnabled(enabled); }
  // Starts the host's capture (when the microphone is on) and playback: the "native_audio" stage.
  QCoro::Task<void> startNativeAudioPipeline() { return _capture.startNativeAudioPipeline(); }
  // Restarts a capture that delivered nothing since the start (the statistics watchdog's call).
  QCoro::Task<void> recoverCapturePipeline() { return _capture.recoverCapturePipeline(); }
  // One captured 20 ms frame: through the voice persona, encoded with Opus when it is ready, else
  // sent as raw PCM.
  void handleCapturedFrame(const QByteArray& pcm) { _capture.handleCapturedFrame(pcm); }
  // Captured frames the side door delivered, processed off the main thread.
  int framesCapturedOffMainThread() const { return _capture.framesCapturedOffMainThread(); }
  // One encoded video frame, fragmented to the connection's datagram size.
  void sendVideoFrame(const QByteArray& frame) { _send.sendVideoFrame(frame); }

  bool isActive() const { return _run.active; }
  bool nativeAudioStarted() const { return _capture.nativeAudioStarted(); }
  // Whether the 20 ms playback tick runs on the call's audio thread (the system clock's case).
  bool playbackTickOnMediaThread() const { return _playback.tickOnMediaThread(); }
  bool captureSubscribed() const { return _capture.captureSubscribed(); }
  int remoteSenderCount() const { return _playback.remoteSenderCount(); }
  // Audio datagrams and video frames dropped from the send queues for their age.
  int staleAudioDropped() const { return _send.staleAudioDropped(); }
  int staleVideoFramesDropped() const { return _send.staleVideoFramesDropped(); }
  // Whether a frame of this sender comes from one of the call's remote participants: the one
  // whose key opened it, else one whose id ends in the sender field.
  bool isKnownRemoteSender(uint16_t senderId, const QString& participantId) const {
    return _participants.isKnownRemoteSender(senderId, participantId);
  }
  // How many remote senders the call holds at most (its participants and a margin).
  int remoteSenderCapacity() const { return _playback.remoteSenderCapacity(); }
  int expectedRemoteSenders() const { return _participants.expectedRemoteSenders(); }
  // Frames dropped for their sender: no place among the call's senders, or not the peer.
  int refusedAudioSenderFrames() const { return _playback.refusedAudioSenderFrames(); }
  int rxStallRecoveries() const { return _statistics.rxStallRecoveries(); }
  // The groups of user ids reported as sharing one 16-bit sender id.
  const std::vector<std::vector<int64_t>>& senderIdCollisions() const { return _participants.collisions(); }
  bool conferenceMode() const { return _playback.conferenceMode(); }
  bool microphoneEnabled() const { return _capture.microphoneEnabled(); }
  bool opusEnabled() const;
  bool jitterEnabled() const { return _playback.jitterEnabled(); }
  bool hasConnection() const { return _connection.hasConnection(); }
  // The media connection's smoothed round trip in ms; 0 without a connection or once it closed.
  qint64 connectionRttMs() const { return _connection.rttMs(); }
  int maxDatagramSize() const { return _connection.maxDatagramSize(); }
  int sendBufferSpace() const { return _connection.sendBufferSpace(); }
  int capabilityErrors() const { return _connection.capabilityErrors(); }
  int64_t initQuicMediaMs() const { return _statistics.initQuicMediaMs(); }
  const Counters& counters() const { return _counters; }
  int audioQueueCurrentDepth() const { return _send.audioQueueDepth(); }
  int videoQueueCurrentDepth() const { return _send.videoQueueDepth(); }
  // The longest time between two audio sends ("audioStarvationGapMaxMs").
  int64_t audioStarvationGapMaxMs() const { return _send.audioStarvationGapMaxMs(); }

Q_SIGNALS:
  // Every 5 s while active. The map object is shared: the host's playback statistics land in it
  // under "ringBuffer" when they arrive, usually after the signal.
  void statsTick(std::shared_ptr<tamrix::Json> tick);
  void senderIdCollision(quint16 senderId, QList<qint64> userIds);

private:
  static QCoro::Task<void> _start(QPointer<QuicMediaService> self, bool startNativeAudio);
  static QCoro::Task<void> _stop(QPointer<QuicMediaService> self);
  void _stageLine(const QString& stage) const;
  void _initOpusAndJitter();

  NativeAudioBridge& _audio;
  Clock& _clock;
  RemoteLoggerService& _remote;
  const platform::Preferences& _preferences;
  LeveledLogger _log{QStringLiteral("QuicMediaService")};

  // What the tick, the receive side and the capture thread's encoder share is held under this
  // lock (see `QuicMediaPlayback`); it is recursive because the statistics read through several of
  // the parts it guards.
  mutable QRecursiveMutex _playbackLock;
  QuicMediaRunState _run;
  // Raised by every start and stop: a start that waited through a stop ends quietly.
  int _runEpoch = 0;
  Counters _counters;
  QuicMediaEncryption _encryption;
  QuicMediaParticipants _participants;
  // Under `_playbackLock`: the capture thread encodes and the audio thread decodes.
  std::unique_ptr<OpusCodecService> _encoding;
  std::unique_ptr<OpusCodecService> _decoding;
  QuicAudioCodecSetup _codec;

  // The parts, each built on the ones before it; their destruction joins the audio thread and
  // lets go of the host's capture before the shared state above goes.
  QuicMediaConnection _connection;
  QuicMediaSendPath _send;
  QuicMediaPlayback _playback;
  QuicMediaReceivePath _receive;
  QuicMediaCapture _capture;
  QuicMediaStatistics _statistics;
};

}  // namespace tamrix
