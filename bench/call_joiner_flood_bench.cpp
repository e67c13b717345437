// A thousand made-up `user-joined` frames in a direct call, twice: Anna and Boris sit in a call
// with frame encryption on over the loopback call relay, which stamps whatever sender a frame
// claims (as a lax relay would), and a thousand joiners arrive under ids the server never listed;
// Anna checks them with the server and refuses each. Then a thousand more under other ids. A few
// joiners go first, so the code the refusals run is in memory before the figure is taken.
//
// The process's PSS is read before the floods, once every joiner of each was refused, and once the
// call ended; what stays of it after the floods is set against the 1 MB bound
// (`pss_growth_vs_bound` and `anon_growth_vs_bound`: under 1 holds). The bound is judged on the
// anonymous part of the PSS, the process's own memory (`Pss_Anon`): the rest is the pages of
// files, the libraries above all, which every process that maps them shares and whose share
// moves with the load of the machine by more than the bound (the whole PSS fell by 4 MB within
// one run here while other builds ran beside it). The rig is the tests' call-keys fixture; both
// parties and the loopback service run in this process, so the figure is the whole call's.
// Run by hand: build/bench/call_joiner_flood_bench
#include "bench_event_loop.h"
#include "calls/encryption/call_keys_in_call_fixture.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

constexpr int kJoiners = 1000;
constexpr int kWarmUpJoiners = 20;
constexpr double kBoundMb = 1;

// A field of the process's PSS rollup ("Pss:", "Pss_Anon:"), in MB.
double rollupMb(const char* field) {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string key;
  double kb = 0;
  while (rollup >> key) {
    if (key == field) {
      rollup >> kb;
      break;
    }
    rollup.ignore(1 << 12, '\n');
  }
  return kb / 1024;
}

struct Reading {
  double pss = 0;
  double anon = 0;
  static Reading now() { return Reading{rollupMb("Pss:"), rollupMb("Pss_Anon:")}; }
};

class FloodRig : public CallKeysInCallFixture {
public:
  void TestBody() override {}
  void up() { SetUp(); }
  void down() { TearDown(); }

  // Anna calls Boris, both hold each other's keys, and the relay stamps claimed senders.
  bool inCall() {
    callAndAccept();
    // The tests' tallies of every line and the loopback service's record of every frame would
    // add their own memory to the figure.
    annaLog.reset();
    borisLog.reset();
    service.setRecordingFrames(false);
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
    const int before = calls->dispatcher().refusedMessages();
    for (int i = 0; i < count; ++i) borisChannel->send(Json{{"type", "user-joined"}, {"claimed", first + i}});
    return waitUntil([&] { return calls->dispatcher().refusedMessages() - before >= count; }, 60s);
  }

  // Anna hangs up and her call is over.
  bool hungUp() {
    runTask(calls->hangup(), 10s);
    return waitUntil([&] { return !calls->hasActiveCall(); }, 10s);
  }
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
  Reading before, first, second, ended;
  for (auto _ : state) {
    if (!rig.inCall() || !rig.joinersRefused(800000, kWarmUpJoiners)) {
      state.SkipWithError("the call did not exchange its keys or refuse the first joiners");
      break;
    }
    before = Reading::now();
    if (!rig.joinersRefused(900000, kJoiners)) {
      state.SkipWithError("not every joiner of the first flood was refused");
      break;
    }
    first = Reading::now();
    if (!rig.joinersRefused(900000 + kJoiners, kJoiners)) {
      state.SkipWithError("not every joiner of the second flood was refused");
      break;
    }
    second = Reading::now();
    if (!rig.hungUp()) {
      state.SkipWithError("the call did not end");
      break;
    }
    ended = Reading::now();
  }
  rig.down();
  const double pssGrowth = std::max(first.pss, second.pss) - before.pss;
  const double anonGrowth = std::max(first.anon, second.anon) - before.anon;
  state.counters["pss_before_mb"] = before.pss;
  state.counters["pss_first_flood_mb"] = first.pss;
  state.counters["pss_second_flood_mb"] = second.pss;
  state.counters["pss_ended_mb"] = ended.pss;
  state.counters["anon_before_mb"] = before.anon;
  state.counters["anon_first_flood_mb"] = first.anon;
  state.counters["anon_second_flood_mb"] = second.anon;
  state.counters["anon_ended_mb"] = ended.anon;
  state.counters["pss_growth_vs_bound"] = pssGrowth / kBoundMb;
  state.counters["anon_growth_vs_bound"] = anonGrowth / kBoundMb;
  std::fprintf(stderr,
               "%d made-up joiners twice in one call: PSS %.2f MB before, %.2f after the first flood, %.2f after "
               "the second, %.2f once the call ended (growth %.2f MB, %.2fx the %.0f MB bound); its anonymous part "
               "%.2f, %.2f, %.2f, %.2f (growth %.2f MB, %.2fx the bound)\n",
               kJoiners, before.pss, first.pss, second.pss, ended.pss, pssGrowth, pssGrowth / kBoundMb, kBoundMb,
               before.anon, first.anon, second.anon, ended.anon, anonGrowth, anonGrowth / kBoundMb);
}
BENCHMARK(BM_MadeUpJoinersPss)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
