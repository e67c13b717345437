// Recovery of a direct audio call after its network is cut and comes back: Anna and Boris, two
// whole call services on real webrtcbin media. Measured from the moment the cut is seen: time
// until both ends are ICE connected again, and until audio flows both ways again; the gap a
// listener hears is counted from the cut. The floor is what recovery waits for on purpose: the
// 450 ms debounce, the 900 ms stabilising wait and one restart round trip (the restart offer to
// its answer, as the run saw it). Two runs, each in network namespaces this run makes itself
// (`unshare -rn`, so nothing of the machine's own network takes part and no root is needed):
// - Two namespaces, a hand-over as it happens: Boris is a child process in a network namespace
//   of his own (webrtcbin makes its ICE sockets on its own threads, so a namespace per party
//   needs a process per party), joined to Anna's by a veth pair. Only his end is cut, and it
//   comes back on another network, so only he sees his links change; Anna's stay as they were.
//   His signaling reaches the loopback service through a socket file carried into each
//   namespace's loopback, so the cut takes the media's path down and leaves the signaling up,
//   as in the one-namespace run.
// - One namespace: both parties on the two ends of one veth pair, both following the same
//   links, so both see the cut and both recover at once.
// In both, the old ICE pairs stay dead after the restore (loopback is never a candidate), so
// the call's recovery has to restart ICE.
// Skips with the reason where the system gives no user and network namespace.
// Run by hand:
//   build/bench/call_network_cut_bench
#include "calls/core/call_webrtc_path.h"
#include "calls/webrtc_session/call_two_party_fixture.h"
#include "e2e/child_program.h"
#include "providers/connectivity_provider.h"
#include "providers/system_network_link_source.h"
#include "services/call_events/call_invite.h"
#include "support/event_loop.h"
#include "support/service_entrance.h"
#include "support/service_exit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;
using tamrix::testing::e2e::ran;

namespace {

constexpr double kDebounceMs = 450;
constexpr double kStabiliseMs = 900;
constexpr const char* kInsideMark = "TAMRIX_NETWORK_CUT_INSIDE";

// Why the run cannot cut a network of its own; empty when it can.
std::string gSkipReason;

struct Figures {
  std::vector<double> iceMs, audioMs, gapMs, floorMs;
};
Figures gOneNamespace;
Figures gTwoNamespaces;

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
    // Counted as the lines are written: the call log keeps only its last lines.
    int offerLines = 0;
    int answerLines = 0;
    for (Side* side : {&anna, &boris}) {
      QObject::connect(&side->calls->log(), &CallLog::lineAdded, &stepping, [&](const QString& line) {
        if (line.contains(QStringLiteral("✅ ICE restart offer отправлен для"))) ++offerLines;
        if (line.contains(QStringLiteral("✅ Answer отправлен пользователю"))) ++answerLines;
      });
    }
    const auto offers = [&] { return offerLines; };
    const auto answers = [&] { return answerLines; };
    const int offersAtCut = offers();
    int seenOffers = offersAtCut;
    bool iceLeft = false;
    int answersAtOffer = answers();
    std::optional<qint64> offerAt;
    qint64 iceAt = -1;
    qint64 annaHearsAt = -1;
    qint64 borisHearsAt = -1;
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
          // Each direction counts from the first look that saw it flow: two looks a few
          // milliseconds apart may see no new packet on one of them, so asking both at once
          // would read a gap that no listener hears.
          if (annaHearsAt < 0 && flowing(anna, boris)) annaHearsAt = now;
          if (borisHearsAt < 0 && flowing(boris, anna)) borisHearsAt = now;
          return annaHearsAt >= 0 && borisHearsAt >= 0;
        },
        90s);
    if (!back) {
      result.error = QStringLiteral("the call did not come back within 90 s");
      return result;
    }
    const qint64 audioAt = std::max(annaHearsAt, borisHearsAt);
    steps.emplace_back(iceAt, QStringLiteral("ICE connected at both ends"));
    steps.emplace_back(annaHearsAt, QStringLiteral("Anna hears Boris"));
    steps.emplace_back(borisHearsAt, QStringLiteral("Boris hears Anna"));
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

// --- Two namespaces ----------------------------------------------------------------------------

constexpr const char* kChildMark = "TAMRIX_NETWORK_CUT_CHILD";
constexpr const char* kParentEnd = "hand-a";
constexpr const char* kChildEnd = "hand-b";
// The loopback addresses the service answers on (its two managed hosts), each carried into
// Boris's namespace through a socket file of its own.
const QStringList kServiceHosts{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};

long long monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Boris in his own namespace: a whole call service built as the two-party fixture builds one,
// signed in with the account Anna's run made for him, answering the parent's commands.
class ChildBoris {
public:
  Json run(const Json& command) {
    const std::string what = command.value("do", std::string());
    if (what == "setup") return setup(command);
    if (what == "accept") {
      const std::optional<CallInvite> invite =
          parseCallInvitePayload(command.value("invite", Json::object()), QString(), QDateTime::currentDateTimeUtc());
      if (!invite) return Json{{"ok", false}};
      runTask(calls->acceptInvite(*invite, false), 20s);
      return Json{{"ok", true}};
    }
    if (what == "state") return state(command.value("peer", int64_t(0)));
    if (what == "cut") return Json{{"ok", sh((std::string("ip addr flush dev ") + kChildEnd).c_str())}};
    if (what == "restore") {
      const std::string add = "ip addr add " + command.value("address", std::string()) + " dev " + kChildEnd;
      return Json{{"ok", sh(add.c_str())}};
    }
    if (what == "hangup") {
      runTask(calls->hangup(), 10s);
      return Json{{"ok", true}};
    }
    return Json{{"ok", false}};
  }
  ~ChildBoris() {
    calls.reset();
    signaling.reset();
    if (webrtc) webrtc->dispose();
  }

private:
  Json setup(const Json& command) {
    const std::string address = command.value("address", std::string());
    if (!sh(("ip link set lo up && ip link set " + std::string(kChildEnd) + " addrgenmode none && ip addr add " +
             address + " dev " + kChildEnd + " && ip link set " + kChildEnd + " up")
                .c_str()))
      return Json{{"ok", false}, {"error", "the child's end of the pair could not be set up"}};
    const auto port = quint16(command.value("port", 0));
    if (!entrance.open(QString::fromStdString(command.value("sockets", std::string())), kServiceHosts, port))
      return Json{{"ok", false}, {"error", "the service's port could not be opened in the child"}};
    ApiConfig::configure(loopbackHosts(port));
    ApiConfig::setPinnedToBaseUrl(true);
    QuicRoutingConfig::resetForTests();
    userId = command.value("user_id", int64_t(0));
    slot = QString::fromStdString(command.value("slot", std::string()));
    prefs = platform::Preferences::open(dir.path());
    deviceIds = std::make_unique<DeviceIdHelper>(
        *prefs, DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("CallBook1,1"); },
                                           [] { return QStringLiteral("Call Test"); }});
    api = std::make_unique<ApiService>(ApiServiceOptions{QStringLiteral("http://127.0.0.1:%1").arg(port), nullptr,
                                                         QString::fromStdString(command.value("token", std::string())),
                                                         nullptr});
    host = std::make_unique<FakeHost>(channel, Clock::system());
    host->answer("macos_permissions", "requestMediaPermissions", QVariantMap{{"microphone", "granted"}});
    permissions = std::make_unique<PermissionService>(channel, *prefs, Clock::system());
    webrtc = std::make_unique<WebRTCService>(
        CallMediaSources{QStringLiteral("audiotestsrc is-live=true wave=sine freq=660 volume=0.3"),
                         QStringLiteral("videotestsrc is-live=true"), QStringLiteral("fakesink sync=false")},
        Clock::system(), remoteLogger());
    signaling = std::make_unique<CallSignalingService>(*api, Clock::system());
    WebRTCService* media = webrtc.get();
    CallMediaPorts ports;
    ports.stopWebRtcStats = [media] { media->enableStatsLogging(false); };
    ports.disposeWebRtc = [media]() -> QCoro::Task<void> {
      media->dispose();
      co_return;
    };
    ApiService* rest = api.get();
    ChildBoris* self = this;
    CallService::Collaborators c{*api,
                                 *deviceIds,
                                 probe,
                                 Clock::system(),
                                 *signaling,
                                 nullptr,
                                 &remoteLogger(),
                                 CallJoinFlow::Account{[self] { return std::optional<int64_t>(self->userId); },
                                                       [self] { return std::optional<QString>(self->slot); }},
                                 [rest] { return rest->token(); },
                                 ports,
                                 CallSignalingSender::Transport{},
                                 [] { return false; },
                                 [] { return false; },
                                 prefs.get(),
                                 {},
                                 CallMediaAccess::webRtcPorts(*media, *permissions, nullptr),
                                 nullptr};
    c.webrtc = media;
    calls = std::make_unique<CallService>(std::move(c));
    // His links alone follow his namespace's interfaces, as the program's provider does.
    provider = std::make_unique<ConnectivityProvider>(Clock::system(), &links);
    provider->setServerRecovery([]() -> QCoro::Task<void> { return []() -> QCoro::Task<void> { co_return; }(); });
    runTask(provider->initialize());
    calls->webrtcPath().attachConnectivity(provider.get());
    QObject::connect(&links, &NetworkLinkSource::linksChanged, &stepping, [this](const NetworkLinks& now) {
      QStringList names;
      for (const NetworkType type : now) names << networkTypeName(type);
      steps.push_back(Json::array({monotonicMs(), toStd(QStringLiteral("boris: links: ") + names.join(','))}));
    });
    QObject::connect(&calls->log(), &CallLog::lineAdded, &stepping, [this](const QString& line) {
      if (line.contains(QStringLiteral("✅ ICE restart offer отправлен для"))) ++offers;
      if (line.contains(QStringLiteral("✅ Answer отправлен пользователю"))) ++answers;
      static const QStringList marks{QStringLiteral("🌐"), QStringLiteral("🧊"), QStringLiteral("ICE restart offer"),
                                     QStringLiteral("Answer отправлен"), QStringLiteral("ICE state"),
                                     QStringLiteral("phase")};
      for (const QString& mark : marks) {
        if (line.contains(mark)) {
          steps.push_back(Json::array({monotonicMs(), toStd(QStringLiteral("boris: ") + line.left(160))}));
          return;
        }
      }
    });
    return Json{{"ok", true}, {"device_id", toStd(runTask(deviceIds->getDeviceId()))}};
  }

  Json state(int64_t peer) {
    Json reply{{"ok", true}};
    reply["connected"] = calls->state().phase == CallPhase::connected;
    const std::optional<QString> ice = webrtc->getIceConnectionStateForPeer(int(peer));
    reply["ice"] = ice && (ice->endsWith(QStringLiteral("Connected")) || ice->endsWith(QStringLiteral("Completed")));
    reply["network"] = provider->hasNetwork();
    // Whether he hears Anna: his inbound packets grew since the previous ask, at a level the
    // sine reaches (a restarted connection counts from zero again, so only growth is asked).
    const auto metrics = runTask(webrtc->getInboundAudioMetricsForPeer(int(peer)), 5s);
    const int64_t packets = metrics ? metrics->packetsReceived : -1;
    reply["hears"] = metrics && lastPackets >= 0 && packets > lastPackets && metrics->audioLevel.value_or(0) >= 0.02;
    lastPackets = packets;
    reply["offers"] = offers;
    reply["answers"] = answers;
    reply["steps"] = steps;
    steps = Json::array();
    return reply;
  }

  TempDir dir;
  int64_t userId = 0;
  QString slot;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<DeviceIdHelper> deviceIds;
  std::unique_ptr<ApiService> api;
  HttpHealthProbe probe{Clock::system()};
  platform::HostChannel channel;
  std::unique_ptr<FakeHost> host;
  std::unique_ptr<PermissionService> permissions;
  std::unique_ptr<WebRTCService> webrtc;
  std::unique_ptr<CallSignalingService> signaling;
  std::unique_ptr<CallService> calls;
  SystemNetworkLinkSource links;
  std::unique_ptr<ConnectivityProvider> provider;
  ServiceEntrance entrance;
  QObject stepping;
  Json steps = Json::array();
  int offers = 0;
  int answers = 0;
  int64_t lastPackets = -1;
};

int runChild() {
  tamrix::testing::e2e::Watchdog watchdog(std::chrono::seconds(240));
  auto boris = std::make_unique<ChildBoris>();
  // The first line tells the parent this process is in its own namespace, ready for its end.
  tamrix::testing::e2e::answerParent(Json{{"n", 0}, {"ok", true}});
  tamrix::testing::e2e::serveParent([&](const Json& command) { return boris->run(command); }, std::chrono::seconds(230));
  boris.reset();
  return 0;
}

// Anna's side of the child: this program again under `unshare -n`, so it shares the user
// namespace of this run and has a network namespace of its own.
class BorisProcess {
public:
  BorisProcess(const QString& self, const QString& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildMark, "1");
    env.insert("XDG_DATA_HOME", root + "/xdg-data");
    env.insert("XDG_CONFIG_HOME", root + "/xdg-config");
    env.insert("XDG_CACHE_HOME", root + "/xdg-cache");
    env.insert("TAMRIX_TEST_HOME", root);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { read(); });
    process.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("--"), self});
  }
  ~BorisProcess() {
    if (process.state() == QProcess::NotRunning) return;
    call(Json{{"do", "quit"}}, 10s);
    process.closeWriteChannel();
    if (!process.waitForFinished(15000)) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  Json call(Json command, std::chrono::milliseconds timeout = 30s) {
    const int n = ++next;
    command["n"] = n;
    process.write(dumpJson(command) + "\n");
    if (!waitUntil([&] { return answers.count(n) > 0 || process.state() == QProcess::NotRunning; }, timeout))
      return Json();
    return answers.count(n) ? answers[n] : Json();
  }
  bool ready(std::chrono::milliseconds timeout) {
    waitUntil([&] { return answers.count(0) > 0 || process.state() == QProcess::NotRunning; }, timeout);
    return answers.count(0) > 0;
  }
  qint64 pid() const { return process.processId(); }

private:
  void read() {
    buffer += process.readAllStandardOutput();
    for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
      const QByteArray line = buffer.left(end);
      buffer.remove(0, end + 1);
      const qsizetype at = line.indexOf(tamrix::testing::e2e::kChildMarker);
      if (at < 0) continue;
      const Json reply =
          parseJson(line.mid(at + qsizetype(std::strlen(tamrix::testing::e2e::kChildMarker)))).value_or(Json());
      if (reply.is_object()) answers[reply.value("n", -1)] = reply;
    }
  }

  QProcess process;
  QByteArray buffer;
  std::map<int, Json> answers;
  int next = 0;
};

QString gSelf;

class TwoNamespaceRun : public CallTwoPartyFixture {
public:
  void TestBody() override {}
  using CallTwoPartyFixture::SetUp;
  using CallTwoPartyFixture::TearDown;
  using Result = NetworkCutRun::Result;

  Result run() {
    Result result;
    // A fresh pair each run: it goes with Boris's namespace when his process ends.
    const std::string a = kParentEnd;
    const std::string b = kChildEnd;
    // The previous run's pair goes with its namespace, which the kernel tears down after the
    // process ends: until it has, the names are taken.
    const std::string make = "ip link del " + a + " >/dev/null 2>&1; ip link add " + a + " type veth peer name " + b +
                             " && ip link set " + a + " addrgenmode none && ip addr add 10.78.1.1/24 dev " + a +
                             " && ip addr add 10.78.2.1/24 dev " + a + " && ip link set " + a + " up";
    if (!waitUntil([&] { return sh(make.c_str()) || (spinFor(100ms), false); }, 10s)) {
      result.error = QStringLiteral("no veth pair could be made");
      return result;
    }
    QTemporaryDir root(QDir::tempPath() + "/tamrix-cut-child-XXXXXX");
    ServiceExit exit;
    if (!exit.open(root.path(), kServiceHosts, service.port())) {
      result.error = QStringLiteral("the service's socket files could not be opened");
      return result;
    }
    BorisProcess child(gSelf, root.path());
    if (!child.ready(30s)) {
      result.error = QStringLiteral("Boris's process did not start in a namespace of its own");
      return result;
    }
    if (!sh(("ip link set " + b + " netns " + std::to_string(child.pid())).c_str())) {
      result.error = QStringLiteral("the pair's end could not be moved into Boris's namespace");
      return result;
    }
    const Json setup = child.call(Json{{"do", "setup"},
                                       {"address", "10.78.1.2/24"},
                                       {"port", service.port()},
                                       {"sockets", toStd(root.path())},
                                       {"user_id", boris.party->userId},
                                       {"slot", toStd(boris.party->slot)},
                                       {"token", toStd(auth.issueAccessToken(boris.party->slot))}},
                                  60s);
    if (!ran(setup)) {
      result.error = QStringLiteral("Boris's side could not be set up: ") +
                     QString::fromStdString(setup.is_object() ? setup.value("error", std::string()) : "no answer");
      return result;
    }
    // Anna follows her own links, which the cut does not touch.
    SystemNetworkLinkSource links;
    ConnectivityProvider provider(Clock::system(), &links);
    provider.setServerRecovery([]() -> QCoro::Task<void> { return []() -> QCoro::Task<void> { co_return; }(); });
    runTask(provider.initialize());
    anna.calls->webrtcPath().attachConnectivity(&provider);

    const int64_t chat = chats.createChat(anna.party->slot, {boris.party->slot}, QStringLiteral("direct"));
    const Json members = Json::array(
        {Json{{"user_id", anna.party->userId}, {"slot_id", toStd(anna.party->slot)}, {"display_name", "Anna"}},
         Json{{"user_id", boris.party->userId}, {"slot_id", toStd(boris.party->slot)}, {"display_name", "Boris"}}});
    runTask(anna.calls->starts().startCallFromChat(chat, QStringLiteral("Boris"), members, false,
                                                   QStringLiteral("direct")),
            20s);
    const QString callId = anna.calls->state().currentCallId();
    const Json invite{{"call_id", toStd(callId)},     {"chat_id", chat},
                      {"caller_id", anna.party->userId}, {"caller_slot_id", toStd(anna.party->slot)},
                      {"caller_name", "Anna"},        {"call_type", "direct"},
                      {"owner_host", "127.0.0.1"}};
    if (callId.isEmpty() || !ran(child.call(Json{{"do", "accept"}, {"invite", invite}}, 30s))) {
      result.error = QStringLiteral("the call could not be placed and accepted");
      return result;
    }

    QElapsedTimer clock;
    clock.start();
    const long long startMono = monotonicMs();
    std::vector<std::pair<qint64, QString>> steps;
    Json last = Json::object();
    int64_t heardByAnna = -1;
    // One look at both ends: Boris's answer, and whether Anna hears him (her packets grew).
    const auto look = [&] {
      const Json reply = child.call(Json{{"do", "state"}, {"peer", anna.party->userId}}, 10s);
      if (!reply.is_object()) return false;
      last = reply;
      for (const Json& step : reply.value("steps", Json::array()))
        steps.emplace_back(step[0].get<long long>() - startMono, QString::fromStdString(step[1].get<std::string>()));
      return true;
    };
    const auto annaHears = [&] {
      const auto metrics = inbound(anna, boris.party->userId);
      const int64_t packets = metrics ? metrics->packetsReceived : -1;
      const bool grew = metrics && heardByAnna >= 0 && packets > heardByAnna && metrics->audioLevel.value_or(0) >= 0.02;
      heardByAnna = packets;
      return grew;
    };
    const auto annaIce = [&] {
      const std::optional<QString> ice = anna.webrtc->getIceConnectionStateForPeer(int(boris.party->userId));
      return ice && (ice->endsWith(QStringLiteral("Connected")) || ice->endsWith(QStringLiteral("Completed")));
    };
    const auto both = [&] {
      return look() && connected(anna) && last.value("connected", false) && annaIce() && last.value("ice", false);
    };
    if (!waitUntil(both, 30s)) {
      result.error = QStringLiteral("the call did not connect");
      return result;
    }
    if (!waitUntil([&] { return look() && last.value("hears", false) && annaHears(); }, 15s)) {
      result.error = QStringLiteral("no audio both ways before the cut");
      return result;
    }
    steps.clear();
    clock.restart();
    const long long cutMono = monotonicMs();
    const auto sinceCut = [&](std::pair<qint64, QString> step) {
      step.first -= cutMono - startMono;
      return step;
    };
    QObject stepping;
    QObject::connect(&anna.calls->log(), &CallLog::lineAdded, &stepping, [&](const QString& line) {
      static const QStringList marks{QStringLiteral("🌐"), QStringLiteral("🧊"), QStringLiteral("ICE restart offer"),
                                     QStringLiteral("Answer отправлен"), QStringLiteral("ICE state"),
                                     QStringLiteral("phase")};
      for (const QString& mark : marks) {
        if (line.contains(mark)) {
          steps.emplace_back(monotonicMs() - startMono, QStringLiteral("anna: ") + line.left(160));
          return;
        }
      }
    });
    int annaOffers = 0;
    int annaAnswers = 0;
    QObject::connect(&anna.calls->log(), &CallLog::lineAdded, &stepping, [&](const QString& line) {
      if (line.contains(QStringLiteral("✅ ICE restart offer отправлен для"))) ++annaOffers;
      if (line.contains(QStringLiteral("✅ Answer отправлен пользователю"))) ++annaAnswers;
    });
    if (!ran(child.call(Json{{"do", "cut"}}))) {
      result.error = QStringLiteral("Boris's link could not be cut");
      return result;
    }
    const bool noticed = waitUntil(
        [&] { return look() && (!last.value("network", true) || !last.value("ice", true) || !annaIce()); }, 30s);
    const qint64 restoredAt = clock.elapsed();
    steps.emplace_back(monotonicMs() - startMono, QStringLiteral("restore: Boris's end on the next network"));
    if (!noticed || !ran(child.call(Json{{"do", "restore"}, {"address", "10.78.2.2/24"}}))) {
      result.error = noticed ? QStringLiteral("Boris's link could not be restored")
                             : QStringLiteral("neither side saw the cut");
      return result;
    }

    const auto offers = [&] { return annaOffers + last.value("offers", 0); };
    const auto answers = [&] { return annaAnswers + last.value("answers", 0); };
    look();
    const int offersAtCut = offers();
    int seenOffers = offersAtCut;
    int answersAtOffer = answers();
    bool iceLeft = false;
    std::optional<qint64> offerAt;
    qint64 iceAt = -1;
    qint64 annaHearsAt = -1;
    qint64 borisHearsAt = -1;
    heardByAnna = -1;
    const bool back = waitUntil(
        [&] {
          if (!look()) return false;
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
          const bool ice = connected(anna) && last.value("connected", false) && annaIce() && last.value("ice", false);
          iceLeft = iceLeft || !ice;
          // The old pairs may still read connected until a restart replaces them.
          if (!iceLeft && seenOffers == offersAtCut) return false;
          if (ice && iceAt < 0) iceAt = now;
          if (!ice) return false;
          // Each direction counts from the first look that saw it flow (see the other run).
          if (annaHearsAt < 0 && annaHears()) annaHearsAt = now;
          if (borisHearsAt < 0 && last.value("hears", false)) borisHearsAt = now;
          return annaHearsAt >= 0 && borisHearsAt >= 0;
        },
        90s);
    if (!back) {
      result.error = QStringLiteral("the call did not come back within 90 s");
      return result;
    }
    const qint64 audioAt = std::max(annaHearsAt, borisHearsAt);
    std::vector<std::pair<qint64, QString>> timeline;
    for (const auto& step : steps) timeline.push_back(sinceCut(step));
    timeline.emplace_back(iceAt, QStringLiteral("ICE connected at both ends"));
    timeline.emplace_back(annaHearsAt, QStringLiteral("Anna hears Boris"));
    timeline.emplace_back(borisHearsAt, QStringLiteral("Boris hears Anna"));
    std::stable_sort(timeline.begin(), timeline.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [at, what] : timeline)
      std::fprintf(stderr, "  %6lld ms  %s\n", static_cast<long long>(at), qPrintable(what));
    result.iceMs = double(iceAt - restoredAt);
    result.audioMs = double(audioAt - restoredAt);
    result.gapMs = double(audioAt);
    runTask(anna.calls->hangup(), 10s);
    return result;
  }
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Run>
void measure(benchmark::State& state, Figures& figures) {
  if (!gSkipReason.empty()) {
    state.SkipWithError(gSkipReason.c_str());
    return;
  }
  for (auto _ : state) {
    Run run;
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
    figures.iceMs.push_back(result.iceMs);
    figures.audioMs.push_back(result.audioMs);
    figures.gapMs.push_back(result.gapMs);
    figures.floorMs.push_back(floor);
  }
}
void BM_HandOverInTwoNamespaces(benchmark::State& state) { measure<TwoNamespaceRun>(state, gTwoNamespaces); }
void BM_CutInOneNamespace(benchmark::State& state) { measure<NetworkCutRun>(state, gOneNamespace); }
// The Time column is the time from the link's return to ICE connected at both ends.
BENCHMARK(BM_HandOverInTwoNamespaces)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutInOneNamespace)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void printFigures(const char* name, const Figures& figures) {
  if (figures.iceMs.empty()) return;
  const double floor = median(figures.floorMs);
  std::printf("%s: ice-connected-after-cut/floor = %.2fx (%.0f ms vs %.0f ms: 450 debounce + 900 stabilise + "
              "restart round trip)\n",
              name, median(figures.iceMs) / floor, median(figures.iceMs), floor);
  std::printf("%s: audio-both-ways-after-cut/floor = %.2fx (%.0f ms vs %.0f ms; gap heard from the cut %.0f ms)\n",
              name, median(figures.audioMs) / floor, median(figures.audioMs), floor, median(figures.gapMs));
}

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
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) gSelf = QString::fromLocal8Bit(self);
  const bool child = std::getenv(kChildMark) != nullptr;
  if (child) {
    // Boris's process: its namespace's pair end comes from the parent.
  } else if (!std::getenv(kInsideMark)) {
    gSkipReason = enterNamespace(argv);
  } else if (!makeNetwork()) {
    gSkipReason = "network namespaces unavailable: no veth pair could be made in the namespace";
  }
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
  // The call services keep their logs and caches in standard folders: a temporary home of the
  // run (Boris's process is given one of its own).
  QTemporaryDir home(QDir::tempPath() + "/tamrix-bench-home-XXXXXX");
  if (!child) {
    qputenv("TAMRIX_TEST_HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
  }
  QApplication app(argc, argv);
  if (child) return runChild();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printFigures("two namespaces, Boris hands over", gTwoNamespaces);
  printFigures("one namespace, both cut", gOneNamespace);
  return 0;
}
