// A thousand made-up `user-joined` frames in a direct call, twice: Anna and Boris sit in a call
// with frame encryption on over the loopback call relay, which stamps whatever sender a frame
// claims (as a lax relay would), and a thousand joiners arrive under ids the server never listed;
// Anna checks them with the server and refuses each. Then a thousand more under other ids. The
// process's PSS is read before the floods, once every joiner of each was refused, and once the
// call ended, each against the PSS before (`first_vs_before`, `second_vs_before`,
// `ended_vs_before`), and the larger growth against its 20 MB bound (`growth_vs_bound`: under 1
// holds). What a flood took comes back to the process's heap, not to the system: the allocator
// keeps the freed pages among live blocks, so the PSS stays at the flood's, and the second flood,
// as large, finds part of it there and grows the PSS less than the first (held per joiner, it
// would grow as much again; further floods in one run grew it by a tenth of a megabyte each). The rig is the tests' call-keys fixture; both parties and the loopback
// service run in this process, so the PSS is the whole call's. PSS shares the system libraries'
// pages with every other process that maps them, so the figure before moves with the machine's
// load; the growth within one run does not.
// Run by hand: build/bench/call_joiner_flood_bench
#include "calls/encryption/call_keys_in_call_fixture.h"

#include "bench_event_loop.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

constexpr int kJoiners = 1000;
constexpr double kBoundMb = 20;

// The process's proportional set size, in MB.
double pssMb() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string key;
  double kb = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> kb;
      break;
    }
    rollup.ignore(1 << 12, '\n');
  }
  return kb / 1024;
}

class FloodRig : public CallKeysInCallFixture {
public:
  void TestBody() override {}
  void up() { SetUp(); }
  void down() { TearDown(); }

  // Anna calls Boris, both hold each other's keys, and the relay stamps claimed senders.
  bool inCall() {
    callAndAccept();
    // Anna's refusals are counted as they are written; the tests' tallies of every line and the
    // loopback service's record of every frame would add their own memory to the figure.
    annaLog.reset();
    borisLog.reset();
    service.setRecordingFrames(false);
    QObject::connect(&calls->log(), &CallLog::lineAdded, &_counting, [this](const QString& line) {
      if (line.contains(QStringLiteral("⚠️ user-joined от user "))) ++_refused;
    });
    callsHere.setRelayRewrite([](Json& message) {
      if (message.contains("claimed")) message["userId"] = message["claimed"];
    });
    return waitUntil(
        [&] {
          return anna->manager->hasKeyForParticipant(boris->userId) &&
                 boris->manager->hasKeyForParticipant(anna->userId);
        },
        15s);
  }
  // Sends joiners claiming `count` ids from `first` on, and waits until Anna refused them all.
  bool joinersRefused(int first, int count) {
    const int before = refused();
    for (int i = 0; i < count; ++i) borisChannel->send(Json{{"type", "user-joined"}, {"claimed", first + i}});
    return waitUntil([&] { return refused() - before >= count; }, 60s);
  }
  int refused() const { return _refused; }

  // Anna hangs up and her call is over.
  bool hungUp() {
    runTask(calls->hangup(), 10s);
    return waitUntil([&] { return !calls->hasActiveCall(); }, 10s);
  }

private:
  int _refused = 0;
  QObject _counting;
};

void BM_MadeUpJoinersPss(benchmark::State& state) {
  // The process's own folders (the remote log keeps files there) stay out of the user's data.
  static QTemporaryDir home;
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
  bench::app();
  FloodRig rig;
  rig.up();
  double before = 0, first = 0, second = 0, ended = 0;
  for (auto _ : state) {
    if (!rig.inCall()) {
      state.SkipWithError("the call did not exchange its keys");
      break;
    }
    before = pssMb();
    if (!rig.joinersRefused(900000, kJoiners)) {
      state.SkipWithError("not every joiner of the first flood was refused");
      break;
    }
    first = pssMb();
    if (!rig.joinersRefused(900000 + kJoiners, kJoiners)) {
      state.SkipWithError("not every joiner of the second flood was refused");
      break;
    }
    second = pssMb();
    if (!rig.hungUp()) {
      state.SkipWithError("the call did not end");
      break;
    }
    ended = pssMb();
  }
  rig.down();
  const auto over = [before](double value) { return before > 0 ? value / before : 0.0; };
  state.counters["pss_before_mb"] = before;
  state.counters["pss_first_flood_mb"] = first;
  state.counters["pss_second_flood_mb"] = second;
  state.counters["pss_ended_mb"] = ended;
  state.counters["first_vs_before"] = over(first);
  state.counters["second_vs_before"] = over(second);
  state.counters["ended_vs_before"] = over(ended);
  state.counters["growth_vs_bound"] = (std::max(first, second) - before) / kBoundMb;
  std::fprintf(stderr,
               "%d made-up joiners twice in one call: PSS %.1f MB before, %.1f MB after the first flood (%.3fx), "
               "%.1f MB after the second (%.3fx), %.1f MB once the call ended (%.3fx); growth %.1f MB, %.2fx the "
               "%.0f MB bound\n",
               kJoiners, before, first, over(first), second, over(second), ended, over(ended),
               std::max(first, second) - before, (std::max(first, second) - before) / kBoundMb, kBoundMb);
}
BENCHMARK(BM_MadeUpJoinersPss)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
