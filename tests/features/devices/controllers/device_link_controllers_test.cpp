/*
 * Runs both ends of device linking, the new device that shows a code and the old one that scans
 * and approves it, mostly against fake servers on a loopback service. A Device holds one
 * installation's storage, client and link service; newDevicePorts and scanPorts wrap it in the
 * callbacks the controllers work through, and those callbacks also record routes, toasts and
 * camera calls for the tests to read. Polling and the countdown run on a manual clock, so a test
 * first waits until a timer is armed and then advances it. HTTP answers arrive through the real
 * event loop and are waited for with waitUntil.
 */
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "features/devices/controllers/device_link_new_device_controller.h"
#include "features/devices/controllers/device_link_scan_controller.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_link_service.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_device_link_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::waitForArmedTimer;
using tamrix::testing::waitUntil;

namespace {

// Tests look into the memory store directly under this name, past the storage service.
const QString kService = SecureStorageService::kServiceName;

// One installation: its secure store in memory, preferences, tokens and client.
struct Device {
  // The name is the preferences file inside the shared temporary directory, so two devices in one
  // test need different names.
  Device(const tamrix::testing::TempDir& dir, const QString& name, const QString& baseUrl)
      : prefs(platform::Preferences::open(dir.file(name))),
        tokens(storage, *prefs),
        api(options(baseUrl)),
        links(api, storage, tokens, *prefs) {}
  // Static because it runs in the initialiser list, while the device is still being built.
  static ApiService::Options options(const QString& baseUrl) {
    ApiService::Options o;
    o.baseUrl = baseUrl;
    return o;
  }
  // The order of these members matters: each is constructed from ones above it, the storage from
  // the memory store, the tokens from storage and preferences, the link service from all of them.
  // They are initialised in this order whatever the constructor's list says.
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  std::unique_ptr<platform::Preferences> prefs;
  TokenManager tokens;
  ApiService api;
  DeviceLinkService links;
};

// Strings are taken by value because a coroutine can outlive its caller's arguments; the device is
// only pointed to and must live until the import ends. Decryption comes first, so a package that
// does not open throws before anything is stored.
QCoro::Task<void> importInto(Device* device, QString encrypted, QString secret) {
  Json package = device->links.decryptAccountPackage(encrypted, secret);
  co_await device->links.importAccountPackage(std::move(package));
  // Set only after the import has finished; a failed one leaves onboarding as it was.
  device->prefs->setBool(QStringLiteral("onboarding_completed"), true);
}

// The old device's whole approval: collect the account, seal it with the secret read from the
// code, send it. The approval call is given the pairing id, the sealed text and the server, but
// not the secret.
QCoro::Task<void> approveFrom(Device* device, DeviceLinkQrPayload payload) {
  const Json package = co_await device->links.buildAccountPackage();
  const QString sealed = DeviceLinkService::encryptAccountPackage(package, payload.pairingSecret);
  (void)co_await device->links.approve(payload.pairingId, sealed, payload.serverUrl);
}

// The ports a new device's controller runs on, over the real link service. The two ports for other
// accounts stay unset; only the test about those accounts supplies them. Both pointers have to
// outlive the controller.
DeviceLinkNewDeviceController::Ports newDevicePorts(Device* device, std::vector<QString>* went) {
  DeviceLinkNewDeviceController::Ports p;
  p.startSession = [device] {
    return device->links.startNewDeviceSession(QStringLiteral("dev-new"), QStringLiteral("Новый ноутбук"));
  };
  // Everything the pull needs comes from the session passed in, so a poll asks about the pairing
  // it was started for, even after a restart.
  p.pull = [device](DeviceLinkSession s) { return device->links.pull(s.pairingId, s.pairingSecret, s.serverUrl); };
  p.importPackage = [device](QString encrypted, QString secret) {
    return importInto(device, std::move(encrypted), std::move(secret));
  };
  // Routes are recorded instead of opened; an empty list means the controller stayed where it was.
  p.go = [went](QString location) { went->push_back(location); };
  return p;
}

class DeviceLinkControllersTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The service has to run before the devices are made, because they take its base URL.
    ASSERT_TRUE(service.start());
    auth.install(service);
    links.install(service);
    slot = auth.addAccount(QByteArray(32, '\x07'));
    oldDevice = std::make_unique<Device>(dir, "old", service.baseUrl());
    newDevice = std::make_unique<Device>(dir, "new", service.baseUrl());
    // Only the old device is signed in; the new one starts without a token or keys, so whatever it
    // holds at the end came through the link.
    oldDevice->api.setToken(auth.issueAccessToken(slot));
    // Each value contains its own key's name, so an import that mixed up two entries would show in
    // the comparison.
    for (const char* key : {"ed25519_private_key", "ed25519_public_key", "rsa_private_key_v1", "rsa_public_key_v1",
                            "contact_public_key_9"})
      tamrix::testing::runTask(oldDevice->storage.write(key, QString(key) + "-value"));
    // Written apart from the loop because this value has to be the slot the server really issued.
    tamrix::testing::runTask(oldDevice->storage.write("user_slot_id", slot));
  }

  // The old device's controller runs on the real link service, while camera, toasts and closing
  // are only counted or collected. The captured device belongs to the fixture and outlives the
  // controllers made in test bodies.
  DeviceLinkScanController::Ports scanPorts() {
    DeviceLinkScanController::Ports p;
    Device* device = oldDevice.get();
    p.isOwnServer = [device](QString url) { return device->links.isOwnServerUrl(url); };
    p.status = [device](DeviceLinkQrPayload payload) {
      return device->links.getStatus(payload.pairingId, payload.pairingSecret, payload.serverUrl);
    };
    p.approve = [device](DeviceLinkQrPayload payload) { return approveFrom(device, std::move(payload)); };
    p.startCamera = [this] { ++cameraStarts; };
    p.stopCamera = [this] { ++cameraStops; };
    p.successToast = [this](QString text) { toasts.push_back(text); };
    p.close = [this] { ++closes; };
    return p;
  }

  tamrix::testing::TempDir dir;
  ManualClock clock;
  FakeService service;
  tamrix::testing::FakeAuthServer auth;
  // The fake link server takes its time from the test clock, so advancing the clock also ages the
  // pairings it holds.
  tamrix::testing::FakeDeviceLinkServer links{auth, [this] { return clock.nowUtc(); }};
  QString slot;
  std::unique_ptr<Device> oldDevice;
  std::unique_ptr<Device> newDevice;
  std::vector<QString> went;
  std::vector<QString> toasts;
  int cameraStarts = 0;
  int cameraStops = 0;
  int closes = 0;
};

// Both ends over one loopback pairing: the old device's screen approves the code the new
// device's screen shows, and the new device ends up with the account's keys and at `/splash`.
TEST_F(DeviceLinkControllersTest, TheOldDeviceApprovesTheShownCodeAndTheNewOneImportsTheAccount) {
  DeviceLinkNewDeviceController shown(newDevicePorts(newDevice.get(), &went), clock);
  shown.begin();
  ASSERT_TRUE(waitUntil([&] { return shown.state().session.has_value(); }));
  // Copied, because the controller's state moves on while this pairing is still needed below.
  const DeviceLinkSession session = *shown.state().session;

  const Json start = *service.requestsTo("/api/v1/device-link/start").back().json();
  // The third group has to start with 4 and the fourth with 8, 9, a or b, the version and variant
  // marks of a random UUID.
  static const QRegularExpression uuidV4(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  EXPECT_TRUE(uuidV4.match(QString::fromStdString(start["pairing_id"])).hasMatch()) << start.dump();
  const DeviceLinkQrPayload inCode = DeviceLinkQrPayload::read(session.qrString());
  // The server is sent a hash that matches the secret in the code; the old device gets the secret
  // itself from the code.
  EXPECT_EQ(start["pairing_secret_hash"], DeviceLinkService::pairingSecretHash(inCode.pairingSecret).toStdString());
  // The port passes only an id and a name, so the type is filled in by the link service.
  EXPECT_EQ(start["device_type"], "macos");
  EXPECT_EQ(session.deviceType, QStringLiteral("macos"));
  ASSERT_TRUE(shown.state().remaining);
  // The clock has not moved since the pairing was made, so the full five minutes are left.
  EXPECT_EQ(DeviceLinkNewDeviceController::remainingText(*shown.state().remaining), QStringLiteral("05:00"));

  DeviceLinkScanController scanning(scanPorts());
  // The spaces on both sides stand for a text handed over untidily; the code has to be read all
  // the same.
  scanning.acceptHandedOver(QStringLiteral(" ") + session.qrString() + QStringLiteral(" "));
  ASSERT_TRUE(waitUntil([&] { return scanning.state().status.has_value(); }));
  // The name the new device gave at the start has come round through the server's status answer.
  EXPECT_EQ(scanning.deviceName(), QStringLiteral("Новый ноутбук"));
  EXPECT_EQ(scanning.deviceType(), QStringLiteral("macos"));
  EXPECT_TRUE(scanning.expiresAt());
  scanning.approve();
  ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
  // Read without another wait, so the toast has to come no later than the close.
  EXPECT_EQ(toasts, std::vector<QString>{QStringLiteral("Устройство подключено ✅")});

  // The next poll, two seconds after the code was shown, finds the package.
  ASSERT_TRUE(waitForArmedTimer(clock, 2000ms));
  clock.advance(2000ms);
  ASSERT_TRUE(waitUntil([&] { return !went.empty(); }));
  // The route is the last step seen here: the keys and the onboarding flag below are read without
  // waiting again.
  EXPECT_EQ(went, std::vector<QString>{QStringLiteral("/splash")});
  for (const char* key :
       {"ed25519_private_key", "ed25519_public_key", "user_slot_id", "rsa_private_key_v1", "contact_public_key_9"})
    EXPECT_EQ(newDevice->memory.peek(kService, key), oldDevice->memory.peek(kService, key)) << key;
  // Two absent entries would also compare equal, so one key is checked against its known value.
  EXPECT_EQ(newDevice->memory.peek(kService, "user_slot_id"), slot);
  EXPECT_TRUE(newDevice->prefs->getBool(QStringLiteral("onboarding_completed")).value_or(false));
  EXPECT_EQ(clock.activeTimerCount(), 0) << "polling and the countdown stop after the import";
}

TEST_F(DeviceLinkControllersTest, ARestartMakesANewPairingIdAndSecret) {
  DeviceLinkNewDeviceController shown(newDevicePorts(newDevice.get(), &went), clock);
  shown.begin();
  ASSERT_TRUE(waitUntil([&] { return shown.state().session.has_value(); }));
  const DeviceLinkSession first = *shown.state().session;
  shown.restart();
  // During the restart the state may hold no session or still the old one, so the wait asks for
  // one that is present and has another id.
  ASSERT_TRUE(waitUntil([&] { return shown.state().session && shown.state().session->pairingId != first.pairingId; }));
  EXPECT_NE(shown.state().session->pairingSecret, first.pairingSecret);
  EXPECT_NE(shown.state().session->qrString(), first.qrString());
}

TEST_F(DeviceLinkControllersTest, APullThatFindsNoPairingEndsWaitingBeforeTheCountdown) {
  DeviceLinkNewDeviceController shown(newDevicePorts(newDevice.get(), &went), clock);
  shown.begin();
  ASSERT_TRUE(waitUntil([&] { return shown.state().session.has_value(); }));
  // Replaced only after the session is there, so the start succeeds as usual and just the pull
  // meets a 404.
  service.on("POST", "/api/v1/device-link/pull", [](const auto&) {
    return FakeResponse::json(Json{{"detail", "Pairing session not found"}}, 404);
  });
  ASSERT_TRUE(waitForArmedTimer(clock, 2000ms));
  clock.advance(2000ms);
  ASSERT_TRUE(waitUntil([&] { return shown.state().expired; }));
  // The server's refusal has a text of its own, apart from the one for a countdown that ran out.
  EXPECT_EQ(shown.state().error, QString::fromUtf8(DeviceLinkNewDeviceController::kExpiredByServer));
  ASSERT_TRUE(shown.state().remaining);
  // Only 2 s of the pairing's five minutes have passed, so the clock cannot be what ended the
  // wait.
  EXPECT_GT(shown.state().remaining->count(), 0);
  EXPECT_EQ(clock.activeTimerCount(), 0);
  EXPECT_TRUE(went.empty());
}

// The countdown on the test clock: minutes beyond two digits, then the expiry at zero.
TEST(DeviceLinkNewDeviceCountdown, CountsDownAndExpiresOnTheClock) {
  ManualClock clock;
  FakeService service;
  ASSERT_TRUE(service.start());
  // 3907 s, which is 65 minutes and 7 seconds: long enough to show that the countdown has no hours
  // part and lets the minutes pass 59.
  const QDateTime expires = clock.nowUtc().addSecs(3600 + 5 * 60 + 7);
  service.onJson("POST", "/api/v1/device-link/start",
                 Json{{"pairing_id", "p-1"}, {"expires_at", expires.toString(Qt::ISODateWithMs).toStdString()}});
  service.onJson("POST", "/api/v1/device-link/pull", Json{{"status", "approved"}});
  tamrix::testing::TempDir dir;
  Device device(dir, "new", service.baseUrl());
  std::vector<QString> went;
  DeviceLinkNewDeviceController shown(newDevicePorts(&device, &went), clock);
  shown.begin();
  ASSERT_TRUE(waitUntil([&] { return shown.state().session.has_value(); }));
  ASSERT_TRUE(shown.state().remaining);
  EXPECT_EQ(DeviceLinkNewDeviceController::remainingText(*shown.state().remaining), QStringLiteral("65:07"));
  EXPECT_EQ(DeviceLinkNewDeviceController::expiryText(expires),
            expires.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));

  // "approved" without a package changes nothing.
  ASSERT_TRUE(waitForArmedTimer(clock, 2000ms));
  clock.advance(2000ms);
  ASSERT_TRUE(waitUntil([&] { return service.countOf("POST", "/api/v1/device-link/pull") == 1; }));
  // The count above rises as soon as the request arrives. Only when the poll is over has the
  // answer been handled; before that the checks below would hold for no reason.
  ASSERT_TRUE(waitUntil([&] { return !shown.isPollInFlight(); }));
  EXPECT_FALSE(shown.state().importing);
  EXPECT_FALSE(shown.state().error);
  EXPECT_TRUE(went.empty());

  // 3905 s on top of the 2 s already passed come to exactly the 3907 s of the expiry.
  clock.advance(std::chrono::seconds(3600 + 5 * 60 + 5));
  ASSERT_TRUE(waitUntil([&] { return shown.state().expired; }));
  // The countdown ends at zero and stays in the state; it neither goes negative nor disappears.
  EXPECT_EQ(shown.state().remaining, std::chrono::seconds(0));
  EXPECT_EQ(shown.state().error, QString::fromUtf8(DeviceLinkNewDeviceController::kExpiredByClock));
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(DeviceLinkNewDeviceCountdown, WithoutAnExpiryThereIsNoCountdownAndAFailedImportRetriesOnTheNextPoll) {
  ManualClock clock;
  FakeService service;
  ASSERT_TRUE(service.start());
  // No expiry in the answer: the session is still valid, but there is nothing to count down and a
  // dash stands for the time.
  service.onJson("POST", "/api/v1/device-link/start", Json{{"pairing_id", "p-2"}});
  // Approved, with a package that the import cannot open, so every poll ends in an import error.
  service.onJson("POST", "/api/v1/device-link/pull",
                 Json{{"status", "approved"}, {"encrypted_package", "bm90IHNlYWxlZA=="}});
  tamrix::testing::TempDir dir;
  Device device(dir, "new", service.baseUrl());
  std::vector<QString> went;
  DeviceLinkNewDeviceController shown(newDevicePorts(&device, &went), clock);
  shown.begin();
  ASSERT_TRUE(waitUntil([&] { return shown.state().session.has_value(); }));
  EXPECT_FALSE(shown.state().remaining);
  EXPECT_EQ(DeviceLinkNewDeviceController::expiryText(shown.state().session->expiresAt), QStringLiteral("—"));
  // The second round is the point: a failed import must leave polling on, with the next pull again
  // two seconds later.
  for (int poll = 1; poll <= 2; ++poll) {
    ASSERT_TRUE(waitForArmedTimer(clock, 2000ms));
    clock.advance(2000ms);
    // The count alone is reached before the answer has been handled; the error tells that an
    // import was tried.
    ASSERT_TRUE(
        waitUntil([&] { return service.countOf("POST", "/api/v1/device-link/pull") == poll && shown.state().error; }));
    ASSERT_TRUE(waitUntil([&] { return !shown.state().importing; }));
    EXPECT_TRUE(shown.state().error->startsWith(QStringLiteral("Ошибка импорта: ")))
        << shown.state().error->toStdString();
  }
  // A failed import is not an expiry, so the code stays usable and nothing is opened.
  EXPECT_FALSE(shown.state().expired);
  EXPECT_TRUE(went.empty());
}

// A restart while a pull is still out: the new pairing is polled once that pull is back.
TEST(DeviceLinkNewDevicePolling, ARestartDuringAPullStillPollsTheNewPairing) {
  ManualClock clock;
  int started = 0;
  std::vector<QString> pulled;
  // Shared between the test and the pull callback, which moves into the controller with the other
  // ports.
  auto held = std::make_shared<OneShotLatch<void>>();
  DeviceLinkNewDeviceController::Ports p;
  p.startSession = [&started]() -> QCoro::Task<DeviceLinkSession> {
    DeviceLinkSession session;
    // Numbers the pairings, p-1 for the first start and p-2 after the restart, so that the pulls
    // can be told apart.
    session.pairingId = QStringLiteral("p-%1").arg(++started);
    session.pairingSecret = QStringLiteral("s");
    co_return session;
  };
  p.pull = [&pulled, held](DeviceLinkSession session) -> QCoro::Task<Json> {
    // Recorded before the wait, so the test can see a pull that is still out.
    pulled.push_back(session.pairingId);
    // Only the first pull is held; the later one answers at once.
    if (pulled.size() == 1) co_await held->wait();
    co_return Json{{"status", "waiting"}};
  };
  DeviceLinkNewDeviceController shown(std::move(p), clock);
  shown.begin();
  ASSERT_TRUE(waitUntil([&] { return shown.state().session.has_value(); }));
  ASSERT_TRUE(waitForArmedTimer(clock, 2000ms));
  clock.advance(2000ms);
  // No waiting is needed: advancing the clock runs the pull as far as its latch.
  ASSERT_EQ(pulled.size(), 1u);
  // From here the pull for p-1 is still suspended while a new pairing is being made.
  shown.restart();
  ASSERT_TRUE(waitUntil([&] { return shown.state().session && shown.state().session->pairingId == "p-2"; }));
  held->release();  // the old pull ends inside the release
  ASSERT_TRUE(waitForArmedTimer(clock, 2000ms));
  clock.advance(2000ms);
  ASSERT_TRUE(waitUntil([&] { return pulled.size() == 2; }));
  // The pull that came back late must neither stop the polling nor leave it on the old pairing.
  EXPECT_EQ(pulled.back(), QStringLiteral("p-2"));
}

TEST(DeviceLinkNewDeviceAccounts, CountsTheOtherActiveAccountsAndLeadsToThem) {
  struct Case {
    std::optional<QString> current;
    std::vector<QString> active;
    int others;
  };
  // Slots are compared without regard to case, so ab12cd is the current account and only XY99ZZ
  // counts. Without a current slot every active one is another account.
  const std::vector<Case> cases = {{QStringLiteral("AB12CD"), {QStringLiteral("ab12cd"), QStringLiteral("XY99ZZ")}, 1},
                                   {QStringLiteral("AB12CD"), {QStringLiteral("AB12CD")}, 0},
                                   {std::nullopt, {QStringLiteral("AB12CD")}, 1}};
  for (const Case& c : cases) {
    ManualClock clock;
    std::vector<QString> went;
    DeviceLinkNewDeviceController::Ports p;
    // The session fails on purpose: the accounts are still counted, and the failure is shown
    // beside them. No server is needed.
    p.startSession = []() -> QCoro::Task<DeviceLinkSession> { throw AppException(QStringLiteral("нет сети")); };
    p.currentSlot = [c] { return c.current; };
    p.activeAccountSlots = [c]() -> QCoro::Task<std::vector<QString>> {
      std::vector<QString> slots = c.active;
      co_return slots;
    };
    p.go = [&went](QString location) { went.push_back(location); };
    DeviceLinkNewDeviceController shown(std::move(p), clock);
    shown.begin();
    ASSERT_TRUE(waitUntil([&] { return !shown.state().loading; }));
    EXPECT_EQ(shown.state().otherAccounts, c.others);
    EXPECT_EQ(shown.state().error, QStringLiteral("Exception: нет сети"));
    // Leads to the same route in all the cases, even where the number of other accounts is 0.
    shown.chooseOtherAccount();
    EXPECT_EQ(went, std::vector<QString>{QStringLiteral("/account-access?reason=device_link_required")});
  }
}

// The old device: what it refuses before sending anything, and where it sends the rest.
TEST_F(DeviceLinkControllersTest, UnreadableAndForeignCodesAreRefusedBeforeAnyRequest) {
  DeviceLinkScanController scanning(scanPorts());
  // Text that is no code is refused within the call, so the error can be read without waiting.
  scanning.acceptHandedOver(QStringLiteral("просто текст"));
  ASSERT_TRUE(scanning.state().error);
  EXPECT_TRUE(scanning.state().error->startsWith(QStringLiteral("Неверный QR: ")));
  EXPECT_FALSE(scanning.state().payload);

  const QString foreign = DeviceLinkQrPayload(1, "p", "s", QStringLiteral("https://elsewhere.example")).toQrString();
  // The camera's path takes a list of codes, unlike the single text of a handed-over one, and
  // applies the same refusal: the payload is not kept.
  scanning.onDetected({foreign});
  EXPECT_EQ(scanning.state().error, QString::fromUtf8(DeviceLinkScanController::kForeignServer));
  EXPECT_FALSE(scanning.state().payload);
  EXPECT_EQ(cameraStops, 0) << "the camera keeps running after a refused code";
  // The server is checked before the status is asked for, so a refused code causes no traffic.
  EXPECT_TRUE(service.requestsTo("/api/v1/device-link/status").empty());
}

TEST_F(DeviceLinkControllersTest, ACodeWithoutOrWithAPrivateServerGoesToTheCurrentServer) {
  for (const std::optional<QString>& server :
       {std::optional<QString>(), std::optional<QString>("http://192.168.1.20:8080")}) {
    const DeviceLinkSession session = tamrix::testing::runTask(
        newDevice->links.startNewDeviceSession(QStringLiteral("dev-new"), QStringLiteral("Новый")));
    // The service keeps the requests of both rounds, so each round counts from what was already
    // there.
    const int before = int(service.requestsTo("/api/v1/device-link/status").size());
    DeviceLinkScanController scanning(scanPorts());
    scanning.onDetected({DeviceLinkQrPayload(1, session.pairingId, session.pairingSecret, server).toQrString()});
    // An accepted code stops the camera within the call, before the status arrives.
    EXPECT_EQ(cameraStops, 1);
    // The private address has nothing to do with the fake service, so an answer from the service
    // shows where the request went.
    ASSERT_TRUE(waitUntil([&] { return scanning.state().status.has_value(); }));
    EXPECT_EQ(int(service.requestsTo("/api/v1/device-link/status").size()), before + 1);
    EXPECT_EQ(scanning.deviceName(), QStringLiteral("Новый"));
    // The counter belongs to the fixture and would otherwise carry over into the second round.
    cameraStops = 0;
  }
}

TEST_F(DeviceLinkControllersTest, AnExpiredPairingStillOffersApprovalAndFailuresReadAsTheirTexts) {
  const DeviceLinkSession session = tamrix::testing::runTask(
      newDevice->links.startNewDeviceSession(QStringLiteral("dev-new"), QStringLiteral("Новый")));
  // One minute more than a pairing lasts; the fake server reads the same clock and so refuses the
  // status.
  clock.advance(std::chrono::minutes(6));
  DeviceLinkScanController scanning(scanPorts());
  scanning.acceptHandedOver(session.qrString());
  ASSERT_TRUE(waitUntil([&] { return scanning.state().error.has_value(); }));
  EXPECT_EQ(
      *scanning.state().error,
      QStringLiteral("QR устарел или истёк. Откройте новое устройство и сгенерируйте новый QR, затем повторите."));
  // Without a status there is no device name, so the pairing id from the code stands in for it,
  // and the type stays empty.
  EXPECT_EQ(scanning.deviceName(), session.pairingId);
  EXPECT_FALSE(scanning.deviceType());
  EXPECT_FALSE(scanning.state().loadingStatus);

  // "Разрешить" is still there; an approval refused with a text of its own shows that text.
  service.on("POST", "/api/v1/device-link/approve", [](const auto&) {
    // Only the approval is replaced. Its 422 matches none of the known kinds of failure, so the
    // server's own words must come through.
    return FakeResponse::json(Json{{"error", "Лимит устройств"}}, 422);
  });
  scanning.approve();
  ASSERT_TRUE(waitUntil([&] { return !scanning.state().approving && scanning.state().error; }));
  EXPECT_TRUE(scanning.state().error->contains(QStringLiteral("Лимит устройств")))
      << scanning.state().error->toUtf8().constData();
  // The screen closes only after a successful approval, which leaves the person able to read the
  // error here.
  EXPECT_EQ(closes, 0);
}

TEST(DeviceLinkScanHumanText, FailuresReadAsWhatThePersonCanDo) {
  const QString expired =
      QStringLiteral("QR устарел или истёк. Откройте новое устройство и сгенерируйте новый QR, затем повторите.");
  const QString secret =
      QStringLiteral("Неверный QR-код (секрет не совпадает). Сгенерируйте новый QR и попробуйте ещё раз.");
  const QString offline = QStringLiteral("Сервер недоступен. Проверьте интернет и попробуйте ещё раз.");
  // A failure is recognised by its status code or by words in its text, in either language and
  // whatever the capitals: 404 or a pairing session means expired, 403 or the pairing secret a
  // wrong secret, 503 an unreachable server. A text that fits none, like the last, is shown
  // unchanged, so the name of the absent key stays readable.
  const std::vector<std::pair<QString, QString>> cases = {
      {QStringLiteral("Exception: [404] not found"), expired},
      {QStringLiteral("Pairing Session gone"), expired},
      {QStringLiteral("сессия истекла"), expired},
      {QStringLiteral("Exception: [403] forbidden"), secret},
      {QStringLiteral("bad PAIRING_SECRET"), secret},
      {QStringLiteral("Exception: [503] busy"), offline},
      {QStringLiteral("Сервер недоступен"), offline},
      {QStringLiteral("DeviceLink: отсутствует ключ в SecureStorage: rsa_public_key_v1"),
       QStringLiteral("DeviceLink: отсутствует ключ в SecureStorage: rsa_public_key_v1")}};
  for (const auto& [failure, shown] : cases)
    EXPECT_EQ(DeviceLinkScanController::humanText(failure), shown) << failure.toStdString();
}

// "Сканировать снова" while the status loads: back to the scanner with the camera on, and the
// late answer is dropped.
TEST_F(DeviceLinkControllersTest, RescanningWhileTheStatusLoadsResetsAndDropsTheLateAnswer) {
  const DeviceLinkSession session = tamrix::testing::runTask(
      newDevice->links.startNewDeviceSession(QStringLiteral("dev-new"), QStringLiteral("Новый")));
  service.on("POST", "/api/v1/device-link/status", [](const auto&) {
    // The name in this answer would appear as the device's name if the dropped answer were used
    // after all.
    FakeResponse slow = FakeResponse::json(Json{{"device", {{"device_name", "Поздний"}}}});
    // Long enough for the reset below to come before the answer.
    slow.delayMs = 300;
    return slow;
  });
  DeviceLinkScanController scanning(scanPorts());
  scanning.onDetected({session.qrString()});
  // Set within the call, so the screen shows loading from the moment the code is read.
  ASSERT_TRUE(scanning.state().loadingStatus);
  // The request has to be at the server before the reset; only then is there an answer that can
  // come too late.
  ASSERT_TRUE(waitUntil([&] { return service.requestsTo("/api/v1/device-link/status").size() == 1; }));
  scanning.reset();
  // Reading the code had stopped the camera, so going back to the scanner has to start it again.
  EXPECT_EQ(cameraStarts, 1);
  EXPECT_FALSE(scanning.state().payload);
  EXPECT_FALSE(scanning.state().loadingStatus);
  // The late answer came back to the code left.
  ASSERT_TRUE(waitUntil([&] { return scanning.statusAnswers() == 1; }));
  // The counter also rises for a dropped answer. Without waiting for it these checks would pass
  // merely because nothing had arrived yet.
  EXPECT_FALSE(scanning.state().status);
  EXPECT_FALSE(scanning.state().payload);
}

}  // namespace
