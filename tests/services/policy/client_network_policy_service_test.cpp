/*
 * Checks the path of a server policy from JSON payload to its effects on the client. The first
 * tests cover parsing alone: ClientNetworkPolicy normalises a payload into one canonical form that
 * parses back to itself. The fixture tests then drive ClientNetworkPolicyService, which fetches or
 * is handed a payload, writes it to preferences, reconnects the realtime channel when its route
 * changed and asks the call target to reload. A fake server, a hand-moved clock and two recording
 * targets make requests, due times and calls exactly countable.
 */
#include "services/policy/client_network_policy_service.h"

#include "config/api_config.h"
#include "platform/preferences.h"
#include "services/api/api_service.h"
#include "services/policy/call_policy_target.h"
#include "services/quic/preferences_quic_route_store.h"
#include "services/realtime/realtime_channel_control.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tamrix::ClientNetworkPolicy;
using tamrix::ClientNetworkPolicyService;
using tamrix::Json;
using tamrix::testing::runTask;

// Both overrides append to one list, so a test can check the order of disconnect and connect as
// well as their number.
class RecordingRealtime : public tamrix::RealtimeChannelControl {
public:
  QStringList calls;
  void connectWebSocket() override { calls.append("connect"); }
  void disconnectWebSocket() override { calls.append("disconnect"); }
};

class RecordingCalls : public tamrix::CallPolicyTarget {
public:
  bool active = false;
  QStringList reloads;
  bool hasActiveCall() const override { return active; }
  // The reason is recorded before the answer, so refused attempts show up in reloads too.
  // Returning false while a call is active is what makes the service keep the reload for later.
  QCoro::Task<bool> reloadTransportPrefsFromPolicy(QString reason) override {
    reloads.append(reason);
    co_return !active;
  }
};

// The parse result is dereferenced directly, so the literal must be well-formed JSON; bad values
// belong inside it, not bad syntax.
ClientNetworkPolicy parse(const char* json) {
  return ClientNetworkPolicy::fromPayload(*tamrix::parseJson(QByteArray(json)));
}

TEST(ClientNetworkPolicy, CanonicalTextKeepsItsMemberOrderAndNormalisedValues) {
  const ClientNetworkPolicy policy = parse(R"({
    "constraints": {"pfs": "forceEnabled", "forceOpusCodec": "forceDisabled", "allowQuicMediaOverVpn": "1",
                    "quicCapabilityProbeTimeoutMs": "4000", "quicCapabilityProbeTimeoutGroupMs": 2000,
                    "quicCapabilityProbeDeferTriggers": [" Participants_List ", "participants_list", "", "join"],
                    "audioProfile": {"mode": "balanced"}, "unknown": 1},
    "transport": {"services": {"realtimeChat": "legacy", "callsMedia": "QUIC", "filesUpload": "quic"},
                  "globalEnabled": "true"},
    "ttlSec": 10, "policyVersion": "7", "extra": {"kept": false}})");
  // Traces each rule once: ttlSec 10 rises to 60, "7" becomes the number 7, and callsMedia "QUIC"
  // falls to useGlobal because modes are case-sensitive. The group timeout of 2000 is lifted to
  // the single timeout of 4000. Triggers are trimmed, lowercased and stripped of blanks and
  // repeats, while the members "unknown" and "extra" disappear.
  EXPECT_EQ(policy.canonicalText().toStdString(),
            R"({"policyVersion":7,"ttlSec":60,"transport":{"globalEnabled":true,"services":{"api":"useGlobal",)"
            R"("realtimeChat":"legacy","callsSignaling":"useGlobal","callsMedia":"useGlobal","filesUpload":"quic",)"
            R"("filesDownload":"useGlobal"}},"constraints":{"callsMediaDirectAudioOnly":true,)"
            R"("disableQuicForVideoCalls":true,"disableQuicForGroupCalls":true,"allowQuicMediaOverVpn":true,)"
            R"("mediaFrameE2EE":"useLocal","e2eSignaling":"useLocal","strictE2ESignaling":"useLocal",)"
            R"("pfs":"forceEnabled","strictE2EECalls":"useLocal","quicFrameE2EE":"useLocal",)"
            R"("forceOpusCodec":"forceDisabled","adaptiveJitterBuffer":"useLocal",)"
            R"("quicCapabilityProbeTimeoutMs":4000,"quicCapabilityProbeTimeoutGroupMs":4000,)"
            R"("quicCapabilityProbeDeferTriggers":["participants_list","join"],)"
            R"("audioProfile":{"mode":"balanced","custom":{"bitrateDefault":32000,"bitrateMin":24000,)"
            R"("bitrateMax":48000,"complexity":6,"fecEnabled":true,"expectedPacketLossPerc":5,"dtxEnabled":true,)"
            R"("jitterBufferTarget":2,"jitterBufferMax":12}}}})");
  // The canonical form reads back as itself.
  EXPECT_EQ(ClientNetworkPolicy::fromPayload(policy.toJson()), policy);
}

// The calls' P2P upgrade reads its policy from the cached text: the server's "p2p" object stays
// in it, last, as sent; a policy without one keeps the text it always had.
TEST(ClientNetworkPolicy, TheP2PPolicyOfCallsIsKeptInTheCanonicalText) {
  const ClientNetworkPolicy with = parse(
      R"({"constraints": {"p2p": {"enabled": true, "stunServers": ["stun:stun.example:3478"]}, "pfs": "forceEnabled"}})");
  const Json constraints = with.toJson()["constraints"];
  ASSERT_TRUE(constraints.contains("p2p"));
  // back() is the value of the last member, so this one comparison checks both the place and the
  // content of p2p.
  EXPECT_EQ(constraints.back(), (Json{{"enabled", true}, {"stunServers", Json::array({"stun:stun.example:3478"})}}));
  EXPECT_EQ(ClientNetworkPolicy::fromPayload(with.toJson()), with);
  // A p2p member that is not an object counts as absent, so true leaves no trace in the output.
  for (const char* without : {R"({"constraints": {"pfs": "forceEnabled"}})", R"({"constraints": {"p2p": true}})"}) {
    SCOPED_TRACE(without);
    const ClientNetworkPolicy policy = parse(without);
    EXPECT_FALSE(policy.toJson()["constraints"].contains("p2p"));
    EXPECT_FALSE(policy.canonicalText().contains(QLatin1String("p2p")));
  }
}

TEST(ClientNetworkPolicy, ValuesAreBoundedAndDefaulted) {
  struct Case {
    const char* payload;
    int64_t ttl, version, probe, groupProbe;
  };
  // ttlSec has a floor of 60 but passes 1000000 unchanged. The single probe timeout is held
  // between 1000 and 30000, and the group timeout never ends up below it: 45000 becomes 30000 and
  // pulls the group default of 5000 up to 30000. Numbers written with a fraction, even 2.0, do not
  // parse and give the default, whereas the padded text " 3 " does parse.
  const Case cases[] = {
      {R"({})", 3600, 1, 3000, 5000},
      {R"({"ttlSec": "abc", "policyVersion": 2.0})", 3600, 1, 3000, 5000},
      {R"({"ttlSec": 1000000, "policyVersion": " 3 "})", 1000000, 3, 3000, 5000},
      {R"({"ttlSec": -5, "constraints": {"quicCapabilityProbeTimeoutMs": 500}})", 60, 1, 1000, 5000},
      {R"({"constraints": {"quicCapabilityProbeTimeoutMs": 45000}})", 3600, 1, 30000, 30000},
      {R"({"constraints": {"quicCapabilityProbeTimeoutMs": 3000.5, "quicCapabilityProbeTimeoutGroupMs": "x"}})", 3600,
       1, 3000, 5000},
      {R"({"constraints": "none", "transport": [1]})", 3600, 1, 3000, 5000},
  };
  for (const Case& c : cases) {
    const ClientNetworkPolicy policy = parse(c.payload);
    EXPECT_EQ(policy.ttlSec, c.ttl) << c.payload;
    EXPECT_EQ(policy.policyVersion, c.version) << c.payload;
    EXPECT_EQ(policy.quicCapabilityProbeTimeoutMs, c.probe) << c.payload;
    EXPECT_EQ(policy.quicCapabilityProbeTimeoutGroupMs, c.groupProbe) << c.payload;
  }
  // An empty list means the default triggers, so a payload cannot clear them this way.
  EXPECT_EQ(parse(R"({"constraints": {"quicCapabilityProbeDeferTriggers": []}})").quicCapabilityProbeDeferTriggers,
            ClientNetworkPolicy::defaultDeferTriggers());
  // An unreadable flag takes its default of true, while the number 0 is a readable false, as the
  // next check shows.
  EXPECT_EQ(parse(R"({"constraints": {"callsMediaDirectAudioOnly": "maybe", "disableQuicForVideoCalls": 0}})")
                .callsMediaDirectAudioOnly,
            true);
  EXPECT_EQ(parse(R"({"constraints": {"disableQuicForVideoCalls": 0}})").disableQuicForVideoCalls, false);
}

TEST(ClientNetworkPolicy, ModesAreReadExactlyAndCallEncryptionCannotBeSwitchedOff) {
  // The capture has to exist before parse runs, because the warnings are logged while the payload
  // is being read.
  tamrix::testing::LogCapture logs;
  const ClientNetworkPolicy policy = parse(R"({"constraints": {
      "mediaFrameE2EE": "forceDisabled", "e2eSignaling": "forceDisabled", "strictE2ESignaling": "forceDisabled",
      "pfs": "forceDisabled", "strictE2EECalls": "forceDisabled", "quicFrameE2EE": "forceDisabled",
      "forceOpusCodec": "forceDisabled", "adaptiveJitterBuffer": "Forceenabled"},
      "transport": {"services": {"api": " legacy ", "realtimeChat": "LEGACY", "callsMedia": "global"}}})");
  for (const QString& mode : {policy.mediaFrameE2EE, policy.e2eSignaling, policy.strictE2ESignaling, policy.pfs,
                              policy.strictE2EECalls, policy.quicFrameE2EE})
    EXPECT_EQ(mode, "useLocal");
  // One warning for each of the six refused modes; forceOpusCodec carries the same value but adds
  // none.
  EXPECT_EQ(logs.warningsWith("forceDisabled ignored").size(), 6);
  // Codec and jitter-buffer choices are not about encryption: the server may turn them off.
  EXPECT_EQ(policy.forceOpusCodec, "forceDisabled");
  // The spelling "Forceenabled" is not recognised, so the choice stays with the local setting.
  EXPECT_EQ(policy.adaptiveJitterBuffer, "useLocal");
  // Surrounding blanks are trimmed but case is not folded: " legacy " is accepted and "LEGACY" is
  // not. "global" is no payload value either, although it is the word stored in the route
  // preference.
  EXPECT_EQ(policy.services.at("api"), "legacy");
  EXPECT_EQ(policy.services.at("realtimeChat"), "useGlobal");
  EXPECT_EQ(policy.services.at("callsMedia"), "useGlobal");
  EXPECT_EQ(parse(R"({"constraints": {"e2eSignaling": " forceEnabled "}})").e2eSignaling, "forceEnabled");
}

// Wires a real service to temporary preferences, a loopback server and the recording targets.
// Members are destroyed in reverse order, so the service goes before the objects handed to it, and
// the preferences before their directory.
class ClientNetworkPolicyServiceTest : public ::testing::Test {
protected:
  // The host settings are set through a static call and would otherwise carry over into later
  // tests in the same process.
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  void SetUp() override {
    ASSERT_TRUE(fake.start());
    prefs = tamrix::platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    routes = std::make_unique<tamrix::PreferencesQuicRouteStore>(*prefs);
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    api = std::make_unique<tamrix::ApiService>(
        tamrix::ApiServiceOptions{fake.baseUrl(), nullptr, QString("tok"), nullptr});
    service = std::make_unique<ClientNetworkPolicyService>(*prefs, *routes, clock);
    service->setApiService(api.get());
    service->setRealtimeChannel(&realtime);
    service->setCallService(&calls);
    // Connected last, so written starts without anything stored during the wiring. It lists keys
    // in the order they were written.
    QObject::connect(prefs.get(), &tamrix::platform::Preferences::valueChanged,
                     [this](const QString& key) { written.append(key); });
  }

  // Skips the HTTP fetch and runs the task to its end, so the stored values and recorded calls can
  // be checked as soon as it returns.
  tamrix::ClientNetworkPolicyRefreshResult apply(const char* json, const QString& reason = "test") {
    return runTask(service->applyPolicyPayload(*tamrix::parseJson(QByteArray(json)), reason));
  }

  tamrix::testing::FakeService fake;
  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  std::unique_ptr<tamrix::PreferencesQuicRouteStore> routes;
  std::unique_ptr<tamrix::ApiService> api;
  RecordingRealtime realtime;
  RecordingCalls calls;
  std::unique_ptr<ClientNetworkPolicyService> service;
  QStringList written;
};

TEST_F(ClientNetworkPolicyServiceTest, RefreshFetchesAppliesAndWaitsForTheDueTime) {
  fake.onJson("GET", "/api/v1/client-config/network-policy",
              Json{{"policy", Json{{"policyVersion", 4},
                                   {"ttlSec", 120},
                                   {"transport", Json{{"globalEnabled", true}}},
                                   {"constraints", Json{{"pfs", "forceEnabled"}}}}}});
  // Nothing is stored yet, so a refresh that is not forced already counts as due.
  const auto result = runTask(service->refreshIfDue(false, "auth_ready"));
  EXPECT_TRUE(result.fetched);
  EXPECT_TRUE(result.changed);
  EXPECT_EQ(result.policyVersion, 4);
  const auto requests = fake.requestsTo("/api/v1/client-config/network-policy");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(prefs->getBool("quic_global_enabled_v1"), true);
  EXPECT_EQ(prefs->getString("calls_enable_pfs_policy_mode"), "forceEnabled");
  // The payload did not name this constraint or the probe timeout below: defaults are written out
  // as well, so readers of the preferences find a value.
  EXPECT_EQ(prefs->getBool("calls_media_direct_audio_only"), true);
  EXPECT_EQ(prefs->getInt("calls_quic_capability_probe_timeout_ms"), 3000);
  EXPECT_EQ(prefs->getStringList("calls_quic_capability_probe_defer_triggers"),
            ClientNetworkPolicy::defaultDeferTriggers());
  EXPECT_TRUE(prefs->getString("calls_audio_profile_policy_v1"));
  EXPECT_EQ(prefs->getString(ClientNetworkPolicyService::kCacheKey),
            prefs->getString(ClientNetworkPolicyService::kFingerprintKey));
  const auto due = ClientNetworkPolicyService::parseLocalIsoText(
      prefs->getString(ClientNetworkPolicyService::kNextRefreshAtKey).value_or(QString()));
  ASSERT_TRUE(due);
  // 120 seconds of ttlSec become 120'000 ms. Exact equality works because the manual clock moves
  // only through advance.
  EXPECT_EQ(due->toMSecsSinceEpoch(), clock.nowMs() + 120'000);
  EXPECT_EQ(due->timeSpec(), Qt::LocalTime);

  // Before the due time nothing is fetched unless forced.
  clock.advance(119s);
  // At 119 of 120 seconds the call returns a default result and sends no request.
  EXPECT_EQ(runTask(service->refreshIfDue(false, "lifecycle_resumed")), tamrix::ClientNetworkPolicyRefreshResult{});
  EXPECT_EQ(fake.countOf("GET", "/api/v1/client-config/network-policy"), 1);
  EXPECT_TRUE(runTask(service->refreshIfDue(true, "auth_ready")).fetched);
  clock.advance(121s);
  // The forced fetch at 119 s set a new due time of 239 s; the clock now stands at 240 s, so this
  // one runs without force and is the third request.
  EXPECT_TRUE(runTask(service->refreshIfDue(false, "lifecycle_resumed")).fetched);
  EXPECT_EQ(fake.countOf("GET", "/api/v1/client-config/network-policy"), 3);
}

TEST_F(ClientNetworkPolicyServiceTest, ApplyingTheSamePolicyAgainWritesOnlyTheBookkeepingKeys) {
  const char* policy = R"({"policyVersion": 2, "transport": {"services": {"filesUpload": "quic"}},
                           "constraints": {"quicFrameE2EE": "forceEnabled", "allowQuicMediaOverVpn": true}})";
  // A time-out an older version stored as text counts as the same number.
  prefs->setString("calls_quic_capability_probe_timeout_ms", "3000");
  EXPECT_TRUE(apply(policy).changed);
  EXPECT_EQ(prefs->getString("calls_quic_capability_probe_timeout_ms"), "3000");
  written.clear();
  const auto again = apply(policy);
  EXPECT_TRUE(again.fetched);
  EXPECT_FALSE(again.changed);
  EXPECT_FALSE(again.realtimeTransportChanged);
  EXPECT_FALSE(again.callTransportReloadDeferred);
  // The comparison is ordered: cache, fingerprint, due time. All three are reported although the
  // clock stands still and the policy is the same, so an entry in written shows a write, not a
  // different value.
  EXPECT_EQ(written, (QStringList{ClientNetworkPolicyService::kCacheKey, ClientNetworkPolicyService::kFingerprintKey,
                                  ClientNetworkPolicyService::kNextRefreshAtKey}));
  // A changed value writes only what differs.
  written.clear();
  apply(R"({"policyVersion": 2, "transport": {"services": {"filesUpload": "quic"}},
            "constraints": {"quicFrameE2EE": "forceEnabled", "allowQuicMediaOverVpn": false}})");
  written.removeAll(ClientNetworkPolicyService::kCacheKey);
  written.removeAll(ClientNetworkPolicyService::kFingerprintKey);
  written.removeAll(ClientNetworkPolicyService::kNextRefreshAtKey);
  // Only the VPN flag differs in the payload, yet the audio profile is written along with it; the
  // identical payload above wrote neither.
  EXPECT_EQ(written, (QStringList{"calls_allow_quic_media_over_vpn", "calls_audio_profile_policy_v1"}));
}

TEST_F(ClientNetworkPolicyServiceTest, OnlyARealtimeRouteChangeReconnectsTheRealtimeChannel) {
  apply(R"({"transport": {"globalEnabled": true}})");
  EXPECT_TRUE(realtime.calls.isEmpty());
  const auto result = apply(R"({"transport": {"globalEnabled": true, "services": {"realtimeChat": "legacy"}}})");
  EXPECT_TRUE(result.changed);
  EXPECT_TRUE(result.realtimeTransportChanged);
  // The order matters as much as the count: the old connection is closed before connecting over
  // the new route.
  EXPECT_EQ(realtime.calls, (QStringList{"disconnect", "connect"}));
  EXPECT_EQ(prefs->getString("quic_route_mode_realtimeChat_v1"), "legacy");
  // Back to the global switch.
  apply(R"({"transport": {"globalEnabled": true}})");
  // The payload no longer names realtimeChat, which means useGlobal, stored as "global". Leaving
  // legacy is a route change too, hence a second disconnect and connect, four calls in all.
  EXPECT_EQ(prefs->getString("quic_route_mode_realtimeChat_v1"), "global");
  EXPECT_EQ(realtime.calls.size(), 4);
}

TEST_F(ClientNetworkPolicyServiceTest, ACallReloadRefusedDuringACallRunsWhenTheCallEnds) {
  apply(R"({})", "first");
  // The first policy sets a starting point; clearing the list leaves only attempts caused by the
  // next payload.
  calls.reloads.clear();
  calls.active = true;
  const auto result = apply(R"({"constraints": {"pfs": "forceEnabled"}})", "during_call");
  // changed stays false although the pfs mode differs from the first payload; the outstanding work
  // shows in callTransportReloadDeferred and isCallReloadDeferred instead.
  EXPECT_FALSE(result.changed);
  EXPECT_TRUE(result.callTransportReloadDeferred);
  EXPECT_TRUE(service->isCallReloadDeferred());
  EXPECT_EQ(calls.reloads, QStringList{"during_call"});

  // While the call lasts the target is not even asked again, so the list keeps its single entry.
  runTask(service->tryApplyDeferredCallTransportReload());
  EXPECT_EQ(calls.reloads.size(), 1) << "still in the call";
  calls.active = false;
  runTask(service->tryApplyDeferredCallTransportReload());
  // The later attempt carries its own reason, "call_finished", not the one of the payload that
  // caused it. Its success clears the debt, so a further try does nothing.
  EXPECT_EQ(calls.reloads, (QStringList{"during_call", "call_finished"}));
  EXPECT_FALSE(service->isCallReloadDeferred());
  runTask(service->tryApplyDeferredCallTransportReload());
  EXPECT_EQ(calls.reloads.size(), 2);

  // Without a call service the reload is owed.
  service->setCallService(nullptr);
  EXPECT_TRUE(apply(R"({"constraints": {"pfs": "useLocal"}})").callTransportReloadDeferred);
}

TEST_F(ClientNetworkPolicyServiceTest, FailuresAreLoggedAndLeaveTheStoredPolicy) {
  tamrix::testing::LogCapture logs;
  apply(R"({"policyVersion": 9})");
  // Kept for comparison after the failures. The refreshes below must be forced, since the policy
  // just applied is not due for another 3600 seconds.
  const auto stored = prefs->getString(ClientNetworkPolicyService::kFingerprintKey);
  const auto due = prefs->getString(ClientNetworkPolicyService::kNextRefreshAtKey);

  fake.onJson("GET", "/api/v1/client-config/network-policy", Json{{"detail", "down"}}, 503);
  EXPECT_EQ(runTask(service->refreshIfDue(true, "auth_ready")), tamrix::ClientNetworkPolicyRefreshResult{});
  fake.onJson("GET", "/api/v1/client-config/network-policy", Json{{"policy", "nope"}});
  EXPECT_EQ(runTask(service->refreshIfDue(true, "api_service_set")), tamrix::ClientNetworkPolicyRefreshResult{});
  // An assertion that stops the test here, because the entries are indexed next. One failure is an
  // HTTP status, the other a successful answer whose policy is text.
  ASSERT_EQ(logs.warnings().size(), 2);
  EXPECT_TRUE(logs.warnings()[0].startsWith("⚠️ Remote client network policy refresh failed (auth_ready): "));
  EXPECT_TRUE(logs.warnings()[0].contains("[503]"));
  EXPECT_TRUE(logs.warnings()[1].contains("client network policy payload is not an object"));
  EXPECT_EQ(prefs->getString(ClientNetworkPolicyService::kFingerprintKey), stored);
  // A failed refresh does not push the due time back, so the next regular attempt comes no later
  // than it would have.
  EXPECT_EQ(prefs->getString(ClientNetworkPolicyService::kNextRefreshAtKey), due);
  // The in-progress mark has to drop after a failure as well as after a success.
  EXPECT_FALSE(service->isRefreshInProgress());

  // Signed out: nothing is asked.
  api->setToken(std::nullopt);
  // Without a token even a forced refresh sends nothing: the count stays at the two failed
  // requests.
  EXPECT_FALSE(runTask(service->refreshIfDue(true, "auth_ready")).fetched);
  EXPECT_EQ(fake.countOf("GET", "/api/v1/client-config/network-policy"), 2);
}

}  // namespace
