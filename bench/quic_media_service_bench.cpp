// The QUIC media service's send path on a loopback QUIC connection in real time:
//   build/bench/quic_media_service_bench
// 50 sealed Opus audio datagrams a second (one captured frame every 20 ms) with 720p video at
// 2.5 Mbps (30 frames a second, 240 to 280 sealed datagrams a second as the path size grows),
// against audio alone as the floor: the longest time between two audio sends
// ("audioStarvationGapMaxMs") and the queue peaks, each side from its best of three calls of 4 s.
// The floor holds what the event loop and the 20 ms timer cost by themselves; the ratio is what
// video adds. Aim: a gap of at most 25 ms with video.
// And the speaker's feed while the main loop is busy 12 ms of every 16 (a heavy paint): a peer's
// Opus frames are received, played by the service's 20 ms tick on the call's audio thread and
// handed to the host, through the host channel's batches or through its side door; the longest
// wait between two frames reaching the host, p99 and worst, against the bar of 22 ms
// ("ratio_to_bar").
#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "core/clock.h"
#include "logging/remote_logger_service.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_endpoint.h"
#include "services/crypto/crypto_primitives.h"
#include "services/policy/opus_codec_service.h"
#include "support/fake_host.h"
#include "support/fake_quic_service.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using namespace tamrix;

namespace {

constexpr auto kCallLength = 4s;
// Calls of each kind, alternating; each side reports its best call, so that a busy neighbour on
// the machine (one stall decides a maximum) weighs on neither side more than on the other.
constexpr int kRounds = 3;
constexpr int kVideoBitsPerSecond = 2'500'000;
constexpr int kVideoFramesPerSecond = 30;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "quic_media_service_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// Runs one awaited step to its end on the event loop.
void runUntilDone(QCoro::Task<void> task) {
  bool done = false;
  auto driver = [](QCoro::Task<void> t, bool* flag) -> QCoro::Task<void> {
    co_await std::move(t);
    *flag = true;
  };
  auto started = driver(std::move(task), &done);
  QDeadlineTimer deadline(30s);
  while (!done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  if (!done) throw std::runtime_error("benchmark step did not finish");
}

// The call's connection, with the stream and auth line its signaling would open first.
QCoro::Task<void> connectCall(std::shared_ptr<QuicEndpoint> endpoint, QString address, QuicConnectionHandle* out,
                              QuicStream* signaling) {
  auto connect = QuicEndpoint::connect(endpoint, address, QStringLiteral("localhost"), 3000ms);
  QuicConnectionHandle connection = co_await connect;
  auto open = connection.openBidirectionalStream(3000ms);
  QuicStream stream = co_await open;
  auto write = stream.writeAll(QByteArrayLiteral("{\"service\":\"media_bench\"}\n"), 3000ms);
  co_await write;
  *out = connection;
  // The stream stays open for the call, as signaling keeps it.
  *signaling = stream;
}

std::vector<QByteArray> speech(int frames) {
  std::vector<QByteArray> out;
  for (int f = 0; f < frames; ++f) {
    QByteArray pcm(OpusCodecService::kFrameBytes, Qt::Uninitialized);
    auto* s = reinterpret_cast<int16_t*>(pcm.data());
    for (int i = 0; i < 960; ++i) {
      const double t = (f * 960 + i) / 48000.0;
      s[i] = int16_t(6000 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t) + 2500 * std::sin(2 * M_PI * 920 * t));
    }
    out.push_back(pcm);
  }
  return out;
}

struct Figures {
  int64_t gapMaxMs = 0;
  int audioPeak = 0;
  int videoPeak = 0;
  int audioSent = 0;
  int videoSent = 0;
  int arrived = 0;
  int sendErrors = 0;
  double seconds = 0;
};

// One call of `kCallLength` over a connection to the loopback listener, whose side of it counts
// what arrives.
Figures runCall(bool withVideo) {
  app();
  testing::ensureQuicLibrary();
  testing::FakeQuicService quic;
  if (!quic.start()) throw std::runtime_error("the loopback QUIC listener did not start");
  QObject context;
  QuicConnectionHandle far;
  int arrived = 0;
  quic.takeStreams(QStringLiteral("media_bench"),
                   [&](const Json&, QuicConnectionHandle connection, QuicStream, QByteArray) {
                     far = connection;
                     QObject::connect(connection.connection(), &QuicConnection::datagramReceived, &context, [&] {
                       while (far.connection()->takeDatagram()) ++arrived;
                     });
                   });
  auto endpoint = QuicEndpoint::createClient(testing::FakeQuicService::trustingClientConfig());
  QuicConnectionHandle near;
  QuicStream signaling;
  runUntilDone(connectCall(endpoint, quic.address(), &near, &signaling));

  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(dir.path());
  platform::HostChannel channel;
  testing::FakeHost host(channel, Clock::system());
  for (const char* method : {"startCapture", "stopCapture", "startPlayback", "stopPlayback", "writePlaybackBatch"})
    host.answer("quic_audio", method, QVariant());
  NativeAudioBridge bridge(channel, Clock::system());
  QuicMediaService media(
      {bridge, Clock::system(), remoteLogger(), *prefs, std::make_shared<OpusCodecService::Library>(), nullptr, true},
      false, 0x11);
  auto sealing = std::make_shared<QuicFrameEncryptor>(Clock::system());
  sealing->setKey(crypto::randomBytes(32));
  media.setOutboundEncryptor(sealing);
  media.attachConnection(near);
  runUntilDone(media.start(true));

  const std::vector<QByteArray> pcm = speech(50);
  const QByteArray videoFrame(kVideoBitsPerSecond / 8 / kVideoFramesPerSecond, 'v');
  size_t nextPcm = 0;
  QTimer audio;
  audio.setTimerType(Qt::PreciseTimer);
  QObject::connect(&audio, &QTimer::timeout, [&] { media.handleCapturedFrame(pcm[nextPcm++ % pcm.size()]); });
  QTimer video;
  video.setTimerType(Qt::PreciseTimer);
  QObject::connect(&video, &QTimer::timeout, [&] { media.sendVideoFrame(videoFrame); });

  QElapsedTimer elapsed;
  elapsed.start();
  audio.start(20);
  if (withVideo) video.start(1000 / kVideoFramesPerSecond);
  QEventLoop loop;
  QTimer::singleShot(kCallLength, &loop, &QEventLoop::quit);
  loop.exec();
  audio.stop();
  video.stop();

  Figures out;
  out.seconds = double(elapsed.nsecsElapsed()) / 1e9;
  out.gapMaxMs = media.audioStarvationGapMaxMs();
  out.audioPeak = media.counters().audioQueuePeakDepth;
  out.videoPeak = media.counters().videoQueuePeakDepth;
  out.audioSent = media.counters().audioSentTotal;
  out.videoSent = media.counters().videoSentTotal;
  out.sendErrors = media.counters().sendErrors;
  runUntilDone(media.stop());
  QDeadlineTimer settle(500ms);
  while (arrived < out.audioSent + out.videoSent && !settle.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  out.arrived = arrived;
  return out;
}

void BM_AudioGapWithVideoAgainstAudioAlone(benchmark::State& state) {
  Figures floor, ours;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const Figures alone = runCall(false);
      if (round == 0 || alone.gapMaxMs < floor.gapMaxMs) floor = alone;
      const Figures withVideo = runCall(true);
      if (round == 0 || withVideo.gapMaxMs < ours.gapMaxMs) ours = withVideo;
    }
  }
  state.counters["audioStarvationGapMaxMs"] = double(ours.gapMaxMs);
  state.counters["floor_audioStarvationGapMaxMs"] = double(floor.gapMaxMs);
  state.counters["ratio_to_floor"] = double(ours.gapMaxMs) / double(std::max<int64_t>(1, floor.gapMaxMs));
  state.counters["audioQueuePeakDepth"] = ours.audioPeak;
  state.counters["floor_audioQueuePeakDepth"] = floor.audioPeak;
  state.counters["videoQueuePeakDepth"] = ours.videoPeak;
  state.counters["video_datagrams_per_s"] = ours.videoSent / ours.seconds;
  state.counters["audio_datagrams_per_s"] = ours.audioSent / ours.seconds;
  std::printf(
      "audio alone:     gap max %lld ms, audio queue peak %d, %.1f audio datagrams/s, %d of %d arrived, "
      "%d send errors\n",
      static_cast<long long>(floor.gapMaxMs), floor.audioPeak, floor.audioSent / floor.seconds, floor.arrived,
      floor.audioSent, floor.sendErrors);
  std::printf(
      "audio and video: gap max %lld ms (%.2fx audio alone; aim <= 25 ms), audio queue peak %d, video queue "
      "peak %d, %.1f audio and %.1f video datagrams/s, %d of %d arrived, %d send errors\n",
      static_cast<long long>(ours.gapMaxMs), state.counters["ratio_to_floor"].value, ours.audioPeak, ours.videoPeak,
      ours.audioSent / ours.seconds, ours.videoSent / ours.seconds, ours.arrived, ours.audioSent + ours.videoSent,
      ours.sendErrors);
}
BENCHMARK(BM_AudioGapWithVideoAgainstAudioAlone)->Iterations(1)->Unit(benchmark::kMillisecond);

// Arg: 0 the host takes played frames in the channel's batches, 1 through its side door.
void BM_SpeakerFeedUnderABusyMainLoop(benchmark::State& state) {
  const bool sideDoor = state.range(0) != 0;
  constexpr double kBarMs = 22.0;
  app();
  testing::ensureQuicLibrary();
  testing::FakeQuicService quic;
  if (!quic.start()) throw std::runtime_error("the loopback QUIC listener did not start");
  QuicConnectionHandle far;
  quic.takeStreams(QStringLiteral("media_bench"),
                   [&](const Json&, QuicConnectionHandle connection, QuicStream, QByteArray) { far = connection; });
  auto endpoint = QuicEndpoint::createClient(testing::FakeQuicService::trustingClientConfig());
  QuicConnectionHandle near;
  QuicStream signaling;
  runUntilDone(connectCall(endpoint, quic.address(), &near, &signaling));

  // When each played frame reached the host, from whichever thread fed it.
  std::mutex arrivalsLock;
  std::vector<int64_t> arrivalsUs;
  QElapsedTimer clock;
  clock.start();
  auto arrived = [&](qsizetype bytes) {
    const int64_t now = clock.nsecsElapsed() / 1000;
    std::lock_guard lock(arrivalsLock);
    for (qsizetype i = 0; i < bytes / OpusCodecService::kFrameBytes; ++i) arrivalsUs.push_back(now);
  };
  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(dir.path());
  platform::HostChannel channel;
  testing::FakeHost host(channel, Clock::system());
  for (const char* method : {"startCapture", "stopCapture", "startPlayback", "stopPlayback"})
    host.answer("quic_audio", method, QVariant());
  host.answerWith("quic_audio", "writePlaybackBatch", [&](const QVariant& arguments) {
    arrived(arguments.toMap().value(QStringLiteral("data")).toByteArray().size());
    return QVariant();
  });
  if (sideDoor) channel.audioFrames().setPlaybackWriter([&](const QByteArray& frame) { arrived(frame.size()); });
  NativeAudioBridge bridge(channel, Clock::system());
  auto library = std::make_shared<OpusCodecService::Library>();
  QuicMediaService media({bridge, Clock::system(), remoteLogger(), *prefs, library, nullptr, true}, false, 0x11);
  media.attachConnection(near);
  runUntilDone(media.start(true));

  OpusCodecService encoder(library, remoteLogger());
  if (!encoder.init(true)) {
    state.SkipWithError("libopus cannot be opened");
    return;
  }
  std::vector<QByteArray> packets;
  for (const QByteArray& frame : speech(50)) packets.push_back(*encoder.encode(frame));
  QuicFragmentSender peer(0x22, Clock::system());
  size_t next = 0;
  // The peer sends from the listener's side of the loop, as a relay forwards.
  QTimer peerTimer;
  peerTimer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&peerTimer, &QTimer::timeout, [&] {
    if (!far.isNull()) far.sendDatagram(peer.buildUnfragmented(quic_media::kTypeOpus, packets[next++ % packets.size()]));
  });
  QTimer busy;
  QObject::connect(&busy, &QTimer::timeout, [] {
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 12) {
    }
  });

  for (auto _ : state) {
    peerTimer.start(20);
    busy.start(16);
    QEventLoop loop;
    QTimer::singleShot(kCallLength, &loop, &QEventLoop::quit);
    loop.exec();
    busy.stop();
    peerTimer.stop();
  }
  runUntilDone(media.stop());
  channel.audioFrames().setPlaybackWriter({});

  std::vector<double> waits;
  {
    std::lock_guard lock(arrivalsLock);
    // From the first second on: the jitter buffer fills before it plays.
    for (size_t i = 1; i < arrivalsUs.size(); ++i)
      if (arrivalsUs[i - 1] > 1'000'000) waits.push_back(double(arrivalsUs[i] - arrivalsUs[i - 1]) / 1000);
  }
  if (waits.empty()) {
    state.SkipWithError("no frame reached the host");
    return;
  }
  std::sort(waits.begin(), waits.end());
  const double p99 = waits[size_t(double(waits.size() - 1) * 0.99)];
  state.counters["feed_wait_p99_ms"] = p99;
  state.counters["feed_wait_worst_ms"] = waits.back();
  state.counters["frames_fed"] = double(waits.size() + 1);
  state.counters["ratio_to_bar"] = p99 / kBarMs;
  std::printf("speaker feed through %s, main loop busy 12 of 16 ms: p99 wait %.1f ms (%.2fx the 22 ms bar), "
              "worst %.1f ms, %zu frames\n",
              sideDoor ? "the side door" : "the channel's batches", p99, p99 / kBarMs, waits.back(),
              waits.size() + 1);
}
BENCHMARK(BM_SpeakerFeedUnderABusyMainLoop)->Arg(0)->Arg(1)->ArgName("side_door")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
