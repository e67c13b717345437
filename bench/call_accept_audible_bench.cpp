// A direct audio call between two call services over the loopback call server: from Boris's
// accept until both sides hear the other (a remote stream and a decoded level of at least 0.02
// at each end). Its floor is two bare WebRTC services negotiated in one process, offer and answer
// handed over directly, until the same audio is decoded at both ends. Prints the medians and the
// accept against the floor (`accept_vs_floor`); the aim is within 2.
// Run by hand: build/bench/call_accept_audible_bench
#include "bench_event_loop.h"
#include "calls/webrtc_session/call_two_party_fixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value: 1,
// 2, 3, 4 yields 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Missing metrics or a missing level count as silence.
bool audibleAt(WebRTCService& webrtc, int peer) {
  const std::optional<InboundAudioMetrics> metrics = runTask(webrtc.getInboundAudioMetricsForPeer(peer), 5s);
  return metrics && metrics->audioLevel.value_or(0) >= 0.02;
}

// Borrows the two-party test fixture outside a test run: the benchmark calls set-up and tear-down
// itself through `up` and `down`, and uses the same Anna and Boris for all rounds.
class AcceptRig : public CallTwoPartyFixture {
public:
  // The test base class leaves this pure virtual, so it needs a body before the rig can be
  // created.
  void TestBody() override {}
  void up() { SetUp(); }
  void down() { TearDown(); }

  // Two bare services, offer and answer handed over in one process, to audio at both ends.
  double floorMs() {
    // Generated tone and picture and a sink that discards its input, so no microphone, camera or
    // speaker is needed.
    const CallMediaSources a{QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.3"),
                             QStringLiteral("videotestsrc is-live=true"), QStringLiteral("fakesink sync=false")};
    CallMediaSources b = a;
    b.microphone = QStringLiteral("audiotestsrc is-live=true wave=sine freq=660 volume=0.3");
    WebRTCService one(a, Clock::system(), remoteLogger());
    WebRTCService two(b, Clock::system(), remoteLogger());
    // Each service names the other by peer number: `one` knows its partner as 2, `two` knows its
    // partner as 1. Both handlers are set before the connections exist, so the first candidates
    // aren't lost.
    one.callbacks().onIceCandidate = [&two](int, const WebRtcIceCandidate& c) { two.addCandidateForPeer(1, c); };
    two.callbacks().onIceCandidate = [&one](int, const WebRtcIceCandidate& c) { one.addCandidateForPeer(2, c); };
    const Json configuration{{"iceServers", Json::array()}, {"sdpSemantics", "unified-plan"}};
    QElapsedTimer timer;
    // Starts after both services are built, so the floor covers streams, connections, negotiation
    // and the first audible sound.
    timer.start();
    const WebRtcLocalStream s1 = one.createLocalStream(true, false);
    const WebRtcLocalStream s2 = two.createLocalStream(true, false);
    runTask(one.createPeerConnectionForPeer(2, configuration), 10s);
    one.attachLocalStreamForPeer(QStringLiteral("1"), 2, s1);
    runTask(two.createPeerConnectionForPeer(1, configuration), 10s);
    two.attachLocalStreamForPeer(QStringLiteral("2"), 1, s2);
    // The local streams are attached by now, so the offer can describe them. Each description must
    // be applied at the far end before the next step: offer, answer, then the answer back at the
    // caller.
    const WebRtcSessionDescription offer = runTask(one.createOfferForPeer(2, false), 10s);
    runTask(two.setRemoteDescriptionForPeer(1, offer), 10s);
    const WebRtcSessionDescription answer = runTask(two.createAnswerForPeer(1), 10s);
    runTask(one.setRemoteDescriptionForPeer(2, answer), 10s);
    waitUntil([&] { return audibleAt(one, 2) && audibleAt(two, 1); }, 30s);
    const double elapsed = timer.nsecsElapsed() / 1e6;
    one.dispose();
    two.dispose();
    return elapsed;
  }

  // Anna calls; from Boris's accept until both hear the other.
  double acceptMs() {
    // Each round gets its own direct chat between the two.
    const int64_t chat = chats.createChat(anna.party->slot, {boris.party->slot}, QStringLiteral("direct"));
    const Json members = Json::array({Json{{"user_id", anna.party->userId}, {"slot_id", toStd(anna.party->slot)}},
                                      Json{{"user_id", boris.party->userId}, {"slot_id", toStd(boris.party->slot)}}});
    runTask(anna.calls->starts().startCallFromChat(chat, QStringLiteral("Boris"), members, false,
                                                   QStringLiteral("direct")),
            20s);
    const QString callId = anna.calls->state().currentCallId();
    // The invite is built by hand from the running call's id and Anna's identity, so its delivery
    // to Boris plays no part in the figure.
    const Json payload{{"call_id", toStd(callId)},        {"chat_id", chat},
                       {"caller_id", anna.party->userId}, {"caller_slot_id", toStd(anna.party->slot)},
                       {"caller_name", "Anna"},           {"call_type", "direct"},
                       {"owner_host", "127.0.0.1"}};
    const std::optional<CallInvite> invite = parseCallInvitePayload(payload, QString(), QDateTime::currentDateTimeUtc());
    // Anna's call is already started and the invite parsed, so only the accept and what follows it
    // are timed.
    QElapsedTimer timer;
    timer.start();
    runTask(boris.calls->acceptInvite(*invite, false), 20s);
    const int a = int(anna.party->userId);
    const int b = int(boris.party->userId);
    const bool heard = waitUntil(
        [&] {
          // The cheap stream checks come first: `&&` stops there until both ends have a remote
          // stream, and only then are the metrics queried. Peers are named by user id here, not by
          // 1 and 2 as in the floor.
          return !anna.calls->remoteStreams().empty() && !boris.calls->remoteStreams().empty() &&
                 audibleAt(*anna.webrtc, b) && audibleAt(*boris.webrtc, a);
        },
        30s);
    const double elapsed = timer.nsecsElapsed() / 1e6;
    if (!heard) std::fprintf(stderr, "the call did not become audible at both ends\n");
    // Runs after `elapsed` is taken. Waiting for Boris's side to end keeps this call from running
    // into the next round.
    runTask(anna.calls->hangup(), 10s);
    waitUntil([&] { return boris.calls->state().phase == CallPhase::ended; }, 5s);
    return elapsed;
  }
};

void BM_CallAcceptToAudibleBothWays(benchmark::State& state) {
  // The data, config and cache locations are moved into a temporary directory before the
  // application and the rig exist, so what they look up goes there. Static, so the directory
  // outlasts the rig.
  static QTemporaryDir home;
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
  bench::app();
  AcceptRig rig;
  rig.up();
  std::vector<double> floors;
  std::vector<double> accepts;
  for (auto _ : state) {
    // Floor and accept alternate within a round, so a slow spell on the machine tends to touch
    // both.
    floors.push_back(rig.floorMs());
    accepts.push_back(rig.acceptMs());
  }
  rig.down();
  const double floor = median(floors);
  const double accept = median(accepts);
  state.counters["accept_ms"] = accept;
  state.counters["floor_ms"] = floor;
  state.counters["accept_vs_floor"] = floor > 0 ? accept / floor : 0;
  std::fprintf(stderr, "accept to audible both ways: %.1f ms, bare webrtcbin floor %.1f ms, %.2fx the floor (aim: 2.00x)\n",
               accept, floor, floor > 0 ? accept / floor : 0.0);
}
// The time the library reports per iteration holds the floor, the call set-up and the hang-up
// together; the counters carry the figures to read.
BENCHMARK(BM_CallAcceptToAudibleBothWays)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
