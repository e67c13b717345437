/*
 * Wires the capture, send, receive, playback, codec and statistics parts together and takes them
 * through a staged start and an ordered stop. Received audio passes from the receive path to the
 * playback through two callbacks, while the encryption settings are shared by both directions. The
 * parts read one run state and one set of counters, and the codecs and the playback path are
 * changed under _playbackLock. Start and stop are coroutines that can overlap at their awaits, so
 * a run number tells a resumed start whether it still belongs to the current run.
 */
#include "calls/quic_call/quic_media_service.h"

#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_media_stage_exception.h"
#include "calls/quic_media/audio_jitter_buffer.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/json.h"
#include "logging/remote_logger_service.h"

#include <exception>

// The face of the QUIC media service: the wiring of its parts, the staged start and the stop, the
// Opus set-up and the hot switch between the playback paths. What each part does is in its own
// quic_media_<part>.cpp.

namespace tamrix {

namespace {

QString boolText(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

QString errorText(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("unknown error")); }

}  // namespace

// The callbacks capture this and reach members such as _receive and _playback, so they must not be
// called before construction is finished. Encoding and decoding use separate codec objects: the
// capture gets the first, the playback the second.
QuicMediaService::QuicMediaService(Services services, bool conferenceMode, uint16_t senderId, QObject* parent)
    : QObject(parent),
      _audio(services.audio),
      _clock(services.clock),
      _remote(services.remote),
      _preferences(services.preferences),
      _participants(services.remote,
                    [this](quint16 sender, QList<qint64> userIds) { Q_EMIT senderIdCollision(sender, userIds); }),
      _encoding(std::make_unique<OpusCodecService>(services.opusLibrary, services.remote)),
      _decoding(std::make_unique<OpusCodecService>(services.opusLibrary, services.remote)),
      _codec(services.clock, services.remote),
      _connection(services.clock, [this] { _receive.datagramsArrived(); }),
      _send({_run, _counters, _connection, _encryption, services.audio, services.clock}, senderId),
      _playback({_playbackLock, _run, _counters, *_decoding, _participants, services.audio, services.clock,
                 services.remote, services.opusLibrary, services.playbackOnAudioThread, conferenceMode}),
      _receive({_run, _counters, _connection, _encryption, _send, services.clock},
               {.pcmFrame = [this](const FragmentResult& frame,
                                   const QString& participantId) { _playback.takePcmFrame(frame, participantId); },
                .opusFrame = [this](const FragmentResult& frame,
                                    const QString& participantId) { _playback.takeOpusFrame(frame, participantId); }}),
      _capture({_playbackLock, _run, _counters, *_encoding, _connection, _encryption, _send, services.audio,
                services.clock, services.remote, services.voice}),
      _statistics({_playbackLock, _run, _counters, _connection, _send, _receive, _playback, _capture, _codec,
                   _encryption, services.audio, services.clock, services.remote},
                  {.opusEnabled = [this] { return opusEnabled(); },
                   .tick = [this](std::shared_ptr<Json> tick) { Q_EMIT statsTick(std::move(tick)); }}) {}

// Does not run the staged stop. A start or stop suspended at an await finds its QPointer empty
// when it resumes and returns.
QuicMediaService::~QuicMediaService() {
  // Joined first: the tick reads members that go with this object. The side door's clear waits
  // out a captured frame in progress the same way.
  _playback.shutdown();
  // Signals of the bridge must not reach a service that is going.
  _capture.shutdown();
}

// setConferenceMode() calls this with _playbackLock already held, so that lock has to stay
// recursive.
bool QuicMediaService::opusEnabled() const {
  QMutexLocker lock(&_playbackLock);
  return QuicAudioCodecSetup::opusEnabled(*_encoding, *_decoding);
}

// Attaching does not start anything: start() needs a connection to be set first, and otherwise
// returns with a warning.
void QuicMediaService::attachConnection(QuicConnectionHandle connection) {
  _connection.set(std::move(connection));
  _log.info(QStringLiteral("QUIC media: connection attached"));
}

void QuicMediaService::updateConnection(QuicConnectionHandle connection) { _connection.set(std::move(connection)); }

void QuicMediaService::setOutboundEncryptor(std::shared_ptr<QuicFrameEncryptor> encryptor) {
  _encryption.setOutbound(std::move(encryptor));
}

void QuicMediaService::setInboundDecryptors(std::shared_ptr<QuicFrameDecryptorSet> decryptors) {
  _encryption.setInbound(std::move(decryptors));
}

void QuicMediaService::setRequireEncryption(bool required) { _encryption.setRequired(required); }

// The lock is held for the whole switch, so code that takes it sees either the old path or the new
// one. Setting the mode already in force does nothing.
void QuicMediaService::setConferenceMode(bool enabled) {
  QMutexLocker lock(&_playbackLock);
  if (enabled == _playback.conferenceMode()) return;
  // Both values are read before the switch, so the log lines describe the state being left.
  const bool opus = opusEnabled();
  const bool jitter = _playback.jitterEnabled();
  _log.info(QStringLiteral("setConferenceMode(%1): hot-switch playback path (active=%2, opus=%3, jitter=%4)")
                .arg(boolText(enabled), boolText(_run.active), boolText(opus), boolText(jitter)));
  _remote.i(QStringLiteral("QUIC_MEDIA_SET_CONFERENCE_MODE"),
            Json{{"enabled", enabled}, {"active", _run.active}, {"opus", opus}, {"jitter_enabled", jitter}});
  _playback.switchPath(enabled, _codec.adaptive().jitterTargetFrames);
  if (enabled) _codec.enterConferenceMode();
  // Outside a run there is no need to touch the encoder: the next start passes the mode to
  // initOpusAndJitter() itself.
  if (_run.active && opus) _codec.applyProfile(*_encoding, enabled);
}

void QuicMediaService::setRemoteSenderMuted(int64_t userId, bool muted) {
  _playback.setRemoteSenderMuted(userId, muted);
}

void QuicMediaService::setVideoFrameCallback(VideoFrameCallback callback) {
  _receive.setVideoFrameCallback(std::move(callback));
}

void QuicMediaService::setParticipants(int64_t selfUserId, std::vector<int64_t> remoteUserIds) {
  // Stored first, because the expected senders and the collision report below are both worked out
  // from this list.
  _participants.set(selfUserId, std::move(remoteUserIds));
  _playback.setExpectedSenders(_participants.expectedRemoteSenders());
  // With keys the participant whose key opened a frame owns its receive state, so the shared
  // 16-bit field does no harm.
  _participants.reportCollisions(_encryption.required() || _encryption.inboundUsable());
}

// The work is in a static coroutine that holds the service through a QPointer, so destroying the
// service during an await leaves nothing dangling in it.
QCoro::Task<void> QuicMediaService::start(bool startNativeAudio) {
  return _start(QPointer<QuicMediaService>(this), startNativeAudio);
}

QCoro::Task<void> QuicMediaService::stop() { return _stop(QPointer<QuicMediaService>(this)); }

// Sent before the stage's work begins, so when a start hangs the last such line names the stage it
// hangs in.
void QuicMediaService::_stageLine(const QString& stage) const {
  _remote.i(QStringLiteral("QUIC_MEDIA_STAGE %1").arg(stage));
}

QCoro::Task<void> QuicMediaService::_start(QPointer<QuicMediaService> self, bool startNativeAudio) {
  // A start refused here completes normally, without an exception; the caller sees no difference
  // from a successful one except in the log.
  if (self->_run.active || !self->_connection.hasConnection()) {
    self->_log.warning(QStringLiteral("Cannot start: active=%1, conn=%2")
                           .arg(boolText(self->_run.active), boolText(self->_connection.hasConnection())));
    co_return;
  }
  const int64_t startedMs = self->_clock.monotonicMs();
  // Set before the first stage because the parts test it: the send path, for example, queues
  // nothing while it is off.
  self->_run.set(true);
  // Both start and stop raise the number. If this start holds 5, a stop during its bootstrap makes
  // it 6 and a new start 7; on resuming, 5 no longer matches and this one returns. The active flag
  // alone would be true again and could not show that.
  const int epoch = ++self->_runEpoch;

  // The parts are cleared before any handle is made, so counts, fragments and queued datagrams of
  // the previous run do not carry over into this one.
  self->_counters.resetForStart();
  self->_connection.resetForStart();
  self->_receive.resetForStart();
  self->_statistics.resetForStart();

  self->_codec.loadProfile(self->_preferences);
  self->_playback.resetForStart();
  self->_send.reset();
  self->_log.info(QStringLiteral("Starting QUIC media pipeline"));

  // Moved on before each step, so that the catch below can report the stage that was under way.
  QString stage = QStringLiteral("datagram_handles");
  std::exception_ptr failure;
  try {
    self->_stageLine(stage);
    self->_connection.ensureHandles(true);

    stage = QStringLiteral("datagram_bootstrap");
    self->_stageLine(stage);
    co_await self->_connection.bootstrap();
    // A start overtaken by a stop ends quietly here, without an exception and without touching
    // what a newer run has set up.
    if (!self || self->_runEpoch != epoch) co_return;
    // The bootstrap can return without having learned the limits. Without them the send path skips
    // its datagrams, so the start fails here instead.
    if (!self->_connection.capabilitiesLearned()) {
      throw AppException(QStringLiteral("QUIC datagram capabilities unavailable after bootstrap (max=%1 buffer=%2 "
                                        "errors=%3)")
                             .arg(self->_connection.maxDatagramSize())
                             .arg(self->_connection.sendBufferSpace())
                             .arg(self->_connection.capabilityErrors()));
    }
    stage = QStringLiteral("opus_init");
    self->_stageLine(stage);
    // Comes after the bootstrap because its raw PCM check compares against the datagram size
    // learned there.
    self->_initOpusAndJitter();

    if (startNativeAudio) {
      stage = QStringLiteral("native_audio");
      self->_stageLine(stage);
      co_await self->startNativeAudioPipeline();
      if (!self || self->_runEpoch != epoch) co_return;
    } else {
      // The pipeline is left for a later call of startNativeAudioPipeline(); the remaining stages
      // run as usual.
      stage = QStringLiteral("native_audio_deferred");
      self->_stageLine(stage);
      self->_remote.i(QStringLiteral("QUIC_NATIVE_AUDIO_DEFERRED"),
                      Json{{"reason", "media_start_gate"}, {"microphoneEnabled", self->_capture.microphoneEnabled()}});
    }

    stage = QStringLiteral("datagram_read_loop");
    self->_stageLine(stage);
    // The loops start after the last await, so no tick runs while the codecs and buffers are still
    // being set up by this start.
    self->_receive.startReadLoop();
    stage = QStringLiteral("jitter_playback_loop");
    self->_stageLine(stage);
    self->_playback.startTick();
    stage = QStringLiteral("stats_timer");
    self->_stageLine(stage);
    self->_statistics.startTimer();
  } catch (...) {
    failure = std::current_exception();
  }
  // Tested before the failure is handled, since the report and its fields read members of the
  // service.
  if (!self) co_return;

  // The run stays marked active after a failure, so stop() has to follow to release what the
  // earlier stages set up; another start() before that is refused with a warning.
  if (failure) {
    const QString error = errorText(failure);
    self->_remote.e(QStringLiteral("QUIC_MEDIA_STAGE_FAILED"), error, std::nullopt,
                    Json{{"stage", toStd(stage)},
                         {"maxDatagramSize", self->_connection.maxDatagramSize()},
                         {"sendBufferSpace", self->_connection.sendBufferSpace()},
                         {"capabilityErrors", self->_connection.capabilityErrors()},
                         {"microphoneEnabled", self->_capture.microphoneEnabled()},
                         {"opusEnabled", self->opusEnabled()},
                         {"jitterEnabled", self->_playback.jitterEnabled()}});
    throw QuicMediaStageException(stage, error);
  }

  // Covers the whole start, with the waits for the bootstrap and, where it was asked for, the
  // native audio.
  const int64_t initQuicMediaMs = self->_clock.monotonicMs() - startedMs;
  self->_statistics.recordStartup(initQuicMediaMs);
  const QString opus = boolText(self->opusEnabled());
  const QString jitter = boolText(self->_playback.jitterEnabled());
  self->_log.info(QStringLiteral("QUIC media pipeline active (opus=%1, jitter=%2) startup=%3ms opus_init=%4ms")
                      .arg(opus, jitter)
                      .arg(initQuicMediaMs)
                      .arg(self->_codec.initOpusMs()));
  self->_remote.i(QStringLiteral("QUIC_MEDIA_STAGE active opus=%1 jitter=%2 init_ms=%3 opus_init_ms=%4")
                      .arg(opus, jitter)
                      .arg(initQuicMediaMs)
                      .arg(self->_codec.initOpusMs()));
}

// Holds the lock throughout, because the codecs and the one-to-one buffer are replaced here and
// must not be used halfway. An exception leaves through the locker, which releases it.
void QuicMediaService::_initOpusAndJitter() {
  QMutexLocker lock(&_playbackLock);
  QuicAudioCodecSetup::Outcome outcome =
      _codec.initOpusAndJitter(*_encoding, *_decoding, _preferences, _playback.conferenceMode());
  _playback.installOneToOneBuffer(std::move(outcome.jitterBuffer), _codec.adaptive().jitterEnabled);
  if (outcome.opusEnabled) return;
  // Audio is never fragmented: without Opus every frame is one raw PCM datagram, and a path that
  // cannot carry it would make a silent call. Failing here lets the core move the call to WebRTC.
  const int rawPcm = quic_media::kHeaderSize + OpusCodecService::kFrameBytes +
                     (_encryption.usableEncryptor() ? QuicFrameEncryptor::kOverhead : 0);
  // A frame of exactly the maximum still fits, the same limit _sendDatagram() applies. The
  // exception surfaces from start() as a failure of the "opus_init" stage.
  if (rawPcm > _connection.maxDatagramSize()) {
    throw AppException(QStringLiteral("QUIC media cannot carry raw PCM (max=%1)").arg(_connection.maxDatagramSize()));
  }
}

// Does nothing when no run is active, so a second stop is harmless. Failures of the two awaited
// steps are logged and do not reach the caller.
QCoro::Task<void> QuicMediaService::_stop(QPointer<QuicMediaService> self) {
  if (!self->_run.active) co_return;
  // Switched off before anything is taken down: the read pass and the send loops test this flag
  // and end by themselves, and enqueues are turned away.
  self->_run.set(false);
  // Ends a start that is still waiting at one of its awaits.
  ++self->_runEpoch;
  const QuicMediaCounters& c = self->_counters;
  // Logged before the handles are dropped, while the connection's limits can still be read for
  // this run.
  self->_log.info(QStringLiteral("Stopping QUIC media pipeline (capture=%1/%2 bytes, tx=%3/%4 bytes, rx=%5/%6 bytes, "
                                 "rxDatagrams=%7, playbackWrites=%8, invalid=%9, ping=%10, sendAttempts=%11, "
                                 "sendErrors=%12, queued=%13, maxDatagramSize=%14, sendBufferSpace=%15, "
                                 "capabilityErrors=%16)")
                      .arg(c.captureCount)
                      .arg(c.captureBytes)
                      .arg(c.txCount)
                      .arg(c.txBytes)
                      .arg(c.rxCount)
                      .arg(c.rxBytes)
                      .arg(c.rxDatagrams)
                      .arg(c.playbackWrites)
                      .arg(c.invalidDatagrams)
                      .arg(c.pingFrames)
                      .arg(c.sendAttempts)
                      .arg(c.sendErrors)
                      .arg(c.queuedFrames)
                      .arg(self->_connection.maxDatagramSize())
                      .arg(self->_connection.sendBufferSpace())
                      .arg(self->_connection.capabilityErrors()));

  // Sources go first: with capture, reading and the ticks stopped, nothing new is queued when the
  // send queues are emptied and the handles dropped.
  self->_capture.unsubscribe();
  self->_receive.stop();
  self->_playback.stopTick();
  self->_statistics.stopTimer();
  self->_send.reset();
  self->_connection.dropHandles();
  self->_playback.releaseForStop();
  // The next start's "opus_init" builds both anew.
  {
    // Disposed under the lock because other threads may be using the codecs. The block ends before
    // the awaits below, as a mutex must not stay held while a coroutine is suspended.
    QMutexLocker lock(&self->_playbackLock);
    self->_encoding->dispose();
    self->_decoding->dispose();
  }
  std::exception_ptr failure;
  try {
    co_await self->_capture.stopPipeline();
  } catch (...) {
    // Kept and logged after the check of self, since the logger goes with the service. Each await
    // has its own try, so a failed capture stop does not keep the playback from being stopped.
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) self->_log.warning(QStringLiteral("QUIC media capture stop failed: %1").arg(errorText(failure)));
  // Cleared so that a capture failure is not reported a second time as a playback failure.
  failure = nullptr;
  try {
    co_await self->_audio.stopPlayback();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) self->_log.warning(QStringLiteral("QUIC media playback stop failed: %1").arg(errorText(failure)));
  // Comes after both awaits, so the mark stays set until capture and playback have been told to
  // stop, whether or not they managed it.
  self->_capture.clearNativeAudioStarted();
}

}  // namespace tamrix
