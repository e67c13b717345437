// Permissions through the scriptable host: the status table, the five tries with growing waits on
// the test clock, the start-up flag, and the audit's counts.
#include "services/host/permission_service.h"

#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::PermissionService;
using tamrix::PermissionStatus;
using tamrix::testing::runTask;

namespace {

// Checks how host answers become permission statuses, return values and a stored flag. Plain
// status reads get one try, while requests are repeated up to five times with waits on the manual
// clock, so those tests arm and advance timers step by step. The audit combines both: it reads,
// requests if something is missing, and compares before and after. Preferences live in a temporary
// folder, which keeps the start-up flag local to one test.
class Permissions : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(prefs); }
  void statuses(const QString& method, QVariantMap answer) { host.answer("macos_permissions", method, answer); }

  tamrix::testing::TempDir dir;
  // Opened inside the temporary folder, so dir has to be declared before it; the service in turn
  // takes a reference to these preferences.
  std::unique_ptr<tamrix::platform::Preferences> prefs = tamrix::platform::Preferences::open(dir.path());
  tamrix::ManualClock clock;
  tamrix::platform::HostChannel channel;
  tamrix::testing::FakeHost host{channel, clock};
  PermissionService service{channel, *prefs, clock};
};

TEST(PermissionStatusText, HostTextsReadAsStatuses) {
  // The text is trimmed and read without regard to case, and both spellings of permanently denied
  // are accepted. A status not yet determined and a missing value both read as denied.
  const std::pair<QVariant, PermissionStatus> cases[] = {
      {" Authorized", PermissionStatus::granted},
      {"GRANTED", PermissionStatus::granted},
      {"provisional", PermissionStatus::provisional},
      {"restricted ", PermissionStatus::restricted},
      {"unavailable", PermissionStatus::unavailable},
      {"Limited", PermissionStatus::limited},
      {"permanently_denied", PermissionStatus::permanentlyDenied},
      {"permanentlyDenied", PermissionStatus::permanentlyDenied},
      {"notDetermined", PermissionStatus::denied},
      {QVariant(), PermissionStatus::denied},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(PermissionService::parseStatus(text), expected) << text.toString().toStdString();
  // Limited and provisional count as granted; unavailable does not, although the start-up request
  // and the audit treat some unavailable devices as nothing to ask for.
  for (auto s : {PermissionStatus::granted, PermissionStatus::limited, PermissionStatus::provisional})
    EXPECT_TRUE(PermissionService::isGrantedStatus(s));
  for (auto s : {PermissionStatus::denied, PermissionStatus::restricted, PermissionStatus::permanentlyDenied,
                 PermissionStatus::unavailable})
    EXPECT_FALSE(PermissionService::isGrantedStatus(s));
}

TEST_F(Permissions, StatusReadsFillTheAuditedNamesAndNeverFail) {
  // The host names only two permissions. The audited ones it leaves out, camera and notification,
  // are filled in as denied, so callers can look them up without checking.
  statuses("getPermissionStatuses", {{"microphone", "granted"}, {"bluetooth", "granted"}});
  auto read = runTask(service.checkAllPermissionStatuses());
  EXPECT_EQ(read.at("microphone"), PermissionStatus::granted);
  EXPECT_EQ(read.at("camera"), PermissionStatus::denied);
  EXPECT_EQ(read.at("notification"), PermissionStatus::denied);
  EXPECT_EQ(read.at("bluetooth"), PermissionStatus::granted);  // other names kept as they come

  tamrix::testing::LogCapture log;
  host.fail("macos_permissions", "getPermissionStatuses", "E", "broken");
  read = runTask(service.checkAllPermissionStatuses());
  // After an error the map holds just the three audited names, all denied. The bluetooth entry
  // from the earlier read is not carried over.
  EXPECT_EQ(read.size(), 3u);
  for (const auto& [name, status] : read) EXPECT_EQ(status, PermissionStatus::denied) << name.toStdString();
  EXPECT_EQ(log.warningsWith("⚠️ macOS native permission status failed: broken").size(), 1);
  host.missing("macos_permissions", "getPermissionStatuses");
  read = runTask(service.checkAllPermissionStatuses());
  EXPECT_EQ(read.size(), 3u);
  EXPECT_EQ(log.warningsWith("⚠️ macOS permissions status channel недоступен").size(), 1);
  EXPECT_EQ(clock.activeTimerCount(), 0);  // one try, no waits
}

TEST_F(Permissions, AHostThatNeverAnswersCostsFiveTriesAndSevenAndAHalfSeconds) {
  tamrix::testing::LogCapture log;
  // No answer is scripted for this request, so each try finds no handler and is logged as not
  // ready.
  auto request = service.requestMacOsMediaPermissionsNative(true);
  for (int n = 1; n <= 5; ++n) {
    // Each wait is armed only after its try failed: advance by exactly that wait.
    ASSERT_TRUE(tamrix::testing::waitForArmedTimer(clock));
    // The waits grow by 500 ms: 500 + 1000 + 1500 + 2000 + 2500 = 7500 ms. There is a wait after
    // the fifth failure too, so the request ends only once that has passed.
    EXPECT_EQ(clock.armedTimerDelays().front(), std::chrono::milliseconds(500 * n));
    EXPECT_EQ(log.warningsWith(QString("⚠️ macOS permissions channel not ready (attempt %1/5)").arg(n)).size(), 1);
    clock.advance(std::chrono::milliseconds(500 * n));
  }
  const auto result = runTask(std::move(request));
  // Giving up is not an error for the caller: the permissions asked for, here with video, come
  // back as denied.
  EXPECT_EQ(result, (tamrix::PermissionStatuses{{"microphone", PermissionStatus::denied},
                                                {"camera", PermissionStatus::denied}}));
  EXPECT_EQ(log.warningsWith("not ready").size(), 5);

  // A host error is retried too, and the first answer ends the tries.
  int tries = 0;
  host.answerWith("macos_permissions", "requestMediaPermissions", [&](const QVariant& args) -> QVariant {
    // Tries 1 and 2 throw and the third answers, so only the waits of 500 ms and 1000 ms are
    // needed before the result.
    if (++tries < 3) throw tamrix::platform::HostChannelException("E", "busy");
    EXPECT_EQ(args.toMap().value("withVideo"), false);
    return QVariantMap{{"microphone", "authorized"}};
  });
  auto second = service.requestMacOsMediaPermissionsNative(false);
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 500ms));
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 1000ms));
  // The host's "authorized" is already translated, and no camera entry is added for a request
  // without video.
  EXPECT_EQ(runTask(std::move(second)), (tamrix::PermissionStatuses{{"microphone", PermissionStatus::granted}}));
  EXPECT_EQ(log.warningsWith("⚠️ macOS native permission request error (attempt 2/5): busy").size(), 1);
}

TEST_F(Permissions, TheStartUpRequestIsTrueOnlyForMicrophoneAndNotificationsAndAlwaysSetsTheFlag) {
  struct Case {
    QVariantMap answer;
    bool expected;
  };
  // The camera never decides the result: denied in the second row, still true. A notification
  // status that is absent or unavailable gives false, while an unavailable microphone does not
  // stand in the way.
  const Case cases[] = {
      {{{"microphone", "granted"}, {"notification", "denied"}, {"camera", "granted"}}, false},
      {{{"microphone", "granted"}, {"notification", "provisional"}, {"camera", "denied"}}, true},
      {{{"microphone", "granted"}}, false},
      // No microphone on this computer refused nothing.
      {{{"microphone", "unavailable"}, {"notification", "granted"}, {"camera", "unavailable"}}, true},
      {{{"microphone", "granted"}, {"notification", "unavailable"}}, false},
  };
  for (const Case& c : cases) {
    // The flag is kept in the preferences and outlives each call, so it is removed to let every
    // case start as a first request.
    prefs->remove("permissions_requested_v1");
    statuses("requestAllNecessaryPermissions", c.answer);
    EXPECT_FALSE(service.hasRequestedPermissions());
    EXPECT_EQ(runTask(service.requestAllNecessaryPermissions()), c.expected);
    EXPECT_TRUE(service.hasRequestedPermissions());
  }
  // A request that failed outright granted nothing, and is still recorded as made.
  prefs->remove("permissions_requested_v1");
  host.fail("macos_permissions", "requestAllNecessaryPermissions", "E", "down");
  // The task is held and not awaited yet, because it can finish only after the clock has passed
  // all five waits.
  auto failing = service.requestAllNecessaryPermissions();
  for (int n = 1; n <= 5; ++n)
    ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, std::chrono::milliseconds(500 * n)));
  EXPECT_FALSE(runTask(std::move(failing)));
  EXPECT_TRUE(service.hasRequestedPermissions());
}

TEST_F(Permissions, TheAuditAsksOnlyForWhatIsMissingAndCountsWhatTheRequestGranted) {
  struct Case {
    const char* name;
    QVariantMap before;
    QVariantMap after;
    bool asks;
    int requested;
    int granted;
    // Compared as an ordered list, so the notification entry has to come before the camera.
    QStringList needsSettings;
  };
  const QVariantMap all{{"microphone", "granted"}, {"camera", "granted"}, {"notification", "granted"}};
  // In the fourth row the microphone and notification are absent and read as denied, and the
  // camera is restricted. Three are not granted, but only 2 count as requested. The microphone is
  // the one gained, and the other two are left for the settings.
  const Case cases[] = {
      {"all granted", all, all, false, 0, 0, {}},
      {"camera granted by the request",
       {{"microphone", "granted"}, {"camera", "denied"}, {"notification", "granted"}},
       all,
       true,
       1,
       1,
       {}},
      {"notifications only in the settings",
       {{"microphone", "granted"}, {"camera", "denied"}, {"notification", "permanently_denied"}},
       {{"microphone", "granted"}, {"camera", "granted"}, {"notification", "permanently_denied"}},
       true,
       1,
       1,
       {"notification"}},
      {"still missing after the request",
       {{"camera", "restricted"}},
       {{"camera", "restricted"}, {"microphone", "granted"}},
       true,
       2,
       1,
       {"notification", "camera"}},
      {"no microphone and no camera to ask for",
       {{"microphone", "unavailable"}, {"camera", "unavailable"}, {"notification", "granted"}},
       {{"microphone", "unavailable"}, {"camera", "unavailable"}, {"notification", "granted"}},
       false,
       0,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Switches the scripted status read from the before map to the after map once the request has
    // run, so a read after the request sees its effect.
    bool requested = false;
    host.answerWith("macos_permissions", "getPermissionStatuses",
                    [&](const QVariant&) -> QVariant { return requested ? c.after : c.before; });
    host.answerWith("macos_permissions", "requestAllNecessaryPermissions", [&](const QVariant&) -> QVariant {
      requested = true;
      return c.after;
    });
    // The host's call count adds up over the whole loop, so each case is measured as a difference.
    const int asksBefore = host.countOf("macos_permissions", "requestAllNecessaryPermissions");
    const auto audit = runTask(service.requestMissingPermissionsForAudit());
    // Unavailable devices are neither asked for nor sent to the settings, which is why the last
    // row makes no request.
    EXPECT_EQ(host.countOf("macos_permissions", "requestAllNecessaryPermissions") - asksBefore, c.asks ? 1 : 0);
    EXPECT_EQ(audit.requestedCount, c.requested);
    EXPECT_EQ(audit.grantedAfterRequest, c.granted);
    EXPECT_EQ(audit.needsSettings, c.needsSettings);
  }
}

TEST_F(Permissions, OpeningAPaneNeverFails) {
  // An empty answer is enough for success here; the result is true as long as the host handles the
  // call without an error.
  host.answer("macos_permissions", "openSystemSettings", QVariant());
  EXPECT_TRUE(runTask(service.openSettings()));
  EXPECT_TRUE(runTask(service.openMacOsPrivacySettings("Camera")));
  const auto calls = host.callsTo("macos_permissions", "openSystemSettings");
  ASSERT_EQ(calls.size(), 2u);
  // openSettings() takes no pane, and the host receives "Microphone" for it.
  EXPECT_EQ(calls[0].arguments, QVariant("Microphone"));
  EXPECT_EQ(calls[1].arguments, QVariant("Camera"));
  tamrix::testing::LogCapture log;
  // A missing handler turns into false and a single warning, not an exception.
  host.missing("macos_permissions", "openSystemSettings");
  EXPECT_FALSE(runTask(service.openMacOsPrivacySettings("Notifications")));
  EXPECT_EQ(log.warningsWith("⚠️ openMacOsPrivacySettings error:").size(), 1);
}

}  // namespace
