/*
 * Plays one loaded PCM clip at a time through a `QAudioSink` that pulls its bytes from an
 * in-memory device. `load` only stores the clip; `play` drops what is running, builds a new source
 * and sink from the stored bytes, volume and loop flag, and for a one-shot clip waits for
 * `finished`, which the sink's state changes raise. A looping clip returns as soon as it has
 * started and runs until `stop`.
 */
#include "calls/audio/qt_audio_tone_player.h"

#include "calls/audio/call_tone_synth.h"
#include "core/errors/app_exception.h"

#include <QAudioFormat>
#include <QCoroSignal>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>

namespace tamrix {

// The PCM as a device the sink pulls from, starting over at its end while looping.
class QtAudioTonePlayer::Source : public QIODevice {
public:
  Source(QByteArray pcm, bool looping) : _pcm(std::move(pcm)), _looping(looping) {}
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override {
    return (_looping ? _pcm.size() : _pcm.size() - _pos) + QIODevice::bytesAvailable();
  }

protected:
  qint64 readData(char* data, qint64 max) override {
    qint64 written = 0;
    // The empty check keeps a looping empty clip from spinning here forever. With 10 bytes, `_pos`
    // at 8 and `max` 5, it copies 2, wraps to 0 and copies 3.
    while (written < max && !_pcm.isEmpty()) {
      if (_pos >= _pcm.size()) {
        if (!_looping) break;
        _pos = 0;
      }
      const qint64 n = std::min<qint64>(max - written, _pcm.size() - _pos);
      std::copy_n(_pcm.constData() + _pos, n, data + written);
      _pos += n;
      written += n;
    }
    return written;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

private:
  QByteArray _pcm;
  bool _looping;
  qint64 _pos = 0;
};

QtAudioTonePlayer::QtAudioTonePlayer(QObject* parent) : CallTonePlayer(parent) {}

QtAudioTonePlayer::~QtAudioTonePlayer() { stop(); }

void QtAudioTonePlayer::load(const QString& asset, const QByteArray& pcm) {
  if (pcm.isEmpty()) throw AppException(QStringLiteral("%1: nothing to play").arg(asset));
  _asset = asset;
  _pcm = pcm;
}

void QtAudioTonePlayer::setVolume(double volume) {
  _volume = volume;
  if (_sink) _sink->setVolume(volume);
}

void QtAudioTonePlayer::setLooping(bool looping) { _looping = looping; }

QCoro::Task<void> QtAudioTonePlayer::play() {
  stop();
  if (_pcm.isEmpty()) throw AppException(QStringLiteral("no sound loaded"));
  QAudioFormat format;
  format.setSampleRate(CallToneSynth::kSampleRate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  const QAudioDevice output = QMediaDevices::defaultAudioOutput();
  if (output.isNull()) throw AppException(QStringLiteral("%1: no audio output").arg(_asset));
  _source = std::make_unique<Source>(_pcm, _looping);
  _source->open(QIODevice::ReadOnly);
  _sink = new QAudioSink(output, format, this);
  _sink->setVolume(_volume);
  connect(_sink, &QAudioSink::stateChanged, this, &QtAudioTonePlayer::_onState);
  _sink->start(_source.get());
  if (_sink->error() != QAudio::NoError) {
    stop();
    throw AppException(QStringLiteral("%1: the output refused the sound").arg(_asset));
  }
  if (_looping) co_return;
  QPointer<QtAudioTonePlayer> self(this);
  // 96 bytes per millisecond is 48 mono 16-bit samples: 9600 bytes give 100 ms, so the wait gives
  // up after 2100 ms.
  const auto length = std::chrono::milliseconds(_pcm.size() / 96);
  auto ended = qCoro(this, &QtAudioTonePlayer::finished, length + std::chrono::seconds(2));
  const std::optional<bool> ok = co_await ended;
  if (!self) co_return;
  if (!ok || !*ok) throw AppException(QStringLiteral("%1: playback did not finish").arg(_asset));
}

void QtAudioTonePlayer::_onState(QAudio::State state) {
  if (!_sink) return;
  if (state == QAudio::IdleState && !_looping) {
    Q_EMIT finished(true);
    Q_EMIT completed();
  } else if (state == QAudio::StoppedState && _sink->error() != QAudio::NoError) {
    Q_EMIT finished(false);
    // A looping `play` has already returned, so its failure is told by `completed`; a one-shot one
    // throws from its wait instead.
    if (_looping) Q_EMIT completed();
  }
}

void QtAudioTonePlayer::stop() {
  if (_sink) {
    QAudioSink* sink = _sink;
    // Cleared and disconnected first, so the state change caused by stopping cannot reach
    // `_onState`; deletion is deferred because this may run inside a signal of that sink.
    _sink = nullptr;
    sink->disconnect(this);
    sink->stop();
    sink->deleteLater();
  }
  // The sink reads through a plain pointer, so the source goes only after the sink has stopped.
  _source.reset();
}

}  // namespace tamrix
