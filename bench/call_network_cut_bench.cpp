// Recovery of a direct audio call after its network is cut and comes back: Anna and Boris, two
// whole call services on real webrtcbin media, talk over the two ends of a veth pair inside a
// network namespace this run makes itself (`unshare -rn`, so nothing of the machine's own network
// takes part and no root is needed). Once audio flows both ways both addresses are taken off the
// pair, which kills every ICE pair the call has (loopback is never a candidate) while the
// signaling to the loopback service stays up; when the system's links show the loss (the
// connectivity provider over `SystemNetworkLinkSource`, as in the program) addresses of another
// network come, so the old pairs stay dead and the call's recovery has to restart ICE.
// Measured from that moment: time until both ends are ICE connected again, and until audio flows
// both ways again; the gap a listener hears is counted from the cut. The floor is what recovery
// waits for on purpose: the 450 ms debounce, the 900 ms stabilising wait and one restart
// round trip (the restart offer to its answer, as this run saw it).
// Skips with the reason where the system gives no user and network namespace.
// Run by hand:
//   build/bench/call_network_cut_bench
#include "calls/core/call_webrtc_path.h"
#include "calls/webrtc_session/call_two_party_fixture.h"
#include "providers/connectivity_provider.h"
#include "providers/system_network_link_source.h"
#include "support/event_loop.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

constexpr double kDebounceMs = 450;
constexpr double kStabiliseMs = 900;
constexpr const char* kInsideMark = "TAMRIX_NETWORK_CUT_INSIDE";

// Why the run cannot cut a network of its own; empty when it can.
std::string gSkipReason;

struct Figures {
  std::vector<double> iceMs, audioMs, gapMs, floorMs;
};
Figures gFigures;

bool sh(const char* command) { return std::system(command) == 0; }

// The network the pair is on: each restore moves it to the next one, as a hand-over does, so the
// call's old ICE pairs stay dead and only its recovery brings the media back.
int gSubnet = 0;
bool linkUp() {
  ++gSubnet;
  const std::string command = "ip addr add 10.77." + std::to_string(gSubnet) + ".1/24 dev cut-a && ip addr add 10.77." +
                              std::to_string(gSubnet) + ".2/24 dev cut-b";
  return sh(command.c_str());
}
bool linkDown() { return sh("ip addr flush dev cut-a && ip addr flush dev cut-b"); }

// Loopback for the service, and the pair the call's ICE runs over: IPv4 alone, with no IPv6
// link-local address that would outlive the cut's restore in another form.
bool makeNetwork() {
  return sh("ip link set lo up && ip link add cut-a type veth peer name cut-b && "
            "ip link set cut-a addrgenmode none && ip link set cut-b addrgenmode none && "
            "ip link set cut-a up && ip link set cut-b up") &&
         linkUp();
}

class NetworkCutRun : public CallTwoPartyFixture {
public:
  void TestBody() override {}
  using CallTwoPartyFixture::SetUp;
  using CallTwoPartyFixture::TearDown;

  struct Result {
    double iceMs = -1, audioMs = -1, gapMs = -1, restartRoundTripMs = -1;
    QString error;
  };

  Result run() {
    Result result;
    // Both ends live on this one machine, so both follow the links the system shows, as the
    // program's own provider does.
    SystemNetworkLinkSource links;
    ConnectivityProvider provider(Clock::system(), &links);
    provider.setServerRecovery([]() -> QCoro::Task<void> { return []() -> QCoro::Task<void> { co_return; }(); });
    runTask(provider.initialize());
    anna.calls->webrtcPath().attachConnectivity(&provider);
    boris.calls->webrtcPath().attachConnectivity(&provider);
    if (callAndAccept().isEmpty() || !waitUntil([&] { return connected(anna) && connected(boris); }, 30s)) {
      result.error = QStringLiteral("the call did not connect");
      return result;
    }
    if (!waitUntil([&] { return flowing(anna, boris) && flowing(boris, anna); }, 15s)) {
      result.error = QStringLiteral("no audio both ways before the cut");
      return result;
    }

    QElapsedTimer clock;
    clock.start();
    // Each step of the recovery with its time from the cut, printed after the run, so where the
    // time goes past the floor can be read off.
    std::vector<std::pair<qint64, QString>> steps;
    QObject stepping;
    QObject::connect(&links, &NetworkLinkSource::linksChanged, &stepping, [&](const NetworkLinks& now) {
      QStringList names;
      for (const NetworkType type : now) names << networkTypeName(type);
      steps.emplace_back(clock.elapsed(), QStringLiteral("links: ") + names.join(','));
    });
    for (Side* side : {&anna, &boris}) {
      const QString who = side == &anna ? QStringLiteral("anna: ") : QStringLiteral("boris: ");
      QObject::connect(&side->calls->log(), &CallLog::lineAdded, &stepping, [&steps, &clock, who](const QString& line) {
        static const QStringList marks{QStringLiteral("🌐"), QStringLiteral("🧊"), QStringLiteral("ICE restart offer"),
                                       QStringLiteral("Answer отправлен"), QStringLiteral("ICE state"),
                                       QStringLiteral("phase")};
        for (const QString& mark : marks) {
          if (line.contains(mark)) {
            steps.emplace_back(clock.elapsed(), who + line.left(160));
            return;
          }
        }
      });
    }
    if (!linkDown()) {
      result.error = QStringLiteral("the link could not be cut");
      return result;
    }
    const bool noticed = waitUntil(
        [&] { return !provider.hasNetwork() || !iceConnected(anna, boris) || !iceConnected(boris, anna); }, 30s);
    const qint64 restoredAt = clock.elapsed();
    steps.emplace_back(restoredAt, QStringLiteral("restore: addresses of the next network"));
    if (!linkUp() || !noticed) {
      result.error = noticed ? QStringLiteral("the link could not be restored")
                             : QStringLiteral("neither side saw the cut");
      return result;
    }

    // A restart offer and the answer that follows it, on either side.
    const auto offers = [&] {
      return anna.calls->log().linesWith(QStringLiteral("✅ ICE restart offer отправлен для")) +
             boris.calls->log().linesWith(QStringLiteral("✅ ICE restart offer отправлен для"));
    };
    const auto answers = [&] {
      return anna.calls->log().linesWith(QStringLiteral("✅ Answer отправлен пользователю")) +
             boris.calls->log().linesWith(QStringLiteral("✅ Answer отправлен пользователю"));
    };
    const int offersAtCut = offers();
    int seenOffers = offersAtCut;
    bool iceLeft = false;
    int answersAtOffer = answers();
    std::optional<qint64> offerAt;
    qint64 iceAt = -1;
    lastPackets.clear();
    const bool back = waitUntil(
        [&] {
          const qint64 now = clock.elapsed();
          if (offers() > seenOffers) {
            seenOffers = offers();
            answersAtOffer = answers();
            offerAt = now;
          }
          if (offerAt && answers() > answersAtOffer) {
            result.restartRoundTripMs = double(now - *offerAt);
            offerAt.reset();
          }
          const bool ice = connected(anna) && connected(boris) && iceConnected(anna, boris) && iceConnected(boris, anna);
          iceLeft = iceLeft || !ice;
          // The old pairs may still read connected until a restart replaces them.
          if (!iceLeft && seenOffers == offersAtCut) return false;
          if (ice && iceAt < 0) iceAt = now;
          if (!ice) return false;
          // Both samples are taken on each pass, so both ends' counters move forward together.
          const bool toAnna = flowing(anna, boris);
          const bool toBoris = flowing(boris, anna);
          return toAnna && toBoris;
        },
        90s);
    if (!back) {
      result.error = QStringLiteral("the call did not come back within 90 s");
      return result;
    }
    const qint64 audioAt = clock.elapsed();
    steps.emplace_back(iceAt, QStringLiteral("ICE connected at both ends"));
    steps.emplace_back(audioAt, QStringLiteral("audio both ways"));
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, what] : steps) std::fprintf(stderr, "  %6lld ms  %s\n", static_cast<long long>(at), qPrintable(what));
    result.iceMs = double(iceAt - restoredAt);
    result.audioMs = double(audioAt - restoredAt);
    result.gapMs = double(audioAt);
    runTask(anna.calls->hangup(), 10s);
    return result;
  }

private:
  bool iceConnected(Side& side, const Side& peer) {
    const std::optional<QString> ice = side.webrtc->getIceConnectionStateForPeer(int(peer.party->userId));
    return ice && (ice->endsWith(QStringLiteral("Connected")) || ice->endsWith(QStringLiteral("Completed")));
  }
  // Whether `side` hears `peer`: its inbound packets grew since the previous look, at a level
  // the sine reaches (a restarted connection counts from zero again, so only growth is asked).
  bool flowing(Side& side, const Side& peer) {
    const auto metrics = inbound(side, peer.party->userId);
    if (!metrics) return false;
    const auto previous = lastPackets.find(&side);
    const bool grew = previous != lastPackets.end() && metrics->packetsReceived > previous->second;
    lastPackets[&side] = metrics->packetsReceived;
    return grew && metrics->audioLevel.value_or(0) >= 0.02;
  }

  std::map<const Side*, int64_t> lastPackets;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_CallRecoveryAfterNetworkCut(benchmark::State& state) {
  if (!gSkipReason.empty()) {
    state.SkipWithError(gSkipReason.c_str());
    return;
  }
  for (auto _ : state) {
    NetworkCutRun run;
    run.SetUp();
    const NetworkCutRun::Result result = run.run();
    run.TearDown();
    if (!result.error.isEmpty()) {
      state.SkipWithError(result.error.toStdString().c_str());
      return;
    }
    const double roundTrip = std::max(0.0, result.restartRoundTripMs);
    const double floor = kDebounceMs + kStabiliseMs + roundTrip;
    state.SetIterationTime(result.iceMs / 1000.0);
    state.counters["ice_ms"] = result.iceMs;
    state.counters["audio_ms"] = result.audioMs;
    state.counters["gap_ms"] = result.gapMs;
    state.counters["restart_rtt_ms"] = result.restartRoundTripMs;
    state.counters["floor_ms"] = floor;
    state.counters["ice_vs_floor"] = result.iceMs / floor;
    state.counters["audio_vs_floor"] = result.audioMs / floor;
    gFigures.iceMs.push_back(result.iceMs);
    gFigures.audioMs.push_back(result.audioMs);
    gFigures.gapMs.push_back(result.gapMs);
    gFigures.floorMs.push_back(floor);
  }
}
// The Time column is the time from the link's return to ICE connected at both ends.
BENCHMARK(BM_CallRecoveryAfterNetworkCut)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Runs this program again inside a user and network namespace of its own; returns only when
// that cannot be done, with the reason.
std::string enterNamespace(char** argv) {
  if (!sh("command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1"))
    return "network namespaces unavailable: unshare or ip is not installed";
  if (!sh("unshare -rn true >/dev/null 2>&1"))
    return "network namespaces unavailable: `unshare -rn` is refused (user namespaces off?)";
  // `/proc/self/exe` would name unshare itself once it runs: the path is read before.
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "network namespaces unavailable: no path of the program";
  setenv(kInsideMark, "1", 1);
  std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rn"), const_cast<char*>("--"), self};
  for (char** arg = argv + 1; *arg; ++arg) args.push_back(*arg);
  args.push_back(nullptr);
  execvp("unshare", args.data());
  return "network namespaces unavailable: unshare could not be started";
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv(kInsideMark)) {
    gSkipReason = enterNamespace(argv);
  } else if (!makeNetwork()) {
    gSkipReason = "network namespaces unavailable: no veth pair could be made in the namespace";
  }
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  // The call services keep their logs and caches in standard folders: a temporary home of the run.
  QTemporaryDir home(QDir::tempPath() + "/tamrix-bench-home-XXXXXX");
  qputenv("TAMRIX_TEST_HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!gFigures.iceMs.empty()) {
    const double floor = median(gFigures.floorMs);
    std::printf("ice-connected-after-cut/floor = %.2fx (%.0f ms vs %.0f ms: 450 debounce + 900 stabilise + "
                "restart round trip)\n",
                median(gFigures.iceMs) / floor, median(gFigures.iceMs), floor);
    std::printf("audio-both-ways-after-cut/floor = %.2fx (%.0f ms vs %.0f ms; gap heard from the cut %.0f ms)\n",
                median(gFigures.audioMs) / floor, median(gFigures.audioMs), floor, median(gFigures.gapMs));
  }
  return 0;
}
