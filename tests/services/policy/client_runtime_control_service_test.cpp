/*
 * Drives the runtime control service against a local fake HTTP service, preferences in a temporary
 * directory and a clock that moves when a test advances it. The fixture wires network policy,
 * device id, API client and a scripted update coordinator into one service. Tests feed it JSON
 * events or a refresh, then read back the acknowledgements the fake service recorded, the stored
 * preferences, the callbacks and the captured logs. An acknowledgement `received` goes out before
 * an action runs and its outcome after, so their order shows how far an action came. The last test
 * needs no server and covers the stored list of handled ids.
 */
#include "services/policy/client_runtime_control_service.h"

#include "config/api_config.h"
#include "config/app_config.h"
#include "platform/preferences.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/policy/client_network_policy_service.h"
#include "services/policy/client_runtime_control_prefs.h"
#include "services/policy/runtime_action_handled_list.h"
#include "services/policy/runtime_update_coordinator.h"
#include "services/quic/preferences_quic_route_store.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tamrix::ClientRuntimeControlPrefs;
using tamrix::ClientRuntimeControlService;
using tamrix::Json;
using tamrix::testing::FakeResponse;
using tamrix::testing::RecordedRequest;
using tamrix::testing::runTask;

// An acknowledgement goes to this prefix, the escaped action id and `/ack`, for example `u1/ack`
// after the prefix. The fixture also matches on the prefix to tell acknowledgements from other
// requests.
const QString kAckPrefix = "/api/v1/client-config/runtime-control/actions/";

// Sets `*done` after the handler has finished, so a test can start an action, look at the service
// while it is suspended and then wait for its end. Both arguments are bare pointers that the
// coroutine uses after suspending, so they must outlive it.
QCoro::Task<void> handleAndFlag(ClientRuntimeControlService* runtime, bool* done) {
  // A named value: GCC 12 cannot keep a braced initializer list alive across a suspension.
  Json event = *tamrix::parseJson(QByteArray(R"({"id": "r", "type": "force_reconnect_notifications"})"));
  co_await runtime->handleActionEvent(event, "sse");
  *done = true;
}

// The self-update coordinator as runtime actions see it. Answers are copied before `co_return`:
// QCoro moves a returned lvalue, which would empty the scripted members.
class ScriptedUpdates : public tamrix::RuntimeUpdateCoordinator {
public:
  // An empty optional in these three members makes the matching call report that it found nothing,
  // which is how a test scripts a missing update or file.
  std::optional<Json> metadata;
  std::optional<QString> localFile;
  std::optional<QString> downloadedFile;
  bool verifyFails = false;
  // One line of text per call, in call order, so a test can check both which steps ran and that no
  // others did.
  QStringList calls;

  QCoro::Task<std::optional<Json>> checkForUpdates() override {
    calls.append("check");
    std::optional<Json> answer = metadata;
    co_return answer;
  }
  // The two unnamed parameters are ignored: a test sees the URL and version in `calls`, not the
  // checksum or size handed over.
  QCoro::Task<std::optional<QString>> download(QString url, QString, std::optional<int64_t>, QString version) override {
    calls.append("download " + url + " " + version);
    std::optional<QString> answer = downloadedFile;
    co_return answer;
  }
  QCoro::Task<void> reset(QString version) override {
    calls.append("reset " + version);
    co_return;
  }
  QCoro::Task<std::optional<QString>> getLocalReady(std::optional<int64_t> size, QString version) override {
    // A size that is absent is recorded as 0, so `calls` does not tell it from a real size of 0.
    calls.append(QStringLiteral("local %1 %2").arg(size.value_or(0)).arg(version));
    std::optional<QString> answer = localFile;
    co_return answer;
  }
  QCoro::Task<void> ensureApkReadyForInstall(QString file, QString, std::optional<int64_t>) override {
    calls.append("verify " + file);
    // The throw stands for a file that fails its check. The service has to turn it into a `failed`
    // acknowledgement and not let it escape from the handler.
    if (verifyFails) throw tamrix::AppException("SHA-256 mismatch");
    co_return;
  }
};

class ClientRuntimeControlServiceTest : public ::testing::Test {
protected:
  // `ApiConfig` is configured statically and outlives the fixture, so default host settings go
  // back in; otherwise the loopback hosts would still apply in later tests of the same process.
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  // Order matters here: the fake service must run before `fake.baseUrl()` is read, and the
  // preferences must be open before the objects built on them. A failed ASSERT ends SetUp, and
  // gtest then skips the test body.
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    prefs = tamrix::platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    // Stored before the helper is created, so the tests can expect this exact id in request
    // headers and acknowledgement bodies.
    prefs->setString("e2e_device_id", "macos_test_abcd1234");
    deviceIds = std::make_unique<tamrix::DeviceIdHelper>(
        *prefs, tamrix::DeviceIdHelper::DeviceInfo{[] { return QString("Test"); }, [] { return QString("Mac"); }});
    routes = std::make_unique<tamrix::PreferencesQuicRouteStore>(*prefs);
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    api = std::make_unique<tamrix::ApiService>(
        tamrix::ApiServiceOptions{fake.baseUrl(), nullptr, QString("tok"), nullptr});
    network = std::make_unique<tamrix::ClientNetworkPolicyService>(*prefs, *routes, clock);
    runtime = std::make_unique<ClientRuntimeControlService>(*network, *prefs, clock);
    runtime->setApiService(api.get());
    runtime->setDeviceIdHelper(deviceIds.get());
    runtime->setUpdateCoordinator(&updates);
    // The wildcard accepts an acknowledgement for any action id. A test that wants
    // acknowledgements to fail registers the same pattern again with another status.
    fake.onJson("POST", kAckPrefix + "*", Json{{"ok", true}});
  }

  // Runs the handler to its end before returning, so its acknowledgements can be checked straight
  // afterwards. The parse result is dereferenced unchecked, so `event` must be valid JSON.
  void handle(const char* event, const QString& source = "sse") {
    runTask(runtime->handleActionEvent(*tamrix::parseJson(QByteArray(event)), source));
  }
  std::vector<RecordedRequest> acks() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : fake.requests())
      if (r.path.startsWith(kAckPrefix)) out.push_back(r);
    return out;
  }
  // Gives the outcome sequence in order of arrival, for example `received`, `applied`. It expects
  // each acknowledgement body to be JSON with a string `status`; another type would throw here.
  QStringList ackStatuses() const {
    QStringList out;
    for (const auto& r : acks()) out.append(QString::fromStdString((*r.json())["status"].get<std::string>()));
    return out;
  }

  tamrix::testing::FakeService fake;
  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  // Members are destroyed in reverse order of declaration, so `runtime` goes before `network`,
  // `api`, `routes`, `deviceIds`, `prefs` and `clock`, which it was built from or given. Keep that
  // order when adding a member.
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  std::unique_ptr<tamrix::DeviceIdHelper> deviceIds;
  std::unique_ptr<tamrix::PreferencesQuicRouteStore> routes;
  std::unique_ptr<tamrix::ApiService> api;
  std::unique_ptr<tamrix::ClientNetworkPolicyService> network;
  std::unique_ptr<ClientRuntimeControlService> runtime;
  ScriptedUpdates updates;
  tamrix::testing::LogCapture logs;
};

TEST_F(ClientRuntimeControlServiceTest, StoredPolicyClampsTheTtlAndKeepsOnlyValidMinimums) {
  struct Case {
    const char* policy;
    int64_t dueInSec;
  };
  // The time to live is held between 60 and 86400 seconds: 30 rises to 60 and 200000 falls to
  // 86400. Text that is no number gives the default of 3600, while numeric text is accepted with
  // spaces around it.
  const Case cases[] = {{R"({"ttlSec": 30})", 60},
                        {R"({"ttlSec": 200000})", 86400},
                        {R"({"ttlSec": "x"})", 3600},
                        {R"({"ttlSec": " 600 "})", 600}};
  for (const Case& c : cases) {
    ClientRuntimeControlPrefs::persistPolicy(*prefs, "f", *tamrix::parseJson(QByteArray(c.policy)), clock.nowUtc());
    const auto snapshot = ClientRuntimeControlPrefs::load(*prefs);
    ASSERT_TRUE(snapshot.nextRefreshAt) << c.policy;
    EXPECT_EQ(snapshot.nextRefreshAt->toMSecsSinceEpoch(), clock.nowMs() + c.dueInSec * 1000) << c.policy;
  }
  // Reads the policy back from the preferences after writing it, so the checks cover what survives
  // a restart and not just what was parsed.
  const auto persist = [&](const char* policy) {
    ClientRuntimeControlPrefs::persistPolicy(*prefs, "f", *tamrix::parseJson(QByteArray(policy)), clock.nowUtc());
    return ClientRuntimeControlPrefs::load(*prefs);
  };
  // Numbers may arrive as text: "5" and "40" become 5 and 40, and " 2.1 " is stored without its
  // spaces.
  auto snapshot =
      persist(R"({"policyVersion": "5", "updates": {"minSupportedVersion": " 2.1 ", "minSupportedBuild": "40"}})");
  EXPECT_EQ(snapshot.policyVersion, 5);
  EXPECT_EQ(prefs->getString(ClientRuntimeControlPrefs::kMinSupportedVersionKey), "2.1");
  EXPECT_EQ(prefs->getInt(ClientRuntimeControlPrefs::kMinSupportedBuildKey), 40);
  // This policy names no modes, yet each mode key is written with `useLocal`, so a mode forced by
  // an earlier policy cannot linger.
  for (const QString& key :
       {ClientRuntimeControlPrefs::kSystemNotificationsModeKey, ClientRuntimeControlPrefs::kForegroundBannersModeKey,
        ClientRuntimeControlPrefs::kUpdateReadyNotificationsModeKey,
        ClientRuntimeControlPrefs::kForceSseForegroundModeKey})
    EXPECT_EQ(prefs->getString(key), "useLocal") << key.toStdString();
  EXPECT_TRUE(snapshot.allowSystemNotifications());

  // The previous policy left 5, "2.1" and 40 in the preferences. A fractional version, a blank
  // minimum and a build of 0 each count as absent, and the old key must be removed, or a withdrawn
  // minimum would go on applying.
  snapshot = persist(R"({"policyVersion": 1.5, "updates": {"minSupportedVersion": "   ", "minSupportedBuild": 0},
                         "notifications": {"systemNotifications": "forceDisabled"}})");
  EXPECT_FALSE(snapshot.policyVersion);
  EXPECT_FALSE(prefs->containsKey(ClientRuntimeControlPrefs::kPolicyVersionKey));
  EXPECT_FALSE(prefs->containsKey(ClientRuntimeControlPrefs::kMinSupportedVersionKey));
  EXPECT_FALSE(prefs->containsKey(ClientRuntimeControlPrefs::kMinSupportedBuildKey));
  EXPECT_FALSE(snapshot.allowSystemNotifications());
  persist(R"({"updates": {"minSupportedBuild": "abc"}})");
  EXPECT_FALSE(prefs->containsKey(ClientRuntimeControlPrefs::kMinSupportedBuildKey));

  // (stored mode, local setting, result)
  const std::tuple<const char*, bool, bool> sse[] = {{"useLocal", true, true},       {"useLocal", false, false},
                                                     {"forceEnabled", false, true},  {"forceDisabled", true, false},
                                                     {"ForceEnabled", false, false}, {"whatever", true, true}};
  // Mode names are matched by exact case. `ForceEnabled` is treated like the unknown `whatever`:
  // both fall back to `useLocal`, so the result is simply the local setting.
  for (const auto& [mode, local, expected] : sse) {
    tamrix::ClientRuntimeControlSnapshot s;
    s.forceSseForegroundMode = ClientRuntimeControlPrefs::normalizeMode(Json(mode));
    EXPECT_EQ(s.allowForceSseForeground(local), expected) << mode;
  }
}

TEST_F(ClientRuntimeControlServiceTest, RefreshStoresThePolicyHandsOnTheNetworkMemberAndRunsPendingActions) {
  fake.onJson("GET", "/api/v1/client-config/runtime-control",
              Json{{"policy", Json{{"policyVersion", 3},
                                   {"ttlSec", 600},
                                   {"notifications", Json{{"forceSseForeground", "forceEnabled"}}},
                                   {"network", Json{{"transport", Json{{"globalEnabled", true}}}}}}},
                   {"pendingActions",
                    Json::array({"not an action", Json{{"id", "p1"}, {"type", "force_reconnect_notifications"}},
                                 Json{{"id", "p2"}, {"type", "teleport"}}})}});
  QStringList reconnects;
  runtime->onReconnectNotifications = [&reconnects](QString reason) -> QCoro::Task<void> {
    reconnects.append(reason);
    co_return;
  };
  std::optional<tamrix::ClientRuntimeControlSnapshot> applied;
  QString appliedReason;
  runtime->onPolicyApplied = [&applied, &appliedReason](tamrix::ClientRuntimeControlSnapshot snapshot,
                                                        QString reason) -> QCoro::Task<void> {
    applied = snapshot;
    appliedReason = reason;
    co_return;
  };

  const auto result = runTask(runtime->refreshIfDue(true, "auth_ready"));
  // The action count is 2 because the plain string in `pendingActions` is dropped, while
  // `teleport` counts although it is skipped later as unsupported.
  EXPECT_EQ(result, (tamrix::ClientRuntimeControlRefreshResult{true, 3, 2}));
  const auto gets = fake.requestsTo("/api/v1/client-config/runtime-control");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].header("X-Client-Platform"), "macos");
  EXPECT_EQ(gets[0].header("X-Client-Device-Id"), "macos_test_abcd1234");
  // The policy's `network` member ends up in the preferences of the network policy service:
  // `transport.globalEnabled` becomes this key, and a fingerprint is stored with it.
  EXPECT_EQ(prefs->getBool("quic_global_enabled_v1"), true);
  EXPECT_TRUE(prefs->containsKey(tamrix::ClientNetworkPolicyService::kFingerprintKey));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->policyVersion, 3);
  EXPECT_TRUE(applied->allowForceSseForeground(false));
  EXPECT_EQ(appliedReason, "auth_ready");
  // The reconnect reason names the action id and where it came from. For a pending action that
  // origin is `sync:` followed by the reason of the refresh.
  EXPECT_EQ(reconnects, QStringList{"runtime_action:p1:sync:auth_ready"});
  // Pending actions run one after another: p1 has sent its outcome before p2 is acknowledged as
  // received.
  EXPECT_EQ(ackStatuses(), (QStringList{"received", "applied", "received", "skipped"}));

  // Not due yet: the stored version, no request.
  const auto early = runTask(runtime->refreshIfDue(false, "lifecycle_resumed"));
  EXPECT_EQ(early, (tamrix::ClientRuntimeControlRefreshResult{false, 3, 0}));
  EXPECT_EQ(fake.countOf("GET", "/api/v1/client-config/runtime-control"), 1);
  // The policy's time to live is 600 seconds, so one second beyond it makes an unforced refresh
  // due again.
  clock.advance(601s);
  EXPECT_TRUE(runTask(runtime->refreshIfDue(false, "lifecycle_resumed")).fetched);
}

TEST_F(ClientRuntimeControlServiceTest, ActionsAreAcknowledgedReceivedThenWithTheirOutcome) {
  updates.metadata = Json{{"updateAvailable", true}, {"latestVersion", "2.0.0"}, {"build", 77}};
  handle(R"({"id": "u1", "type": "force_update_check", "payload": {"showNotification": false}})");
  const auto sent = acks();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, (kAckPrefix + "u1/ack").toUtf8());
  EXPECT_EQ(sent[0].header("X-Client-Platform"), "macos");
  // Compared as raw text, so the order of the members and the absence of spaces are part of what
  // is checked. The outcome below is parsed first, and member order does not matter there.
  EXPECT_EQ(QString::fromUtf8(sent[0].body),
            R"({"status":"received","metadata":{"source":"sse","actionType":"force_update_check"},)"
            R"("platform":"macos","deviceId":"macos_test_abcd1234"})");
  Json applied = *sent[1].json();
  EXPECT_EQ(applied["status"], "applied");
  // The outcome's metadata is the `source` and `actionType` already sent with `received`, plus
  // what the action reported. The comparison is exact, so an extra member such as the scripted
  // build 77 would fail it.
  EXPECT_EQ(applied["metadata"], (Json{{"source", "sse"},
                                       {"actionType", "force_update_check"},
                                       {"updateAvailable", true},
                                       {"latestVersion", "2.0.0"},
                                       {"currentVersion", tamrix::AppConfig::appVersion().toStdString()},
                                       {"currentBuild", tamrix::AppConfig::buildNumber().toInt()}}));
  EXPECT_EQ(updates.calls, QStringList{"check"}) << "nothing shown without showNotification";

  // Wrapped in `action`, an id that needs escaping, an unsupported type.
  fake.clearRequests();
  // The id is trimmed to `a/b` and its slash is sent as `%2F`; unescaped, it would split the id
  // into two path segments. The inner `type` decides the action, since the outer one merely marks
  // the wrapper.
  handle(R"({"type": "client_runtime_action", "action": {"id": " a/b ", "type": "teleport"}})", "ws");
  ASSERT_EQ(acks().size(), 2u);
  EXPECT_EQ(acks()[1].target, (kAckPrefix + "a%2Fb/ack").toUtf8());
  Json skipped = *acks()[1].json();
  EXPECT_EQ(skipped["status"], "skipped");
  EXPECT_EQ(skipped["error"], "Unsupported runtime action: teleport");
  EXPECT_EQ(skipped["metadata"], (Json{{"source", "ws"}, {"actionType", "teleport"}}));

  // A failing action.
  fake.clearRequests();
  updates.metadata = Json{{"updateAvailable", true},
                          {"latestVersion", "2.0.0"},
                          {"downloadUrl", "https://example.test/t.dmg"},
                          {"fileSizeBytes", 10}};
  updates.downloadedFile = "/tmp/t.dmg";
  // The check and the download both succeed, so the exception from verification is what ends the
  // action. Its text reaches the server in `error`, and an error log names the action's type and
  // id.
  updates.verifyFails = true;
  handle(R"({"id": "d1", "type": "force_start_update_download"})");
  EXPECT_EQ(ackStatuses(), (QStringList{"received", "failed"}));
  EXPECT_EQ((*acks()[1].json())["error"], "Exception: SHA-256 mismatch");
  EXPECT_EQ(logs.errors().filter("❌ Runtime action failed: force_start_update_download (d1)").size(), 1);

  // Without id or type nothing is sent.
  fake.clearRequests();
  // An id of spaces is empty once trimmed. Without an id there is no address to acknowledge to, so
  // the event is dropped without even a `received`.
  handle(R"({"id": "  ", "type": "force_update_check"})");
  handle(R"({"id": "x"})");
  EXPECT_TRUE(acks().empty());
}

TEST_F(ClientRuntimeControlServiceTest, UpdateActionsWorkThroughTheCoordinator) {
  std::vector<tamrix::RuntimeUpdateReadyInfo> shown;
  runtime->onUpdateReadyNotification = [&shown](tamrix::RuntimeUpdateReadyInfo info) -> QCoro::Task<void> {
    shown.push_back(info);
    co_return;
  };
  // The build is given as text and the size as a floating-point number on purpose of the checks
  // below, which expect the integers 88 and 1234.
  updates.metadata =
      Json{{"updateAvailable", true}, {"latestVersion", "2.0.0"}, {"build", "88"},
           {"fileSizeBytes", 1234.0}, {"sha256", "abc"},          {"downloadUrl", "https://example.test/t.dmg"}};
  updates.downloadedFile = "/tmp/t.dmg";
  updates.localFile = "/tmp/ready.dmg";

  // The payload's build 5 loses to the build 88 of the update that was found. The reported path is
  // the one `download` returned, although a local file is scripted too.
  handle(R"({"id": "s1", "type": "force_start_update_download", "payload": {"build": 5}})");
  Json result = (*acks().back().json())["metadata"];
  EXPECT_EQ(result["downloaded"], true);
  EXPECT_EQ(result["version"], "2.0.0");
  EXPECT_EQ(result["build"], 88);
  EXPECT_EQ(result["filePath"], "/tmp/t.dmg");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].fileSizeBytes, 1234);
  EXPECT_EQ(shown[0].sha256, "abc");

  // Here the payload's version wins over the 2.0.0 of the metadata, trimmed to `1.9`, while the
  // build, which the payload lacks, still comes from the metadata. The file is the one
  // `getLocalReady` returned.
  handle(R"({"id": "n1", "type": "force_show_update_ready_notification", "payload": {"version": " 1.9 "}})");
  result = (*acks().back().json())["metadata"];
  EXPECT_EQ(result["notified"], true);
  EXPECT_EQ(result["version"], "1.9");
  EXPECT_EQ(result["build"], 88);
  EXPECT_EQ(shown.back().filePath, "/tmp/ready.dmg");

  handle(R"({"id": "r1", "type": "force_reset_update_download", "payload": {"version": "2.0.0"}})");
  EXPECT_EQ((*acks().back().json())["metadata"]["reset"], true);
  EXPECT_EQ(updates.calls.last(), "reset 2.0.0");

  // With no local file there is nothing to install, so the action reports an error and does not
  // show a notification that leads nowhere.
  updates.localFile.reset();
  handle(R"({"id": "n2", "type": "force_show_update_ready_notification"})");
  EXPECT_EQ((*acks().back().json())["error"], "No local APK ready for notification");
  // `downloadedFile` is still set, so the error comes from the update check and not from a failed
  // download.
  updates.metadata = Json{{"updateAvailable", false}};
  handle(R"({"id": "s2", "type": "force_start_update_download"})");
  EXPECT_EQ((*acks().back().json())["error"], "No update available");
}

TEST_F(ClientRuntimeControlServiceTest, ARepeatedIdIsDroppedWhileItRunsAndAFailedAckOnlyLogs) {
  // A lambda's captures live in the closure and not in the coroutine frame, so the callback object
  // must stay alive until the sleep ends.
  runtime->onReconnectNotifications = [clock = &clock](QString) -> QCoro::Task<void> { co_await clock->sleep(5s); };
  bool firstDone = false;
  // A QCoro task runs on its own until it first suspends, so this starts the action without
  // waiting for it. `runTask` would block here, because nothing would advance the clock.
  auto first = handleAndFlag(runtime.get(), &firstDone);
  // The handler sleeps on the test clock once the first acknowledgement came back.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return clock.activeTimerCount() == 1; }));
  EXPECT_EQ(acks().size(), 1u);
  EXPECT_TRUE(runtime->isActionInFlight("r"));
  // The same id arriving by another channel returns at once and sends nothing, not even a second
  // `received`; otherwise one action could run twice.
  handle(R"({"id": "r", "type": "force_reconnect_notifications"})", "ws");
  EXPECT_EQ(acks().size(), 1u);
  clock.advance(5s);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return firstDone; }));
  EXPECT_EQ(ackStatuses(), (QStringList{"received", "applied"}));
  EXPECT_FALSE(runtime->isActionInFlight("r"));

  fake.onJson("POST", kAckPrefix + "*", Json{{"detail", "no"}}, 500);
  // A failed `received` does not stop the action: the outcome is still worked out and sent, which
  // gives one warning for each of the two attempts.
  handle(R"({"id": "z", "type": "teleport"})");
  EXPECT_EQ(logs.warningsWith("⚠️ Runtime action ack failed: actionId=z, status=received, error=").size(), 1);
  EXPECT_EQ(logs.warningsWith("⚠️ Runtime action ack failed: actionId=z, status=skipped, error=").size(), 1);
}

TEST_F(ClientRuntimeControlServiceTest, AFailedRefreshKeepsTheDueTimeAndReportsTheStoredVersion) {
  // Stored as if 7200 seconds ago and without a time to live, so the default of 3600 applies and
  // the policy has been due for an hour. That lets the unforced refresh below go to the server.
  ClientRuntimeControlPrefs::persistPolicy(*prefs, "f", Json{{"policyVersion", 8}}, clock.nowUtc().addSecs(-7200));
  const auto due = prefs->getString(ClientRuntimeControlPrefs::kNextRefreshAtKey);
  fake.onJson("GET", "/api/v1/client-config/runtime-control", Json{{"policy", Json::array()}});
  const auto result = runTask(runtime->refreshIfDue(false, "lifecycle_resumed"));
  EXPECT_EQ(result, (tamrix::ClientRuntimeControlRefreshResult{false, 8, 0}));
  EXPECT_EQ(logs.warningsWith("⚠️ Remote runtime control refresh failed (lifecycle_resumed): ").size(), 1);
  EXPECT_EQ(logs.warningsWith("client runtime control payload is not an object").size(), 1);
  // The due time stays in the past, so the next call tries again and does not wait out a full
  // period after a failure.
  EXPECT_EQ(prefs->getString(ClientRuntimeControlPrefs::kNextRefreshAtKey), due);
  EXPECT_FALSE(runtime->isRefreshInProgress());
  // A policy-changed event forces the next refresh.
  fake.onJson("GET", "/api/v1/client-config/runtime-control", Json{{"policy", Json{{"policyVersion", 9}}}});
  runTask(runtime->handlePolicyChangedEvent(Json{{"policyVersion", 9}}, "sse"));
  EXPECT_EQ(ClientRuntimeControlPrefs::load(*prefs).policyVersion, 9);
}

TEST(RuntimeActionHandledList, RemembersTheNewestTwoHundredIds) {
  tamrix::testing::TempDir dir;
  auto prefs = tamrix::platform::Preferences::open(dir.path());
  tamrix::RuntimeActionHandledList handled(*prefs);
  // The nested action id comes first and is trimmed; an empty one falls back to the outer id. A
  // number is turned into text, and an event without an id gives no value.
  const std::pair<const char*, std::optional<QString>> events[] = {
      {R"({"action": {"id": " a1 "}, "id": "outer"})", "a1"},
      {R"({"action": {"id": ""}, "id": "outer"})", "outer"},
      {R"({"id": 42})", "42"},
      {R"({"action": "x"})", std::nullopt},
  };
  for (const auto& [event, id] : events)
    EXPECT_EQ(tamrix::RuntimeActionHandledList::extractActionId(*tamrix::parseJson(QByteArray(event))), id) << event;

  EXPECT_FALSE(handled.wasHandled("a"));
  // Marking 0 to 204 makes 205 ids, so the five oldest, 0 to 4, drop out and 5 to 204 remain.
  for (int i = 0; i < 205; ++i) handled.markHandled(QString::number(i));
  // Marking a known id again moves it to the newest place without adding a copy. The size stays
  // 200, so 5 is not pushed out.
  handled.markHandled("10");
  const QStringList stored = prefs->getStringList(tamrix::RuntimeActionHandledList::kPrefKey).value();
  EXPECT_EQ(stored.size(), 200);
  EXPECT_EQ(stored.last(), "10");
  EXPECT_FALSE(handled.wasHandled("4"));
  EXPECT_TRUE(handled.wasHandled("5"));
  EXPECT_EQ(stored.count("10"), 1);
}

}  // namespace
