#include "calls/quic_call/quic_media_service.h"

#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_audio_media_thread.h"
#include "calls/quic_call/quic_media_stage_exception.h"
#include "calls/quic_call/remote_audio_sender_state.h"
#include "calls/quic_media/audio_jitter_buffer.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/json.h"
#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_exception.h"
#include "logging/remote_logger_service.h"

#include <exception>
#include <limits>

// Lifecycle of the QUIC media service: the staged start and the stop, the connection and its
// three clones, and learning the datagram limits. The send path, the receive loop, the playback,
// the capture and the statistics each live in a quic_media_service_<part>.cpp of their own.

namespace tamrix {

namespace {

QString boolText(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

QString errorText(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("unknown error")); }

// Capability warnings: the first five, then every twentieth.
bool throttled(int count) { return count <= 5 || count % 20 == 0; }

}  // namespace

QuicMediaService::QuicMediaService(Services services, bool conferenceMode, uint16_t senderId, QObject* parent)
    : QObject(parent),
      _audio(services.audio),
      _clock(services.clock),
      _remote(services.remote),
      _preferences(services.preferences),
      _opusLibrary(services.opusLibrary),
      _voice(services.voice),
      _playbackOnAudioThread(services.playbackOnAudioThread),
      _sender(senderId, services.clock),
      _assembler(services.clock),
      _encoding(std::make_unique<OpusCodecService>(services.opusLibrary, services.remote)),
      _decoding(std::make_unique<OpusCodecService>(services.opusLibrary, services.remote)),
      _codec(services.clock, services.remote),
      _conferenceMode(conferenceMode),
      _monitor([this] { return _wallUs(); }),
      _participants(services.remote,
                    [this](quint16 senderId, QList<qint64> userIds) { Q_EMIT senderIdCollision(senderId, userIds); }) {}

QuicMediaService::~QuicMediaService() {
  // Joined first: the tick reads members that go with this object. The side door's clear waits
  // out a captured frame in progress the same way.
  _mediaThread.reset();
  // Signals of the bridge must not reach a service that is going.
  _unsubscribeCapture();
  if (_captureDiedSubscription) QObject::disconnect(*_captureDiedSubscription);
}

bool QuicMediaService::_isDisposedError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const QuicDisposedException&) {
    return true;
  } catch (...) {
  }
  return errorText(error).contains(QLatin1String("QuicDisposedError"));
}

bool QuicMediaService::opusEnabled() const {
  QMutexLocker lock(&_playbackLock);
  return QuicAudioCodecSetup::opusEnabled(*_encoding, *_decoding);
}

void QuicMediaService::attachConnection(QuicConnectionHandle connection) {
  _setConnection(std::move(connection), true);
  _log.info(QStringLiteral("QUIC media: connection attached"));
}

void QuicMediaService::updateConnection(QuicConnectionHandle connection) {
  _setConnection(std::move(connection), true);
}

void QuicMediaService::_setConnection(QuicConnectionHandle connection, bool resetDatagramHandles) {
  _connection = std::move(connection);
  _connectionSerial = _connection.isNull() ? 0 : ++_handleSerial;
  if (resetDatagramHandles) {
    _dropDatagramHandles();
    _lastCapabilityRefreshMs.reset();
  }
}

void QuicMediaService::setOutboundEncryptor(std::shared_ptr<QuicFrameEncryptor> encryptor) {
  _encryption.setOutbound(std::move(encryptor));
}

void QuicMediaService::setInboundDecryptors(std::shared_ptr<QuicFrameDecryptorSet> decryptors) {
  _encryption.setInbound(std::move(decryptors));
}

void QuicMediaService::setRequireEncryption(bool required) { _encryption.setRequired(required); }

void QuicMediaService::setVideoFrameCallback(VideoFrameCallback callback) { _onVideoFrame = std::move(callback); }

QCoro::Task<void> QuicMediaService::start(bool startNativeAudio) {
  return _start(QPointer<QuicMediaService>(this), startNativeAudio);
}

QCoro::Task<void> QuicMediaService::stop() { return _stop(QPointer<QuicMediaService>(this)); }

void QuicMediaService::_stageLine(const QString& stage) const {
  _remote.i(QStringLiteral("QUIC_MEDIA_STAGE %1").arg(stage));
}

QCoro::Task<void> QuicMediaService::_start(QPointer<QuicMediaService> self, bool startNativeAudio) {
  if (self->_run.active || self->_connection.isNull()) {
    self->_log.warning(QStringLiteral("Cannot start: active=%1, conn=%2")
                           .arg(boolText(self->_run.active), boolText(!self->_connection.isNull())));
    co_return;
  }
  const int64_t startedMs = self->_clock.monotonicMs();
  self->_run.set(true);
  const int epoch = ++self->_runEpoch;

  self->_counters.resetForStart();
  self->_maxDatagramSize = -1;
  self->_sendBufferSpace = -1;
  self->_capabilityErrors = 0;
  self->_lastCapabilityRefreshMs.reset();
  self->_readPassRunning = false;
  self->_resetWatchdogs();

  self->_codec.loadProfile(self->_preferences);
  self->_assembler.reset();
  {
    QMutexLocker lock(&self->_playbackLock);
    self->_jitterBuffer.reset();
  }
  self->_resetPlayback();
  self->_resetDatagramSendQueue();
  self->_log.info(QStringLiteral("Starting QUIC media pipeline"));

  QString stage = QStringLiteral("datagram_handles");
  std::exception_ptr failure;
  try {
    self->_stageLine(stage);
    self->_ensureDatagramHandles(true);

    stage = QStringLiteral("datagram_bootstrap");
    self->_stageLine(stage);
    co_await _bootstrapDatagramCapabilities(self);
    if (!self || self->_runEpoch != epoch) co_return;
    if (!self->_capabilitiesLearned()) {
      throw AppException(QStringLiteral("QUIC datagram capabilities unavailable after bootstrap (max=%1 buffer=%2 "
                                        "errors=%3)")
                             .arg(self->_maxDatagramSize)
                             .arg(self->_sendBufferSpace)
                             .arg(self->_capabilityErrors));
    }
    stage = QStringLiteral("opus_init");
    self->_stageLine(stage);
    self->_initOpusAndJitter();

    if (startNativeAudio) {
      stage = QStringLiteral("native_audio");
      self->_stageLine(stage);
      co_await self->startNativeAudioPipeline();
      if (!self || self->_runEpoch != epoch) co_return;
    } else {
      stage = QStringLiteral("native_audio_deferred");
      self->_stageLine(stage);
      self->_remote.i(QStringLiteral("QUIC_NATIVE_AUDIO_DEFERRED"),
                      Json{{"reason", "media_start_gate"}, {"microphoneEnabled", self->_microphoneEnabled}});
    }

    stage = QStringLiteral("datagram_read_loop");
    self->_stageLine(stage);
    self->_startDatagramReadLoop();
    stage = QStringLiteral("jitter_playback_loop");
    self->_stageLine(stage);
    self->_startJitterPlaybackLoop();
    stage = QStringLiteral("stats_timer");
    self->_stageLine(stage);
    self->_startStatsTimer();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;

  if (failure) {
    const QString error = errorText(failure);
    self->_remote.e(QStringLiteral("QUIC_MEDIA_STAGE_FAILED"), error, std::nullopt,
                    Json{{"stage", toStd(stage)},
                         {"maxDatagramSize", self->_maxDatagramSize},
                         {"sendBufferSpace", self->_sendBufferSpace},
                         {"capabilityErrors", self->_capabilityErrors},
                         {"microphoneEnabled", self->_microphoneEnabled},
                         {"opusEnabled", self->opusEnabled()},
                         {"jitterEnabled", self->_jitterEnabled}});
    throw QuicMediaStageException(stage, error);
  }

  self->_initQuicMediaMs = self->_clock.monotonicMs() - startedMs;
  const QString opus = boolText(self->opusEnabled());
  const QString jitter = boolText(self->_jitterEnabled);
  self->_log.info(QStringLiteral("QUIC media pipeline active (opus=%1, jitter=%2) startup=%3ms opus_init=%4ms")
                      .arg(opus, jitter)
                      .arg(self->_initQuicMediaMs)
                      .arg(self->_codec.initOpusMs()));
  self->_remote.i(QStringLiteral("QUIC_MEDIA_STAGE active opus=%1 jitter=%2 init_ms=%3 opus_init_ms=%4")
                      .arg(opus, jitter)
                      .arg(self->_initQuicMediaMs)
                      .arg(self->_codec.initOpusMs()));
}

void QuicMediaService::_initOpusAndJitter() {
  QMutexLocker lock(&_playbackLock);
  QuicAudioCodecSetup::Outcome outcome =
      _codec.initOpusAndJitter(*_encoding, *_decoding, _preferences, _conferenceMode);
  _jitterEnabled = _codec.adaptive().jitterEnabled;
  _jitterBuffer = std::move(outcome.jitterBuffer);
  if (outcome.opusEnabled) return;
  // Audio is never fragmented: without Opus every frame is one raw PCM datagram, and a path that
  // cannot carry it would make a silent call. Failing here lets the core move the call to WebRTC.
  const int rawPcm = quic_media::kHeaderSize + OpusCodecService::kFrameBytes +
                     (_encryption.usableEncryptor() ? QuicFrameEncryptor::kOverhead : 0);
  if (rawPcm > _maxDatagramSize) {
    throw AppException(QStringLiteral("QUIC media cannot carry raw PCM (max=%1)").arg(_maxDatagramSize));
  }
}

QCoro::Task<void> QuicMediaService::_stop(QPointer<QuicMediaService> self) {
  if (!self->_run.active) co_return;
  self->_run.set(false);
  ++self->_runEpoch;
  const QuicMediaCounters& c = self->_counters;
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
                      .arg(self->_maxDatagramSize)
                      .arg(self->_sendBufferSpace)
                      .arg(self->_capabilityErrors));

  self->_unsubscribeCapture();
  if (self->_readTimer) self->_readTimer->stop();
  self->_stopPlaybackTick();
  if (self->_statsTimer) self->_statsTimer->stop();
  self->_readPassRunning = false;
  self->_resetDatagramSendQueue();
  self->_dropDatagramHandles();
  self->_assembler.reset();
  {
    QMutexLocker lock(&self->_playbackLock);
    if (self->_jitterBuffer) self->_jitterBuffer->reset();
  }
  self->_disposeRemoteAudioStates();
  // The next start's "opus_init" builds both anew.
  {
    QMutexLocker lock(&self->_playbackLock);
    self->_encoding->dispose();
    self->_decoding->dispose();
  }
  std::exception_ptr failure;
  try {
    co_await _stopCapturePipeline(self);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) self->_log.warning(QStringLiteral("QUIC media capture stop failed: %1").arg(errorText(failure)));
  failure = nullptr;
  try {
    co_await self->_audio.stopPlayback();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) self->_log.warning(QStringLiteral("QUIC media playback stop failed: %1").arg(errorText(failure)));
  self->_nativeAudioStarted = false;
}

void QuicMediaService::_dropDatagramHandles() {
  _sendHandle.release();
  _readHandle.release();
  QObject::disconnect(_readWake);
  _capabilityHandle.release();
  _capabilitySerial = 0;
}

void QuicMediaService::_ensureDatagramHandles(bool logSnapshot) {
  if (_connection.isNull()) return;
  if (!_sendHandle.isNull() && !_readHandle.isNull() && !_capabilityHandle.isNull()) return;
  try {
    if (_sendHandle.isNull()) {
      _sendHandle = _connection.clone();
      // A stalled path must not turn into late audio: what waited in the connection longer than
      // the media may wait is dropped there, by this call's clock.
      QPointer<QuicMediaService> self(this);
      _sendHandle.setDatagramExpiry(
          [self]() -> int64_t { return self ? self->_clock.monotonicMs() : std::numeric_limits<int64_t>::min() / 2; },
          kSendMaxAgeUs / 1000);
    }
    if (_readHandle.isNull()) {
      _readHandle = _connection.clone();
      // A frame is read as its datagrams arrive, not at the next poll, which only picks up what
      // one pass left over: waiting for the tick held every video frame up to 8 ms. Only once the
      // read loop runs: what comes while the start still sets up playback waits for it.
      QObject::disconnect(_readWake);
      if (QuicConnection* connection = _readHandle.connection())
        _readWake = connect(
            connection, &QuicConnection::datagramReceived, this,
            [this] {
              if (_readTimer && _readTimer->isActive()) _pollDatagramBatch();
            },
            Qt::QueuedConnection);
    }
    if (_capabilityHandle.isNull()) {
      _capabilityHandle = _connection.clone();
      _capabilitySerial = ++_handleSerial;
    }
    if (logSnapshot) _log.info(QStringLiteral("Prepared dedicated QUIC datagram handles"));
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (!_isDisposedError(failure)) {
      _log.warning(QStringLiteral("QUIC _ensureDatagramHandles failed: %1 (send=%2 read=%3 cap=%4)")
                       .arg(errorText(failure), boolText(!_sendHandle.isNull()), boolText(!_readHandle.isNull()),
                            boolText(!_capabilityHandle.isNull())));
    }
    _dropDatagramHandles();
    _lastCapabilityRefreshMs.reset();
  }
}

void QuicMediaService::_refreshDatagramCapabilities(bool logSnapshot) {
  if (_connection.isNull()) return;
  const int64_t now = _clock.monotonicMs();
  if (!logSnapshot && _lastCapabilityRefreshMs && now - *_lastCapabilityRefreshMs < kCapabilityRefreshInterval.count())
    return;
  _lastCapabilityRefreshMs = now;
  try {
    _ensureDatagramHandles(false);
    if (_capabilityHandle.isNull()) throw QuicException(QStringLiteral("QUIC capability handle is not ready"));
    // Our transport answers 0 while datagrams are not usable yet (handshake, or a peer that takes
    // none): that is "not learned".
    const qsizetype size = _capabilityHandle.maxDatagramSize();
    _maxDatagramSize = size > 0 ? int(size) : -1;
    _sendBufferSpace = int(_capabilityHandle.datagramSendBufferSpace());
    if (_maxDatagramSize < 1) {
      const qsizetype again = _connection.maxDatagramSize();
      if (again > 0) {
        _maxDatagramSize = int(again);
        _log.info(QStringLiteral("Datagram size recovered via original handle: %1").arg(_maxDatagramSize));
      }
    }
    if (logSnapshot) {
      _log.info(QStringLiteral("Datagram capabilities: maxDatagramSize=%1 sendBufferSpace=%2 capHandle=#%3 "
                               "connHandle=#%4")
                    .arg(_maxDatagramSize)
                    .arg(_sendBufferSpace)
                    .arg(_capabilitySerial)
                    .arg(_connectionSerial));
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    ++_capabilityErrors;
    _capabilityHandle.release();
    _capabilitySerial = 0;
    _lastCapabilityRefreshMs.reset();
    if (_isDisposedError(failure)) {
      _sendHandle.release();
      _readHandle.release();
      return;
    }
    if (logSnapshot && throttled(_capabilityErrors)) {
      _log.warning(QStringLiteral("Datagram capability refresh failed: %1 (errors=%2, conn=%3, capConn=%4)")
                       .arg(errorText(failure))
                       .arg(_capabilityErrors)
                       .arg(boolText(!_connection.isNull()), boolText(!_capabilityHandle.isNull())));
    }
  }
}

QCoro::Task<void> QuicMediaService::_bootstrapDatagramCapabilities(QPointer<QuicMediaService> self) {
  Clock& clock = self->_clock;
  co_await clock.sleep(kBootstrapFirstWait);
  if (!self) co_return;
  for (int attempt = 1; attempt <= kBootstrapAttempts; ++attempt) {
    self->_refreshDatagramCapabilities(true);
    if (self->_maxDatagramSize > 0 && self->_sendBufferSpace >= 0) {
      self->_log.info(QStringLiteral("Datagram bootstrap OK at attempt %1/%2 (max=%3 buffer=%4)")
                          .arg(attempt)
                          .arg(kBootstrapAttempts)
                          .arg(self->_maxDatagramSize)
                          .arg(self->_sendBufferSpace));
      co_return;
    }
    if (attempt == kBootstrapAttempts) break;
    co_await clock.sleep(kBootstrapRetryWait);
    if (!self) co_return;
  }
  self->_log.warning(QStringLiteral("Datagram capabilities not ready after bootstrap (max=%1 buffer=%2 errors=%3 "
                                    "conn=%4 capConn=%5)")
                         .arg(self->_maxDatagramSize)
                         .arg(self->_sendBufferSpace)
                         .arg(self->_capabilityErrors)
                         .arg(boolText(!self->_connection.isNull()), boolText(!self->_capabilityHandle.isNull())));
}

}  // namespace tamrix
