// The QoS policy of a call against the loopback call server, on the test clock: the bootstrap and
// its outcomes, the loops' periods, the apply with its guards, hybrid SFU routing with its
// watchdog, the reports with their answers, the start-up freeze and the key rotation.
#include "calls/qos/call_qos_controller.h"

#include "calls/core/call_core_fixture.h"
#include "calls/core/state/call_session_state.h"
#include "calls/qos/call_qos_telemetry_service.h"
#include "core/errors/app_exception.h"
#include "support/answer_hold.h"
#include "support/clock_waits.h"

#include <QRegularExpression>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Drives a real controller against a loopback call server, with its ports bound to fields of the
// fixture. Inputs such as the network type and the summaries are read when the controller asks, so
// a test changes them without rebuilding, and what the controller emits piles up in lists and
// counters. Policies enter through apply() or in the server's answers; the tests then look at
// armed timers, log lines, sent messages and the server's records. A second build() gives a
// controller without a policy but leaves the lists and counters as they are. Requests are real
// while periods are simulated, so their effects are awaited.
class CallQosControllerTest : public CallCoreFixture {
protected:
  void SetUp() override {
    // The base fixture comes first, because the parties, the chat and the call below are created
    // on what it sets up.
    CallCoreFixture::SetUp();
    anna = &addParty(0);
    boris = &addParty(1);
    caller = callerOf(*anna);
    chat = chats.createChat(anna->slot, {boris->slot}, QStringLiteral("direct"));
    // The server has to know the call as active under the same id that the state carries, since
    // the controller's requests are addressed by the state's id and held() looks the call up by
    // this one.
    callId = callsHere.startCall(anna->slot, chat, Json{{"status", "active"}});
    state.callId = callId;
    state.chatId = chat;
    state.phase = CallPhase::connected;
    // Only the local user is listed, so the call counts as one without a remote side until a test
    // adds one.
    state.participants[anna->userId] = Json{{"user_id", anna->userId}, {"is_local", true}};
    build();
  }

  void build() {
    // The old controller goes before the new one is made, so that its timers are off the shared
    // clock. Tests compare the whole list of armed delays, and a leftover timer would show up
    // there.
    qos.reset();
    CallQosController::Ports p;
    p.disposed = [this] { return disposed; };
    // Activity is judged by the id in the state alone; the phase plays no part in this port.
    p.hasActiveCall = [this] { return !state.currentCallId().isEmpty(); };
    // Zero in userId means Anna's real id. A test sets another number when it needs a fixed peer
    // id in a message.
    p.currentUserId = [this] { return std::optional<int64_t>(userId ? userId : anna->userId); };
    CallRestClient* rest = caller.rest.get();
    p.get = [this, rest](QString path) -> QCoro::Task<Json> {
      // An authentication failure as the session's REST client raises it once the token is gone.
      if (!authFailure.isEmpty()) throw AppException(authFailure);
      // There is no co_await in this lambda, so it is a plain function that hands on the client's
      // task. The exception above therefore leaves the call itself, before any task exists, and no
      // request reaches the server.
      return rest->get(std::move(path), false);
    };
    p.post = [rest](QString path, Json body) { return rest->post(std::move(path), std::move(body)); };
    ApiService* api = anna->api.get();
    // Snapshot batches take Anna's general API service instead of the call's REST client, because
    // they need options of their own: 8 s, a retry on timeout and no new authentication.
    p.postBatch = [api](QString path, Json body) {
      ApiPostOptions options;
      options.timeout = 8s;
      options.retryOnTimeout = true;
      options.allowReauth = false;
      return api->post(std::move(path), std::move(body), options);
    };
    // Ending is only counted. The state keeps its call, so a test can go on reporting for the same
    // call after a failure that ended nothing, and compare the count step by step.
    p.endCall = [this]() -> QCoro::Task<void> {
      ++ended;
      co_return;
    };
    p.sendSignaling = [this](Json message) { sent.push_back(std::move(message)); };
    p.applyVoiceProfile = [this](std::optional<int> kbps, QString profile) { voice.emplace_back(kbps, profile); };
    p.enableStatsLogging = [this](std::chrono::milliseconds interval) { statsPeriods.push_back(interval); };
    p.peerConnectionConfig = [this] { return configuration; };
    p.setPeerConnectionConfig = [this](Json c) { configuration = std::move(c); };
    p.frameEncryption = [this] { return encrypted; };
    p.routingForcesRelay = [this] { return routingRelay; };
    p.publishCallKeysForced = [this] { ++publications; };
    p.networkType = [this] { return network; };
    p.vpnPresent = [] { return false; };
    // An empty object stands for no WebRTC statistics. With the QUIC summary empty too, the
    // controller has nothing to report.
    p.webRtcSummary = [this]() -> QCoro::Task<Json> {
      const Json copy = summary;
      co_return copy;
    };
    p.selectedPairSignatures = [this] { return signatures; };
    p.quicMediaActive = [this] { return !quicSummary.empty(); };
    // The argument is kept so that a test can check how many remote participants the controller
    // counted; -1 in quicRemote means the port was never asked.
    p.quicSummary = [this](int remote) {
      quicRemote = remote;
      return quicSummary;
    };
    p.log = [this](const QString& line) { lines << line; };
    p.event = [this](const QString& name, const Json& fields) { events.emplace_back(name, fields); };
    // Both event ports fill one list, so eventsNamed() counts a name whichever port it came
    // through. The last argument is ignored.
    p.remote = [this](const QString& name, const Json& fields, bool) { events.emplace_back(name, fields); };
    // The flag is read here, once per controller. A test that sets it must call build() again, or
    // the port stays unset.
    if (signalOwners)
      p.signalMaps = [this] {
        // The controller gets pointers to the fixture's maps, not copies, so whatever it erases is
        // gone from owned as well.
        CallQosController::SignalSources held;
        held.noInboundRtp = &owned.noInboundRtp;
        held.oneWayAudio = &owned.oneWayAudio;
        held.autoVoiceRecovery = &owned.autoVoiceRecovery;
        return held;
      };
    qos = std::make_unique<CallQosController>(state, clock, std::move(p));
  }

  // The lookup uses callId, not state.callId, so the result follows when a test assigns a new id.
  // The pointer is dereferenced unchecked: the server must hold that call.
  FakeCallState::Call& held() { return *callsHere.call(callId); }
  // Matches by substring, so a line's prefix is enough, and a shorter prefix counts more kinds of
  // line.
  int logged(const QString& part) const { return int(lines.filter(part).size()); }
  int eventsNamed(const QString& name) const {
    return int(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == name; }));
  }
  // Counts since the start of the test, across rebuilt controllers. Compare two readings instead
  // of expecting an absolute number after several builds.
  int policyFetches() const {
    return int(service.requestsTo(QStringLiteral("/api/v1/webrtc/calls/%1/qos-policy").arg(callId)).size());
  }
  // Skips the server: the policy is parsed and applied before the call returns. The source
  // matters, since it decides whether the policy may be held back during the start-up window.
  void apply(const char* json, const char* source = "signaling") {
    qos->applyQosPolicy(CallQosPolicy::fromMap(Json::parse(json)), QString::fromLatin1(source));
  }
  // These are the times left, not the periods. An 8 s timer reads 5 s once the clock has moved 3
  // s, which is how a test tells a loop that ran on from one that was restarted.
  std::vector<std::chrono::milliseconds> delays() const { return clock.armedTimerDelays(); }

  CallParty* anna = nullptr;
  CallParty* boris = nullptr;
  Caller caller;
  int64_t chat = 0;
  QString callId;
  CallSessionState state;
  std::unique_ptr<CallQosController> qos;
  QString authFailure;
  bool routingRelay = false;
  bool disposed = false;
  bool encrypted = false;
  int64_t userId = 0;
  int ended = 0;
  int publications = 0;
  QString network = QStringLiteral("wifi");
  Json summary = Json::object();
  Json quicSummary = Json::object();
  int quicRemote = -1;
  std::vector<QString> signatures;
  std::optional<Json> configuration = Json{{"iceServers", Json::array()}, {"iceCandidatePoolSize", 2}};
  std::vector<Json> sent;
  std::vector<std::pair<std::optional<int>, QString>> voice;
  std::vector<std::chrono::milliseconds> statsPeriods;
  QStringList lines;
  std::vector<std::pair<QString, Json>> events;
  // Signal maps held where the start-up probe and the quality watch hold theirs, when set.
  bool signalOwners = false;
  // Holds the maps themselves; they reach the controller only through the signalMaps port.
  CallQosController::Signals owned;
};

TEST_F(CallQosControllerTest, TheBootstrapAppliesTheCallsPolicyAndRunsTheLoopsAtItsPeriods) {
  struct Case {
    Json policy;  // null: the answer holds none
    std::vector<std::chrono::milliseconds> loops;
  };
  // The telemetry period is kept within 4 to 20 s and the refresh takes twice that, at most 30 s:
  // 2 becomes 4 and 8, 12 stays 12 with 24, and 25 becomes 20 with 30 instead of 40. Without a
  // policy the pair is 8 and 20, not the 8 and 16 that a policy of 8 s gives.
  const std::vector<Case> cases = {
      {Json{{"telemetry_interval_sec", 8}}, {8s, 16s}},
      {Json{{"telemetry_interval_sec", 2}}, {4s, 8s}},
      {Json{{"telemetry_interval_sec", 12}}, {12s, 24s}},
      {Json{{"telemetry_interval_sec", 25}}, {20s, 30s}},
      {Json(), {8s, 20s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy.dump());
    // A fresh controller for each case: a policy kept from the previous one would make the
    // has_value check pass for the wrong reason and leave its loops armed.
    build();
    if (c.policy.is_null())
      callsHere.failQos(QStringLiteral("qos-policy"), FakeResponse::json(Json{{"status", "ok"}}));
    else
      held().qosPolicy = c.policy;
    runTask(qos->bootstrapQosPolicy(QStringLiteral("start")));
    EXPECT_EQ(qos->policy().has_value(), !c.policy.is_null());
    EXPECT_EQ(delays(), c.loops);
  }
  // The telemetry tick reports nothing without a transport summary, so the refresh keeps asking.
  const int before = policyFetches();
  clock.advance(8s);
  EXPECT_TRUE(waitUntil([&] { return policyFetches() == before; }, 200ms));
  EXPECT_TRUE(held().qosReports.empty());
  // 8 + 12 = 20 s, the first tick of the refresh loop. No report has been answered, so nothing
  // lets it skip the request.
  clock.advance(12s);
  EXPECT_TRUE(waitUntil([&] { return policyFetches() == before + 1; }));
  EXPECT_FALSE(qos->lastQosTelemetryAt());
}

TEST_F(CallQosControllerTest, BootstrapFailuresAreTerminalFatalOrJustLogged) {
  struct Case {
    FakeResponse answer;
    bool fatal;
    bool raises;
    const char* line;
    const char* stopped;  // the loops' stop reason, or null
  };
  // The fatal flag matters for authentication failures alone: the first raises and stops the
  // loops, while the second, the same failure without the flag, is put off with a log line. A
  // terminal answer stops the loops without raising, and a 500 is just logged, although both cases
  // pass the flag.
  const std::vector<Case> cases = {
      {FakeResponse(), true, true, "🛑 QoS bootstrap aborted setup:", "bootstrap_auth_failure"},
      {FakeResponse(), false, false, "⚠️ QoS bootstrap deferred until authenticated signaling is ready:", nullptr},
      {FakeResponse::json(Json{{"error", Json{{"message", "Call already ended"}, {"lifecycle_state", "ended"}}}}, 409),
       true, false, "ℹ️ QoS bootstrap skipped: terminal lifecycle", "bootstrap_terminal"},
      {FakeResponse::json(Json{{"detail", "boom"}}, 500), true, false, "⚠️ QoS bootstrap failed:", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    build();
    // The log outlives the controller, and each case expects its line exactly once.
    lines.clear();
    // A default answer, status 200, marks the authentication cases. There the get port throws by
    // itself and the server's prepared answer is never fetched.
    authFailure = c.answer.status == 200 ? QStringLiteral("[401] Invalid or expired token") : QString();
    // Armed for four requests, so that a repeated request meets the same failure.
    callsHere.failQos(QStringLiteral("qos-policy"), c.answer, 4);
    bool raised = false;
    try {
      runTask(qos->bootstrapQosPolicy(QStringLiteral("start"), c.fatal));
    } catch (const std::exception&) {
      raised = true;
    }
    // A count of 0 takes back the failures that were not used up. The authentication cases use
    // none, and the leftovers would otherwise answer the next case.
    callsHere.failQos(QStringLiteral("qos-policy"), FakeResponse(), 0);
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(logged(QString::fromUtf8(c.line)), 1) << lines.join('\n').toStdString();
    // Counts stop lines with any reason, so a case that should leave the loops alone also fails on
    // an unexpected reason. The next check pins the reason itself.
    EXPECT_EQ(logged(QStringLiteral("ℹ️ QoS loops stopped: ")), c.stopped ? 1 : 0);
    if (c.stopped) {
      EXPECT_EQ(logged(QStringLiteral("ℹ️ QoS loops stopped: ") + QLatin1String(c.stopped)), 1);
    }
    EXPECT_FALSE(qos->loopsRunning());
    EXPECT_FALSE(qos->policy());
  }
}

TEST(CallQosBootstrapErrorTest, AuthenticationAndRateLimitsAreFatal) {
  struct Case {
    const char* error;
    bool fatal;
  };
  // A status code counts at the start of the text, so "x [401] late status" is not fatal. The
  // token and rate limit phrases are recognised without a code, even after a prefix such as
  // "Exception: ".
  const std::vector<Case> cases = {
      {"[401] Unauthorized", true},
      {"[429] Too many requests", true},
      {"Exception: Invalid or expired token", true},
      {"Лимит запросов, повтор через 3 сек.", true},
      {"Rate limit reached", true},
      {"[403] Forbidden", false},
      {"x [401] late status", false},
      {"[500] boom", false},
  };
  // The texts are decoded as UTF-8, because one phrase is Cyrillic and would not match if read as
  // Latin-1.
  for (const Case& c : cases)
    EXPECT_EQ(CallQosController::isFatalQosBootstrapError(QString::fromUtf8(c.error)), c.fatal) << c.error;
}

TEST_F(CallQosControllerTest, TheApplyGuardsRevisionsAndSetsTheConnectionConfiguration) {
  apply(R"({"revision": 5, "profile": "good", "force_relay": true, "stats_interval_sec": 30})");
  // The pool grows with the profile: 4 for good, 2 in the middle and 1 for critical, as the later
  // steps show.
  EXPECT_EQ((*configuration)["iceCandidatePoolSize"], 4);
  EXPECT_EQ((*configuration)["iceTransportPolicy"], "relay");
  // The statistics period has an upper bound: 30 s is asked for and 12 s is set.
  EXPECT_EQ(statsPeriods.back(), 12s);
  EXPECT_EQ(voice.back().second, "good");
  ASSERT_TRUE(waitForArmedTimer(clock));
  // Moves the loops off their starting point. The default 8 and 16 s now have 5 and 13 s left, so
  // a restart will be visible in the delays.
  clock.advance(3s);

  // An older revision is dropped and reported to the server.
  apply(R"({"revision": 4})");
  EXPECT_EQ(qos->policy()->revision, 5);
  EXPECT_EQ(logged(QStringLiteral("🚨 QoS anti-downgrade: drop revision 4 < 5")), 1);
  // The report goes to the server on its own, with no task to run, so its arrival has to be
  // awaited.
  ASSERT_TRUE(waitUntil([&] { return held().securityEvents.size() == 1; }));
  EXPECT_EQ(held().securityEvents[0]["event"], "qos_policy_downgrade_blocked");
  EXPECT_EQ(held().securityEvents[0]["severity"], "warning");
  EXPECT_EQ(held().securityEvents[0]["details"],
            Json::parse(R"({"current_revision":5,"incoming_revision":4,"source":"signaling"})"));

  // The same revision again applies, but with routing, relay and profile unchanged restarts nothing.
  apply(R"({"revision": 5, "profile": "good", "force_relay": true, "telemetry_interval_sec": 4})");
  EXPECT_EQ(qos->policy()->telemetryIntervalSec, 4);
  // The new interval of 4 s is stored but the timers still count down the old 8 and 16 s. A
  // restart would have shown 4 and 8 here.
  EXPECT_EQ(delays(), (std::vector<std::chrono::milliseconds>{5s, 13s}));
  // A changed profile restarts the loops at the new periods; spelled "Good" it is the middle pool.
  apply(
      R"({"revision": 5, "profile": "Good", "force_relay": false, "anti_downgrade": false, "telemetry_interval_sec": 4})");
  EXPECT_EQ(delays(), (std::vector<std::chrono::milliseconds>{4s, 8s}));
  EXPECT_EQ((*configuration)["iceCandidatePoolSize"], 2);
  // Without relay the key is removed, not set to another value.
  EXPECT_FALSE(configuration->contains("iceTransportPolicy"));
  // A lower revision passes now, because the policy in force has switched the guard off. The
  // incoming one leaves it at its default, on, so it is the current policy's flag that decides.
  apply(R"({"revision": 2, "profile": "critical"})");
  EXPECT_EQ(qos->policy()->revision, 2);
  EXPECT_EQ((*configuration)["iceCandidatePoolSize"], 1);
  // A call the routing pre-flight sent through the relay stays relayed whatever the policy says.
  routingRelay = true;
  apply(R"({"revision": 2})");
  EXPECT_EQ((*configuration)["iceTransportPolicy"], "relay");
}

TEST_F(CallQosControllerTest, AHybridPolicyOnAGroupCallSubscribesOnceAndFallsBackWithoutAcks) {
  // A direct call sends no SFU message.
  apply(R"({"routing_mode": "sfu_hybrid"})");
  EXPECT_TRUE(sent.empty());

  state.isGroupCall = true;
  state.callId = QStringLiteral("c1");
  userId = 42;
  // The controller is rebuilt so that the hybrid policy it took as a direct call does not count as
  // already in force.
  build();
  qos->noteSfuAck();  // before the enabling time: it does not count
  // Puts the ack above strictly earlier than the enabling time. At the same instant it would
  // count, as the last part of this test shows.
  clock.advance(1s);
  apply(R"({"routing_mode": "sfu_hybrid", "revision": 3, "policy_epoch": "e-7"})");
  apply(R"({"routing_mode": "sfu_hybrid", "revision": 3, "policy_epoch": "e-7"})");
  ASSERT_EQ(sent.size(), 2u);
  // Compared as text, so the order of the keys is checked too. The peer id is the user id and the
  // call id joined: 42 and c1.
  EXPECT_EQ(sent[0].dump(), R"({"type":"sfu-subscribe","peerId":"42-c1","layers":["audio","video_low","video_mid"]})");
  EXPECT_EQ(sent[1].dump(),
            R"({"type":"routing-preference","payload":{"mode":"sfu_hybrid","policy_epoch":"e-7","revision":3}})");
  // The notice is logged at each of the two applies, although the messages went out once.
  EXPECT_EQ(logged(QStringLiteral(
                "ℹ️ SFU controller недоступен: group call остаётся на mesh/relay path")),
            2);
  // Twelve seconds without a counting ack end the hybrid routing.
  ASSERT_TRUE(advanceWhenArmedFor(clock, 12s));
  EXPECT_FALSE(qos->hybridRoutingActive());
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].dump(), R"({"type":"sfu-unsubscribe","peerId":"42-c1"})");
  EXPECT_EQ(logged(QStringLiteral("⚠️ Hybrid routing watchdog: no remote SFU acks, fallback to mesh")), 1);

  // Enabled again (the fallback left the policy hybrid, so a mesh one comes between), an ack at
  // the enabling time keeps it; a mesh policy then turns it off with one unsubscribe.
  apply(R"({"routing_mode": "mesh", "revision": 4})");
  apply(R"({"routing_mode": "sfu_hybrid", "revision": 5})");
  qos->noteSfuAck();
  // The same 12 s pass, but the ack is there, so the watchdog leaves the routing on.
  ASSERT_TRUE(advanceWhenArmedFor(clock, 12s));
  EXPECT_TRUE(qos->hybridRoutingActive());
  apply(R"({"routing_mode": "mesh", "revision": 6})");
  EXPECT_FALSE(qos->hybridRoutingActive());
  EXPECT_EQ(sent.back()["type"], "sfu-unsubscribe");
  // Three messages from the first round, then subscribe, preference and unsubscribe from the
  // second. The mesh policy of revision 4 added none, since the fallback had already unsubscribed.
  EXPECT_EQ(sent.size(), 6u);
}

TEST_F(CallQosControllerTest, KeyRotationRunsOnlyOnEncryptedHybridGroupCallsWithinItsBounds) {
  state.isGroupCall = true;
  apply(R"({"routing_mode": "sfu_hybrid", "key_rotation_interval_sec": 30})");
  EXPECT_FALSE(qos->keyRotationRunning());  // not encrypted
  encrypted = true;
  // The same policy again starts the rotation, since encryption is looked at on each apply and not
  // just when the routing changes.
  apply(R"({"routing_mode": "sfu_hybrid", "key_rotation_interval_sec": 30})");
  ASSERT_TRUE(qos->keyRotationRunning());
  // The lower bound: 30 s is asked for, and the keys are published after 45.
  ASSERT_TRUE(advanceWhenArmedFor(clock, 45s));
  EXPECT_EQ(publications, 1);
  EXPECT_EQ(logged(QStringLiteral("🔐 QoS security: periodic key rotation done")), 1);
  // The upper bound: 900 s becomes 300, and the running rotation takes the new period at once.
  apply(R"({"routing_mode": "sfu_hybrid", "key_rotation_interval_sec": 900})");
  EXPECT_TRUE(waitForTimerArmedFor(clock, 300s));
  state.isGroupCall = false;
  // The policy is still hybrid and the media encrypted; that the call is no longer a group call is
  // enough to stop the rotation.
  apply(R"({"routing_mode": "sfu_hybrid"})");
  EXPECT_FALSE(qos->keyRotationRunning());
}

TEST_F(CallQosControllerTest, ReportsCarryThePayloadInOrderAndTheAnswersPolicyIsApplied) {
  summary = Json{{"peer_count", 1}, {"rtt_ms", 40}, {"route", "own"}, {"stats_interval_sec", 4}};
  signatures = {QStringLiteral("host->srflx/udp/wifi")};
  // The server returns this policy in its answer to a report. Nothing is applied beforehand, so
  // the first report still goes out with the default profile.
  held().qosPolicy = Json{{"revision", 3}, {"profile", "critical"}};
  for (int i = 0; i < 2; ++i) runTask(qos->reportQosTelemetry());
  ASSERT_EQ(held().qosReports.size(), 2u);
  const Json& report = held().qosReports[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  // The summary's own keys lead, in their order, and the client's additions follow. The route
  // keeps its third place though its value is replaced. Keys after the ninth are left open here.
  const std::vector<std::string> head{"peer_count",         "rtt_ms",       "route",          "stats_interval_sec",
                                      "participants_count", "network_type", "candidate_type", "profile_hint",
                                      "startup_mode"};
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 9), head);
  EXPECT_EQ(report["route"], "ice_udp");  // the client's hint replaces the summary's
  // Cut from the signature "host->srflx/udp/wifi": the part before the first slash is the
  // candidate type, and udp shows in the route ice_udp.
  EXPECT_EQ(report["candidate_type"], "host->srflx");
  EXPECT_EQ(report["network_type"], "wifi");
  EXPECT_EQ(report["profile_hint"], "balanced");
  EXPECT_EQ(report["forced_relay_recoveries"], 0);
  EXPECT_TRUE(report["startup_request_id"].is_null());
  // The answer's policy is the call's now; the second report says so.
  EXPECT_EQ(qos->policy()->revision, 3);
  EXPECT_EQ(held().qosReports[1]["profile_hint"], "critical");
  EXPECT_TRUE(qos->lastQosTelemetryAt());
  // Only the local participant in a connected direct call: the warning goes with every report.
  EXPECT_EQ(eventsNamed(QStringLiteral("CALL_PARTICIPANTS_LOW_FOR_DIRECT")), 2);
  EXPECT_EQ(eventsNamed(QStringLiteral("CALL_QOS_REPORT")), 2);

  // A refresh within 20 s of an answered report asks nothing.
  const int fetches = policyFetches();
  // The clock has not moved since the last report, so its answer is as fresh as can be and has
  // already brought the policy.
  runTask(qos->refreshQosPolicy());
  EXPECT_EQ(policyFetches(), fetches);

  // 409: the loops stop, the call is left alone; another terminal answer ends the call.
  callsHere.failQos(QStringLiteral("qos-telemetry"),
                    FakeResponse::json(Json{{"error", Json{{"message", "gone"}}}}, 409));
  runTask(qos->reportQosTelemetry());
  EXPECT_EQ(logged(QStringLiteral("ℹ️ QoS loops stopped: telemetry_409_conflict")), 1);
  EXPECT_EQ(logged(QStringLiteral("📵 QoS telemetry 409: вызов завершён на сервере, останавливаем отправку")), 1);
  // The count is checked after each failure, because it adds up over the test: 0 after the 409, 0
  // after the 500 and 1 after the 404.
  EXPECT_EQ(ended, 0);
  callsHere.failQos(QStringLiteral("qos-telemetry"), FakeResponse::json(Json{{"detail", "boom"}}, 500));
  runTask(qos->reportQosTelemetry());
  EXPECT_EQ(ended, 0);  // any other failure: the next tick reports again
  callsHere.failQos(QStringLiteral("qos-telemetry"), FakeResponse::json(Json{{"detail", "Call not found"}}, 404));
  runTask(qos->reportQosTelemetry());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(logged(QStringLiteral("ℹ️ QoS loops stopped: telemetry_terminal")), 1);
  EXPECT_EQ(logged(QStringLiteral("📵 QoS telemetry: сервер сообщил о завершении звонка")), 1);
}

// The recent counts prune their maps where the probe and the quality watch hold them: an entry
// 181 s old is gone after a report, one 100 s old stays and counts in no recent count, and the
// start-up and recovery counts that follow see only what stayed.
TEST_F(CallQosControllerTest, AReportPrunesTheSignalMapsWhereTheyAreHeld) {
  signalOwners = true;
  // Needed for the flag to take effect, since SetUp() has already built a controller without the
  // maps.
  build();
  summary = Json{{"peer_count", 2}};
  // All ages are measured from the test clock, which stands still during the report, so 181 s is
  // exact and the limit cannot drift with the speed of the test.
  const QDateTime now = clock.nowUtc();
  owned.noInboundRtp = {{7, now.addSecs(-181)}, {8, now.addSecs(-100)}, {9, now.addSecs(-10)}};
  owned.oneWayAudio = {{7, now.addSecs(-200)}};
  owned.autoVoiceRecovery = {{8, now.addSecs(-30)}};
  runTask(qos->reportQosTelemetry());
  ASSERT_EQ(held().qosReports.size(), 1u);
  const Json& report = held().qosReports[0];
  // Of the ages 181, 100 and 10 s only the last is recent. The count for the start-up is 2,
  // because it includes the entry of 100 s.
  EXPECT_EQ(report["no_inbound_rtp_events"], 1);
  EXPECT_EQ(report["one_way_audio_events"], 0);
  EXPECT_EQ(report["recent_voice_recoveries"], 1);
  EXPECT_EQ(report["startup_no_inbound_rtp_events"], 2) << "no window: every entry that stayed";
  EXPECT_EQ(report["recovery_one_way_audio_events"], 0);
  EXPECT_EQ(owned.noInboundRtp, (CallQosReport::SignalMap{{8, now.addSecs(-100)}, {9, now.addSecs(-10)}}));
  EXPECT_TRUE(owned.oneWayAudio.empty());
  EXPECT_EQ(owned.autoVoiceRecovery.size(), 1u);
}

TEST_F(CallQosControllerTest, AReportsAnswerThatComesAfterTheCallChangedIsDropped) {
  summary = Json{{"peer_count", 1}};
  held().qosPolicy = Json{{"revision", 9}, {"force_relay", true}};
  // Despite its name, failQos also places a successful answer. This one holds a policy that would
  // be visible if applied, and comes 300 ms late to leave room for the change of call.
  callsHere.failQos(QStringLiteral("qos-telemetry"), FakeResponse::json(Json{{"policy", held().qosPolicy}}).after(300));
  bool done = false;
  // The controller and the flag are parameters, not captures: the lambda object is gone after this
  // statement, while parameters are copied into the coroutine's frame and live until it ends.
  auto reporting = [](CallQosController* controller, bool* flag) -> QCoro::Task<void> {
    co_await controller->reportQosTelemetry();
    *flag = true;
  }(qos.get(), &done);
  // The request has to be at the server before the id changes; otherwise the report could go out
  // under the new call and the test would prove nothing.
  ASSERT_TRUE(waitUntil([&] {
    return !service.requestsTo(QStringLiteral("/api/v1/webrtc/calls/%1/qos-telemetry").arg(callId)).empty();
  }));
  // A new call began while the old one's report was on its way.
  state.callId = QStringLiteral("call-next");
  ASSERT_TRUE(waitUntil([&] { return done; }, 3s));
  EXPECT_FALSE(qos->policy());
  EXPECT_FALSE(qos->lastQosTelemetryAt());
  // With the relay from the dropped policy, a direct audio call on wifi would be
  // direct_relay_biased, so the standard mode shows that the answer did not touch the start-up
  // mode either.
  EXPECT_EQ(qos->window().startupMode().mode, "standard");
}

// QUIC media without a WebRTC connection: its summary is sent, but the hints come from the
// selected ICE pairs alone, of which there are none.
TEST_F(CallQosControllerTest, AQuicOnlyCallReportsItsSummaryWithUnknownHints) {
  // Adds a remote side. The QUIC summary is then asked for one remote, and the warning about too
  // few participants stays away.
  state.participants[boris->userId] = Json{{"user_id", boris->userId}};
  quicSummary = Json{
      {"transport_metrics_source", "quic"}, {"route", "quic_relay"}, {"candidate_type", "relay"}, {"jitter_ms", 7.5}};
  runTask(qos->reportQosTelemetry());
  ASSERT_EQ(held().qosReports.size(), 1u);
  const Json& report = held().qosReports[0];
  EXPECT_EQ(quicRemote, 1);
  EXPECT_EQ(report["transport_metrics_source"], "quic");
  EXPECT_EQ(report["jitter_ms"].get<double>(), 7.5);
  // The summary said quic_relay and relay, and both are replaced, while fields without a hint,
  // such as jitter_ms, pass through.
  EXPECT_EQ(report["route"], "unknown");
  EXPECT_EQ(report["candidate_type"], "unknown");
  EXPECT_EQ(eventsNamed(QStringLiteral("CALL_PARTICIPANTS_LOW_FOR_DIRECT")), 0);
  // Without the WebRTC summary the inbound event has no statistics period.
  for (const auto& [name, fields] : events)
    if (name == QLatin1String("CALL_AUDIO_INBOUND_RTP")) {
      EXPECT_TRUE(fields["stats_interval_sec"].is_null());
    }
}

TEST_F(CallQosControllerTest, NoReportGoesWithoutATransportSummary) {
  runTask(qos->reportQosTelemetry());
  EXPECT_TRUE(held().qosReports.empty());
  EXPECT_FALSE(qos->lastQosTelemetryAt());
  EXPECT_EQ(eventsNamed(QStringLiteral("CALL_QOS_REPORT")), 0);
}

TEST_F(CallQosControllerTest, TheRefreshEndsACallTheServerEnded) {
  callsHere.failQos(QStringLiteral("qos-policy"), FakeResponse::json(Json{{"detail", "boom"}}, 500));
  runTask(qos->refreshQosPolicy());
  EXPECT_EQ(ended, 0);
  // A passing failure of the refresh is silent: nothing is logged and the call goes on.
  EXPECT_TRUE(lines.isEmpty());
  callsHere.failQos(
      QStringLiteral("qos-policy"),
      FakeResponse::json(Json{{"error", Json{{"message", "Call already ended"}, {"lifecycle_state", "ended"}}}}, 409));
  runTask(qos->refreshQosPolicy());
  // Unlike the 409 to a telemetry report, which just stops the loops, this terminal answer also
  // ends the call.
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(logged(QStringLiteral("ℹ️ QoS loops stopped: refresh_terminal")), 1);
  EXPECT_EQ(logged(QStringLiteral("📵 QoS refresh: сервер сообщил о завершении звонка")), 1);
}

TEST_F(CallQosControllerTest, DuringTheStartupWindowAdaptivePoliciesWaitAndTheLastIsAppliedAt12s) {
  qos->window().startStartupWindow(QStringLiteral("outgoing"));
  apply(R"({"revision": 1})", "start");  // the first policy is never held back
  ASSERT_TRUE(qos->policy());
  // The window began at 0. This deferral comes at 3 s and the next at 5 s, so 7 s are left until
  // the end at 12 s.
  clock.advance(3s);
  apply(R"({"revision": 2})", "refresh");
  clock.advance(2s);
  // Takes the place of the deferred revision 2; one policy waits at a time, and its source is kept
  // with it.
  apply(R"({"revision": 3, "force_relay": true})", "telemetry");
  EXPECT_EQ(logged(QStringLiteral("🧊 QoS policy[telemetry] deferred during startup mode=standard rev=3")), 1);
  apply(R"({"revision": 4})", "signaling");  // the server's notice is not adaptive
  EXPECT_EQ(qos->policy()->revision, 4);
  ASSERT_TRUE(advanceWhenArmedFor(clock, 7s));
  EXPECT_EQ(logged(QStringLiteral("ℹ️ startup_window_completed mode=standard")), 1);
  EXPECT_EQ(logged(QStringLiteral(
                "📶 Applying deferred QoS after startup freeze (reason=startup_window_elapsed, source=telemetry)")),
            1);
  // The deferred revision 3 is older than the 4 applied meanwhile: the guard runs again.
  EXPECT_EQ(logged(QStringLiteral("🚨 QoS anti-downgrade: drop revision 3 < 4")), 1);
  EXPECT_EQ(qos->policy()->revision, 4);

  // Without a newer one, the deferred policy is applied under its source "_post_startup".
  build();
  qos->window().startStartupWindow(QStringLiteral("incoming"));
  apply(R"({"revision": 1})", "accept_preconnect");
  apply(R"({"revision": 2, "force_relay": true})", "refresh");
  ASSERT_TRUE(advanceWhenArmedFor(clock, 12s));
  EXPECT_EQ(qos->policy()->revision, 2);
  EXPECT_EQ(
      logged(QStringLiteral("📶 QoS policy[refresh_post_startup]: profile=balanced, routing=mesh, relay=true, rev=2")),
      1);
  EXPECT_EQ(logged(QStringLiteral("🧭 startup_mode[qos_refresh_post_startup]: direct_relay_biased relay=true")), 1);
}

TEST_F(CallQosControllerTest, ACallIdFromOutsideStaysOneSegmentOfEveryPath) {
  const QString odd = QStringLiteral("c/../1?x=%41");
  // Slashes, the question mark and the equals sign are escaped, and the percent sign becomes %25,
  // so "%41" arrives as those three characters and not as "A". Unescaped, ".." would climb the
  // path and "?" would start a query.
  const QByteArray segment = "c%2F..%2F1%3Fx%3D%2541";
  // Only the state gets the odd id. The server's call keeps its own, so the requests are checked
  // by their targets and not through held().
  state.callId = odd;
  // Without a summary no report would be sent, and the telemetry path would go unchecked.
  summary = Json{{"peer_count", 1}};
  runTask(qos->bootstrapQosPolicy(QStringLiteral("test"), false));
  runTask(qos->applyPolicyFromServer(QStringLiteral("test")));
  runTask(qos->reportQosTelemetry());
  qos->reportSecurityEvent(Json::object(), QStringLiteral("frame_decrypt_failed"), QStringLiteral("warning"));
  qos->startQosTelemetryCollector();
  // Starting the collector takes one snapshot at once, so the stop has something to send and the
  // batch path is requested.
  runTask(qos->collector().stop(true));
  const QByteArray calls = "/api/v1/webrtc/calls/" + segment;
  const std::vector<QByteArray> wanted = {calls + "/qos-policy", calls + "/qos-telemetry", calls + "/security-events",
                                          "/api/v1/calls/" + segment + "/qos-metrics-batch"};
  // The security event gives no task to run, so its request may still be on its way when the calls
  // above are done.
  ASSERT_TRUE(waitUntil([&] {
    for (const QByteArray& target : wanted) {
      const bool sent = std::any_of(service.requests().begin(), service.requests().end(),
                                    [&](const RecordedRequest& r) { return r.target == target; });
      if (!sent) return false;
    }
    return true;
  }));
  // The first check asks that each wanted path was requested; this one asks that no other call
  // path was, for example one with the id cut short.
  for (const RecordedRequest& r : service.requests()) {
    if (!r.target.startsWith("/api/v1/webrtc/calls/") && !r.target.startsWith("/api/v1/calls/")) continue;
    EXPECT_TRUE(r.target.contains(segment)) << r.target.toStdString();
    EXPECT_TRUE(r.query.isEmpty()) << r.target.toStdString();
  }
}

TEST_F(CallQosControllerTest, SnapshotsGoInBatchesEvery8sAt20AndAtTheStop) {
  state.withVideo = true;
  qos->startQosTelemetryCollector();
  CallQosTelemetryService& collector = qos->collector();
  // The first snapshot is taken at the start and not after the first period.
  EXPECT_EQ(collector.buffered(), 1);
  // One snapshot at the start and one at each 2 s tick make five at 8 s, when the batch goes out.
  // Waiting for the timer before each step keeps the ticks from being skipped.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(advanceWhenArmedFor(clock, 2s));
  ASSERT_TRUE(waitUntil([&] { return held().qosBatches.size() == 1; }));
  const Json& first = held().qosBatches[0]["snapshots"];
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0]["call_id"], toStd(callId));
  EXPECT_EQ(first[0]["transport"], "webrtc");
  EXPECT_EQ(first[0]["video_codec"], "h264");
  // Local time, fractional seconds, no zone.
  EXPECT_TRUE(
      QString::fromStdString(first[0]["ts"].get<std::string>())
          .contains(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))));
  // The buffer is emptied when the server has answered, so this may come a little after the batch
  // shows up there.
  EXPECT_TRUE(waitUntil([&] { return collector.buffered() == 0; }));

  // The server down: nothing is lost up to 60, and 20 waiting try at once.
  callsHere.failQos(QStringLiteral("qos-metrics-batch"), FakeResponse::json(Json{{"detail", "down"}}, 503), 1000);
  for (int i = 0; i < 25; ++i) clock.advance(2s);
  // 25 ticks, 25 snapshots: failed uploads leave theirs in the buffer.
  EXPECT_TRUE(waitUntil([&] { return collector.buffered() == 25; }));
  // 25 + 36 = 61, one more than the buffer holds, so the count stays at 60.
  for (int i = 0; i < 36; ++i) clock.advance(2s);
  EXPECT_TRUE(waitUntil([&] { return collector.buffered() == 60; }));
  callsHere.failQos(QStringLiteral("qos-metrics-batch"), FakeResponse(), 0);
  // The last failing upload has to finish first, so that the batch counted below comes from the
  // stop alone.
  ASSERT_TRUE(waitUntil([&] { return !collector.uploading(); }));
  const size_t batches = held().qosBatches.size();
  runTask(collector.stop());
  ASSERT_EQ(held().qosBatches.size(), batches + 1);
  // A batch holds at most 20 snapshots, and the stop sends one batch even though 60 were waiting.
  EXPECT_EQ(held().qosBatches.back()["snapshots"].size(), 20u);
  EXPECT_FALSE(collector.running());
  // Covers the whole clock: the collector's timers are gone, and the controller's loops were never
  // started in this test.
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(CallQosControllerTest, StartingTheCollectorForAnotherCallDropsTheEarlierCallsSnapshots) {
  qos->startQosTelemetryCollector();
  clock.advance(2s);
  clock.advance(2s);
  EXPECT_EQ(qos->collector().buffered(), 3);
  // A start while running switches the call: the three buffered snapshots are dropped, and the new
  // builder is asked at once for the first of its own.
  qos->collector().start(QStringLiteral("call-other"), [] { return Json{{"call_id", "call-other"}}; });
  ASSERT_EQ(qos->collector().buffered(), 1);
  EXPECT_EQ(qos->collector().buffer().front()["call_id"], "call-other");
}

// The call ends while its batch is on its way, and the next call connects before the server
// answers: the old call's snapshots go to the old call, all of them, and the new call's collector
// runs on with its own.
TEST_F(CallQosControllerTest, ACallThatEndsDuringAnUploadKeepsItsSnapshotsFromTheNextCall) {
  qos->startQosTelemetryCollector();
  clock.advance(2s);
  clock.advance(2s);
  CallQosTelemetryService& collector = qos->collector();
  ASSERT_EQ(collector.buffered(), 3);
  // The hold keeps the server's answer back until release(), so the test decides what happens
  // while the upload is under way.
  auto hold = std::make_shared<AnswerHold>();
  callsHere.failQos(QStringLiteral("qos-metrics-batch"), FakeResponse::json(Json{{"accepted", 3}}).heldBy(hold), 1);
  // The task runs up to its first wait as soon as it is created, so the upload begins here; the
  // task is finished further down.
  QCoro::Task<void> stopping = collector.stop();
  // Made before callId changes, because the old call's uploads are looked up by this path at the
  // end.
  const QString oldPath = QStringLiteral("/api/v1/calls/%1/qos-metrics-batch").arg(callId);
  ASSERT_TRUE(waitUntil([&] { return hold->waiting() == 1; }));

  const QString oldCall = callId;
  callId = callsHere.startCall(anna->slot, chat, Json{{"status", "active"}});
  // Both ids move on: the state's for the controller, and the fixture's so that held() means the
  // new call.
  state.callId = callId;
  qos->startQosTelemetryCollector();
  // The collector is the same object and runs again before the earlier stop has finished. What is
  // left of that stop must then not touch the new run.
  ASSERT_TRUE(collector.running());
  hold->release();
  runTask(std::move(stopping));

  const std::vector<RecordedRequest> uploads = service.requestsTo(oldPath);
  ASSERT_EQ(uploads.size(), 1u);
  const Json old = uploads.front().json().value_or(Json::object())["snapshots"];
  ASSERT_EQ(old.size(), 3u);
  for (const Json& snapshot : old) EXPECT_EQ(snapshot["call_id"], toStd(oldCall));
  // The late answer neither stopped the new run nor removed its one snapshot, although the old
  // batch held three.
  EXPECT_TRUE(collector.running());
  ASSERT_EQ(collector.buffered(), 1);
  EXPECT_EQ(collector.buffer().front()["call_id"], toStd(callId));
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallQosTelemetryService::kFlushInterval));
  ASSERT_TRUE(waitUntil([&] { return held().qosBatches.size() == 1; }));
  for (const Json& snapshot : held().qosBatches[0]["snapshots"]) EXPECT_EQ(snapshot["call_id"], toStd(callId));
  // No second upload went to the old call, so its snapshots were not sent twice.
  EXPECT_EQ(service.requestsTo(oldPath).size(), 1u);
}

}  // namespace
