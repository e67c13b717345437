// The call's encryption state as the badge reads it: one minute of a 4-peer call repainted at
// 60 frames a second (3,600 reads) while its inputs change 12 times (a track waits, keys arrive,
// statuses go secure). Every evaluation sends a remote event; the floor is one event per input
// change, and the ratio of the events sent to it is printed at the end (target 1×).
//   build/bench/call_encryption_status_bench
#include "calls/encryption/call_encryption_status.h"
#include "core/clock.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace tamrix;

namespace {

constexpr int kReadsPerMinute = 60 * 60;
constexpr int kChangesPerMinute = 12;

double gRatio = 0;

void BM_BadgeMinuteOfAFourPeerCall(benchmark::State& state) {
  ManualClock clock;
  CallEncryptionStatus::Inputs in;
  in.mediaFrameE2ee = true;
  in.ownUserId = 1;
  in.remoteParticipants = 4;
  in.allowedCount = 5;
  int events = 0;
  CallEncryptionStatus::Hooks hooks;
  hooks.inputs = [&in] { return in; };
  hooks.remote = [&events](QString, Json, bool) { ++events; };
  CallEncryptionStatus status(clock, std::move(hooks));
  for (auto _ : state) {
    status.reset();
    in.keyRecordUserIds = {1};
    in.pendingRemoteTracks = 0;
    events = 0;
    int changes = 0;
    for (int read = 0; read < kReadsPerMinute; ++read) {
      if (read % (kReadsPerMinute / kChangesPerMinute) == 0) {
        const int step = changes++;
        const int64_t peer = 2 + step % 4;
        switch (step % 3) {
          case 0:
            in.pendingRemoteTracks = 1;
            break;
          case 1:
            in.keyRecordUserIds.insert(peer);
            in.pendingRemoteTracks = 0;
            break;
          default:
            status.setParticipantEncryptionStatus(peer, EncryptionStatus::secure);
            break;
        }
      }
      benchmark::DoNotOptimize(status.encryptionStatusState());
    }
    gRatio = double(events) / double(changes);
  }
  state.counters["events_per_change"] = gRatio;
}

BENCHMARK(BM_BadgeMinuteOfAFourPeerCall)->Unit(benchmark::kMillisecond)->Iterations(20);

struct Report {
  ~Report() {
    std::printf("call encryption status: %.2f remote events per input change (floor 1 per change, target 1x)\n",
                gRatio);
  }
} gReport;

}  // namespace
