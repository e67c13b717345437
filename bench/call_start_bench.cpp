// Placing a call against a distant server: the loopback call service answers every request 50 ms
// late, and Anna's start from the chat is timed until the call rings out. Its floor is the
// start's critical path, each piece timed alone on the same service: the routing preflight, the
// slower of the create-call request and the local stream (which the start runs side by side),
// the slower of the call token and the join (side by side too), and the signaling connect.
// Prints the medians and the start against the floor (`start_vs_floor`); the aim is within 1.2.
// Run by hand: build/bench/call_start_bench
#include "bench_event_loop.h"
#include "calls/core/call_placing_fixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

constexpr int kAnswerDelayMs = 50;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The call placing rig of the tests (Anna and Boris on the loopback call service, GStreamer test
// sources, a scriptable host), set up outside a test.
class StartRig : public CallPlacingFixture {
public:
  void TestBody() override {}
  void up() {
    SetUp();
    service.setAnswerDelay(kAnswerDelayMs);
    second.setAnswerDelay(kAnswerDelayMs);
    chatId = directChat();
  }
  void down() { TearDown(); }

  // Each piece of the critical path alone, in ms.
  double floorMs() {
    QElapsedTimer timer;
    timer.start();
    runTask(calls->rest().preflightRoutingDecide(chatId, boris->userId), 10s);
    const double preflight = timer.nsecsElapsed() / 1e6;

    const Json body{{"type", "direct"},
                    {"participants", Json::array({boris->userId})},
                    {"chat_id", chatId},
                    {"title", "T"},
                    {"client_call_id", toStd(QUuid::createUuid().toString(QUuid::WithoutBraces))},
                    {"media", Json{{"audio", true}, {"video", false}}}};
    timer.restart();
    const Json created = runTask(calls->rest().post(QStringLiteral("/webrtc/calls"), body), 10s);
    const double create = timer.nsecsElapsed() / 1e6;
    timer.restart();
    calls->mediaAccess().createLocalStreamWithFallback(false);
    const double stream = timer.nsecsElapsed() / 1e6;
    webrtc.dispose();

    const QString callId = toQString(created.value("call_id", std::string()));
    calls->beginOutgoingCall(callId, chatId, false);
    calls->setPhase(CallPhase::preparing);
    timer.restart();
    runTask(calls->joinFlow().issueCallToken(callId, QStringLiteral("bootstrap")), 10s);
    const double token = timer.nsecsElapsed() / 1e6;
    timer.restart();
    runTask(calls->joinFlow().joinCall(callId), 10s);
    const double join = timer.nsecsElapsed() / 1e6;
    timer.restart();
    runTask(calls->connectSignaling(), 10s);
    const double connect = timer.nsecsElapsed() / 1e6;
    runTask(calls->hangup(), 10s);
    return preflight + std::max(create, stream) + std::max(token, join) + connect;
  }

  // The whole start, from the chat's call button to ringing out, in ms.
  double startMs() {
    QElapsedTimer timer;
    timer.start();
    placeCall(chatId);
    const double elapsed = timer.nsecsElapsed() / 1e6;
    if (calls->state().phase != CallPhase::ringingOut) std::fprintf(stderr, "the start did not ring out\n");
    runTask(calls->hangup(), 10s);
    return elapsed;
  }

  int64_t chatId = 0;
};

void BM_CallStartToRingingOut(benchmark::State& state) {
  // The process's own folders (the remote log keeps files there) stay out of the user's data.
  static QTemporaryDir home;
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
  bench::app();
  StartRig rig;
  rig.up();
  std::vector<double> floors;
  std::vector<double> starts;
  for (auto _ : state) {
    floors.push_back(rig.floorMs());
    starts.push_back(rig.startMs());
  }
  rig.down();
  const double floor = median(floors);
  const double start = median(starts);
  state.counters["start_ms"] = start;
  state.counters["floor_ms"] = floor;
  state.counters["start_vs_floor"] = floor > 0 ? start / floor : 0;
  std::fprintf(stderr, "start to ringingOut: %.1f ms, critical-path floor %.1f ms, %.2fx the floor (aim: 1.20x)\n",
               start, floor, floor > 0 ? start / floor : 0.0);
}
BENCHMARK(BM_CallStartToRingingOut)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

}  // namespace
