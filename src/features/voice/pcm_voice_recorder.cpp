/*
 * Feeds PCM from a source through `_take`, which measures the input level and queues the bytes on
 * the encoder worker. `start` opens the worker before the source, `stop` drains the source before
 * it finishes the file, and `release` drops both. `_recording` gates `_take`: chunks that arrive
 * while it is false are discarded.
 */
#include "features/voice/pcm_voice_recorder.h"

#include "core/errors/app_exception.h"
#include "features/voice/voice_pcm_source.h"
#include "services/host/permission_service.h"

#include <QPointer>

#include <cmath>
#include <limits>

namespace tamrix {

PcmVoiceRecorder::PcmVoiceRecorder(PermissionService& permissions, SourceFactory sources, QObject* parent)
    : VoiceAudioRecorder(parent), _permissions(permissions), _sources(std::move(sources)) {}

PcmVoiceRecorder::~PcmVoiceRecorder() { release(); }

QCoro::Task<bool> PcmVoiceRecorder::hasPermission() {
  const PermissionStatuses statuses = co_await _permissions.checkAllPermissionStatuses();
  const auto microphone = statuses.find(QStringLiteral("microphone"));
  co_return microphone != statuses.end() && PermissionService::isGrantedStatus(microphone->second);
}

QCoro::Task<void> PcmVoiceRecorder::start(VoiceRecordConfig config, QString path) {
  if (_recording) throw AppException(QStringLiteral("recorder already running"));
  if (config.sampleRate != 48000 || config.channels != 1)
    throw AppException(QStringLiteral("unsupported recording format"));
  // The recorder can be destroyed while the open is awaited; this guard lets the coroutine end
  // before it touches a member again.
  QPointer<PcmVoiceRecorder> self(this);
  const QString openError = co_await _worker.open(path);
  if (!self) co_return;
  if (!openError.isEmpty()) throw AppException(openError);
  _source = _sources ? _sources() : nullptr;
  if (!_source || !_source->start()) {
    const QString reason = _source ? _source->errorString() : QStringLiteral("no audio input");
    _source.reset();
    _worker.abandon();
    throw AppException(reason);
  }
  _path = path;
  _carry.clear();
  _windowCount = 0;
  _windowSquares = 0;
  _recording = true;
  connect(_source.get(), &VoicePcmSource::samples, this, &PcmVoiceRecorder::_take);
}

void PcmVoiceRecorder::_take(const QByteArray& pcm) {
  if (!_recording) return;
  QByteArray whole = _carry + pcm;
  // Rounds down to whole 16-bit samples and leaves an odd last byte in `_carry` for the next
  // chunk: 5 bytes with an empty carry give 2 samples and carry 1 byte.
  const qsizetype even = whole.size() & ~qsizetype(1);
  _carry = whole.mid(even);
  whole.truncate(even);
  const auto* samples = reinterpret_cast<const int16_t*>(whole.constData());
  const int count = int(whole.size() / 2);
  for (int i = 0; i < count; ++i) {
    _windowSquares += double(samples[i]) * samples[i];
    // The window's count and sum are members, so one window can span several chunks.
    if (++_windowCount < _levelSamples) continue;
    const double rms = std::sqrt(_windowSquares / _windowCount) / 32768.0;
    _windowCount = 0;
    _windowSquares = 0;
    // The level is relative to full scale: a steady amplitude of 16384 gives an RMS of 0.5, about
    // -6 dBFS. Digital silence is reported as minus infinity.
    Q_EMIT level(rms > 0 ? 20.0 * std::log10(rms) : -std::numeric_limits<double>::infinity());
  }
  _worker.write(whole);
}

QCoro::Task<std::optional<QString>> PcmVoiceRecorder::stop() {
  if (!_recording) co_return std::nullopt;
  _recording = false;
  if (_source) {
    // The source hands over what it still holds while stopping; it goes into the file.
    _recording = true;
    _source->stop();
    _recording = false;
    _source->disconnect(this);
    _source.reset();
  }
  const QString path = _path;
  const bool complete = co_await _worker.finish();
  if (!complete) co_return std::nullopt;
  co_return path;
}

void PcmVoiceRecorder::release() {
  _recording = false;
  if (_source) {
    // Disconnected before the stop, the reverse of `stop()`, because the tail emitted by a
    // stopping source is not wanted here.
    _source->disconnect(this);
    _source->stop();
    _source.reset();
  }
  _worker.abandon();
}

void PcmVoiceRecorder::setLevelInterval(std::chrono::milliseconds interval) {
  // 48 samples make a millisecond at 48 kHz, so 80 ms is 3840 samples; a zero or negative interval
  // becomes one sample.
  _levelSamples = std::max<int>(1, int(interval.count()) * 48);
}

}  // namespace tamrix
