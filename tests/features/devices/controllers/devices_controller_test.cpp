/*
 * Runs the devices controller over the real API client against a fake auth server on loopback, and
 * its static helpers over literal input. The fixture brings up server, account, client and device
 * service, and `ports()` wraps them in callbacks that also record what the controller asked. A
 * fixture test builds a controller, calls `load()`, waits for `loading` to fall, and then compares
 * the controller's state with the requests the server counted. The entry tests need no server, and
 * the last test scripts its own reply.
 */
#include "features/devices/controllers/devices_controller.h"

#include "core/errors/app_exception.h"
#include "services/account/account_devices_service.h"
#include "services/api/api_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace tamrix;
using tamrix::testing::FakeAuthServer;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

ApiService::Options at(const QString& baseUrl) {
  ApiService::Options options;
  options.baseUrl = baseUrl;
  return options;
}

// One signed-in account on the loopback service with three devices: this one, another active
// one and a revoked one; the screen's controller over the real client.
class DevicesControllerTest : public ::testing::Test {
protected:
  // Order matters here: the base URL is read from a service that has already started, and the
  // token is issued for an account that already exists. A fatal failure in SetUp keeps gtest from
  // running the test body.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    auth.install(service);
    // The returned slot is the key for every later lookup of this account: its devices, its token
    // and its revocations.
    slot = auth.addAccount(QByteArray(32, '\x05'));
    FakeAuthServer::Account* account = auth.account(slot);
    // The tests index the loaded list by this order: 0 is this machine, 1 the other active one, 2
    // the revoked one.
    account->signedInDevices = {{"macos_this", "Этот Mac", "2025-01-02T03:04:05Z", "macos"},
                                {"macos_other", "Второй Mac", "2025-01-01T00:00:00Z", "macos"},
                                {"ios_old", "Старый телефон", "2024-01-01T00:00:00Z", "ios"}};
    // Revoked on the server before any load, so the very first list already carries it as
    // inactive.
    auth.revokeDevice(slot, "ios_old");
    api = std::make_unique<ApiService>(at(service.baseUrl()));
    api->setToken(auth.issueAccessToken(slot));
    devices = std::make_unique<AccountDevicesService>(*api);
  }

  // The callbacks hold `this` and a raw pointer to the service, so a controller built from them
  // must not outlive the fixture. The tests keep it as a local of the test body, which ends first.
  DevicesController::Ports ports() {
    DevicesController::Ports p;
    AccountDevicesService* d = devices.get();
    p.listDevices = [d] { return d->listDevices(); };
    p.revokeDevice = [this, d](QString id) {
      // Counted before the client is called, so a removal that was asked for shows up even if no
      // request reaches the server.
      ++removalsAsked;
      return d->revokeDevice(std::move(id));
    };
    p.currentDeviceId = [this]() -> QCoro::Task<QString> {
      // The lambda is a coroutine, so this exception is kept in the task and comes out where the
      // controller awaits the id, not where it calls the port.
      if (!deviceId) throw AppException(QStringLiteral("нет id"));
      const QString id = *deviceId;
      co_return id;
    };
    p.currentDeviceName = []() -> QCoro::Task<QString> { co_return QStringLiteral("workstation-7"); };
    // Answers without suspending, and records title, message and button label in that order for
    // the tests to compare.
    p.confirm = [this](QString title, QString message, QString label) -> QCoro::Task<bool> {
      questions.push_back({title, message, label});
      const bool given = answer;
      co_return given;
    };
    p.errorToast = [this](QString text) { toasts.push_back(text); };
    return p;
  }

  // The flag falls after a failed load as well as a good one, so callers still have to look at
  // `error` or the list. False means the wait ran out.
  bool loaded(DevicesController& controller) {
    return waitUntil([&] { return !controller.state().loading; });
  }

  FakeService service;
  FakeAuthServer auth;
  QString slot;
  // Members are destroyed in reverse order: the device service goes before the client it was built
  // on, and the client before the loopback service.
  std::unique_ptr<ApiService> api;
  std::unique_ptr<AccountDevicesService> devices;
  // Emptying this makes the id lookup fail. It is read when the port is called, so a test changes
  // it before `load()`.
  std::optional<QString> deviceId = QStringLiteral("macos_this");
  bool answer = true;
  int removalsAsked = 0;
  std::vector<std::array<QString, 3>> questions;
  std::vector<QString> toasts;
};

TEST_F(DevicesControllerTest, ListsTheAccountsDevicesAndRevokesAnotherOneWhoseNextSignInIsRefused) {
  DevicesController controller(ports());
  controller.load();
  ASSERT_TRUE(loaded(controller));
  const auto& state = controller.state();
  // The message is evaluated only when the assertion fails, that is when `error` holds a value, so
  // the dereference is valid.
  ASSERT_FALSE(state.error) << state.error->toStdString();
  ASSERT_EQ(state.devices.size(), 3u);
  EXPECT_TRUE(controller.isCurrent(state.devices[0]));
  EXPECT_FALSE(controller.canRevoke(state.devices[0]));  // this device
  EXPECT_TRUE(controller.canRevoke(state.devices[1]));
  EXPECT_FALSE(state.devices[2].active);
  EXPECT_FALSE(controller.canRevoke(state.devices[2]));  // already revoked
  // The entry keeps the server's time text untouched; turning it into a local date is left to
  // `lastActiveText`.
  EXPECT_EQ(state.devices[1].lastActiveAt, QStringLiteral("2025-01-01T00:00:00Z"));
  // This machine is its own name and Linux; the others keep what the server lists, and the
  // desktop wire value reads as a computer, not as a system this one is not.
  EXPECT_EQ(controller.titleOf(state.devices[0]), QStringLiteral("workstation-7"));
  EXPECT_EQ(controller.platformOf(state.devices[0]), QStringLiteral("Linux"));
  EXPECT_EQ(controller.titleOf(state.devices[1]), QStringLiteral("Второй Mac"));
  EXPECT_EQ(controller.platformOf(state.devices[1]), QStringLiteral("Компьютер"));
  EXPECT_EQ(controller.platformOf(state.devices[2]), QStringLiteral("iOS"));

  controller.revoke(QStringLiteral("macos_other"));
  // The first wait sees the removal arrive. The second needs two list requests, one from `load()`
  // and one from the reload, and checks `loading` along with them, because the flag is also down
  // before the reload begins.
  ASSERT_TRUE(waitUntil([&] { return service.countOf("DELETE", "/api/v1/auth/devices/macos_other") == 1; }));
  ASSERT_TRUE(
      waitUntil([&] { return !controller.state().loading && service.countOf("GET", "/api/v1/auth/devices") == 2; }));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0][0], QStringLiteral("Отозвать устройство?"));
  // The device by the name its card shows, not by its wire id.
  EXPECT_EQ(questions[0][1], QStringLiteral("Устройство \"Второй Mac\" больше не сможет войти в аккаунт."));
  EXPECT_EQ(questions[0][2], QStringLiteral("Отозвать"));
  // The list came back with the device revoked, and its sign-in is refused from now on.
  EXPECT_FALSE(controller.state().devices[1].active);
  EXPECT_TRUE(auth.account(slot)->revokedDevices.contains(QStringLiteral("macos_other")));
}

TEST_F(DevicesControllerTest, ACancelledConfirmationSendsNothing) {
  answer = false;
  DevicesController controller(ports());
  controller.load();
  ASSERT_TRUE(loaded(controller));
  controller.revoke(QStringLiteral("macos_other"));
  ASSERT_TRUE(waitUntil([&] { return questions.size() == 1; }));
  // The answer is given as it is asked, so the decision is made by now: no removal and no reload
  // were asked for.
  EXPECT_EQ(removalsAsked, 0);
  EXPECT_FALSE(controller.state().loading);
  EXPECT_EQ(service.countOf("DELETE", "/api/v1/auth/devices/macos_other"), 0);
  // The single list request is the one from `load()` above; a reload would have made it two.
  EXPECT_EQ(service.countOf("GET", "/api/v1/auth/devices"), 1);
}

TEST_F(DevicesControllerTest, AFailedIdLookupMarksNoDeviceAndOffersEveryActiveOneForRevoking) {
  deviceId.reset();
  DevicesController controller(ports());
  controller.load();
  ASSERT_TRUE(loaded(controller));
  const auto& state = controller.state();
  // All three devices arrive although the id lookup threw, so that failure does not fail the load.
  // It only costs the first entry its local name, its Linux label and its protection from being
  // revoked.
  ASSERT_EQ(state.devices.size(), 3u);
  EXPECT_FALSE(state.currentDeviceId);
  EXPECT_EQ(controller.titleOf(state.devices[0]), QStringLiteral("Этот Mac"));
  EXPECT_EQ(controller.platformOf(state.devices[0]), QStringLiteral("Компьютер"));
  EXPECT_TRUE(controller.canRevoke(state.devices[0]));
  EXPECT_TRUE(controller.canRevoke(state.devices[1]));
  EXPECT_FALSE(controller.canRevoke(state.devices[2]));
}

// The id comes from the server: it travels as one encoded path segment, never as a path of its own.
TEST_F(DevicesControllerTest, AServerIdIsSentAsOneEncodedSegment) {
  // Put into the path as it is, this id would give `/api/v1/auth/devices/../x`, which climbs out
  // of the devices folder.
  auth.account(slot)->signedInDevices.push_back({"../x", "Чужой", "2025-01-01T00:00:00Z", "web"});
  DevicesController controller(ports());
  controller.load();
  ASSERT_TRUE(loaded(controller));
  controller.revoke(QStringLiteral("../x"));
  // The second list request is the reload that follows the removal, so by now the DELETE is among
  // the recorded requests.
  ASSERT_TRUE(
      waitUntil([&] { return service.countOf("GET", "/api/v1/auth/devices") == 2 && !controller.state().loading; }));
  std::vector<QByteArray> targets;
  for (const auto& request : service.requests())
    if (request.method == QLatin1String("DELETE")) targets.push_back(request.target);
  ASSERT_EQ(targets.size(), 1u);
  // The slash became `%2F` and the dots stayed, which keeps the id in one segment. The next check
  // shows that the server decodes it back to `../x`.
  EXPECT_EQ(targets[0], QByteArray("/api/v1/auth/devices/..%2Fx"));
  EXPECT_TRUE(auth.account(slot)->revokedDevices.contains(QStringLiteral("../x")));
  EXPECT_TRUE(toasts.empty());
}

TEST_F(DevicesControllerTest, AFailedRevokeKeepsTheListAndSaysWhy) {
  // Queued before the revoke, so the removal of this one device is answered with a 403 while the
  // list request still works normally.
  auth.scriptNext("/api/v1/auth/devices/macos_other", {FakeResponse::json(Json{{"error", "нельзя"}}, 403)});
  DevicesController controller(ports());
  controller.load();
  ASSERT_TRUE(loaded(controller));
  // A copy, not a reference: comparing the state with a reference to itself would pass whatever
  // the failed revoke had done to the list.
  const auto before = controller.state().devices;
  controller.revoke(QStringLiteral("macos_other"));
  ASSERT_TRUE(waitUntil([&] { return !toasts.empty(); }, std::chrono::milliseconds(20000)));
  EXPECT_TRUE(toasts[0].startsWith(QStringLiteral("Ошибка: "))) << toasts[0].toStdString();
  EXPECT_EQ(controller.state().devices, before);
  // Still one list request: after a refused removal the controller does not reload.
  EXPECT_EQ(service.countOf("GET", "/api/v1/auth/devices"), 1);
}

// What the server's entries read as, each value as its text and the fallbacks where one is absent.
TEST(DevicesControllerEntries, EntriesAreReadLenientlyAndNonObjectsSkipped) {
  // Five elements of which two are not objects. Those are dropped without leaving a gap, so the
  // fifth element, with the numeric id, ends up as `entries[2]`.
  const Json reply = Json::parse(R"({"devices": [
      {"device_id": "a1", "is_active": true},
      {"device_name": "Без id", "is_active": "true", "device_type": "tablet"},
      42, "text",
      {"device_id": 7, "device_name": "Число", "device_type": "MacOS", "is_active": true, "last_active_at": "вчера"}
    ]})");
  const std::vector<DeviceEntry> entries = DevicesController::entriesOf(reply);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, QStringLiteral("Устройство"));
  EXPECT_EQ(entries[0].type, QStringLiteral("unknown"));
  EXPECT_TRUE(entries[0].active);
  EXPECT_EQ(entries[1].id, QStringLiteral("unknown"));
  EXPECT_FALSE(entries[1].active);  // the text "true" is no JSON true
  EXPECT_EQ(entries[2].id, QStringLiteral("7"));
  EXPECT_EQ(entries[2].lastActiveAt, QStringLiteral("вчера"));
  // A missing time stays an empty optional, unlike the name, type and id, which get a fallback
  // text.
  EXPECT_FALSE(entries[0].lastActiveAt);

  // An object in place of the array, or no `devices` key at all, counts as no devices. Only a
  // reply whose root is not an object throws.
  EXPECT_TRUE(DevicesController::entriesOf(Json::parse(R"({"devices": {"a": 1}})")).empty());
  EXPECT_TRUE(DevicesController::entriesOf(Json::object()).empty());
  EXPECT_THROW(DevicesController::entriesOf(Json::array()), AppException);
}

TEST(DevicesControllerEntries, IconsAndErrorViewsByText) {
  // Letter case does not matter (`MacOS`, `LINUX`), and a type outside the known ones falls to the
  // generic icon instead of failing.
  const std::vector<std::pair<const char*, DeviceIconKind>> icons = {
      {"MacOS", DeviceIconKind::computer}, {"windows", DeviceIconKind::computer}, {"LINUX", DeviceIconKind::computer},
      {"iOS", DeviceIconKind::phone},      {"android", DeviceIconKind::phone},    {"web", DeviceIconKind::web},
      {"tablet", DeviceIconKind::generic}, {"unknown", DeviceIconKind::generic}};
  for (const auto& [type, kind] : icons) EXPECT_EQ(DevicesController::iconFor(QString::fromUtf8(type)), kind) << type;

  // The verdict rests on words in the message, in any case: a refused or closed connection and an
  // unreachable network count, while a server's own error text or a 500 does not.
  const std::vector<std::pair<const char*, bool>> errors = {{"SocketException: Connection refused", true},
                                                            {"ClientException: CONNECTION closed", true},
                                                            {"Network is unreachable", true},
                                                            {"Сервер недоступен", false},
                                                            {"Exception: [500] boom", false}};
  for (const auto& [text, network] : errors)
    EXPECT_EQ(DevicesController::isNetworkError(QString::fromUtf8(text)), network) << text;
}

// The last activity as the program writes times, in the local zone; a text that is no time stays.
TEST(DevicesControllerEntries, TheLastActivityReadsAsALocalRussianDate) {
  // A null array means the variable was not set, which differs from set but empty; the restore at
  // the end relies on that to choose between unsetting and writing back.
  const QByteArray zone = qgetenv("TZ");
  qputenv("TZ", "MSK-3");  // three hours east of UTC, no summer time
  tzset();
  // With three hours added, 22:45:02 on 31 December becomes 01:45 on 1 January 2027. Seconds are
  // cut, not rounded: 06:07:59 gives 09:07. A time that already carries +03:00 keeps its hour.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"2026-12-31T22:45:02Z", "01.01.2027 01:45"},
      {"2026-03-05T06:07:59.123456Z", "05.03.2026 09:07"},
      {"2026-03-05T09:07:00+03:00", "05.03.2026 09:07"},
      {"вчера", "вчера"},
      {"", ""},
  };
  // EXPECT rather than ASSERT matters in this loop: a fatal failure would return before the zone
  // is restored and leave later tests in the changed one.
  for (const auto& [raw, shown] : cases)
    EXPECT_EQ(DevicesController::lastActiveText(QString::fromUtf8(raw)), QString::fromUtf8(shown)) << raw;
  if (zone.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", zone);
  // The C library keeps the zone it last read, so it has to be told again after the variable is
  // put back.
  tzset();
}

// A reply that is no object fails the load; the earlier list stays but the error is what shows.
TEST(DevicesControllerLoad, AReplyThatIsNoObjectFailsTheLoad) {
  FakeService service;
  ASSERT_TRUE(service.start());
  service.onJson("GET", "/api/v1/auth/devices", Json::array({1, 2}));
  ApiService api(at(service.baseUrl()));
  AccountDevicesService devices(api);
  // Only the two ports that this load needs are filled; the others stay empty functions.
  DevicesController::Ports p;
  p.listDevices = [&devices] { return devices.listDevices(); };
  p.currentDeviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("x"); };
  DevicesController controller(std::move(p));
  controller.load();
  ASSERT_TRUE(waitUntil([&] { return !controller.state().loading; }));
  // Fatal on purpose, as the next line dereferences the error.
  ASSERT_TRUE(controller.state().error);
  EXPECT_FALSE(DevicesController::isNetworkError(*controller.state().error));
}

}  // namespace
