#pragma once

#include "core/clock.h"
#include "features/voice/voice_pcm_source.h"

#include <QByteArray>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace tamrix::testing {

// A microphone that plays a script of tones and silences in step with a test clock: every 20 ms
// of the clock's time gives 20 ms of 48 kHz mono 16-bit samples. A tone's level is its RMS in
// dBFS; after the script, silence.
class GeneratedPcmSource final : public VoicePcmSource {
public:
  static constexpr std::chrono::milliseconds kChunk{20};
  static constexpr int kRate = 48000;

  struct Segment {
    std::chrono::milliseconds length;
    std::optional<double> rmsDbfs;  // none: silence
    double frequency = 440.0;
  };

  GeneratedPcmSource(Clock& clock, std::vector<Segment> script) : _clock(clock), _script(std::move(script)) {}

  bool start() override {
    if (failStart) {
      _error = *failStart;
      return false;
    }
    if (!_timer) {
      _timer = _clock.createTimer(this);
      _timer->setSingleShot(false);
      QObject::connect(_timer, &ClockTimer::timeout, this, [this] { _emitChunk(); });
    }
    _timer->start(kChunk);
    ++starts;
    return true;
  }
  void stop() override {
    if (_timer) _timer->stop();
  }
  QString errorString() const override { return _error; }

  std::optional<QString> failStart;
  int starts = 0;

private:
  void _emitChunk() {
    const int count = int(kRate * kChunk.count() / 1000);
    QByteArray pcm(count * 2, Qt::Uninitialized);
    auto* out = reinterpret_cast<int16_t*>(pcm.data());
    for (int i = 0; i < count; ++i, ++_sample) {
      const Segment* segment = _segmentAt(_sample);
      double value = 0;
      if (segment && segment->rmsDbfs) {
        const double amplitude = std::pow(10.0, *segment->rmsDbfs / 20.0) * std::sqrt(2.0) * 32767.0;
        value = amplitude * std::sin(2.0 * M_PI * segment->frequency * double(_sample) / kRate);
      }
      out[i] = int16_t(std::lround(std::clamp(value, -32768.0, 32767.0)));
    }
    Q_EMIT samples(pcm);
  }
  const Segment* _segmentAt(int64_t sample) const {
    int64_t end = 0;
    for (const Segment& segment : _script) {
      end += segment.length.count() * kRate / 1000;
      if (sample < end) return &segment;
    }
    return nullptr;
  }

  Clock& _clock;
  std::vector<Segment> _script;
  ClockTimer* _timer = nullptr;
  int64_t _sample = 0;
  QString _error;
};

}  // namespace tamrix::testing
