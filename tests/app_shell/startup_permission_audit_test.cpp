/*
 * Runs the start-up permission audit on a manual clock, with the Linux permissions host behind a
 * real channel, service and gateway. Hooks replace the user interface by counting or recording
 * what would have been shown. The audit is started by the first frame, becomes scheduled at 2 s
 * and does its work after another 8 s, so the tests move the clock and then let the event loop
 * finish.
 */
#include "app_shell/startup_permission_audit.h"

#include "app_shell/permission_service_gateway.h"
#include "core/clock.h"
#include "platform/host_channel.h"
#include "platform/linux_permissions_host.h"
#include "platform/preferences.h"
#include "services/host/permission_service.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tamrix::PermissionServiceGateway;
using tamrix::StartupPermissionAudit;

// Members are built in the order written, and later ones use earlier ones: prefs needs dir, and
// the service needs the channel, prefs and clock. Several lambdas hold this, so a Fixture must
// stay where it was built.
struct Fixture {
  tamrix::testing::TempDir dir;
  std::unique_ptr<tamrix::platform::Preferences> prefs = tamrix::platform::Preferences::open(dir.path());
  // Read through a lambda when the host asks, so a test can still change it after the fixture is
  // built.
  bool notificationService = true;
  bool shown = true;
  int banners = 0;
  int rationales = 0;
  QList<QStringList> dialogs;
  tamrix::ManualClock clock;

  // The desktop's own host behind the channel, with a microphone and a camera present.
  tamrix::platform::HostChannel channel;
  tamrix::platform::LinuxPermissionsHost host{
      channel, {[] { return true; }, [] { return true; }, [this] { return notificationService; }}};
  tamrix::PermissionService service{channel, *prefs, clock};
  std::unique_ptr<PermissionServiceGateway> gateway = std::make_unique<PermissionServiceGateway>(service);

  // The hooks point back into the fixture, so the returned audit must be destroyed before it; the
  // tests declare it after the fixture.
  std::unique_ptr<StartupPermissionAudit> audit() {
    StartupPermissionAudit::Hooks hooks;
    hooks.rootShown = [this] { return shown; };
    hooks.hasNavigator = [] { return true; };
    // The co_return makes the lambda a coroutine, whose task completes without waiting for a user.
    hooks.showRationale = [this]() -> QCoro::Task<void> {
      ++rationales;
      co_return;
    };
    hooks.enqueueMissingBanner = [this] { ++banners; };
    hooks.showMissingPermissionsDialog = [this](QStringList names) -> QCoro::Task<void> {
      dialogs.push_back(names);
      co_return;
    };
    return std::make_unique<StartupPermissionAudit>(*gateway, clock, hooks);
  }
};

TEST(StartupPermissionAudit, FirstStartWithoutNotificationServiceQueuesTheBannerAndWarns) {
  Fixture f;
  f.notificationService = false;
  auto audit = f.audit();
  tamrix::testing::LogCapture log;
  audit->onFirstFrame();
  f.clock.advance(2000ms);
  EXPECT_TRUE(audit->isScheduled());
  EXPECT_EQ(f.rationales, 0);  // nothing happens before 2 s + 8 s
  f.clock.advance(8000ms);
  // The clock already stands at 10 s, but the rest of the audit runs as tasks on the event loop,
  // so its end has to be waited for.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return audit->isFinished(); }, 2000ms));

  EXPECT_EQ(f.rationales, 1);
  EXPECT_EQ(f.banners, 1);
  EXPECT_EQ(f.prefs->getBool("permissions_requested_v1"), true);
  // The microphone and the camera are granted by the fixture's host, which leaves notification as
  // the sole name in both warnings.
  EXPECT_EQ(log.warningsWith("⚠️ MAIN: Critical permissions missing after re-check: [notification]").size(), 1);
  EXPECT_EQ(
      log.warningsWith("⚠️ MAIN: Settings-required permissions/special-access missing: [notification]").size(), 1);
  ASSERT_EQ(f.dialogs.size(), 1);
  EXPECT_EQ(f.dialogs.first(), QStringList({"notification"}));
}

TEST(StartupPermissionAudit, LaterStartWithEverythingGrantedIsQuiet) {
  Fixture f;
  // The flag has to be stored before the audit runs; it is what makes this a later start, on which
  // no rationale is shown.
  f.prefs->setBool("permissions_requested_v1", true);
  auto audit = f.audit();
  tamrix::testing::LogCapture log;
  audit->onFirstFrame();
  f.clock.advance(10'000ms);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return audit->isFinished(); }, 2000ms));
  EXPECT_EQ(f.rationales, 0);
  EXPECT_EQ(f.banners, 0);
  EXPECT_TRUE(f.dialogs.isEmpty());
  EXPECT_TRUE(log.warningsWith("⚠️ MAIN:").isEmpty());
}

TEST(StartupPermissionAudit, WindowClosedBeforeTheAuditDoesNothing) {
  // The two times fall on either side of the 2 s mark: at 1 s the audit is not yet scheduled, at 5
  // s it is, but its work is not due until 10 s.
  for (const auto closeAfter : {1000ms, 5000ms}) {
    Fixture f;
    // Gives the audit something to report, so that silence shows it stopped and not that all was
    // well.
    f.notificationService = false;
    auto audit = f.audit();
    tamrix::testing::LogCapture log;
    audit->onFirstFrame();
    f.clock.advance(closeAfter);
    f.shown = false;
    // Takes the clock to 21 s or 25 s, past the 10 s at which the audit would have worked.
    f.clock.advance(20'000ms);
    tamrix::testing::spinFor(20ms);
    EXPECT_EQ(audit->isScheduled(), closeAfter > 2000ms);
    EXPECT_FALSE(audit->isFinished());
    EXPECT_EQ(f.rationales, 0);
    // The flag must be absent, not merely false: an audit that was cut off leaves no record of
    // having asked.
    EXPECT_FALSE(f.prefs->getBool("permissions_requested_v1").has_value());
    EXPECT_TRUE(log.warningsWith("⚠️ MAIN:").isEmpty());
  }
}

TEST(LinuxStartupPermissions, MediaHasNoGateAndNotificationsFollowTheSessionBus) {
  for (const bool present : {true, false}) {
    Fixture f;
    f.notificationService = present;
    const auto statuses = tamrix::testing::runTask(f.service.checkAllPermissionStatuses());
    EXPECT_EQ(statuses.at("microphone"), tamrix::PermissionStatus::granted);
    EXPECT_EQ(statuses.at("camera"), tamrix::PermissionStatus::granted);
    EXPECT_EQ(statuses.at("notification"),
              present ? tamrix::PermissionStatus::granted : tamrix::PermissionStatus::denied);
    // Without the notification service the request as a whole fails, although both media
    // permissions are granted.
    EXPECT_EQ(tamrix::testing::runTask(f.gateway->requestAllNecessaryPermissions()), present);
    const auto audit = tamrix::testing::runTask(f.gateway->requestMissingPermissionsForAudit());
    EXPECT_EQ(audit.needsSettings, present ? QStringList() : QStringList({"notification"}));
  }
}

}  // namespace
