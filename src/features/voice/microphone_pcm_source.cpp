/*
 * Pulls raw 16-bit mono PCM from the default input: `start` opens the device, its `readyRead`
 * signal runs `_read`, and `_read` passes on whatever is buffered as one `samples` emission.
 * `_source` owns the device behind `_device`, so both are set and cleared together.
 */
#include "features/voice/microphone_pcm_source.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

namespace tamrix {

MicrophonePcmSource::MicrophonePcmSource(QObject* parent) : VoicePcmSource(parent) {}

MicrophonePcmSource::~MicrophonePcmSource() { stop(); }

bool MicrophonePcmSource::start() {
  stop();
  const QAudioDevice input = QMediaDevices::defaultAudioInput();
  if (input.isNull()) {
    _error = QStringLiteral("no audio input device");
    return false;
  }
  QAudioFormat format;
  format.setSampleRate(48000);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  _source = std::make_unique<QAudioSource>(input, format);
  _device = _source->start();
  if (!_device || _source->error() != QAudio::NoError) {
    _error = QStringLiteral("audio input did not start (%1)").arg(static_cast<int>(_source->error()));
    _source.reset();
    _device = nullptr;
    return false;
  }
  connect(_device, &QIODevice::readyRead, this, &MicrophonePcmSource::_read);
  return true;
}

void MicrophonePcmSource::_read() {
  if (!_device) return;
  const QByteArray chunk = _device->readAll();
  if (!chunk.isEmpty()) Q_EMIT samples(chunk);
}

void MicrophonePcmSource::stop() {
  if (!_source) return;
  // Has to come before the source stops, while the device can still be read: listeners get the
  // buffered tail as a last `samples` emission from inside this call.
  _read();
  _source->stop();
  _source.reset();
  _device = nullptr;
}

}  // namespace tamrix
