/*
 * Turns captured microphone frames into audio payloads for the send path, and starts, stops and
 * repairs the host capture that supplies them. A frame comes in as a bridge signal, encoded and
 * sent in one go, or through the capture sink, where encoding happens on the calling thread and a
 * queued call does the sending. The longer operations are static coroutines that hold a QPointer
 * and check it after a wait before touching the object again. The capture subscription doubles as
 * the mark that frames are being taken: starting does nothing while it exists, and stopping clears
 * it first.
 */
#include "calls/quic_call/quic_media_capture.h"

#include "calls/audio/native_audio_bridge.h"
#include "calls/audio/voice_pcm_processor.h"
#include "calls/quic_call/quic_media_connection.h"
#include "calls/quic_call/quic_media_counters.h"
#include "calls/quic_call/quic_media_encryption.h"
#include "calls/quic_call/quic_media_run_state.h"
#include "calls/quic_call/quic_media_send_path.h"
#include "calls/quic_media/media_datagram_format.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/json.h"
#include "logging/remote_logger_service.h"
#include "services/policy/opus_codec_service.h"

#include <exception>

namespace tamrix {

namespace {

QString captureBoolText(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

QString captureErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

}  // namespace

// The parts are kept as references, so everything passed in must outlive this object. Only the
// voice processor is a pointer and may be null.
QuicMediaCapture::QuicMediaCapture(Parts parts, QObject* parent)
    : QObject(parent),
      _lock(parts.lock),
      _run(parts.run),
      _counters(parts.counters),
      _encoding(parts.encoding),
      _connection(parts.connection),
      _encryption(parts.encryption),
      _send(parts.send),
      _audio(parts.audio),
      _clock(parts.clock),
      _remote(parts.remote),
      _voice(parts.voice) {}

QuicMediaCapture::~QuicMediaCapture() { shutdown(); }

void QuicMediaCapture::shutdown() {
  // Signals of the bridge must not reach an object that is going; the side door's clear waits out
  // a captured frame in progress.
  unsubscribe();
  // This connection is separate from the frame subscription and survives unsubscribe, so it has to
  // be cut on its own.
  if (_captureDiedSubscription) QObject::disconnect(*_captureDiedSubscription);
  _captureDiedSubscription.reset();
}

QCoro::Task<void> QuicMediaCapture::stopPipeline() { return _stopCapturePipeline(QPointer<QuicMediaCapture>(this)); }

// The returned task is dropped. A QCoro task starts running at the call and carries on without its
// handle, but an exception in it would reach nobody, so the coroutine behind this catches and logs
// its own.
void QuicMediaCapture::recoverQuietly() { _recoverCaptureQuietly(QPointer<QuicMediaCapture>(this)); }

void QuicMediaCapture::restartPipeline() { _restartCapturePipeline(QPointer<QuicMediaCapture>(this)); }

void QuicMediaCapture::handleCapturedFrame(const QByteArray& pcm) {
  // Without an active run or a connection the frame is dropped before encoding and is not counted.
  if (!_run.active || !_connection.hasConnection()) return;
  _sendCaptured(_encodeCaptured(pcm));
}

void QuicMediaCapture::_onSideDoorCapture(const QByteArray& pcm) {
  // Off the main thread only the running flag is read, through its load(). The active flag and the
  // connection are looked at later, in the queued call.
  if (!_run.running.load()) return;
  _framesCapturedOffMain.fetch_add(1);
  CapturedAudio audio = _encodeCaptured(pcm);
  // The side door's clear waits for this call to end, and the service clears it before it goes:
  // the queued call finds the service alive, or is dropped with it.
  QMetaObject::invokeMethod(
      this,
      [this, audio = std::move(audio)] {
        // The run may have ended or the connection gone between encoding and this call, so the
        // state is tested here, at the moment of sending.
        if (_run.active && _connection.hasConnection()) _sendCaptured(audio);
      },
      Qt::QueuedConnection);
}

// Prepares one frame without touching the send counters, so it can run on either thread. The
// result's kind tells what happened: opus for an encoded packet, pcmFallback when a ready encoder
// gave no packet, and pcm when the encoder was not ready.
QuicMediaCapture::CapturedAudio QuicMediaCapture::_encodeCaptured(const QByteArray& pcm) {
  QByteArray frame = OpusCodecService::normalizePcmFrame(pcm, true);
  // The persona works on the normalized frame and before the lock is taken, so its processing time
  // does not hold up other users of the mutex.
  if (_voice) frame = _voice->processOutboundMonoPcm(frame);
  CapturedAudio audio;
  // The size is taken before encoding, so capture byte counts mean PCM bytes even when a much
  // smaller Opus packet is sent.
  audio.capturedBytes = int(frame.size());
  bool first = false;
  bool initialized = false;
  {
    QMutexLocker lock(&_lock);
    // Returning here leaves _firstEncodeLogged alone: frames sent as PCM before the encoder is
    // ready do not use up the single first-encode log entry.
    if (!_encoding.ready()) {
      audio.payload = std::move(frame);
      return audio;
    }
    first = !_firstEncodeLogged;
    _firstEncodeLogged = true;
    initialized = _encoding.initialized();
    if (std::optional<QByteArray> packet = _encoding.encode(frame)) {
      audio.kind = CapturedAudio::Kind::opus;
      audio.payload = std::move(*packet);
    } else {
      audio.kind = CapturedAudio::Kind::pcmFallback;
      audio.payload = std::move(frame);
    }
  }
  // The remote log is written after the lock is released, and only for the first frame given to
  // the encoder, whether or not that produced a packet.
  if (!first) return audio;
  if (audio.kind == CapturedAudio::Kind::opus) {
    _remote.i(
        QStringLiteral("OPUS_ENCODE_FIRST_OK pcmLen=%1 opusLen=%2").arg(audio.capturedBytes).arg(audio.payload.size()));
  } else {
    _remote.w(QStringLiteral("OPUS_ENCODE_FIRST_NULL enabled=%1 init=%2 pcmLen=%3 offset=0")
                  .arg(captureBoolText(true), captureBoolText(initialized))
                  .arg(audio.capturedBytes));
  }
  return audio;
}

void QuicMediaCapture::_sendCaptured(const CapturedAudio& audio) {
  // Counted ahead of the key check. If 50 frames arrive while sending is not allowed, captureCount
  // grows by 50 and queuedFrames by 0, which tells a silent microphone from a blocked send.
  ++_counters.captureCount;
  _counters.captureBytes += audio.capturedBytes;
  // The microphone works (the watchdogs see it), but nothing leaves unsealed while keys are owed.
  if (!_encryption.mediaSendAllowed()) return;
  ++_counters.queuedFrames;
  // A frame of kind pcm keeps this type and raises neither the Opus nor the fallback counter. The
  // fallback goes out under the same type but is counted apart.
  uint8_t type = quic_media::kTypePcm;
  if (audio.kind == CapturedAudio::Kind::opus) {
    ++_counters.opusTxFrames;
    type = quic_media::kTypeOpus;
  } else if (audio.kind == CapturedAudio::Kind::pcmFallback) {
    ++_counters.pcmFallbackFrames;
  }
  _send.queueAudio(type, audio.payload);
}

QCoro::Task<void> QuicMediaCapture::setMicrophoneEnabled(bool enabled) {
  return _setMicrophone(QPointer<QuicMediaCapture>(this), enabled);
}

QCoro::Task<void> QuicMediaCapture::_setMicrophone(QPointer<QuicMediaCapture> self, bool enabled) {
  // The wish is stored before anything can fail or return. With no active run that is all that
  // happens, and startNativeAudioPipeline reads it when media starts.
  self->_microphoneEnabled = enabled;
  const QString state = enabled ? QStringLiteral("enabled") : QStringLiteral("muted");
  if (!self->_run.active) {
    self->_log.info(QStringLiteral("QUIC microphone preference updated: %1 (inactive)").arg(state));
    co_return;
  }
  if (enabled)
    co_await _startCapturePipeline(self);
  else
    co_await _stopCapturePipeline(self);
  if (!self) co_return;
  self->_log.info(QStringLiteral("QUIC microphone %1").arg(state));
}

void QuicMediaCapture::_subscribeCapture() {
  if (_captureSubscription) return;
  // A host delivers each frame one way: through the side door when it has one, else as an event.
  _captureSubscription = connect(&_audio, &NativeAudioBridge::captured, this,
                                 [this](const QByteArray& frame) { handleCapturedFrame(frame); });
  // The ticket is what unsubscribe hands back to clear this sink, so it must be kept as long as
  // the sink is set.
  _captureSinkTicket = _audio.setCaptureSink([this](const QByteArray& frame) { _onSideDoorCapture(frame); });
}

// May be called repeatedly, since both handles are reset after use. The captureDied connection
// stays, so a later capture death is still noticed.
void QuicMediaCapture::unsubscribe() {
  if (_captureSubscription) QObject::disconnect(*_captureSubscription);
  _captureSubscription.reset();
  if (_captureSinkTicket) _audio.clearCaptureSink(*_captureSinkTicket);
  _captureSinkTicket.reset();
}

QCoro::Task<void> QuicMediaCapture::_startCapturePipeline(QPointer<QuicMediaCapture> self) {
  // An existing subscription ends the start at once, even if the host's capture is down. To
  // restart a capture, run _stopCapturePipeline first, as both recoveries do.
  if (self->_captureSubscription) co_return;
  if (!self->_audio.captureActive()) {
    // Subscribing comes after the host has started. If startCapture throws, no subscription is
    // left behind and a later start can try again.
    co_await self->_audio.startCapture();
    if (!self) co_return;
  }
  self->_subscribeCapture();
  if (!self->_captureDiedSubscription) {
    QuicMediaCapture* capture = self.data();
    self->_captureDiedSubscription = connect(&self->_audio, &NativeAudioBridge::captureDied, capture,
                                             [capture](const QString& reason) { capture->_onCaptureDied(reason); });
  }
}

QCoro::Task<void> QuicMediaCapture::_stopCapturePipeline(QPointer<QuicMediaCapture> self) {
  // Frames and death reports are both cut before the host is told to stop, so a death reported
  // during the stop does not schedule a new subscription.
  self->unsubscribe();
  if (self->_captureDiedSubscription) {
    QObject::disconnect(*self->_captureDiedSubscription);
    self->_captureDiedSubscription.reset();
  }
  if (self->_audio.captureActive()) co_await self->_audio.stopCapture();
}

void QuicMediaCapture::_onCaptureDied(const QString& reason) {
  // Building or sending the diagnostic must not prevent the cleanup below, so whatever it throws
  // is swallowed.
  try {
    _remote.w(QStringLiteral("CALL_AUDIO_DIAG"), std::nullopt, std::nullopt,
              Json{{"event", "mic_capture_died"},
                   {"reason", toStd(reason)},
                   {"capture_count", _counters.captureCount},
                   {"capture_bytes", _counters.captureBytes},
                   {"will_attempt_restart", true}});
  } catch (...) {
  }
  // The old subscription has to go now: _resubscribeAfterDeath takes an existing one as a sign
  // that another path has already subscribed, and gives up.
  unsubscribe();
  _resubscribeAfterDeath(QPointer<QuicMediaCapture>(this), reason);
}

// The reason is taken by value because the coroutine outlives the signal call whose argument it
// came from.
QCoro::Task<void> QuicMediaCapture::_resubscribeAfterDeath(QPointer<QuicMediaCapture> self, QString reason) {
  Clock& clock = self->_clock;
  // The bridge restarts a dead capture by itself; this only follows it.
  co_await clock.sleep(kCaptureResubscribeDelay);
  // After 700 ms the object may be gone, the host's capture may still be down, or another start
  // may have subscribed. In each case this attempt ends without a retry.
  if (!self || !self->_audio.captureActive() || self->_captureSubscription) co_return;
  self->_subscribeCapture();
  self->_remote.i(QStringLiteral("CALL_AUDIO_DIAG"),
                  Json{{"event", "mic_capture_resubscribed"}, {"reason", toStd(reason)}});
}

QCoro::Task<void> QuicMediaCapture::startNativeAudioPipeline() {
  return _startNativeAudio(QPointer<QuicMediaCapture>(this));
}

QCoro::Task<void> QuicMediaCapture::_startNativeAudio(QPointer<QuicMediaCapture> self) {
  if (!self->_run.active) co_return;
  // Playback is asked again, not just the flag, so a playback that has stopped since the last
  // start is brought up by the next call.
  if (self->_nativeAudioStarted && self->_audio.playbackActive()) co_return;
  // Also when the host's capture already runs without us listening: the frames must reach us.
  if (self->_microphoneEnabled && (!self->_audio.captureActive() || !self->_captureSubscription)) {
    co_await _startCapturePipeline(self);
    if (!self) co_return;
  }
  std::optional<QString> startError;
  // A playback failure is held as text and does not end the start: capture stays up and the final
  // log carries the error. A capture failure above is not caught and reaches the caller.
  if (!self->_audio.playbackActive()) {
    std::exception_ptr failure;
    try {
      co_await self->_audio.startPlayback();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
      startError = captureErrorText(failure);
      self->_remote.w(
          QStringLiteral("QUIC_NATIVE_AUDIO_PLAYBACK_DEFERRED reason=media_start error=%1").arg(*startError));
    }
  }
  const bool capture = self->_audio.captureActive();
  const bool playback = self->_audio.playbackActive();
  // A muted microphone does not count against success. Muted with playback running gives true;
  // microphone on, playback running but capture down gives false, so the next call does not return
  // early.
  self->_nativeAudioStarted = playback && (!self->_microphoneEnabled || capture);
  Json fields{{"reason", "media_start"},
              {"microphoneEnabled", self->_microphoneEnabled},
              {"captureActive", capture},
              {"playbackActive", playback}};
  if (startError) fields["startError"] = toStd(*startError);
  self->_remote.i(QStringLiteral("QUIC_NATIVE_AUDIO_STARTED"), fields);
}

QCoro::Task<void> QuicMediaCapture::recoverCapturePipeline() {
  return _recoverCapture(QPointer<QuicMediaCapture>(this));
}

QCoro::Task<void> QuicMediaCapture::_recoverCapture(QPointer<QuicMediaCapture> self) {
  if (!self->_run.active || !self->_microphoneEnabled) co_return;
  self->_log.info(QStringLiteral("Recovering QUIC capture pipeline (startup_zero_capture)"));
  self->_remote.i(QStringLiteral("QUIC_NATIVE_CAPTURE_RECOVERY"),
                  Json{{"reason", "startup_zero_capture"},
                       {"captureActive", self->_audio.captureActive()},
                       {"playbackActive", self->_audio.playbackActive()}});
  Clock& clock = self->_clock;
  co_await _stopCapturePipeline(self);
  if (!self) co_return;
  co_await clock.sleep(kCaptureRecoveryDelay);
  // The call may have ended or the microphone been muted during the stop and the 180 ms pause, and
  // capture must not come back then.
  if (!self || !self->_run.active || !self->_microphoneEnabled) co_return;
  co_await _startCapturePipeline(self);
  if (!self) co_return;
  self->_remote.i(QStringLiteral("QUIC_NATIVE_CAPTURE_RECOVERED"),
                  Json{{"reason", "startup_zero_capture"}, {"captureActive", self->_audio.captureActive()}});
}

QCoro::Task<void> QuicMediaCapture::_recoverCaptureQuietly(QPointer<QuicMediaCapture> self) {
  std::exception_ptr failure;
  try {
    // The await sits in the try so that failures of both the stop and the start end up here;
    // logging waits until the object is known to be alive.
    co_await _recoverCapture(self);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self && failure) self->_log.warning(QStringLiteral("Capture recovery failed: %1").arg(captureErrorText(failure)));
}

// Unlike _recoverCapture, this stops the capture without first asking for an active run or an
// enabled microphone. Those are tested after the 100 ms pause, so in a muted call the capture is
// stopped and stays stopped.
QCoro::Task<void> QuicMediaCapture::_restartCapturePipeline(QPointer<QuicMediaCapture> self) {
  Clock& clock = self->_clock;
  std::exception_ptr failure;
  try {
    co_await _stopCapturePipeline(self);
    if (!self) co_return;
    co_await clock.sleep(kCaptureRestartDelay);
    if (!self) co_return;
    if (self->_run.active && self->_microphoneEnabled) {
      co_await _startCapturePipeline(self);
      if (!self) co_return;
      self->_log.info(QStringLiteral("Audio capture pipeline restarted successfully"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (self && failure)
    self->_log.warning(QStringLiteral("Audio capture restart failed: %1").arg(captureErrorText(failure)));
}

}  // namespace tamrix
