#pragma once

// What the QUIC media service tests share: a call's QUIC connection whose far end the loopback
// listener holds, a member of a call on the loopback relay, the service's local log lines, and a
// fixture that builds services on the test clock over a scripted host.
#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/quic_media/quic_fragment_assembler.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "core/clock.h"
#include "core/json.h"
#include "logging/leveled_logger.h"
#include "logging/remote_logger_service.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_endpoint.h"
#include "services/policy/opus_codec_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/fake_quic_service.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace tamrix::testing::quic_media_fixture {

using namespace std::chrono_literals;

// One end of a call's QUIC connection handed to the media service, the other end collecting the
// datagrams that reach it. The near end opens a stream with an auth line first, as the call's
// signaling does on the connection the media path clones.
class LoopbackCall {
public:
  // `via`: the "host:port" the near end dials instead of the listener (a hop in between).
  explicit LoopbackCall(FakeQuicService& quic, const QString& via = {}) {
    quic.takeStreams(QStringLiteral("media_probe"), [this](const Json&, QuicConnectionHandle connection,
                                                           QuicStream stream, QByteArray) {
      _far = connection;
      _farStream = stream;
      QObject::connect(connection.connection(), &QuicConnection::datagramReceived, &_context, [this] { _drain(); });
      _drain();
    });
    _endpoint = QuicEndpoint::createClient(FakeQuicService::trustingClientConfig());
    near = runTask(QuicEndpoint::connect(_endpoint, via.isEmpty() ? quic.address() : via, QStringLiteral("localhost"),
                                         3000ms));
    QObject::connect(near.connection(), &QuicConnection::datagramReceived, &_context, [this] { ++_nearArrivals; });
    _stream = runTask(near.openBidirectionalStream(3000ms));
    runTask(_stream.writeAll(QByteArrayLiteral("{\"service\":\"media_probe\"}\n"), 3000ms));
    EXPECT_TRUE(waitUntil([this] { return !_far.isNull(); }));
  }

  QuicConnectionHandle near;
  std::vector<QByteArray> received;
  // Told of each datagram as it reaches the far end.
  std::function<void(const QByteArray&)> onReceived;

  // The near side's socket goes: every handle on it then fails as disposed.
  void disposeNearEndpoint() { _endpoint->dispose(); }
  // A datagram from the far end to the near one, as a peer or the relay sends it.
  bool sendFromFar(const QByteArray& datagram) { return _far.sendDatagram(datagram); }
  // Datagrams that reached the near end's connection (read or not).
  int nearArrivals() const { return _nearArrivals; }
  // Datagrams waiting at the near end for the media service's read loop.

private:
  void _drain() {
    while (std::optional<QByteArray> d = _far.connection()->takeDatagram()) {
      received.push_back(*d);
      if (onReceived) onReceived(*d);
    }
  }

  QObject _context;
  std::shared_ptr<QuicEndpoint> _endpoint;
  QuicStream _stream;
  QuicConnectionHandle _far;
  QuicStream _farStream;
  int _nearArrivals = 0;
};

// The local lines of one logger, without its name, at warning level or at any level.
class LocalLines {
public:
  explicit LocalLines(QString name) : _name(std::move(name)) {
    _previous =
        LeveledLogger::setObserver([this](LeveledLogger::Level level, const QString& name, const QString& line) {
          if (name != _name) return;
          const QString prefix = QLatin1Char('[') + _name + QLatin1String("] ");
          const QString text = line.startsWith(prefix) ? line.mid(prefix.size()) : line;
          all.push_back(text);
          if (level == LeveledLogger::Level::warning) warnings.push_back(text);
        });
  }
  ~LocalLines() { LeveledLogger::setObserver(std::move(_previous)); }
  QStringList all;
  QStringList warnings;

private:
  QString _name;
  LeveledLogger::Observer _previous;
};

struct Finished {
  bool done = false;
  std::exception_ptr error;
};

inline QCoro::Task<void> track(QCoro::Task<void> task, std::shared_ptr<Finished> finished) {
  try {
    co_await std::move(task);
  } catch (...) {
    finished->error = std::current_exception();
  }
  finished->done = true;
}

inline QByteArray speech(int frame) {
  QByteArray pcm(OpusCodecService::kFrameBytes, Qt::Uninitialized);
  auto* s = reinterpret_cast<int16_t*>(pcm.data());
  for (int i = 0; i < 960; ++i)
    s[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * 330 * (frame * 960 + i) / 48000.0)));
  return pcm;
}

inline QByteArray videoFrame(int bytes, char seed) {
  QByteArray frame(bytes, Qt::Uninitialized);
  for (int i = 0; i < bytes; ++i) frame[i] = char(seed + i * 7);
  return frame;
}

inline uint8_t typeOf(const QByteArray& datagram) { return uint8_t(datagram.at(0)); }

// A member of a call on the loopback relay, joined as the call's QUIC signaling joins it.
struct RelayedCallMember {
  std::shared_ptr<QuicEndpoint> endpoint;
  QuicConnectionHandle connection;
  QuicStream stream;

  void join(FakeQuicService& quic, const char* callId, const char* token) {
    endpoint = QuicEndpoint::createClient(FakeQuicService::trustingClientConfig());
    connection = runTask(QuicEndpoint::connect(endpoint, quic.address(), QStringLiteral("localhost"), 3000ms));
    stream = runTask(connection.openBidirectionalStream(3000ms));
    runTask(stream.writeAll(dumpJson(Json{{"type", "auth"}, {"call_id", callId}, {"token", token}}) + '\n', 3000ms));
    QByteArray welcome;
    while (!welcome.contains('\n')) {
      std::optional<QByteArray> piece = runTask(stream.read(65536, 3000ms));
      ASSERT_TRUE(piece);
      welcome += *piece;
    }
    ASSERT_TRUE(welcome.startsWith("{\"type\":\"welcome\""));
  }
};

class QuicMediaFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    ASSERT_TRUE(quic.start());
    call = std::make_unique<LoopbackCall>(quic);
    for (const char* method : {"startCapture", "stopCapture", "startPlayback", "stopPlayback", "writePlaybackBatch"})
      host.answer("quic_audio", method, QVariant());
  }

  std::unique_ptr<QuicMediaService> service(std::shared_ptr<OpusCodecService::Library> library = nullptr,
                                            uint16_t senderId = 0x2a, bool conference = false,
                                            const VoicePcmProcessor* voice = nullptr) {
    if (!library) library = opus;
    return std::make_unique<QuicMediaService>(
        QuicMediaService::Services{bridge, clock, remoteLogger(), *prefs, std::move(library), voice}, conference,
        senderId);
  }

  std::shared_ptr<Finished> begin(QCoro::Task<void> task) {
    auto finished = std::make_shared<Finished>();
    track(std::move(task), finished);
    return finished;
  }

  // Starts through the 300 ms first wait of the bootstrap; the connection is up, so the first
  // attempt learns the limits. Rethrows what the start threw.
  void startThroughBootstrap(QuicMediaService& media, bool startNativeAudio = true) {
    auto started = begin(media.start(startNativeAudio));
    ASSERT_TRUE(advanceWhenArmedFor(clock, QuicMediaService::kBootstrapFirstWait));
    ASSERT_TRUE(waitUntil([&] { return started->done; }));
    if (started->error) std::rethrow_exception(started->error);
  }

  // Runs the event loop and moves the test clock by a millisecond whenever one of its timers
  // (the video spacing) is armed, until `condition` holds.
  bool pumpUntil(const std::function<bool()>& condition) {
    return waitUntil(
        [&] {
          if (condition()) return true;
          if (clock.activeTimerCount() > 0) clock.advance(1ms);
          return condition();
        },
        10s);
  }

  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  ManualClock clock;
  platform::HostChannel channel;
  tamrix::testing::FakeHost host{channel, clock};
  NativeAudioBridge bridge{channel, clock};
  std::shared_ptr<OpusCodecService::Library> opus = std::make_shared<OpusCodecService::Library>();
  FakeQuicService quic;
  std::unique_ptr<LoopbackCall> call;
};

}  // namespace tamrix::testing::quic_media_fixture
