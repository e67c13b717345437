// Linking a second installation to an account, as two people at two windows would: a fresh
// program (its own process, data and secrets) shows its link code; the signed-in program reads
// it and approves; the fresh one installs the account's keys, signs in on the same slot through
// `/splash`, and the devices screen of the first lists both.
#include "config/api_config.h"
#include "config/app_config.h"
#include "e2e/child_program.h"
#include "e2e/program_instance.h"
#include "features/devices/controllers/device_link_scan_controller.h"
#include "features/devices/screens/device_link_new_device_screen.h"
#include "features/devices/screens/device_link_scan_screen.h"
#include "features/devices/screens/devices_screen.h"
#include "providers/session/auth_provider.h"
#include "support/dev_routes.h"
#include "support/fake_auth_server.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/glass/app_button.h"
#include "widgets/qr/qr_code_view.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>

namespace device_link_test {

namespace {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::ProgramInstance;
using tamrix::testing::waitUntil;
using tamrix::testing::e2e::Watchdog;

constexpr const char* kNewDeviceTest = "DeviceLinkNewDevice.DISABLED_ShowsItsCode";
constexpr const char* kServerEnv = "TAMRIX_E2E_LINK_SERVER";
constexpr const char* kRootEnv = "TAMRIX_E2E_LINK_ROOT";
constexpr auto kWholeRunBound = 200s;

template <typename T>
T* shown(const ProgramInstance& instance) {
  QWidget* page = instance.page();
  if (!page) return nullptr;
  if (auto* direct = qobject_cast<T*>(page)) return direct;
  return page->findChild<T*>();
}

// The fresh installation: it opens the new-device screen and says what its code is; then it
// answers where it stands.
TEST(DeviceLinkNewDevice, DISABLED_ShowsItsCode) {
  const QString server = qEnvironmentVariable(kServerEnv);
  const QString root = qEnvironmentVariable(kRootEnv);
  ASSERT_FALSE(server.isEmpty() || root.isEmpty()) << "started by DeviceLinkE2e only";
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Watchdog watchdog(kWholeRunBound);
  tamrix::AppConfig::setServerUrlOverride(server);
  tamrix::ApiConfig::applyBaseUrl(server);

  ProgramInstance instance(root);
  ASSERT_TRUE(instance.landsOn("/login"));
  instance.app().graph().appRouter().router().push(QStringLiteral("/device-link/new"));
  QString code;
  ASSERT_TRUE(waitUntil(
      [&] {
        auto* screen = shown<tamrix::DeviceLinkNewDeviceScreen>(instance);
        if (screen) code = screen->qrView()->text();
        return !code.isEmpty();
      },
      30s));
  tamrix::testing::e2e::answerParent(Json{{"n", 0}, {"ready", true}, {"qr", code.toStdString()}});
  ASSERT_TRUE(tamrix::testing::e2e::serveParent(
      [&](const Json&) {
        tamrix::AuthProvider& auth = instance.graph().auth();
        return Json{{"ok", true},
                    {"location", instance.app().currentLocation().toStdString()},
                    {"signed_in", auth.isAuthenticated()},
                    {"slot", auth.userId().value_or(QString()).toStdString()}};
      },
      kWholeRunBound));
  tamrix::testing::saveScreenshot(instance.app().window(), "device_link_e2e_new_device");
}

class DeviceLinkE2e : public ::testing::Test {
protected:
  void SetUp() override {
    routes = tamrix::testing::installDevRoutes(server);
    ASSERT_TRUE(server.start());
    tamrix::AppConfig::setServerUrlOverride(server.baseUrl());
    tamrix::ApiConfig::applyBaseUrl(server.baseUrl());
  }

  tamrix::testing::FakeService server;
  tamrix::testing::DevRoutes routes;
  tamrix::testing::TempDir root;
};

TEST_F(DeviceLinkE2e, TheSignedInProgramApprovesTheCodeAndTheFreshOneSignsInOnTheSameSlot) {
  Watchdog watchdog(kWholeRunBound);
  ProgramInstance old(root.path() + "/old");
  const QString slot = old.createAccount();
  ASSERT_FALSE(slot.isEmpty());

  tamrix::testing::e2e::ChildProgram fresh(kNewDeviceTest, root.path() + "/new",
                                           {{kServerEnv, server.baseUrl()}, {kRootEnv, root.path() + "/new/data"}});
  const Json ready = fresh.ready(90s);
  ASSERT_TRUE(ready.is_object()) << fresh.output();
  const QString code = QString::fromStdString(ready.value("qr", std::string()));
  ASSERT_TRUE(code.startsWith(QStringLiteral("tamrix://device-link?data="))) << code.toStdString();

  // The signed-in program is handed the code, as the scan router hands over one it read.
  old.app().graph().appRouter().router().push(QStringLiteral("/device-link/scan"), Json{{"qr", code.toStdString()}});
  tamrix::DeviceLinkScanScreen* scan = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        scan = shown<tamrix::DeviceLinkScanScreen>(old);
        return scan && scan->shownBody() == QLatin1String("approve") && scan->approveButton()->isVisibleTo(scan) &&
               scan->approveButton()->isEnabled();
      },
      30s))
      << (scan ? scan->errorLine().toStdString() : std::string("no scan screen"));
  EXPECT_TRUE(scan->errorLine().isEmpty()) << scan->errorLine().toStdString();
  tamrix::testing::saveScreenshot(old.app().window(), "device_link_e2e_approve");
  scan->approveButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !shown<tamrix::DeviceLinkScanScreen>(old); }, 30s));

  // The fresh program polls, installs the account and signs in on the same slot.
  const Json signedIn = fresh.callUntil(
      Json{{"do", "look"}},
      [&](const Json& seen) { return seen.value("signed_in", false) && seen.value("location", std::string()) == "/"; },
      90s);
  EXPECT_EQ(signedIn.value("slot", std::string()), slot.toStdString()) << signedIn.dump() << fresh.output();
  EXPECT_TRUE(signedIn.value("signed_in", false)) << signedIn.dump();

  // The devices screen opens as the settings split view's `my_devices` pane, as the accounts
  // settings open it in the split layout.
  old.app().window()->resize(1280, 860);
  old.app().graph().appRouter().router().go(QStringLiteral("/?tab=3&section=my_devices"));
  tamrix::DevicesScreen* devices = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        devices = shown<tamrix::DevicesScreen>(old);
        return devices && devices->isVisible() && devices->shownBody() == QLatin1String("list");
      },
      30s))
      << old.app().currentLocation().toStdString() << " page "
      << (old.page() ? old.page()->metaObject()->className() : "none") << " body "
      << (devices ? devices->shownBody().toStdString() : std::string("no devices screen")) << " visible "
      << (devices && devices->isVisible());
  EXPECT_EQ(devices->shownDevices(), 2);
  EXPECT_EQ(routes.auth->account(slot)->signedInDevices.size(), 2u);
  tamrix::testing::saveScreenshot(old.app().window(), "device_link_e2e_devices");
  EXPECT_TRUE(fresh.quit()) << fresh.output();
}

}  // namespace

}  // namespace device_link_test
