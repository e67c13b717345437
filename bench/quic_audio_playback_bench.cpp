// The QUIC conference playback against bare floors, and the steadiness of the 20 ms playback
// timer while the window paints:
//   QT_QPA_PLATFORM=offscreen build/bench/quic_audio_playback_bench
// - one conference playback tick with 1, 3 and 8 senders: each sender's frame pushed and popped
//   through its receive state (jitter buffer, its own Opus decoder), the mix and the hand-over in
//   playback batches, against as many bare opus_decode calls and a plain sum of the frames;
//   aim: within 1.5x of the floor and under 2 ms for 8 senders;
// - the period of the 20 ms precise timer over 3 s, quiet and with the main loop painting a
//   window 60 times a second; reference: 20 +- 1 ms. A tick that comes late delays playback by
//   as much;
// - the call's playback tick as the service runs it (three senders' frames pushed by the main
//   loop as the receive side does, popped, decoded and mixed under the playback lock, the mix
//   handed back to the main loop) for 3 s while the main loop paints a window 60 times a second,
//   or is kept busy 12 ms of every 16: the tick's period p99 against the bar of 22 ms
//   ("ratio_to_bar"), on the call's audio thread and, for comparison, on a main-loop timer.
#include "calls/quic_call/quic_audio_media_thread.h"
#include "calls/quic_call/remote_audio_sender_state.h"
#include "calls/quic_media/conference_audio_mixer.h"
#include "core/clock.h"
#include "logging/remote_logger_service.h"
#include "services/policy/opus_codec_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace tamrix;

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "quic_audio_playback_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

template <typename F>
double bestSecondsPerCall(F&& fn, int callsPerBlock, int blocks = 3) {
  double best = 1e9;
  for (int b = 0; b < blocks; ++b) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < callsPerBlock; ++i) fn();
    best = std::min(best, timer.nsecsElapsed() / 1e9 / callsPerBlock);
  }
  return best;
}

// A voice at a speaking level, a different pitch per sender.
std::vector<QByteArray> voice(int frames, double pitch) {
  std::vector<QByteArray> out;
  for (int f = 0; f < frames; ++f) {
    QByteArray pcm(OpusCodecService::kFrameBytes, Qt::Uninitialized);
    auto* s = reinterpret_cast<int16_t*>(pcm.data());
    for (int i = 0; i < 960; ++i) {
      const double t = (f * 960 + i) / 48000.0;
      s[i] = int16_t(5000 * std::sin(2 * M_PI * pitch * t) + 2000 * std::sin(2 * M_PI * 3.1 * pitch * t));
    }
    out.push_back(pcm);
  }
  return out;
}

// Each sender's voice as the Opus packets its peer sends; nothing when libopus cannot be opened.
std::optional<std::vector<std::vector<QByteArray>>> encodedVoices(
    const std::shared_ptr<OpusCodecService::Library>& library, int senders, int frames) {
  OpusCodecService encoder(library, remoteLogger());
  if (!encoder.init(true)) return std::nullopt;
  encoder.applyAdaptiveProfile(32000, 8, false, 15, true);
  std::vector<std::vector<QByteArray>> packets(static_cast<size_t>(senders));
  for (int s = 0; s < senders; ++s) {
    for (const QByteArray& frame : voice(frames, 140 + 35 * s)) packets[size_t(s)].push_back(*encoder.encode(frame));
  }
  return packets;
}

// One receive state per sender, each with its own decoder, as a conference holds them.
std::vector<std::unique_ptr<RemoteAudioSenderState>> receiveStates(
    const std::shared_ptr<OpusCodecService::Library>& library, int senders) {
  std::vector<std::unique_ptr<RemoteAudioSenderState>> states;
  for (int s = 0; s < senders; ++s) {
    RemoteAudioSenderState::Setup setup;
    setup.senderId = uint16_t(s + 1);
    setup.opusAvailable = true;
    setup.wallNowUs = [] { return int64_t(0); };
    setup.makeDecoder = [library] {
      auto decoder = std::make_unique<OpusCodecService>(library, remoteLogger());
      decoder->init(true);
      return decoder;
    };
    states.push_back(std::make_unique<RemoteAudioSenderState>(std::move(setup)));
  }
  return states;
}

void BM_ConferencePlaybackTick(benchmark::State& state) {
  const int senders = int(state.range(0));
  constexpr int kFrames = 50;
  auto library = std::make_shared<OpusCodecService::Library>();
  std::optional<std::vector<std::vector<QByteArray>>> voices = encodedVoices(library, senders, kFrames);
  if (!voices) {
    state.SkipWithError("libopus cannot be opened");
    return;
  }
  const std::vector<std::vector<QByteArray>>& packets = *voices;
  std::vector<std::unique_ptr<RemoteAudioSenderState>> states = receiveStates(library, senders);
  ConferenceAudioMixer mixer;
  QByteArray batch;
  int batched = 0;
  uint32_t seq = 0;
  auto ours = [&] {
    const size_t k = seq % kFrames;
    std::vector<QByteArray> frames;
    frames.reserve(states.size());
    for (size_t s = 0; s < states.size(); ++s) {
      states[s]->pushFrame(RemoteAudioCodec::opus, packets[s][k], seq, int64_t(seq) * 20'000, true,
                           int64_t(seq) * 20'000);
      if (std::optional<MixedAudioFrame> frame = states[s]->popMixedFrame(true, true))
        frames.push_back(std::move(frame->pcm));
    }
    ++seq;
    if (std::optional<QByteArray> mixed = mixer.mixFrames(frames)) {
      batch.append(OpusCodecService::normalizePcmFrame(*mixed, false));
      if (++batched == 4) {
        benchmark::DoNotOptimize(batch.constData());
        batch.clear();
        batched = 0;
      }
    }
  };

  int error = 0;
  std::vector<OpusDecoder*> decoders;
  for (int s = 0; s < senders; ++s) decoders.push_back(opus_decoder_create(48000, 1, &error));
  std::vector<std::vector<int16_t>> decoded(size_t(senders), std::vector<int16_t>(960));
  std::vector<int16_t> sum(960);
  uint32_t floorSeq = 0;
  auto floor = [&] {
    const size_t k = floorSeq++ % kFrames;
    for (size_t s = 0; s < decoders.size(); ++s) {
      const QByteArray& p = packets[s][k];
      const int samples = opus_decode(decoders[s], reinterpret_cast<const unsigned char*>(p.constData()),
                                      int32_t(p.size()), decoded[s].data(), 960, 0);
      benchmark::DoNotOptimize(samples);
    }
    for (int i = 0; i < 960; ++i) {
      int32_t acc = 0;
      for (const auto& d : decoded) acc += d[size_t(i)];
      sum[size_t(i)] = int16_t(std::clamp<int32_t>(acc, -32768, 32767));
    }
    benchmark::DoNotOptimize(sum.data());
  };

  double bestOurs = 1e9, bestFloor = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      bestFloor = std::min(bestFloor, bestSecondsPerCall(floor, 200));
      bestOurs = std::min(bestOurs, bestSecondsPerCall(ours, 200));
    }
  }
  for (OpusDecoder* d : decoders) opus_decoder_destroy(d);
  state.counters["us_per_tick"] = bestOurs * 1e6;
  state.counters["floor_us_per_tick"] = bestFloor * 1e6;
  state.counters["ratio_to_floor"] = bestOurs / bestFloor;
}
BENCHMARK(BM_ConferencePlaybackTick)->Arg(1)->Arg(3)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

// A window as busy as a call screen over a chat: gradients, rounded cards and text every frame.
class BusyWindow : public QWidget {
protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor(30, 40, 80));
    g.setColorAt(1, QColor(90, 30, 60));
    p.fillRect(rect(), g);
    for (int i = 0; i < 120; ++i) {
      const QRectF card(20 + (i % 6) * 160, 20 + (i / 6) * 36, 150, 30);
      p.setBrush(QColor(255, 255, 255, 40 + i % 80));
      p.drawRoundedRect(card, 10, 10);
      p.drawText(card, Qt::AlignCenter, QStringLiteral("Участник %1").arg(i + _frame));
    }
    ++_frame;
  }

private:
  int _frame = 0;
};

void BM_PlaybackTimerPeriod(benchmark::State& state) {
  const bool painting = state.range(0) != 0;
  app();
  BusyWindow window;
  QTimer repaint;
  if (painting) {
    window.resize(1000, 800);
    window.show();
    QObject::connect(&repaint, &QTimer::timeout, &window, [&] { window.repaint(); });
    repaint.start(16);
  }
  std::vector<double> periods;
  for (auto _ : state) {
    ClockTimer* timer = Clock::system().createTimer(nullptr);
    timer->setSingleShot(false);
    QElapsedTimer since;
    QEventLoop loop;
    QObject::connect(timer, &ClockTimer::timeout, [&] {
      if (since.isValid()) periods.push_back(since.nsecsElapsed() / 1e6);
      since.start();
      if (periods.size() >= 150) loop.quit();
    });
    timer->start(std::chrono::milliseconds(20));
    loop.exec();
    delete timer;
  }
  repaint.stop();
  std::vector<double> sorted = periods;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0, worst = 0;
  for (double p : periods) {
    sum += p;
    worst = std::max(worst, std::abs(p - 20.0));
  }
  state.counters["period_mean_ms"] = sum / double(periods.size());
  state.counters["period_p99_ms"] = sorted[size_t(double(sorted.size() - 1) * 0.99)];
  state.counters["period_worst_dev_ms"] = worst;
}
BENCHMARK(BM_PlaybackTimerPeriod)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Arg 0: where the tick runs (0 a main-loop timer, 1 the call's audio thread); arg 1: the main
// loop's load (0 painting at 60 fps, 1 busy 12 ms of every 16 on top of the paint).
void BM_PlaybackTickUnderMainLoad(benchmark::State& state) {
  const bool onMediaThread = state.range(0) != 0;
  const bool busy = state.range(1) != 0;
  constexpr int kSenders = 3;
  constexpr int kFrames = 50;
  constexpr int kTicks = 150;
  constexpr double kBarMs = 22.0;
  app();
  auto library = std::make_shared<OpusCodecService::Library>();
  std::optional<std::vector<std::vector<QByteArray>>> voices = encodedVoices(library, kSenders, kFrames);
  if (!voices) {
    state.SkipWithError("libopus cannot be opened");
    return;
  }
  const std::vector<std::vector<QByteArray>>& packets = *voices;
  std::vector<std::unique_ptr<RemoteAudioSenderState>> states = receiveStates(library, kSenders);
  ConferenceAudioMixer mixer;
  QRecursiveMutex lock;
  uint32_t pushed = 0;
  QObject mainSide;
  int played = 0;
  std::vector<double> periods;
  QElapsedTimer since;
  QEventLoop loop;
  // Runs where the tick runs; the end of the run is told to the main loop.
  auto tick = [&] {
    if (since.isValid()) periods.push_back(double(since.nsecsElapsed()) / 1e6);
    since.start();
    std::optional<QByteArray> mixed;
    {
      std::lock_guard<QRecursiveMutex> guard(lock);
      std::vector<QByteArray> frames;
      for (auto& sender : states) {
        if (std::optional<MixedAudioFrame> frame = sender->popMixedFrame(true, true))
          frames.push_back(std::move(frame->pcm));
      }
      mixed = mixer.mixFrames(frames);
    }
    const bool done = periods.size() >= size_t(kTicks);
    QMetaObject::invokeMethod(
        &mainSide,
        [&, done, pcm = mixed.value_or(QByteArray())] {
          played += pcm.isEmpty() ? 0 : 1;
          if (done) loop.quit();
        },
        Qt::QueuedConnection);
  };

  BusyWindow window;
  window.resize(1000, 800);
  window.show();
  QTimer repaint;
  QObject::connect(&repaint, &QTimer::timeout, &window, [&] {
    QElapsedTimer frame;
    frame.start();
    window.repaint();
    // The rest of the 12 ms the main loop is held each frame.
    while (busy && frame.elapsed() < 12) {
    }
  });
  repaint.start(16);
  // The receive side: one frame of each sender every 20 ms, on the main loop.
  QTimer receive;
  receive.setTimerType(Qt::PreciseTimer);
  QObject::connect(&receive, &QTimer::timeout, [&] {
    std::lock_guard<QRecursiveMutex> guard(lock);
    const size_t k = pushed % kFrames;
    for (size_t s = 0; s < states.size(); ++s)
      states[s]->pushFrame(RemoteAudioCodec::opus, packets[s][k], pushed, int64_t(pushed) * 20'000, true,
                           int64_t(pushed) * 20'000);
    ++pushed;
  });
  receive.start(20);

  for (auto _ : state) {
    periods.clear();
    since.invalidate();
    if (onMediaThread) {
      QuicAudioMediaThread thread(std::chrono::milliseconds(20), tick);
      thread.begin();
      loop.exec();
      thread.stop();
    } else {
      ClockTimer* timer = Clock::system().createTimer(nullptr);
      timer->setSingleShot(false);
      QObject::connect(timer, &ClockTimer::timeout, tick);
      timer->start(std::chrono::milliseconds(20));
      loop.exec();
      delete timer;
    }
  }
  repaint.stop();
  receive.stop();
  std::vector<double> sorted = periods;
  std::sort(sorted.begin(), sorted.end());
  const double p99 = sorted[size_t(double(sorted.size() - 1) * 0.99)];
  state.counters["tick_p99_ms"] = p99;
  state.counters["tick_worst_ms"] = sorted.back();
  state.counters["played_frames"] = played;
  state.counters["ratio_to_bar"] = p99 / kBarMs;
}
BENCHMARK(BM_PlaybackTickUnderMainLoad)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"audio_thread", "busy"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
