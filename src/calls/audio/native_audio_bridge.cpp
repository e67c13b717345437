/*
 * Drives the host's microphone and speaker through named calls on one channel and keeps flags for
 * which side is running. Captured frames come in as host events and leave as a signal; played
 * frames gather in a batch that goes out when it is full or when a repeating timer fires. A
 * reported capture death clears the capture state, raises a signal and starts a delayed restart
 * under a quota. The coroutines check a QPointer after a wait before they touch members again. The
 * batch, the timer and the restart state have no locking and belong to the main loop's thread; the
 * atomics are what an audio thread may share.
 */
#include "calls/audio/native_audio_bridge.h"

#include "core/clock.h"
#include "platform/host_channel.h"

#include <QPointer>

namespace tamrix {

namespace {

QString nativeBridgeErrorText(const std::exception_ptr& error) {
  return exceptionString(error, QStringLiteral("unknown error"));
}

}  // namespace

NativeAudioBridge::NativeAudioBridge(platform::HostChannel& host, Clock& clock, QObject* parent)
    : QObject(parent), _host(host), _clock(clock) {}

NativeAudioBridge::~NativeAudioBridge() { _cancelCapture(); }

// Runs on the first startCapture, not at construction, so host notices are handled only from then
// on. The flag keeps later starts and restarts from registering the handlers again.
void NativeAudioBridge::_installHandler() {
  if (_handlerRegistered) return;
  _handlerRegistered = true;
  // Nothing here removes the handlers, so they may be called after the bridge is gone; the
  // QPointer turns such a notice into an empty answer.
  QPointer<NativeAudioBridge> self(this);
  const QString channel = QLatin1String(kChannel);
  _host.setHandler(channel, QStringLiteral("onCaptureDied"), [self](QVariant arguments) -> QCoro::Task<QVariant> {
    if (self) self->_onCaptureDied(arguments.toMap());
    co_return QVariant();
  });
  _host.setHandler(channel, QStringLiteral("onNativeQuicStateChange"),
                   [self](QVariant arguments) -> QCoro::Task<QVariant> {
                     if (self) self->_onNativeQuicState(arguments.toMap());
                     co_return QVariant();
                   });
}

void NativeAudioBridge::_subscribeCapture() {
  // Dropping the earlier connection first keeps a repeated start from emitting each frame twice.
  _cancelCapture();
  _captureSubscription = connect(
      _host.events(QLatin1String(kCaptureChannel)), &platform::HostEventChannel::published, this,
      [this](const QVariant& payload) {
        // Bytes are a frame and a map with an "error" key is a report that is only logged; capture
        // ends through onCaptureDied, not here. Other payloads are ignored.
        if (payload.typeId() == QMetaType::QByteArray) {
          Q_EMIT captured(payload.toByteArray());
        } else if (payload.typeId() == QMetaType::QVariantMap && payload.toMap().contains(QStringLiteral("error"))) {
          _log.warning(QStringLiteral("Capture stream error: %1")
                           .arg(payload.toMap().value(QStringLiteral("error")).toString()));
        }
      });
}

void NativeAudioBridge::_cancelCapture() {
  if (_captureSubscription) disconnect(*_captureSubscription);
  _captureSubscription.reset();
}

QCoro::Task<void> NativeAudioBridge::startCapture() {
  if (_captureActive) co_return;
  _log.info(QStringLiteral("Starting native capture"));
  // Handlers and subscription are in place before the host is asked to start, so frames or a death
  // notice that come ahead of its answer are not missed.
  _installHandler();
  _subscribeCapture();
  QPointer<NativeAudioBridge> self(this);
  std::exception_ptr failure;
  try {
    auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("startCapture"));
    co_await call;
  } catch (const platform::HostChannelException& error) {
    if (self)
      self->_log.warning(QStringLiteral("Native capture start failed: %1 %2").arg(error.code(), error.message()));
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
    if (self) self->_log.warning(QStringLiteral("Native capture start failed: %1").arg(nativeBridgeErrorText(failure)));
  }
  if (!self) {
    // The caller still learns of the failure when the bridge itself has gone.
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  if (failure) {
    // Undoes the subscription made above, so a failed start leaves the bridge as it was and the
    // next one can try again.
    _cancelCapture();
    _captureActive = false;
    std::rethrow_exception(failure);
  }
  _captureActive = true;
}

QCoro::Task<void> NativeAudioBridge::stopCapture() {
  if (!_captureActive) co_return;
  _log.info(QStringLiteral("Stopping native capture"));
  QPointer<NativeAudioBridge> self(this);
  auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("stopCapture"));
  co_await call;
  if (!self) co_return;
  // Frames that arrive before the host confirms the stop are still emitted. If the call throws,
  // neither this line nor the next runs and capture still counts as active.
  _cancelCapture();
  _captureActive = false;
}

void NativeAudioBridge::_onCaptureDied(const QVariantMap& arguments) {
  const QVariant reasonValue = arguments.value(QStringLiteral("reason"));
  const QString reason =
      reasonValue.isValid() && !reasonValue.isNull() ? reasonValue.toString() : QStringLiteral("unknown");
  const int errors = arguments.value(QStringLiteral("consecutive_errors"), 0).toInt();
  _log.warning(QStringLiteral("native onCaptureDied: reason=%1 consecutive_errors=%2").arg(reason).arg(errors));
  // Cleared before the signal so that listeners see capture as off, and so that the restart's
  // startCapture does not return early.
  _captureActive = false;
  _cancelCapture();
  Q_EMIT captureDied(reason);
  _attemptAutoRestart(QPointer<NativeAudioBridge>(this), reason);
}

// Static and working through self because it sleeps before it acts. The in-flight flag covers both
// the delay and the start, so a second death notice in that time adds no attempt.
QCoro::Task<void> NativeAudioBridge::_attemptAutoRestart(QPointer<NativeAudioBridge> self, QString reason) {
  if (!self || self->_autoRestartInFlight) co_return;
  self->_autoRestartInFlight = true;
  const int64_t now = self->_clock.monotonicMs();
  // The window is fixed and opens with its first attempt. With deaths at 0, 5, 10, 15 and 20 s all
  // five attempts are used and one at 25 s is refused; one at 31 s is more than 30,000 ms from the
  // start, so it opens a new window as attempt 1.
  if (!self->_micRestartWindowStartMs || now - *self->_micRestartWindowStartMs > kRestartWindow.count()) {
    self->_micRestartWindowStartMs = now;
    self->_micRestartAttempts = 0;
  }
  if (self->_micRestartAttempts >= kMaxRestartsPerWindow) {
    self->_log.severe(QStringLiteral("auto-restart skipped: %1/5 attempts in 30s window — manual mute/unmute required")
                          .arg(self->_micRestartAttempts));
    self->_autoRestartInFlight = false;
    // Listeners get captureDied a second time for the same death, now with the reason that says no
    // restart will follow.
    Q_EMIT self->captureDied(QStringLiteral("mic_recovery_exhausted"));
    co_return;
  }
  // Counted before the try, so failed starts use up the quota as well.
  const int attempt = ++self->_micRestartAttempts;
  self->_log.info(QStringLiteral("auto-restart attempt %1/5 (reason=%2) in 350ms").arg(attempt).arg(reason));
  co_await self->_clock.sleep(kRestartDelay);
  if (!self) co_return;
  try {
    auto start = self->startCapture();
    co_await start;
    if (self) self->_log.info(QStringLiteral("auto-restart attempt %1 OK — capture re-armed").arg(attempt));
  } catch (...) {
    if (self)
      self->_log.warning(QStringLiteral("auto-restart attempt %1 FAILED: %2")
                             .arg(attempt)
                             .arg(nativeBridgeErrorText(std::current_exception())));
  }
  if (self) self->_autoRestartInFlight = false;
}

void NativeAudioBridge::resetMicRecoveryQuota() {
  if (_micRestartAttempts < 1 && !_micRestartWindowStartMs) return;
  _log.info(QStringLiteral("🔄 resetMicRecoveryQuota: было %1 attempts, окно сброшено").arg(_micRestartAttempts));
  _micRestartAttempts = 0;
  _micRestartWindowStartMs.reset();
}

// Gives the microphone a fresh quota and a full stop and start. A failed stop is ignored because
// the start follows anyway, while a failed start reaches the caller.
QCoro::Task<void> NativeAudioBridge::forceRestartCapture() {
  _log.info(QStringLiteral("🔄 forceRestartCapture"));
  resetMicRecoveryQuota();
  QPointer<NativeAudioBridge> self(this);
  try {
    auto stop = stopCapture();
    co_await stop;
  } catch (...) {
  }
  if (!self) co_return;
  // stopCapture leaves the flag set when it throws, and startCapture would then return without
  // doing anything.
  _captureActive = false;
  auto start = startCapture();
  co_await start;
}

// Takes the state as a number or as numeric text, so both 2 and " 2 " count as connected. Anything
// else becomes -1, which is still signalled and counts as not connected.
void NativeAudioBridge::_onNativeQuicState(const QVariantMap& arguments) {
  const QVariant value = arguments.value(QStringLiteral("state"));
  int state = -1;
  if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::UInt) {
    state = value.toInt();
  } else if (value.typeId() == QMetaType::QString) {
    bool ok = false;
    const int parsed = value.toString().trimmed().toInt(&ok);
    if (ok) state = parsed;
  }
  _log.info(QStringLiteral("native QUIC audio state → %1 (0=idle 1=connecting 2=connected 3=reconnecting 4=stopped "
                           "5=failed)")
                .arg(state));
  _nativeQuicConnected = state == 2;
  Q_EMIT nativeQuicStateChanged(state);
}

QCoro::Task<void> NativeAudioBridge::startPlayback() {
  auto start = _startPlayback(true);
  co_await start;
}

// The flag decides whether a host error is also signalled: startPlayback asks for that, the re-arm
// loop does not. The error is rethrown either way.
QCoro::Task<void> NativeAudioBridge::_startPlayback(bool reportFailure) {
  if (_playbackActive) co_return;
  _log.info(QStringLiteral("Starting native playback"));
  // Leftover frames and counts are cleared before the host starts, so the statistics cover one run
  // of playback.
  _batch.clear();
  _pendingBatchFrames = 0;
  _batchesSent = 0;
  _batchFramesSent = 0;
  QPointer<NativeAudioBridge> self(this);
  std::exception_ptr failure;
  QString code;
  bool platformError = false;
  try {
    auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("startPlayback"));
    co_await call;
  } catch (const platform::HostChannelException& error) {
    failure = std::current_exception();
    platformError = true;
    code = error.code();
    if (self) self->_log.severe(QStringLiteral("Native playback failed all 1 attempts: %1").arg(error.message()));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  if (failure) {
    // Only a host channel error carries a code to signal; other exceptions just go on to the
    // caller.
    if (platformError) {
      _playbackActive = false;
      if (reportFailure) Q_EMIT playbackFailed(code);
    }
    std::rethrow_exception(failure);
  }
  _playbackActive = true;
  _startFlushTimer();
}

void NativeAudioBridge::_startFlushTimer() {
  if (_flushTimer) {
    _flushTimer->stop();
    _flushTimer->deleteLater();
  }
  _flushTimer = _clock.createTimer(this);
  _flushTimer->setSingleShot(false);
  // Sends a batch that is not yet full. At one 20 ms frame every 20 ms, four frames take 80 ms to
  // gather, so the 60 ms timer usually goes first with about three; the limit of four matters when
  // frames come in bursts.
  connect(_flushTimer, &ClockTimer::timeout, this, [this] {
    if (_pendingBatchFrames > 0) _flushBatch();
  });
  _flushTimer->start(kFlushInterval);
}

void NativeAudioBridge::writePlayback(const QByteArray& frame) {
  // Frames written before the host has confirmed the start are dropped, not queued.
  if (!_playbackActive) return;
  _batch.append(frame);
  if (++_pendingBatchFrames >= kFramesPerBatch) _flushBatch();
}

quint64 NativeAudioBridge::setCaptureSink(platform::HostAudioFrames::FrameFunction sink) {
  return _host.audioFrames().setCaptureSink(std::move(sink));
}

void NativeAudioBridge::clearCaptureSink(quint64 ticket) { _host.audioFrames().clearCaptureSink(ticket); }

// Goes round the batch, so a frame sent this way can overtake frames still waiting there. The
// counters move only when the host took the frame.
bool NativeAudioBridge::writePlaybackNow(const QByteArray& frame) {
  if (!_playbackActive.load() || !_host.audioFrames().writePlayback(frame)) return false;
  _batchFramesSent.fetch_add(1);
  _batchesSent.fetch_add(1);
  return true;
}

void NativeAudioBridge::_flushBatch() {
  if (_pendingBatchFrames == 0) return;
  QByteArray bytes = _batch;
  _batch.clear();
  _batchFramesSent.fetch_add(_pendingBatchFrames);
  _batchesSent.fetch_add(1);
  _pendingBatchFrames = 0;
  // Not awaited: the host plays batches in the order they come, and a late answer changes nothing.
  _host.invoke(QLatin1String(kChannel), QStringLiteral("writePlaybackBatch"), QVariantMap{{"data", bytes}});
}

QCoro::Task<void> NativeAudioBridge::stopPlayback() {
  if (!_playbackActive) co_return;
  _log.info(
      QStringLiteral("Stopping native playback (batches=%1 batchFrames=%2)").arg(batchesSent()).arg(batchFramesSent()));
  if (_flushTimer) {
    _flushTimer->stop();
    _flushTimer->deleteLater();
    _flushTimer = nullptr;
  }
  // The timer is already gone, so the last partial batch has to be sent by hand, and before
  // stopPlayback, to reach the host ahead of the stop.
  _flushBatch();
  QPointer<NativeAudioBridge> self(this);
  auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("stopPlayback"));
  co_await call;
  if (self) self->_playbackActive = false;
}

// Adds the bridge's own counters to the host's figures. The map is empty when the call fails, when
// the answer is not a map or when the bridge has gone.
QCoro::Task<QVariantMap> NativeAudioBridge::getPlaybackStats() {
  QPointer<NativeAudioBridge> self(this);
  QVariantMap stats;
  try {
    auto call = _host.invoke(QLatin1String(kChannel), QStringLiteral("getPlaybackStats"));
    const QVariant answer = co_await call;
    if (self && answer.typeId() == QMetaType::QVariantMap) {
      stats = answer.toMap();
      stats.insert(QStringLiteral("batchesSent"), self->batchesSent());
      stats.insert(QStringLiteral("batchFramesSent"), self->batchFramesSent());
    }
  } catch (...) {
    stats.clear();
  }
  co_return stats;
}

QCoro::Task<bool> NativeAudioBridge::rearmPlayback() {
  QPointer<NativeAudioBridge> self(this);
  auto run = _rearmFlight.run([self]() { return _rearm(self); });
  const bool running = co_await run;
  co_return running;
}

// Waits before every try, the first included, so giving up takes at least 300 + 600 + 1,200 =
// 2,100 ms. Failures are logged and not thrown.
QCoro::Task<bool> NativeAudioBridge::_rearm(QPointer<NativeAudioBridge> self) {
  static constexpr std::chrono::milliseconds kDelays[] = {
      std::chrono::milliseconds(300), std::chrono::milliseconds(600), std::chrono::milliseconds(1200)};
  for (const std::chrono::milliseconds delay : kDelays) {
    if (!self) co_return false;
    if (self->_playbackActive) co_return true;
    co_await self->_clock.sleep(delay);
    if (!self) co_return false;
    // Checked again after the sleep because another caller may have started playback meanwhile.
    if (self->_playbackActive) co_return true;
    try {
      auto start = self->_startPlayback(false);
      co_await start;
    } catch (...) {
      if (self)
        self->_log.warning(
            QStringLiteral("Native playback re-arm failed: %1").arg(nativeBridgeErrorText(std::current_exception())));
    }
    if (self && self->_playbackActive) co_return true;
  }
  co_return false;
}

}  // namespace tamrix
