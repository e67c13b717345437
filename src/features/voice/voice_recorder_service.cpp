/*
 * Drives one platform recorder from idle through preparing, recording and finishing back to idle,
 * with cancelled and error as side branches that lead to idle too. A start asks for permission,
 * chooses the path and, once the recorder runs, connects the levels and arms the timer; _reset()
 * undoes this at the end. _startMs, _plannedPath and _window belong to the session, so a stop has
 * to take their values before _reset() clears them. The service can be destroyed or disposed while
 * a coroutine is suspended, which is what the QPointer guards and _closed are for.
 */
#include "features/voice/voice_recorder_service.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace tamrix {
namespace {

QString statusName(RecorderStatus status) {
  switch (status) {
    case RecorderStatus::idle:
      return QStringLiteral("idle");
    case RecorderStatus::preparing:
      return QStringLiteral("preparing");
    case RecorderStatus::recording:
      return QStringLiteral("recording");
    case RecorderStatus::finishing:
      return QStringLiteral("finishing");
    case RecorderStatus::cancelled:
      return QStringLiteral("cancelled");
    case RecorderStatus::error:
      return QStringLiteral("error");
  }
  return {};
}

QString currentError(std::exception_ptr error) { return exceptionMessage(error, QStringLiteral("unknown error")); }

}  // namespace

VoiceRecorderService::VoiceRecorderService(Clock& clock, RecorderFactory recorders, QString tempDir, QObject* parent)
    : VoiceRecorderPort(parent), _clock(clock), _recorders(std::move(recorders)), _tempDir(std::move(tempDir)) {
  // The window stays within this capacity and clear() keeps the memory, so one allocation serves
  // later sessions too.
  _window.reserve(kWindowCapacity);
}

VoiceRecorderService::~VoiceRecorderService() {
  // Set first, so signals still queued are dropped. A destructor cannot await, so the recorder is
  // released without the stop() that dispose() awaits for a running session.
  _closed = true;
  _reset();
  if (_recorder) _recorder->release();
}

int VoiceRecorderService::normalizeAmplitude(double dbfs) {
  // -30 dBFS gives (-30 + 60) / 60 * 100 = 50. NaN would pass through clamp unchanged, so it is
  // replaced first; positive infinity also becomes 0, not 100.
  const double level = std::isfinite(dbfs) ? std::clamp(dbfs, -60.0, 0.0) : -60.0;
  return int(std::lround(std::clamp((level + 60.0) / 60.0 * 100.0, 0.0, 100.0)));
}

void VoiceRecorderService::_log(Level level, const QString& text, const QString& error) {
  const QString line = QStringLiteral("🎙️ [Recorder] ") + text;
  AppLogger::instance().console(line);
  if (level == Level::warning) AppLogger::instance().w(line);
  if (level == Level::error) AppLogger::instance().e(line, error.isEmpty() ? std::nullopt : std::optional(error));
}

QString VoiceRecorderService::_stateName() const { return statusName(_state.status); }

void VoiceRecorderService::_publish(RecorderState state) {
  _state = std::move(state);
  if (_closed) return;
  // Listeners hear of a change once the step that made it has finished.
  QPointer<VoiceRecorderService> self(this);
  // _state changes at once while the signal is queued, so state() can be ahead of what listeners
  // have heard. Each queued call carries its own copy, so an error followed directly by idle
  // arrives as two signals. _closed is tested again on delivery.
  RecorderState published = _state;
  QMetaObject::invokeMethod(
      this,
      [self, published] {
        if (self && !self->_closed) Q_EMIT self->stateChanged(published);
      },
      Qt::QueuedConnection);
}

void VoiceRecorderService::_publishError(const QString& message) {
  // Starts from the current state, so duration and waveform stay visible in the error state.
  RecorderState next = _state;
  next.status = RecorderStatus::error;
  next.errorMessage = message;
  _publish(std::move(next));
}

// The reference is good until _recreateRecorder() or dispose() drops the instance, so holding it
// across a suspension needs a guard.
VoiceAudioRecorder& VoiceRecorderService::_recorderInstance() {
  if (!_recorder) _recorder = _recorders();
  return *_recorder;
}

void VoiceRecorderService::_recreateRecorder() {
  if (_recorder) {
    // A recorder that fails to release must not block the recovery, so the failure is logged and
    // the instance replaced anyway.
    try {
      _recorder->release();
    } catch (...) {
      _log(Level::warning, QStringLiteral("recorder dispose failed: ") + currentError(std::current_exception()));
    }
  }
  _recorder = _recorders();
  _log(Level::debug, QStringLiteral("recorder instance re-created"));
}

// Tells whether a new session may begin. Idle passes at once, an error is recovered first,
// finishing gets one wait of 200 ms, and preparing, recording or cancelled is refused without
// waiting.
QCoro::Task<bool> VoiceRecorderService::_ensureIdle() {
  if (_state.status == RecorderStatus::idle) co_return true;
  if (_state.status == RecorderStatus::error) {
    QPointer<VoiceRecorderService> self(this);
    co_await _recoverFromErrorState(QStringLiteral("ensure idle"));
    co_return bool(self);
  }
  if (_state.status == RecorderStatus::finishing) {
    _log(Level::debug, QStringLiteral("finishing, wait release window"));
    QPointer<VoiceRecorderService> self(this);
    co_await _clock.sleep(kReleaseWindow);
    if (!self) co_return false;
    if (_state.status == RecorderStatus::idle) co_return true;
  }
  _log(Level::debug, QStringLiteral("Recorder busy (state=%1)").arg(_stateName()));
  co_return false;
}

QCoro::Task<void> VoiceRecorderService::_recoverFromErrorState(QString reason) {
  _log(Level::warning, QStringLiteral("recovering from error state (%1)").arg(reason));
  // The level connection is cut before the instance goes. Idle is published before the wait, so
  // state() already reads idle during those 200 ms. No member is used after the wait, so this
  // coroutine needs no guard.
  _reset();
  _recreateRecorder();
  _publish(RecorderState{});
  co_await _clock.sleep(kReleaseWindow);
}

QCoro::Task<void> VoiceRecorderService::startRecording() {
  if (_closed) co_return;
  QPointer<VoiceRecorderService> self(this);
  _log(
      Level::info,
      QStringLiteral("startRecording | state=%1 | maxDuration=%2s").arg(_stateName()).arg(kMaxDuration.count() / 1000));
  const bool idle = co_await _ensureIdle();
  if (!self || _closed) co_return;
  if (!idle) {
    _log(Level::warning, QStringLiteral("start aborted: recorder busy (state=%1)").arg(_stateName()));
    co_return;
  }
  _log(
      Level::info,
      QStringLiteral("preparing session (max %1s, waveform=%2)").arg(kMaxDuration.count() / 1000).arg(kWindowCapacity));
  RecorderState preparing;
  preparing.status = RecorderStatus::preparing;
  _publish(preparing);

  VoiceAudioRecorder* recorder = &_recorderInstance();
  // The instance can be replaced or released while the permission question is open; the guard
  // turns that into an ordinary start failure.
  QPointer<VoiceAudioRecorder> recorderGuard(recorder);
  const bool allowed = co_await recorder->hasPermission();
  if (!self || _closed) co_return;
  if (!allowed) {
    _log(Level::error, QStringLiteral("Microphone permission denied"));
    // The recovery publishes idle right after this, so the text reaches listeners in one signal
    // and does not stay in state().
    _publishError(QStringLiteral("Нет доступа к микрофону"));
    co_await _recoverFromErrorState(QStringLiteral("permission denied"));
    co_return;
  }
  // The name uses wall time, 5000 giving voice_5000.m4a, while lengths use the monotonic clock,
  // which a change of the system time does not shift.
  const QString path = QDir(_tempDir).filePath(QStringLiteral("voice_%1.m4a").arg(_clock.nowMs()));
  // Kept for a recorder whose stop() returns no path.
  _plannedPath = path;
  // C++ allows no co_await inside a catch block, and the recovery below needs one, so the
  // exception is carried out first.
  std::exception_ptr failure;
  try {
    if (!recorderGuard) throw AppException(QStringLiteral("recorder released"));
    const VoiceRecordConfig config{};
    co_await recorder->start(config, path);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || _closed) co_return;
  if (failure) {
    const QString error = currentError(failure);
    _log(Level::error, QStringLiteral("Failed to start: ") + error, error);
    _publishError(QStringLiteral("Ошибка начала записи: ") + error);
    co_await _recoverFromErrorState(QStringLiteral("start failure"));
    co_return;
  }
  _log(Level::info, QStringLiteral("start OK | file=") + path);
  // Taken after start() succeeded, so the time spent on permission and start-up is not counted.
  _startMs = _clock.monotonicMs();
  _window.clear();
  _subscribeAmplitude();
  _scheduleAutoStop();
  RecorderState recording;
  recording.status = RecorderStatus::recording;
  _publish(recording);
}

void VoiceRecorderService::_subscribeAmplitude() {
  // A connection left from an earlier session would put each level into the window twice.
  QObject::disconnect(_levelSubscription);
  _recorderInstance().setLevelInterval(kLevelInterval);
  _levelSubscription = connect(_recorder.get(), &VoiceAudioRecorder::level, this, &VoiceRecorderService::_onLevel);
}

void VoiceRecorderService::_onLevel(double dbfs) {
  const int64_t elapsed = _startMs ? _clock.monotonicMs() - *_startMs : 1;
  const int value = normalizeAmplitude(dbfs);
  // With 64 entries the oldest leaves before the new one enters. At one level per 80 ms the
  // waveform covers about the last 5.1 s, not the whole recording.
  if (_window.size() > kWindowCapacity - 1) _window.erase(_window.begin());
  _window.push_back(value);
  // The copy keeps the status, so a level that arrives during finishing does not bring recording
  // back.
  RecorderState next = _state;
  next.duration = std::chrono::milliseconds(elapsed);
  next.waveform = _window;
  next.peakAmplitude = value;
  next.errorMessage.reset();
  _publish(std::move(next));
}

void VoiceRecorderService::_scheduleAutoStop() {
  if (_autoStop) _autoStop->stop();
  // Created and connected once, then restarted; connecting on every start would run the handler
  // several times per timeout.
  if (!_autoStop) {
    _autoStop = _clock.createTimer(this);
    _autoStop->setSingleShot(true);
    connect(_autoStop, &ClockTimer::timeout, this, [this] {
      if (_state.status != RecorderStatus::recording) return;
      // The result reaches the composer through `recorded`, like that of any other stop.
      stopRecording();
    });
  }
  _autoStop->start(kMaxDuration);
}

// Leaves _state, the recorder and the file alone, so going idle also needs a _publish().
void VoiceRecorderService::_reset() {
  if (_autoStop) _autoStop->stop();
  QObject::disconnect(_levelSubscription);
  _startMs.reset();
  _plannedPath.clear();
  _window.clear();
}

QCoro::Task<std::optional<RecordedVoice>> VoiceRecorderService::stopRecording() {
  _log(Level::info, QStringLiteral("stopRecording | state=%1").arg(_stateName()));
  // A stop publishes finishing below before it suspends, so a second one, for example from the
  // timer, ends here.
  if (_state.status != RecorderStatus::recording && _state.status != RecorderStatus::preparing) {
    _log(Level::warning, QStringLiteral("stop called while not recording | state=%1").arg(_stateName()));
    co_return std::nullopt;
  }
  QPointer<VoiceRecorderService> self(this);
  std::optional<RecordedVoice> result;
  std::exception_ptr failure;
  try {
    RecorderState finishing = _state;
    finishing.status = RecorderStatus::finishing;
    finishing.cancelIntent = false;
    finishing.errorMessage.reset();
    _publish(std::move(finishing));
    const std::optional<QString> written = co_await _recorderInstance().stop();
    if (!self) co_return std::nullopt;
    const QString path = written ? *written : _plannedPath;
    if (path.isEmpty()) throw AppException(QStringLiteral("Recorder stopped but no file path available"));
    if (!QFile::exists(path)) throw AppException(QStringLiteral("Файл записи не найден, path = '%1'").arg(path));
    // A start at 1000 and a clock at 4500 give 3500 ms. A stop during preparing finds no start
    // time and uses the state's duration, raised to at least 1 ms.
    const int64_t durationMs =
        _startMs ? _clock.monotonicMs() - *_startMs : std::max<int64_t>(1, int64_t(_state.duration.count()));
    RecordedVoice voice;
    voice.path = path;
    voice.duration = std::chrono::milliseconds(durationMs);
    voice.waveform = _window;
    // Rate and codec are constants here, not read from the file, so they have to match what the
    // recorder writes.
    voice.sampleRate = 48000;
    voice.codec = QStringLiteral("aac/m4a");
    if (!_closed) Q_EMIT recorded(voice);
    _reset();
    _publish(RecorderState{});
    // The state is already idle here; the caller gets its result 200 ms after `recorded` went out.
    co_await _clock.sleep(kReleaseWindow);
    if (!self) co_return std::nullopt;
    _log(Level::info, QStringLiteral("stop success | duration=%1ms | file=%2").arg(durationMs).arg(path));
    result = std::move(voice);
  } catch (...) {
    failure = std::current_exception();
  }
  // A missing path or file ends here too, not just a failed stop().
  if (failure) {
    const QString error = currentError(failure);
    _log(Level::error, QStringLiteral("Failed to stop: ") + error, error);
    _publishError(QStringLiteral("Ошибка завершения записи: ") + error);
    co_await _recoverFromErrorState(QStringLiteral("stop failure"));
    co_return std::nullopt;
  }
  co_return result;
}

QCoro::Task<void> VoiceRecorderService::cancelRecording() {
  _log(Level::info, QStringLiteral("cancelRecording | state=%1").arg(_stateName()));
  if (_state.status != RecorderStatus::recording && _state.status != RecorderStatus::preparing) {
    _log(Level::info, QStringLiteral("cancel requested but already idle | state=%1").arg(_stateName()));
    _reset();
    _publish(RecorderState{});
    co_return;
  }
  QPointer<VoiceRecorderService> self(this);
  RecorderState cancelled = _state;
  // While the recorder is being stopped, this status turns away stopRecording() and a new start.
  cancelled.status = RecorderStatus::cancelled;
  cancelled.cancelIntent = true;
  cancelled.errorMessage.reset();
  _publish(std::move(cancelled));
  try {
    const std::optional<QString> written = co_await _recorderInstance().stop();
    if (!self) co_return;
    // The file is removed after the recorder has stopped, and `recorded` is not emitted on this
    // path.
    const QString path = written ? *written : _plannedPath;
    if (!path.isEmpty() && QFile::exists(path)) {
      QFile::remove(path);
      _log(Level::info, QStringLiteral("cancelled file removed: ") + path);
    }
  } catch (...) {
    if (!self) co_return;
    // A failed stop is just logged; the session still ends in idle below.
    _log(Level::warning, QStringLiteral("cancel error: ") + currentError(std::current_exception()));
  }
  _reset();
  _publish(RecorderState{});
  _log(Level::info, QStringLiteral("cancel complete. Reset to ") + statusName(RecorderStatus::idle));
}

QCoro::Task<void> VoiceRecorderService::dispose() {
  if (_closed) co_return;
  _log(Level::info, QStringLiteral("dispose | state=%1").arg(_stateName()));
  QPointer<VoiceRecorderService> self(this);
  if ((_state.status == RecorderStatus::recording || _state.status == RecorderStatus::preparing) && _recorder) {
    _log(Level::info, QStringLiteral("dispose while recording, stopping..."));
    // Nothing may be sent from here on; what was recorded stays in the temporary folder.
    _closed = true;
    // With the flag set before the wait, a startRecording() suspended at this moment also returns
    // at its next check.
    try {
      (void)co_await _recorder->stop();
    } catch (...) {
      if (self) _log(Level::warning, QStringLiteral("dispose stop error: ") + currentError(std::current_exception()));
    }
    if (!self) co_return;
  }
  // Covers a service that was not recording. The flag is final: startRecording() and a second
  // dispose() return at once.
  _closed = true;
  _reset();
  if (_recorder) _recorder->release();
  _recorder.reset();
  _log(Level::info, QStringLiteral("disposed"));
}

}  // namespace tamrix
