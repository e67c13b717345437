#include "app_shell/startup/startup_permission_audit.h"

#include "app_shell/ports/permission_service_gateway.h"
#include "core/clock.h"
#include "platform/host_channel.h"
#include "platform/linux/linux_permissions_host.h"
#include "platform/preferences.h"
#include "services/host/permission_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tamrix::PermissionServiceGateway;
using tamrix::StartupPermissionAudit;

struct Fixture {
  tamrix::testing::TempDir dir;
  std::unique_ptr<tamrix::platform::Preferences> prefs = tamrix::platform::Preferences::open(dir.path());
  bool microphone = true;
  bool camera = true;
  bool notificationService = true;
  bool shown = true;
  int banners = 0;
  QList<QStringList> rationales;
  QList<QStringList> dialogs;
  tamrix::ManualClock clock;
  // The user's last press or key, on the clock; none: not yet.
  std::optional<int64_t> lastInputMs;
  // How long the user had been still when each sheet or dialog opened.
  std::vector<int64_t> stillForMs;

  // The desktop's own host behind the channel, with the devices the fixture says are there.
  tamrix::platform::HostChannel channel;
  tamrix::platform::LinuxPermissionsHost host{
      channel, {[this] { return microphone; }, [this] { return camera; }, [this] { return notificationService; }}};
  tamrix::PermissionService service{channel, *prefs, clock};
  std::unique_ptr<PermissionServiceGateway> gateway = std::make_unique<PermissionServiceGateway>(service);

  // A host that answers `statuses` to every question instead (another platform's gate).
  void answerAlways(QVariantMap statuses) {
    for (const char* method : {"getPermissionStatuses", "requestAllNecessaryPermissions"})
      channel.setHandler("macos_permissions", method, [statuses](QVariant) -> QCoro::Task<QVariant> {
        auto copied = statuses;
        co_return copied;
      });
  }

  std::unique_ptr<StartupPermissionAudit> audit() {
    StartupPermissionAudit::Hooks hooks;
    hooks.rootShown = [this] { return shown; };
    hooks.hasNavigator = [] { return true; };
    hooks.showRationale = [this](QStringList names) -> QCoro::Task<void> {
      rationales.push_back(names);
      stillForMs.push_back(lastInputMs ? clock.monotonicMs() - *lastInputMs : -1);
      // The user answers the sheet with a press.
      lastInputMs = clock.monotonicMs();
      co_return;
    };
    hooks.enqueueMissingBanner = [this] { ++banners; };
    hooks.showMissingPermissionsDialog = [this](QStringList names) -> QCoro::Task<void> {
      dialogs.push_back(names);
      stillForMs.push_back(lastInputMs ? clock.monotonicMs() - *lastInputMs : -1);
      co_return;
    };
    hooks.sinceLastInput = [this] {
      return std::chrono::milliseconds(lastInputMs ? clock.monotonicMs() - *lastInputMs : 86'400'000);
    };
    return std::make_unique<StartupPermissionAudit>(*gateway, clock, hooks);
  }
};

TEST(StartupPermissionAudit, AMissingDeviceOrServiceIsNoRefusalAndNothingIsAskedForIt) {
  struct Case {
    const char* name;
    bool microphone, camera, notifications;
    int banners;  // the first start's "Уведомления выключены"
  };
  const Case cases[] = {
      {"everything there", true, true, true, 0},
      {"no microphone, no camera", false, false, true, 0},
      {"no notification service", true, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.microphone = c.microphone;
    f.camera = c.camera;
    f.notificationService = c.notifications;
    tamrix::testing::LogCapture log;
    // The first start and a later one.
    for (int start = 0; start < 2; ++start) {
      auto audit = f.audit();
      audit->onFirstFrame();
      f.clock.advance(2000ms);
      EXPECT_TRUE(audit->isScheduled());
      f.clock.advance(8000ms);
      ASSERT_TRUE(tamrix::testing::waitUntil([&] { return audit->isFinished(); }, 2000ms));
    }
    EXPECT_TRUE(f.rationales.isEmpty()) << "nothing to explain: nothing will be asked";
    EXPECT_TRUE(f.dialogs.isEmpty()) << "nothing for the settings to grant";
    EXPECT_EQ(f.banners, c.banners);
    EXPECT_EQ(f.prefs->getBool("permissions_requested_v1"), true);
    EXPECT_TRUE(log.warningsWith("⚠️ MAIN:").isEmpty());
  }
}

TEST(StartupPermissionAudit, TheSheetsNameOnlyWhatIsAskedAndWaitForTheUserToBeStill) {
  Fixture f;
  // A gate that refused the microphone and has no camera.
  f.answerAlways({{"microphone", "denied"}, {"camera", "unavailable"}, {"notification", "granted"}});
  auto audit = f.audit();
  audit->onFirstFrame();
  f.clock.advance(2000ms);
  // The user is busy with the window (clicking "Создать аккаунт") when the audit would open.
  f.clock.advance(7000ms);
  f.lastInputMs = f.clock.monotonicMs() + 900;
  f.clock.advance(1000ms);
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(f.clock));
  EXPECT_TRUE(f.rationales.isEmpty()) << "not while the user is working the window";
  f.clock.advance(1000ms);
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(f.clock));
  EXPECT_TRUE(f.rationales.isEmpty());
  f.clock.advance(400ms);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return !f.rationales.isEmpty(); }, 2000ms));
  EXPECT_EQ(f.rationales.first(), QStringList{"microphone"}) << "not the camera that is not there";

  // The press that answered the sheet holds the settings dialog back the same way; it names the
  // refused microphone only.
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(f.clock));
  EXPECT_TRUE(f.dialogs.isEmpty());
  f.clock.advance(StartupPermissionAudit::kQuietBeforeShowing);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return audit->isFinished(); }, 2000ms));
  ASSERT_EQ(f.dialogs.size(), 1);
  EXPECT_EQ(f.dialogs.first(), QStringList{"microphone"});
  ASSERT_EQ(f.stillForMs.size(), 2u);
  for (int64_t still : f.stillForMs) EXPECT_GE(still, StartupPermissionAudit::kQuietBeforeShowing.count());
}

TEST(StartupPermissionAudit, LaterStartWithEverythingGrantedIsQuiet) {
  Fixture f;
  f.prefs->setBool("permissions_requested_v1", true);
  auto audit = f.audit();
  tamrix::testing::LogCapture log;
  audit->onFirstFrame();
  f.clock.advance(10'000ms);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return audit->isFinished(); }, 2000ms));
  EXPECT_TRUE(f.rationales.isEmpty());
  EXPECT_EQ(f.banners, 0);
  EXPECT_TRUE(f.dialogs.isEmpty());
  EXPECT_TRUE(log.warningsWith("⚠️ MAIN:").isEmpty());
}

TEST(StartupPermissionAudit, WindowClosedBeforeTheAuditDoesNothing) {
  for (const auto closeAfter : {1000ms, 5000ms}) {
    Fixture f;
    f.notificationService = false;
    auto audit = f.audit();
    tamrix::testing::LogCapture log;
    audit->onFirstFrame();
    f.clock.advance(closeAfter);
    f.shown = false;
    f.clock.advance(20'000ms);
    // Every wait of the audit has come due, and none is armed again; what a due wait set going
    // goes on at once or through calls queued to the loop.
    EXPECT_EQ(f.clock.activeTimerCount(), 0);
    ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
    EXPECT_EQ(audit->isScheduled(), closeAfter > 2000ms);
    EXPECT_FALSE(audit->isFinished());
    EXPECT_TRUE(f.rationales.isEmpty());
    EXPECT_FALSE(f.prefs->getBool("permissions_requested_v1").has_value());
    EXPECT_TRUE(log.warningsWith("⚠️ MAIN:").isEmpty());
  }
}

TEST(LinuxStartupPermissions, MediaHasNoGateAndWhatIsNotThereIsUnavailable) {
  for (const bool present : {true, false}) {
    Fixture f;
    f.microphone = present;
    f.camera = present;
    f.notificationService = present;
    const auto expected = present ? tamrix::PermissionStatus::granted : tamrix::PermissionStatus::unavailable;
    const auto statuses = tamrix::testing::runTask(f.service.checkAllPermissionStatuses());
    for (const char* name : {"microphone", "camera", "notification"}) EXPECT_EQ(statuses.at(name), expected) << name;
    // Notifications that cannot show leave the user without them; a missing microphone does not.
    EXPECT_EQ(tamrix::testing::runTask(f.gateway->requestAllNecessaryPermissions()), present);
    const auto audit = tamrix::testing::runTask(f.gateway->requestMissingPermissionsForAudit());
    EXPECT_TRUE(audit.needsSettings.isEmpty());
    EXPECT_EQ(audit.requestedCount, 0);
  }
}

}  // namespace
