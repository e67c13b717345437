// The P2P upgrade of a QUIC call. Its policy and candidate forms as tables; then whole attempts:
// two services on one call of the loopback relay, whose signaling lines really cross the relay
// (which stamps each sender's "userId"), two P2P endpoints on the machine, coturn as their STUN
// server, and each side's QUIC media service moved (or not) onto the direct connection. The P2P
// timers run on a test clock of their own; the media services' read loops on another, pumped.
#include "calls/quic_p2p/quic_p2p_service.h"

#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/quic_p2p/p2p_candidate.h"
#include "calls/quic_p2p/p2p_config.h"
#include "core/clock.h"
#include "core/json.h"
#include "logging/leveled_logger.h"
#include "logging/remote_logger_service.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"
#include "platform/quic/quic_self_signed_certificate.h"
#include "platform/quic/stun_message.h"
#include "services/policy/opus_codec_service.h"
#include "support/clock_waits.h"
#include "support/coturn_relay.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/fake_quic_service.h"

#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::advanceWhenArmed;
using tamrix::testing::FakeQuicService;
using tamrix::testing::runTask;
using tamrix::testing::waitForTimerArmedFor;
using tamrix::testing::waitUntil;

namespace {

using State = QuicP2PService::State;

// The parse result is dereferenced unchecked, so the text must be valid JSON.
Json parsed(const char* text) { return *parseJson(QByteArray(text)); }

// The first row fixes the defaults: off, 3000 ms, 2000 ms, both flags true, no servers. The last
// row shows how strictly types are read: the boolean false turns fallbackToRelay off, while the
// text "false" leaves requireE2EE on. The number 7 in the server list is kept, as the text "7".
TEST(P2PConfig, ReadsThePolicyObject) {
  struct Case {
    const char* name;
    std::optional<const char*> json;
    bool enabled;
    int holePunch;
    int probe;
    bool fallback;
    bool requireE2EE;
    QStringList stun;
  } cases[] = {
      {"no p2p object", std::nullopt, false, 3000, 2000, true, true, {}},
      {"enabled alone", R"({"enabled": true})", true, 3000, 2000, true, true, {}},
      {"enabled as text is off", R"({"enabled": "true"})", false, 3000, 2000, true, true, {}},
      {"only an exact false turns the two off",
       R"({"enabled": true, "fallbackToRelay": false, "requireE2EE": "false", "holePunchTimeoutMs": 900,
           "qualityProbeMs": 50, "stunServers": ["stun:10.0.0.1:3478", 7]})",
       true,
       900,
       50,
       false,
       true,
       {"stun:10.0.0.1:3478", "7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row without JSON must reach fromJson as a null pointer, which is a different input from an
    // empty object.
    const std::optional<Json> value = c.json ? std::optional(parsed(*c.json)) : std::nullopt;
    const P2PConfig config = P2PConfig::fromJson(value ? &*value : nullptr);
    EXPECT_EQ(config.enabled, c.enabled);
    EXPECT_EQ(config.holePunchTimeoutMs, c.holePunch);
    EXPECT_EQ(config.qualityProbeMs, c.probe);
    EXPECT_EQ(config.fallbackToRelay, c.fallback);
    EXPECT_EQ(config.requireE2EE, c.requireE2EE);
    EXPECT_EQ(config.stunServers, c.stun);
  }
}

// Only the address and the port are required, and each must have its proper JSON type: a port
// given as text or an address given as a number rejects the whole candidate. A missing type reads
// as "srflx" and a missing priority as 0.
TEST(P2PCandidate, ReadsWhatThePeerOffered) {
  struct Case {
    const char* json;
    std::optional<P2PCandidate> expected;
  } cases[] = {
      {R"({"ip": "192.0.2.7", "port": 40000, "type": "host", "priority": 50})",
       P2PCandidate{"192.0.2.7", 40000, "host", 50}},
      {R"({"ip": "192.0.2.7", "port": 40000})", P2PCandidate{"192.0.2.7", 40000, "srflx", 0}},
      {R"({"ip": "192.0.2.7", "port": "40000"})", std::nullopt},
      {R"({"ip": 3221225991, "port": 40000})", std::nullopt},
      {R"(["192.0.2.7", 40000])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::optional<P2PCandidate> read = P2PCandidate::fromJson(parsed(c.json));
    EXPECT_EQ(read, c.expected);
    if (read) {
      // What toJson writes must read back as an equal candidate, including the values that were
      // filled in by default.
      EXPECT_EQ(P2PCandidate::fromJson(read->toJson()), read);
    }
  }
}

// The sample index runs on across frames, so consecutive frames join into one continuous 330 Hz
// tone. Frame 1 starts at sample 960, which is 20 ms in, or 6.6 cycles, so it picks up the wave
// where frame 0 left it.
QByteArray speech(int frame) {
  // The buffer starts out uninitialized because the loop writes 960 samples of two bytes, 1920
  // bytes in all. If kFrameBytes changes, the loop bound has to change with it.
  QByteArray pcm(OpusCodecService::kFrameBytes, Qt::Uninitialized);
  auto* s = reinterpret_cast<int16_t*>(pcm.data());
  for (int i = 0; i < 960; ++i)
    s[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * 330 * (frame * 960 + i) / 48000.0)));
  return pcm;
}

// One side's call signaling over the loopback relay: lines it sends go out on its relay stream one
// after another, and the lines the relay hands it come back to `onMessage`. `outgoing` may change
// or drop (false) a message on its way out, as a tampering or lossy path would.
class RelayedSignaling {
public:
  // The reader starts at once, before a handler is set. Lines that arrive before setOnMessage are
  // parsed and dropped.
  explicit RelayedSignaling(QuicStream stream) : _shared(std::make_shared<Shared>()) {
    _shared->stream = std::move(stream);
    _read(_shared);
  }
  // Clearing `alive` comes first, because the wait below runs the event loop and the handler may
  // point at a service that is already destroyed. The reader notices the flag when its current
  // read ends, after 100 ms at the latest on a silent stream.
  ~RelayedSignaling() {
    _shared->alive = false;
    waitUntil([this] { return _shared->readerDone && !_shared->writing; }, 3000ms);
  }

  std::function<bool(Json& message)> outgoing;
  // Holds messages as they were queued, after `outgoing` changed them. A message that `outgoing`
  // dropped is not here, so sentOf returns null for it.
  std::vector<Json> sent;

  void setOnMessage(std::function<void(const Json&)> handler) { _shared->onMessage = std::move(handler); }
  // The hook works on a copy, so the caller's message stays untouched. One writer at a time drains
  // the queue. A send during a write only appends, which keeps lines whole and in order.
  void send(const Json& message) {
    Json copy = message;
    if (outgoing && !outgoing(copy)) return;
    sent.push_back(copy);
    _shared->out.push_back(dumpJson(copy) + '\n');
    if (!_shared->writing) _write(_shared);
  }
  // The first sent message of this type, or null.
  const Json* sentOf(const char* type) const {
    // The returned pointer points into `sent`, so a later send can invalidate it. A message
    // without a type compares as an empty string and matches no real type.
    for (const Json& m : sent)
      if (m.value("type", "") == type) return &m;
    return nullptr;
  }

private:
  // Owned jointly by the signaling object and its two coroutines. A coroutine that is still
  // suspended in a stream call after the owner is gone keeps this state alive by its own
  // reference.
  struct Shared {
    QuicStream stream;
    std::deque<QByteArray> out;
    bool writing = false;
    bool alive = true;
    bool readerDone = false;
    QByteArray buffer;
    std::function<void(const Json&)> onMessage;
  };

  static QCoro::Task<void> _write(std::shared_ptr<Shared> shared) {
    shared->writing = true;
    try {
      while (!shared->out.empty()) {
        // The line is moved out of the queue before the await, since send may append to the queue
        // while the write is suspended. The local copy also keeps the bytes alive until the write
        // ends.
        QByteArray line = shared->out.front();
        shared->out.pop_front();
        auto writing = shared->stream.writeAll(line, 3000ms);
        co_await writing;
      }
    } catch (const QuicException&) {
    }
    // Reached after a failed write too, so the destructor does not wait in vain. Lines still
    // queued then go out when the next send starts a new writer.
    shared->writing = false;
  }

  static QCoro::Task<void> _read(std::shared_ptr<Shared> shared) {
    while (shared->alive) {
      std::optional<QByteArray> piece;
      try {
        // The short time-out exists so that `alive` is looked at again at least every 100 ms, even
        // when the peer says nothing.
        auto reading = shared->stream.read(65536, 100ms);
        piece = co_await reading;
        if (!piece) break;
      } catch (const QuicTimeoutException&) {
        // A time-out only means that nothing came, so the loop goes round again. Any other QUIC
        // error, or an empty result from the read, ends the reader.
        continue;
      } catch (const QuicException&) {
        break;
      }
      shared->buffer += *piece;
      int end;
      // Stream pieces do not follow message borders. A piece may end inside a line or carry
      // several: after "A\nB\nC" the loop delivers A and B and keeps C in the buffer until its
      // newline arrives.
      while ((end = shared->buffer.indexOf('\n')) >= 0) {
        const std::optional<Json> message = parseJson(shared->buffer.left(end));
        shared->buffer.remove(0, end + 1);
        // A line that is not JSON is skipped. `alive` is checked again for each line because the
        // owner may have gone while the read was suspended.
        if (message && shared->onMessage && shared->alive) shared->onMessage(*message);
      }
    }
    shared->readerDone = true;
  }

  std::shared_ptr<Shared> _shared;
};

// A member of a call on the loopback relay, joined as the call's QUIC signaling joins it.
struct RelayedCallMember {
  std::shared_ptr<QuicEndpoint> endpoint;
  QuicConnectionHandle connection;
  QuicStream stream;

  // Returns only after the welcome line has come, so the relay has accepted the token before any
  // signaling is sent. The token must be one that SetUp registered with the relay.
  void join(FakeQuicService& quic, const char* callId, const char* token) {
    endpoint = QuicEndpoint::createClient(FakeQuicService::trustingClientConfig());
    connection = runTask(QuicEndpoint::connect(endpoint, quic.address(), QStringLiteral("localhost"), 3000ms));
    stream = runTask(connection.openBidirectionalStream(3000ms));
    runTask(stream.writeAll(dumpJson(Json{{"type", "auth"}, {"call_id", callId}, {"token", token}}) + '\n', 3000ms));
    QByteArray welcome;
    // The welcome may come in several pieces, so they are collected until a newline shows the line
    // is complete.
    while (!welcome.contains('\n')) {
      std::optional<QByteArray> piece = runTask(stream.read(65536, 3000ms));
      ASSERT_TRUE(piece);
      welcome += *piece;
    }
    // The prefix check relies on "type" being the first key and on the relay writing no spaces.
    ASSERT_TRUE(welcome.startsWith("{\"type\":\"welcome\""));
  }
};

class QuicP2PServiceTest : public ::testing::Test {
protected:
  // The order of the members matters: they are destroyed from the last to the first. The P2P
  // service goes first, since it uses both the media service by reference and the signaling by raw
  // pointer.
  struct Side {
    QString userId;
    RelayedCallMember member;
    std::unique_ptr<QuicMediaService> media;
    std::unique_ptr<RelayedSignaling> signaling;
    std::unique_ptr<QuicP2PService> p2p;
  };

  // Side 0 is user 7 and side 1 is user 8. The ids must agree with the tokens below, because each
  // service accepts signaling only from the user id it was given as its peer.
  void SetUp() override {
    sides[0].userId = QStringLiteral("7");
    sides[1].userId = QStringLiteral("8");
    ASSERT_TRUE(dir.isValid());
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    ASSERT_TRUE(quic.start());
    quic.callRelay().acceptTokens({{"token-7", 7}, {"token-8", 8}});
  }

  // googletest runs this after a failed or skipped SetUp as well, and some tests never fill the
  // sides, hence the null checks. Each P2P service is disposed before the media service it steers
  // is stopped.
  void TearDown() override {
    for (Side& side : sides) {
      if (side.p2p) side.p2p->dispose();
      if (side.media) runTask(side.media->stop());
    }
  }

  // Only these two fields are set. The time-outs and the other flags keep the defaults of
  // P2PConfig.
  static P2PConfig enabledConfig(QStringList stunServers) {
    P2PConfig config;
    config.enabled = true;
    config.stunServers = std::move(stunServers);
    return config;
  }

  // Dereferences `prefs`, so it can be called only after SetUp has opened them.
  std::unique_ptr<QuicMediaService> media(uint16_t senderId) {
    return std::make_unique<QuicMediaService>(
        QuicMediaService::Services{bridge, mediaClock, remoteLogger(), *prefs, opus}, false, senderId);
  }

  // Both sides joined to "call-1" with their media running on the relay, and a P2P service each.
  void joinBoth(const P2PConfig& config, bool e2eeActive = true) {
    const char* tokens[2] = {"token-7", "token-8"};
    for (int i = 0; i < 2; ++i) {
      Side& side = sides[i];
      side.member.join(quic, "call-1", tokens[i]);
      side.media = media(uint16_t(side.userId.toInt()));
      side.media->attachConnection(side.member.connection.clone());
      // Starting waits on a timer of the manual media clock. The task is therefore begun first,
      // the clock is moved once that timer is armed, and only then is the task run to its end.
      // Running it straight away would wait for time that nobody advances.
      auto started = side.media->start(false);
      ASSERT_TRUE(advanceWhenArmed(mediaClock, QuicMediaService::kBootstrapFirstWait));
      runTask(std::move(started));
      side.signaling = std::make_unique<RelayedSignaling>(side.member.stream);
      RelayedSignaling* signaling = side.signaling.get();
      // The lambda keeps its own handle to the relay connection and hands out a fresh clone at
      // each call, so the way back to the relay stays available after media has moved.
      QuicConnectionHandle relay = side.member.connection;
      side.p2p =
          std::make_unique<QuicP2PService>(QuicP2PService::Services{p2pClock, remoteLogger()}, QStringLiteral("call-1"),
                                           config, e2eeActive, side.userId, *side.media, sides[1 - i].userId,
                                           QuicP2PService::Signaling{[signaling](const Json& m) { signaling->send(m); },
                                                                     [relay] { return relay.clone(); }});
      QuicP2PService* p2p = side.p2p.get();
      // Set last, when the service exists. No P2P line is lost before this, because neither
      // service sends anything until startBoth.
      side.signaling->setOnMessage([p2p](const Json& m) { p2p->handleSignalingMessage(m); });
    }
    // Both members must be on the relay before either side starts, or an offer could be sent with
    // nobody there to receive it.
    ASSERT_EQ(quic.callRelay().activeMembers(QStringLiteral("call-1")), 2);
  }

  void startBoth() {
    // The returned tasks are not awaited. Both attempts run side by side on the event loop, and
    // the tests follow them through state().
    for (Side& side : sides) side.p2p->start();
  }

  // Runs the event loop, moving the media clock on whenever one of its timers (the read polls) is
  // armed, until `condition` holds.
  bool pumpUntil(const std::function<bool()>& condition) {
    return waitUntil(
        [&] {
          if (condition()) return true;
          // Time moves in steps of 8 ms and only while a timer is armed. The condition is tested
          // again right after, since timers that fire inside `advance` may already have fulfilled
          // it.
          if (mediaClock.activeTimerCount() > 0) mediaClock.advance(8ms);
          return condition();
        },
        10s);
  }

  // Sends audio from `from` until `to` has received `frames` more of it.
  bool audioArrives(Side& from, Side& to, int frames = 3) {
    // Counts from the present value, because media may have flowed earlier. With rxCount at 5 and
    // three frames sent, it waits for at least 8.
    const int before = to.media->counters().rxCount;
    for (int f = 0; f < frames; ++f) from.media->handleCapturedFrame(speech(f));
    return pumpUntil([&] { return to.media->counters().rxCount >= before + frames; });
  }

  // A running total since the member joined. Tests take it before and after sending audio and
  // compare the two, since the media has been running on the relay from the start.
  int relayedFrom(int index) const { return quic.callRelay().member(index).datagramsReceived; }

  // Both connected and validated: the connector's 200 ms pause, then both quality probes.
  void throughPauseAndProbes(const P2PConfig& config) {
    // Advancing before the timer is armed would move the clock past nothing and leave the pause
    // still to come, so each step waits for its timer first.
    ASSERT_TRUE(waitForTimerArmedFor(p2pClock, QuicP2PService::kConnectorPause));
    p2pClock.advance(QuicP2PService::kConnectorPause);
    ASSERT_TRUE(waitUntil([&] {
      const auto delays = p2pClock.armedTimerDelays();
      // Both services share p2pClock, so two timers with the probe's delay mean that both sides
      // are probing. A failed side never arms one, and the checks for `failed` let such tests go
      // on instead of waiting for a second probe.
      return std::count(delays.begin(), delays.end(), std::chrono::milliseconds(config.qualityProbeMs)) == 2 ||
             sides[0].p2p->state() == State::failed || sides[1].p2p->state() == State::failed;
    }));
    p2pClock.advance(std::chrono::milliseconds(config.qualityProbeMs));
  }

  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  // Two clocks, so that the many small steps of pumpUntil do not also use up the P2P time-outs.
  ManualClock mediaClock;
  ManualClock p2pClock;
  platform::HostChannel channel;
  // The host and the bridge take the channel and the clock declared above them, so they must stay
  // below.
  tamrix::testing::FakeHost host{channel, mediaClock};
  NativeAudioBridge bridge{channel, mediaClock};
  std::shared_ptr<OpusCodecService::Library> opus = std::make_shared<OpusCodecService::Library>();
  FakeQuicService quic;
  // Declared last and so destroyed first, while the clocks, the bridge and the relay that the
  // services use still exist.
  Side sides[2];
};

// Local lines of the P2P service, to tell which gate stopped a start.
class P2PLines {
public:
  // The observer is global and captures `this`, so the object must not outlive its scope, and
  // nested observers must be removed in reverse order for the previous one to be put back
  // correctly.
  P2PLines() {
    _previous = LeveledLogger::setObserver([this](LeveledLogger::Level, const QString& name, const QString& line) {
      if (name == QLatin1String("QuicP2PService")) all << line;
    });
  }
  ~P2PLines() { LeveledLogger::setObserver(std::move(_previous)); }
  bool has(const QString& text) const {
    return std::any_of(all.begin(), all.end(), [&](const QString& l) { return l.contains(text); });
  }
  QStringList all;

private:
  LeveledLogger::Observer _previous;
};

// Each row closes one gate and leaves the other open: without a policy encryption is active, and
// without encryption the policy is enabled. The logged line then proves which gate stopped the
// start.
TEST_F(QuicP2PServiceTest, PolicyAndEncryptionGatesEndTheAttemptBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::optional<const char*> policy;
    bool e2ee;
    const char* line;
  } cases[] = {
      {"no p2p object", std::nullopt, true, "P2P disabled by policy"},
      {"frame encryption off", R"({"enabled": true})", false, "P2P requires E2EE but it is not active"},
  };
  auto m = media(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    P2PLines lines;
    const std::optional<Json> value = c.policy ? std::optional(parsed(*c.policy)) : std::nullopt;
    std::vector<Json> sent;
    QuicP2PService service({p2pClock, remoteLogger()}, QStringLiteral("call-1"),
                           P2PConfig::fromJson(value ? &*value : nullptr), c.e2ee, QStringLiteral("7"), *m,
                           QStringLiteral("8"), {[&sent](const Json& message) { sent.push_back(message); }, {}});
    // Runs to its end without any clock being moved, which works because a closed gate ends the
    // start before it waits for anything.
    runTask(service.start());
    EXPECT_EQ(service.state(), State::failed);
    EXPECT_TRUE(lines.has(QString::fromUtf8(c.line))) << lines.all.join('\n').toStdString();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(p2pClock.activeTimerCount(), 0);
  }
}

// The service is never started. Messages are checked against the call id and the sender before
// they have any effect, and this holds in the idle state too.
TEST_F(QuicP2PServiceTest, OnlyThePeerOfThisCallSteersTheAttempt) {
  auto m = media(8);
  QuicP2PService p2p({p2pClock, remoteLogger()}, QStringLiteral("call-1"), enabledConfig({}), true, QStringLiteral("8"),
                     *m, QStringLiteral("7"), {[](const Json&) {}, {}});
  const Json candidate = P2PCandidate{"192.0.2.9", 40000, "srflx", 100}.toJson();
  struct Case {
    const char* name;
    Json message;
    bool taken;
  } cases[] = {
      {"another call", Json{{"type", "p2p_offer"}, {"call_id", "call-2"}, {"userId", 7}, {"candidates", {candidate}}},
       false},
      {"another sender", Json{{"type", "p2p_offer"}, {"call_id", "call-1"}, {"userId", 9}, {"candidates", {candidate}}},
       false},
      {"no sender", Json{{"type", "p2p_offer"}, {"call_id", "call-1"}, {"candidates", {candidate}}}, false},
      {"the peer", Json{{"type", "p2p_offer"}, {"call_id", "call-1"}, {"userId", 7}, {"candidates", {candidate}}},
       true},
      {"the peer again, sender as text",
       Json{{"type", "p2p_offer"}, {"call_id", "call-1"}, {"userId", "7"}, {"candidates", {candidate}}}, true},
  };
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p2p.handleSignalingMessage(c.message);
    // The same candidate is offered twice by the peer, and the count still goes from 1 to 2: a
    // repeated offer appends and does not replace.
    if (c.taken) ++expected;
    EXPECT_EQ(p2p.remoteCandidates().size(), expected);
  }
  // A foreign "p2p_failed" does not end the attempt either.
  p2p.handleSignalingMessage(Json{{"type", "p2p_failed"}, {"call_id", "call-2"}, {"userId", 7}, {"reason", "timeout"}});
  EXPECT_EQ(p2p.state(), State::idle);
  // Differs from the message before it only in the call id, so the id alone decides whether the
  // attempt ends.
  p2p.handleSignalingMessage(Json{{"type", "p2p_failed"}, {"call_id", "call-1"}, {"userId", 7}, {"reason", "timeout"}});
  EXPECT_EQ(p2p.state(), State::failed);
}

TEST_F(QuicP2PServiceTest, DisposeDuringTheConnectorsPauseDialsNothing) {
  // The run without dispose is the control. It shows that a datagram does reach the socket when
  // nothing stops the dial, which gives the silence in the other run its meaning.
  for (bool disposeInPause : {false, true}) {
    SCOPED_TRACE(disposeInPause ? "disposed in the pause" : "left to dial");
    QUdpSocket peer;  // where the offer says the acceptor is
    ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
    std::vector<Json> sent;
    auto m = media(1);
    auto connector =
        std::make_unique<QuicP2PService>(QuicP2PService::Services{p2pClock, remoteLogger()}, QStringLiteral("call-1"),
                                         enabledConfig({}), true, QStringLiteral("100"), *m, QStringLiteral("99x"),
                                         QuicP2PService::Signaling{[&sent](const Json& m) { sent.push_back(m); }, {}});
    // As text "100" sorts before "99x", although 100 is the larger number. The test needs this
    // side to dial, just as user 7 does against user 8.
    ASSERT_TRUE(connector->isConnector());
    runTask(connector->start());
    ASSERT_EQ(connector->state(), State::exchanging);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["type"], "p2p_offer");
    // With no STUN server configured, the offer can hold host candidates only.
    for (const Json& c : sent[0]["candidates"]) {
      // Host candidates name addresses a peer could reach, never the wildcard.
      EXPECT_NE(c["ip"], "0.0.0.0");
      EXPECT_EQ(c["type"], "host");
    }
    connector->handleSignalingMessage(
        Json{{"type", "p2p_offer"},
             {"call_id", "call-1"},
             {"userId", "99x"},
             {"fingerprint", "sha-256 00"},
             {"candidates", {P2PCandidate{"127.0.0.1", peer.localPort(), "srflx", 100}.toJson()}}});
    ASSERT_TRUE(waitForTimerArmedFor(p2pClock, QuicP2PService::kConnectorPause));
    // The state changes to punching as soon as the offer is handled, before the pause is over, so
    // dispose below really hits a running attempt.
    EXPECT_EQ(connector->state(), State::punching);
    if (disposeInPause) connector->dispose();
    p2pClock.advance(QuicP2PService::kConnectorPause);
    if (disposeInPause) {
      // The pause's end fires inside `advance`; a punch it started would be sent there or from a
      // call it queued, and a datagram sent over loopback is in the peer's queue once it is sent.
      ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
      EXPECT_FALSE(peer.hasPendingDatagrams());
      // A disposed attempt goes back to idle and does not count as failed.
      EXPECT_EQ(connector->state(), State::idle);
    } else {
      EXPECT_TRUE(waitUntil([&] { return peer.hasPendingDatagrams(); }));
    }
    connector.reset();
  }
}

TEST_F(QuicP2PServiceTest, TheAcceptorAsksTowardsThePeerWhileItWaitsSoItsOwnNatOpens) {
  QUdpSocket peer;  // the connector's offered address
  ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
  auto m = media(8);
  QuicP2PService acceptor({p2pClock, remoteLogger()}, QStringLiteral("call-1"), enabledConfig({}), true,
                          QStringLiteral("8"), *m, QStringLiteral("7"), {[](const Json&) {}, {}});
  ASSERT_FALSE(acceptor.isConnector());
  runTask(acceptor.start());
  acceptor.handleSignalingMessage(
      Json{{"type", "p2p_offer"},
           {"call_id", "call-1"},
           {"userId", 7},
           {"fingerprint", "sha-256 00"},
           {"candidates", {P2PCandidate{"127.0.0.1", peer.localPort(), "srflx", 100}.toJson()}}});
  // Empties the socket at each call and counts only the STUN messages, so the callers add the
  // results up in `seen`.
  auto requests = [&peer] {
    int n = 0;
    while (peer.hasPendingDatagrams()) {
      const QByteArray d = peer.receiveDatagram().data();
      if (StunMessage::looksLikeStun(reinterpret_cast<const uint8_t*>(d.constData()), size_t(d.size()))) ++n;
    }
    return n;
  };
  int seen = 0;
  ASSERT_TRUE(waitUntil([&] { return (seen += requests()) >= 1; }));
  // And again at each beat of its timer while the accept lasts.
  ASSERT_TRUE(waitForTimerArmedFor(p2pClock, QuicP2PService::kOpeningInterval));
  p2pClock.advance(QuicP2PService::kOpeningInterval);
  EXPECT_TRUE(waitUntil([&] { return (seen += requests()) >= 2; }));
  // The peer socket never answers, and asking towards it does not end the wait for the connector.
  EXPECT_EQ(acceptor.state(), State::punching);
}

class QuicP2PThroughCoturn : public QuicP2PServiceTest {
protected:
  // The skip returns from this function alone, so the base SetUp is not run and the sides stay
  // empty. The config is built last because the port is read from the started server.
  void SetUp() override {
    if (!tamrix::testing::CoturnRelay::available())
      GTEST_SKIP() << "turnserver is not installed (scripts/install-deps)";
    QuicP2PServiceTest::SetUp();
    ASSERT_TRUE(coturn.start()) << coturn.output().toStdString();
    config = enabledConfig({QStringLiteral("stun:127.0.0.1:%1").arg(coturn.port())});
  }

  tamrix::testing::CoturnRelay coturn;
  P2PConfig config;
};

TEST_F(QuicP2PThroughCoturn, BothSidesMoveTheirMediaToTheDirectConnectionAndBackOnTheirPeersFailure) {
  joinBoth(config);
  startBoth();
  throughPauseAndProbes(config);
  ASSERT_TRUE(
      waitUntil([&] { return sides[0].p2p->state() == State::active && sides[1].p2p->state() == State::active; }));

  for (const Side& side : sides) {
    // Its own reflexive address, as coturn saw the endpoint's socket.
    const auto& local = side.p2p->localCandidates();
    // The server runs on this machine and sees the endpoint's socket at the loopback address, so
    // the reflexive candidate must carry 127.0.0.1.
    EXPECT_TRUE(std::any_of(local.begin(), local.end(), [](const P2PCandidate& c) {
      return c.type == QLatin1String("srflx") && c.ip == QLatin1String("127.0.0.1") && c.priority == 100;
    }));
    EXPECT_NE(side.signaling->sentOf("p2p_ack"), nullptr);
    EXPECT_EQ(side.signaling->sentOf("p2p_failed"), nullptr);
  }
  // Checked in both directions: each side must see on the direct connection exactly the
  // certificate whose fingerprint the other side holds as its own.
  EXPECT_EQ(sides[0].p2p->directConnection().peerCertificateFingerprint(), sides[1].p2p->localFingerprint());
  EXPECT_EQ(sides[1].p2p->directConnection().peerCertificateFingerprint(), sides[0].p2p->localFingerprint());

  // Audio flows both ways without touching the relay.
  const int relayed[2] = {relayedFrom(0), relayedFrom(1)};
  ASSERT_TRUE(audioArrives(sides[0], sides[1]));
  ASSERT_TRUE(audioArrives(sides[1], sides[0]));
  // Equality is meant strictly: a single datagram still sent over the relay would raise the count.
  EXPECT_EQ(relayedFrom(0), relayed[0]);
  EXPECT_EQ(relayedFrom(1), relayed[1]);

  // The peer gives up while this side is active: media goes back to the relay, and still flows.
  sides[1].signaling->send(Json{{"type", "p2p_failed"}, {"call_id", "call-1"}, {"target", "7"}, {"reason", "test"}});
  ASSERT_TRUE(waitUntil([&] { return sides[0].p2p->state() == State::failed; }));
  // The failure was sent by hand past side 1's own service, which therefore still holds its media
  // on the direct connection. It is disposed and its media put back on the relay explicitly, so
  // that both ends use the same path again.
  sides[1].p2p->dispose();
  sides[1].media->updateConnection(sides[1].member.connection.clone());
  ASSERT_TRUE(audioArrives(sides[0], sides[1]));
  EXPECT_GT(relayedFrom(0), relayed[0]);
}

TEST_F(QuicP2PThroughCoturn, AForgedFingerprintIsRefusedAndMediaStaysRelayed) {
  joinBoth(config);
  // The acceptor's offer reaches the connector with another certificate's fingerprint.
  sides[1].signaling->outgoing = [](Json& m) {
    // The replacement comes from a real, freshly generated certificate, so it is well formed and
    // can be refused only because it does not match.
    if (m["type"] == "p2p_offer") m["fingerprint"] = toStd(QuicSelfSignedCertificate::generate().fingerprint);
    return true;
  };
  startBoth();
  throughPauseAndProbes(config);
  ASSERT_TRUE(
      waitUntil([&] { return sides[0].p2p->state() == State::failed && sides[1].p2p->state() == State::failed; }));
  const Json* failed = sides[0].signaling->sentOf("p2p_failed");
  ASSERT_NE(failed, nullptr);
  // Side 0 is the one that received the forged value, so it is the one that finds the mismatch and
  // reports it. Neither side may have acknowledged.
  EXPECT_EQ((*failed)["reason"], "cert_fingerprint_mismatch");
  EXPECT_EQ(sides[0].signaling->sentOf("p2p_ack"), nullptr);
  EXPECT_EQ(sides[1].signaling->sentOf("p2p_ack"), nullptr);

  const int relayed = relayedFrom(0);
  ASSERT_TRUE(audioArrives(sides[0], sides[1]));
  EXPECT_GT(relayedFrom(0), relayed);
}

TEST_F(QuicP2PThroughCoturn, ALostAcknowledgementEndsWithBothSidesOnTheRelay) {
  joinBoth(config);
  // The connector's "p2p_ack" never reaches the acceptor.
  sides[0].signaling->outgoing = [](Json& m) { return m["type"] != "p2p_ack"; };
  startBoth();
  throughPauseAndProbes(config);
  // The connector has both acknowledgements and moves; the acceptor waits for the lost one.
  ASSERT_TRUE(waitUntil([&] { return sides[0].p2p->state() == State::active; }));
  // The acceptor has passed its own probe and sent its acknowledgement, which is what let the
  // connector become active. It does not move its media until the other acknowledgement comes.
  EXPECT_EQ(sides[1].p2p->state(), State::validating);
  ASSERT_NE(sides[1].signaling->sentOf("p2p_ack"), nullptr);

  // The acceptor's overall time-out ends it: it fails, tells the connector, and the connector
  // takes its media back to the relay, so no side is left sending where the other is not.
  const auto overall = std::chrono::milliseconds(config.holePunchTimeoutMs + config.qualityProbeMs + 2000);
  // The pause and the probe have already used part of this time, so advancing by the full sum
  // surely passes the deadline. With time-outs of 3000 and 2000 ms the sum is 7000 ms.
  p2pClock.advance(overall);
  // The connector is waited for because it learns of the failure only through a line that has to
  // cross the relay. By then the acceptor, which sent that line, has failed already.
  ASSERT_TRUE(waitUntil([&] { return sides[0].p2p->state() == State::failed; }));
  EXPECT_EQ(sides[1].p2p->state(), State::failed);
  const Json* failed = sides[1].signaling->sentOf("p2p_failed");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ((*failed)["reason"], "overall_timeout");

  const int relayed[2] = {relayedFrom(0), relayedFrom(1)};
  ASSERT_TRUE(audioArrives(sides[0], sides[1]));
  ASSERT_TRUE(audioArrives(sides[1], sides[0]));
  // The counts must rise in both directions. Audio that arrives while one count stands still would
  // mean that side is still sending on the direct connection.
  EXPECT_GT(relayedFrom(0), relayed[0]);
  EXPECT_GT(relayedFrom(1), relayed[1]);
}

}  // namespace
