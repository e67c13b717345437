/*
 * Runs the video side of a call: encoded frames from the bridge go out through the media service,
 * and received frames pass a sender gate before they reach the bridge's decoders. Starting
 * installs the receive callback, then brings up capture, the first decoder and the timers, in that
 * order. The timers ask for key frames, step the bitrate and let go of idle senders' decoders.
 * Nearly every step waits on the host, so the coroutines hold a `QPointer` and test it after a
 * wait before touching members. `_active` ties it together: callbacks and timer ticks that arrive
 * after stopping see it false and do nothing.
 */
#include "calls/quic_video/quic_video_media_service.h"

#include "calls/quic_call/quic_media_service.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"

#include <algorithm>
#include <limits>

namespace tamrix {

namespace {

// Copies the text out while the exception is being handled, so callers can log it after the catch
// block has ended. An `AppException` gives its own message in preference to `what()`.
QString videoMediaErrorText(const std::exception& error) {
  if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->message();
  return QString::fromUtf8(error.what());
}

}  // namespace

QuicVideoMediaService::QuicVideoMediaService(Services services, QuicMediaService& media, QObject* parent)
    : QObject(parent),
      _clock(services.clock),
      _remote(services.remote),
      _media(media),
      _bridge(services.host, services.clock, services.remote) {}

// A destructor cannot await, so it only cuts the local hooks and asks nothing of the host;
// `stop()` or `dispose()` does that. The callback needs clearing only while active, since `_stop`
// clears it otherwise.
QuicVideoMediaService::~QuicVideoMediaService() {
  _stopTimers();
  if (_active) _media.setVideoFrameCallback({});
  if (_encodedSubscription) QObject::disconnect(*_encodedSubscription);
}

bool QuicVideoMediaService::isLikelyKeyFrame(const QByteArray& frame) {
  if (frame.isEmpty()) return false;
  // The low five bits of the first byte are the NAL type: 0x65 gives 5 (IDR slice), 0x67 gives 7
  // (SPS), 0x41 gives 1 and is no key frame. A frame that opened with a start code would give 0
  // and answer false.
  const int nalType = uint8_t(frame.at(0)) & 0x1f;
  return nalType == 5 || nalType == 7;
}

// A reported size below 1 counts as unknown and falls back to the size asked of the host. Before
// any capture the bridge's own defaults win, so this gives 1920.
int QuicVideoMediaService::videoWidth() const {
  return _bridge.actualWidth() >= 1 ? _bridge.actualWidth() : _captureWidth;
}

int QuicVideoMediaService::videoHeight() const {
  return _bridge.actualHeight() >= 1 ? _bridge.actualHeight() : _captureHeight;
}

// The primary sender has no entry in `_senderTextures`: it paints the texture obtained by
// `_start`, which is itself empty if that decoder gave none.
std::optional<int> QuicVideoMediaService::remoteTextureIdForSender(int senderKey) const {
  if (_primarySender && *_primarySender == senderKey) return _remoteTextureId;
  auto it = _senderTextures.find(senderKey);
  if (it == _senderTextures.end()) return std::nullopt;
  return it->second;
}

int64_t QuicVideoMediaService::_sinceStartMs() const { return _clock.monotonicMs() - _startedAtMs; }

// Only the first call for a stage writes. Reached at 350 ms it stores 350, and a later call at 900
// ms changes nothing.
void QuicVideoMediaService::_mark(int64_t& stage) {
  // 0 means "not yet"; a stage reached in the very first millisecond still counts as reached.
  if (stage == 0) stage = std::max<int64_t>(1, _sinceStartMs());
}

// A stage time of 0 means the stage was not reached since the last start.
Json QuicVideoMediaService::telemetry() const {
  return Json{
      {"pipeline_local_texture_ms", _localTextureMs},       {"pipeline_remote_texture_ms", _remoteTextureMs},
      {"pipeline_first_encoded_frame_ms", _firstEncodedMs}, {"pipeline_first_send_video_frame_ms", _firstSendMs},
      {"pipeline_first_rx_video_frame_ms", _firstRxMs},     {"encoder_init_failed", _encoderInitFailed ? 1 : 0},
      {"decoder_init_failed", _decoderInitFailed ? 1 : 0}};
}

// The static coroutine takes the guard by value, so it lives in the coroutine's own frame and
// stays readable even if the service is destroyed during a wait.
QCoro::Task<void> QuicVideoMediaService::start() { return _start(QPointer<QuicVideoMediaService>(this)); }

QCoro::Task<void> QuicVideoMediaService::_start(QPointer<QuicVideoMediaService> self) {
  if (!self || self->_active) co_return;
  // Set before the first wait, so a second `start()` made while the host is still answering
  // returns at the check above.
  self->_active = true;
  self->_fps = 24;
  self->_ladder.reset();
  self->_captureWidth = 640;
  self->_captureHeight = 480;
  self->_bitrateKbps = QuicVideoQualityLadder::kLevels[0].bitrateKbps;
  self->_startedAtMs = self->_clock.monotonicMs();
  self->_localTextureMs = self->_remoteTextureMs = self->_firstEncodedMs = self->_firstSendMs = self->_firstRxMs = 0;
  self->_encoderInitFailed = self->_decoderInitFailed = false;
  self->_primarySender.reset();
  self->_senderTextures.clear();
  self->_senderDecodersAsked.clear();
  self->_videoSenderGate.clear();

  QPointer<QuicVideoMediaService> guard = self;
  // Installed before the host is asked for anything, so frames arriving during the start are
  // already handled. The guard makes a call after destruction harmless.
  self->_media.setVideoFrameCallback([guard](const QuicMediaService::VideoFrame& frame) {
    if (guard) guard->_onVideoFrameReceived(frame.senderId, frame.participantId, frame.frame);
  });

  // Capture comes first because the decoder below is sized from what capture reported. If capture
  // throws, the exception leaves here and no decoder is asked for.
  if (self->_cameraEnabled) {
    auto capture = _startCapture(self);
    co_await capture;
    if (!self) co_return;
  }

  // The real capture size once capture ran (1920 × 1080 before any capture).
  int width = self->_bridge.actualWidth();
  int height = self->_bridge.actualHeight();
  if (width < 1) width = self->_captureWidth;
  if (height < 1) height = self->_captureHeight;
  std::optional<int> texture;
  std::optional<QString> failure;
  // The failure is held rather than rethrown in the handler, because `self` must be tested before
  // the flag and log are touched. If the service is gone, the coroutine ends without throwing.
  std::exception_ptr error;
  try {
    auto decoder = self->_bridge.startDecoder(width, height);
    texture = co_await decoder;
  } catch (const std::exception& e) {
    failure = videoMediaErrorText(e);
    error = std::current_exception();
  }
  if (!self) co_return;
  if (error) {
    self->_decoderInitFailed = true;
    self->_log.warning(QStringLiteral("startDecoder failed: %1").arg(*failure));
    std::rethrow_exception(error);
  }
  // An answer without a usable texture is flagged but not thrown: the start goes on, timers
  // included, and `remoteTextureId` stays empty.
  if (!texture || *texture < 0) {
    self->_decoderInitFailed = true;
    self->_remoteTextureId.reset();
  } else {
    self->_remoteTextureId = texture;
    self->_mark(self->_remoteTextureMs);
  }
  self->_log.info(QStringLiteral("Remote video texture: %1 (decoder %2x%3, stage_ms=%4)")
                      .arg(texture ? QString::number(*texture) : QStringLiteral("null"))
                      .arg(width)
                      .arg(height)
                      .arg(self->_remoteTextureMs));

  self->_startAdaptiveQualityMonitor();
  self->_startKeyFrameRecovery();
  self->_startIdleDecoderEviction();
  self->_scheduleStartupKeyFrames();
  self->_log.info(QStringLiteral("QUIC video pipeline active (480p, 800kbps, 24fps)"));
}

// Shared by `_start` and `setCameraEnabled`. `self` must be alive on entry, as it is used before
// the first check. A host failure is flagged and rethrown; a negative texture is only flagged, and
// the frame subscription is still made.
QCoro::Task<void> QuicVideoMediaService::_startCapture(QPointer<QuicVideoMediaService> self) {
  int texture = -1;
  std::optional<QString> failure;
  std::exception_ptr error;
  try {
    auto capture = self->_bridge.startCapture(self->_captureWidth, self->_captureHeight, self->_bitrateKbps);
    texture = co_await capture;
  } catch (const std::exception& e) {
    failure = videoMediaErrorText(e);
    error = std::current_exception();
  }
  if (!self) co_return;
  if (error) {
    self->_encoderInitFailed = true;
    self->_log.warning(QStringLiteral("startCapture failed: %1").arg(*failure));
    std::rethrow_exception(error);
  }
  if (texture < 0) {
    self->_encoderInitFailed = true;
    self->_localTextureId.reset();
    self->_log.warning(QStringLiteral("startCapture returned invalid texture id: %1").arg(texture));
  } else {
    self->_localTextureId = texture;
    self->_mark(self->_localTextureMs);
  }
  self->_sensorRotation = self->_bridge.sensorRotation();
  self->_log.info(QStringLiteral("Local video texture: %1, sensorRotation=%2, stage_ms=%3")
                      .arg(texture)
                      .arg(self->_sensorRotation)
                      .arg(self->_localTextureMs));
  // The old connection goes first: enabling the camera twice would otherwise leave two connections
  // and send each encoded frame twice.
  if (self->_encodedSubscription) QObject::disconnect(*self->_encodedSubscription);
  self->_encodedSubscription = QObject::connect(&self->_bridge, &NativeVideoBridge::encodedFrame, self.data(),
                                                &QuicVideoMediaService::_onEncodedFrame);
}

void QuicVideoMediaService::_onEncodedFrame(const QByteArray& frame) {
  if (!_active || !_media.isActive()) return;
  // `_mark` stores at least 1, so this branch, and its log line, runs once per start.
  if (_firstEncodedMs == 0) {
    _mark(_firstEncodedMs);
    _log.info(QStringLiteral("First encoded frame at %1ms").arg(_firstEncodedMs));
  }
  ++_txVideoFrames;
  _mark(_firstSendMs);
  _media.sendVideoFrame(frame);
}

void QuicVideoMediaService::_onVideoFrameReceived(uint16_t senderId, const QString& participantId,
                                                  const QByteArray& frame) {
  if (!_active) return;
  // A decoder per sender of the call, keyed by its participant where a key names it: a flood of
  // made-up sender fields gets no decoders, and two participants sharing the field never meet in
  // one.
  bool byParticipant = false;
  // An id that is not a number leaves the flag false, and the sender field is used. Participant
  // "42" gives key 42 and gate key "p:42"; an empty id with sender field 7 gives 7 and "s:7".
  const qint64 participant = participantId.toLongLong(&byParticipant);
  const int key = byParticipant && participant > 0 && participant <= std::numeric_limits<int>::max()
                      ? int(participant)
                      : int(senderId);
  _videoSenderGate.setExpectedSenders(_media.expectedRemoteSenders());
  // The gate is given microseconds, hence the factor of 1000; the idle check must pass the same
  // unit.
  const RemoteSenderGate::Admission admission =
      _videoSenderGate.admit((byParticipant ? QStringLiteral("p:") : QStringLiteral("s:")) + QString::number(key),
                             _media.isKnownRemoteSender(senderId, participantId), _clock.monotonicMs() * 1000);
  // Refused frames leave before the counters, so they neither become the primary sender nor make
  // reception look alive to the key-frame timers.
  if (!admission.admitted) return;
  // Done before the primary is chosen: if the evicted sender was the primary, the newcomer takes
  // over that role and its texture just below.
  if (admission.evicted) _dropSender(*admission.evicted);
  if (_firstRxMs == 0) {
    _mark(_firstRxMs);
    _log.info(QStringLiteral("First rx video frame at %1ms").arg(_firstRxMs));
  }
  ++_rxVideoFrames;
  if (!_primarySender) _primarySender = key;
  if (*_primarySender != key && !_senderDecodersAsked.count(key)) {
    // The host already decodes this sender apart on its first frame; the texture is asked for so
    // the call screen can show it.
    _senderDecodersAsked.insert(key);
    _startSenderDecoder(QPointer<QuicVideoMediaService>(this), key);
  }
  _bridge.decodeFrame(frame, isLikelyKeyFrame(frame), key);
}

void QuicVideoMediaService::_dropSender(const QString& gateKey) {
  // Skips the two-character prefix: "p:42" gives 42.
  const int gone = gateKey.mid(2).toInt();
  // The primary is in neither the map nor the set, so only its role is cleared. `_remoteTextureId`
  // stays for the next sender to become primary.
  if (_primarySender && *_primarySender == gone) {
    _primarySender.reset();
  } else {
    _senderTextures.erase(gone);
    _senderDecodersAsked.erase(gone);
  }
  _releaseSenderDecoder(QPointer<QuicVideoMediaService>(this), gone);
}

void QuicVideoMediaService::_startIdleDecoderEviction() {
  if (_idleDecoderTimer) _idleDecoderTimer->deleteLater();
  _idleDecoderTimer = _clock.createTimer(this);
  _idleDecoderTimer->setSingleShot(false);
  QObject::connect(_idleDecoderTimer, &ClockTimer::timeout, this, [this] {
    if (!_active) return;
    for (const QString& key :
         _videoSenderGate.forgetIdleStrangers(_clock.monotonicMs() * 1000, QuicMediaService::kIdleSenderEvictUs))
      _dropSender(key);
  });
  _idleDecoderTimer->start(kIdleDecoderCheckInterval);
}

// Callers do not await this task, so failures end here in the log. The handler tests `self`
// because the exception may arrive after the service is gone.
QCoro::Task<void> QuicVideoMediaService::_releaseSenderDecoder(QPointer<QuicVideoMediaService> self, int senderKey) {
  try {
    auto releasing = self->_bridge.releaseSenderDecoder(senderKey);
    co_await releasing;
  } catch (const std::exception& e) {
    if (self) self->_log.warning(QStringLiteral("Releasing the decoder of sender %1 failed: %2").arg(senderKey).arg(videoMediaErrorText(e)));
  }
}

QCoro::Task<void> QuicVideoMediaService::_startSenderDecoder(QPointer<QuicVideoMediaService> self, int senderId) {
  std::optional<int> texture;
  QString failure;
  try {
    auto decoder = self->_bridge.startDecoder(self->videoWidth(), self->videoHeight(), int(senderId));
    texture = co_await decoder;
  } catch (const std::exception& e) {
    failure = videoMediaErrorText(e);
  }
  if (!self || !self->_active) co_return;
  // The sender may have lost its place while the host answered.
  if (!self->_senderDecodersAsked.count(senderId)) co_return;
  // `failure` is empty when the host answered without a texture rather than throwing. The sender's
  // frames still go to `decodeFrame` either way.
  if (!texture || *texture < 0) {
    self->_log.warning(QStringLiteral("No decoder for video sender %1: %2").arg(senderId).arg(failure));
    co_return;
  }
  // Stored before the signal, so a slot that calls `remoteTextureIdForSender` already finds it.
  self->_senderTextures[senderId] = *texture;
  self->_log.info(QStringLiteral("Remote video texture of sender %1: %2").arg(senderId).arg(*texture));
  Q_EMIT self->remoteSenderTexture(senderId, *texture);
}

QCoro::Task<void> QuicVideoMediaService::_requestKeyFrame(QPointer<QuicVideoMediaService> self) {
  try {
    auto request = self->_bridge.requestKeyFrame();
    co_await request;
  } catch (const std::exception& e) {
    if (self) self->_log.warning(QStringLiteral("requestKeyFrame failed: %1").arg(videoMediaErrorText(e)));
  }
}

// Three one-shot timers, at 200, 700 and 1500 ms. `_stopTimers` does not know them; after a stop
// they still fire, find `_active` false and only delete themselves.
void QuicVideoMediaService::_scheduleStartupKeyFrames() {
  for (const std::chrono::milliseconds delay : kStartupKeyFrameDelays) {
    ClockTimer* timer = _clock.createTimer(this);
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, this, [this, timer, delay] {
      // Comes before the early return so the timer is freed on both paths, and is deferred because
      // the timer is still emitting its signal.
      timer->deleteLater();
      if (!_active || _rxVideoFrames >= kStartupKeyFrameRxLimit) return;
      _requestKeyFrame(QPointer<QuicVideoMediaService>(this));
      _log.info(QStringLiteral("⚡ startup keyframe requested at %1ms (rx=%2)").arg(delay.count()).arg(_rxVideoFrames));
    });
    timer->start(delay);
  }
}

void QuicVideoMediaService::_startKeyFrameRecovery() {
  _lastRxFrames = 0;
  _noRxTicks = 0;
  if (_recoveryTimer) _recoveryTimer->deleteLater();
  _recoveryTimer = _clock.createTimer(this);
  _recoveryTimer->setSingleShot(false);
  QObject::connect(_recoveryTimer, &ClockTimer::timeout, this, [this] { _recoveryTick(); });
  _recoveryTimer->start(kRecoveryInterval);
}

// Two separate cases. Once frames have come, every tick without a new one asks again: 50 then 50
// asks, 50 then 51 does not. If none has ever come, only the third tick asks; the count then runs
// past 3, so it is not repeated.
void QuicVideoMediaService::_recoveryTick() {
  if (!_active) return;
  const int rx = _rxVideoFrames;
  if (rx == _lastRxFrames && rx > 0) {
    _requestKeyFrame(QPointer<QuicVideoMediaService>(this));
    _log.info(QStringLiteral("🔑 Key frame requested (rx stalled at %1)").arg(rx));
  }
  if (rx > 0) {
    _noRxTicks = 0;
  } else if (++_noRxTicks == 3) {
    _requestKeyFrame(QPointer<QuicVideoMediaService>(this));
    _log.info(QStringLiteral("🔑 No rx for 6s — single keyframe requested"));
  }
  _lastRxFrames = rx;
}

void QuicVideoMediaService::_startAdaptiveQualityMonitor() {
  _ladder.reset();
  if (_qualityTimer) _qualityTimer->deleteLater();
  _qualityTimer = _clock.createTimer(this);
  _qualityTimer->setSingleShot(false);
  QObject::connect(_qualityTimer, &ClockTimer::timeout, this, [this] {
    if (_active) _evaluateQuality();
  });
  _qualityTimer->start(kQualityInterval);
}

void QuicVideoMediaService::_evaluateQuality() {
  const QuicMediaStats stats = _media.stats();
  // Read ahead of `check`, so the direction is judged against the old level even if the check
  // moves the index.
  const int before = _ladder.index();
  const std::optional<int> step = _ladder.check(stats.txBytes, stats.rxBytes, stats.sendErrors);
  // The check does not wait for the step.
  if (step) _stepTo(QPointer<QuicVideoMediaService>(this), *step, *step > before);
}

QCoro::Task<void> QuicVideoMediaService::_stepTo(QPointer<QuicVideoMediaService> self, int index, bool up) {
  const QuicVideoQualityLadder::Level level = QuicVideoQualityLadder::kLevels[size_t(index)];
  // Kept before the host answers, and also if it fails: a capture started later uses this bitrate.
  // `index` must be a valid position in `kLevels`.
  self->_bitrateKbps = level.bitrateKbps;
  try {
    {
      auto bitrate = self->_bridge.setBitrate(level.bitrateKbps);
      co_await bitrate;
    }
    if (!self) co_return;
    {
      auto key = self->_bridge.requestKeyFrame();
      co_await key;
    }
  } catch (const std::exception& e) {
    if (self) self->_log.warning(QStringLiteral("Quality step failed: %1").arg(videoMediaErrorText(e)));
    co_return;
  }
  if (!self) co_return;
  self->_log.info(QStringLiteral("%1 Quality %2 to %3 (%4kbps)")
                      .arg(up ? QStringLiteral("⬆") : QStringLiteral("⬇"),
                           up ? QStringLiteral("upgraded") : QStringLiteral("downgraded"), QLatin1String(level.label))
                      .arg(level.bitrateKbps));
}

QCoro::Task<void> QuicVideoMediaService::setCameraEnabled(bool enabled) {
  QPointer<QuicVideoMediaService> self(this);
  // Remembered even while stopped, since `_start` reads it to decide whether to capture.
  _cameraEnabled = enabled;
  if (!_active) co_return;
  if (enabled) {
    auto capture = _startCapture(self);
    co_await capture;
  } else {
    // Disconnected before the wait, so frames encoded while the host is stopping capture are no
    // longer sent.
    if (_encodedSubscription) QObject::disconnect(*_encodedSubscription);
    _encodedSubscription.reset();
    auto stopping = _bridge.stopCapture();
    co_await stopping;
    if (!self) co_return;
    _localTextureId.reset();
  }
  if (!self) co_return;
  _log.info(QStringLiteral("Camera %1").arg(enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")));
}

QCoro::Task<bool> QuicVideoMediaService::switchCamera() {
  if (!_active || !_cameraEnabled) co_return false;
  QPointer<QuicVideoMediaService> self(this);
  auto switching = _bridge.switchCamera();
  co_await switching;
  if (!self) co_return false;
  // Read again after the switch, as the other camera may come with another texture or rotation.
  _localTextureId = _bridge.localTextureId();
  _sensorRotation = _bridge.sensorRotation();
  _log.info(QStringLiteral("Camera switched, localTex=%1, sensorRotation=%2")
                .arg(_localTextureId ? QString::number(*_localTextureId) : QStringLiteral("null"))
                .arg(_sensorRotation));
  co_return true;
}

// Clearing the pointers makes a second call do nothing, as when the destructor follows a stop.
void QuicVideoMediaService::_stopTimers() {
  for (ClockTimer* timer : {_qualityTimer, _recoveryTimer, _idleDecoderTimer}) {
    if (!timer) continue;
    timer->stop();
    timer->deleteLater();
  }
  _qualityTimer = nullptr;
  _recoveryTimer = nullptr;
  _idleDecoderTimer = nullptr;
}

QCoro::Task<void> QuicVideoMediaService::stop() { return _stop(QPointer<QuicVideoMediaService>(this)); }

QCoro::Task<void> QuicVideoMediaService::_stop(QPointer<QuicVideoMediaService> self) {
  if (!self || !self->_active) co_return;
  // Cleared before any wait: late frames and ticks are ignored while the host shuts down, and a
  // second `stop()` returns at once, even if the first is still waiting.
  self->_active = false;
  self->_media.setVideoFrameCallback({});
  self->_stopTimers();
  if (self->_encodedSubscription) QObject::disconnect(*self->_encodedSubscription);
  self->_encodedSubscription.reset();
  {
    auto stopping = self->_bridge.stopCapture();
    co_await stopping;
  }
  if (!self) co_return;
  {
    auto stopping = self->_bridge.stopDecoder();
    co_await stopping;
  }
  if (!self) co_return;
  self->_localTextureId.reset();
  self->_remoteTextureId.reset();
  // Nothing refills the map after this while stopped, because `_startSenderDecoder` checks
  // `_active` before storing a late answer.
  self->_senderTextures.clear();
  self->_log.info(QStringLiteral("QUIC video stopped (txFrames=%1, rxFrames=%2, quality=%3)")
                      .arg(self->_txVideoFrames)
                      .arg(self->_rxVideoFrames)
                      .arg(QLatin1String(self->_ladder.level().label)));
}

// `stop()` returns at once when video is not running, so the bridge is disposed of whether or not
// it was ever started.
QCoro::Task<void> QuicVideoMediaService::dispose() {
  QPointer<QuicVideoMediaService> self(this);
  {
    auto stopping = stop();
    co_await stopping;
  }
  if (!self) co_return;
  auto disposing = _bridge.dispose();
  co_await disposing;
}

}  // namespace tamrix
