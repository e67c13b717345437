/*
 * Runs the whole device linking exchange between two clients and a fake server over HTTP. Each
 * Device has its own secure store, preferences, token manager and API client, so an item can reach
 * the new one only through the sealed package. The new device starts a pairing, the old one reads
 * its code, checks the status and approves with an encrypted package, and the new one pulls,
 * decrypts and imports it. A second test covers the refusals: no session, an expired pairing, a
 * missing key and an answer of the wrong shape.
 */
#include "core/errors/app_exception.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_link_service.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_device_link_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace device_link_protocol_test {

using tamrix::DeviceLinkService;
using tamrix::Json;
using tamrix::testing::runTask;

namespace {

const QString kService = tamrix::SecureStorageService::kServiceName;

// One complete client. The member order matters: tokens needs storage and prefs, and links needs
// all the others, so they are declared in the order in which they depend on each other.
struct Device {
  Device(const tamrix::testing::TempDir& dir, const QString& name, const QString& baseUrl)
      : prefs(tamrix::platform::Preferences::open(dir.file(name))),
        tokens(storage, *prefs),
        api(options(baseUrl)),
        links(api, storage, tokens, *prefs) {}
  // Static because it runs in the initialiser list, while the object is still being built.
  static tamrix::ApiService::Options options(const QString& baseUrl) {
    tamrix::ApiService::Options o;
    o.baseUrl = baseUrl;
    return o;
  }
  tamrix::platform::MemorySecureStore memory;
  tamrix::SecureStorageService storage{memory};
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  tamrix::TokenManager tokens;
  tamrix::ApiService api;
  DeviceLinkService links;
};

// Runs the task and returns the error text, or an empty string when it succeeds. AppException is
// caught first because its message() is what the tests compare; anything else falls back to
// what().
template <typename T>
QString failureOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const tamrix::AppException& error) {
    return error.message();
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  }
  return {};
}

class DeviceLinkProtocolTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    auth.install(service);
    links.install(service);
    slot = auth.addAccount(QByteArray(32, '\x07'));
    oldDevice = std::make_unique<Device>(dir, "old", service.baseUrl());
    newDevice = std::make_unique<Device>(dir, "new", service.baseUrl());
    // Only the old device gets a session. The new one has to start and pull without a token, and
    // its attempt to approve is refused.
    oldDevice->api.setToken(auth.issueAccessToken(slot));
    // Each value is derived from its key name, so an item that ended up under the wrong key would
    // show when the stores are compared.
    for (const char* key : {"ed25519_private_key", "ed25519_public_key", "rsa_private_key_v1", "rsa_public_key_v1",
                            "rsa_private_key_history_0", "contact_public_key_9"})
      runTask(oldDevice->storage.write(key, QString(key) + "-value"));
    runTask(oldDevice->storage.write("user_slot_id", slot));
    // Must agree with the history items above: a count of 1 goes with the single index 0.
    runTask(oldDevice->storage.write("rsa_key_history_count", "1"));
    // Stored only to prove that a session never travels: it must be missing from the package and
    // from the new device.
    runTask(oldDevice->storage.write("auth_token", "old-session"));
  }

  tamrix::testing::TempDir dir;
  tamrix::testing::FakeService service;
  tamrix::testing::FakeAuthServer auth;
  QDateTime now = QDateTime::currentDateTimeUtc();
  // The server asks for the time through this callback, so a test can age a pairing by changing
  // now instead of waiting.
  tamrix::testing::FakeDeviceLinkServer links{auth, [this] { return now; }};
  QString slot;
  std::unique_ptr<Device> oldDevice;
  std::unique_ptr<Device> newDevice;
};

TEST_F(DeviceLinkProtocolTest, MovesTheAccountFromTheOldDeviceToTheNewOne) {
  const tamrix::DeviceLinkSession session =
      runTask(newDevice->links.startNewDeviceSession(QStringLiteral("dev-new"), QStringLiteral("Новый ноутбук")));
  // 43 characters is the length of 32 bytes in base64 without padding; padding is ruled out
  // separately by the check for '='.
  EXPECT_EQ(session.pairingSecret.size(), 43);
  EXPECT_FALSE(session.pairingSecret.contains('='));
  ASSERT_TRUE(session.expiresAt);
  const Json start = *service.requestsTo("/api/v1/device-link/start").back().json();
  // The server gets a 64-digit hex hash of the secret, while the secret itself travels only in the
  // code shown on the screen.
  EXPECT_EQ(start["pairing_secret_hash"], DeviceLinkService::pairingSecretHash(session.pairingSecret).toStdString());
  EXPECT_TRUE(
      QRegularExpression("^[0-9a-f]{64}$").match(QString::fromStdString(start["pairing_secret_hash"])).hasMatch());
  EXPECT_EQ(start["device_type"], "macos");
  EXPECT_EQ(
      QString::fromUtf8(service.requestsTo("/api/v1/device-link/start").back().body).contains(session.pairingSecret),
      false)
      << "the start request carries only the secret's hash";

  // The old device reads the shown code and the pairing's status, then approves with the package.
  const tamrix::DeviceLinkQrPayload scanned = tamrix::DeviceLinkQrPayload::read(session.qrString());
  EXPECT_EQ(scanned.pairingId, session.pairingId);
  // The address in the code is compared with the old device's own server. A missing address turns
  // into an empty string and so fails the check too.
  EXPECT_TRUE(oldDevice->links.isOwnServerUrl(scanned.serverUrl.value_or(QString())));
  // The pairing id alone isn't enough to read the status; a wrong secret gets a 403.
  EXPECT_TRUE(failureOf(oldDevice->links.getStatus(scanned.pairingId, "wrong", scanned.serverUrl)).contains("[403]"));
  const Json status = runTask(oldDevice->links.getStatus(scanned.pairingId, scanned.pairingSecret, scanned.serverUrl));
  EXPECT_EQ(status["device"]["device_name"], "Новый ноутбук");
  EXPECT_EQ(status["device"]["device_type"], "macos");
  // A pull before the approval is a normal answer and not an error, so the new device can keep
  // asking.
  EXPECT_EQ(runTask(newDevice->links.pull(session.pairingId, session.pairingSecret, session.serverUrl))["status"],
            "waiting");

  // A blank server address must be left out of the package, while the ordinary preference set next
  // to it has to travel.
  oldDevice->prefs->setString("selected_server", "   ");
  oldDevice->prefs->setBool("isDarkMode", true);
  const Json package = runTask(oldDevice->links.buildAccountPackage());
  EXPECT_FALSE(package["prefs"].contains("selected_server"));
  EXPECT_EQ(package["prefs"]["isDarkMode"], true);
  EXPECT_FALSE(package["secure_storage"].contains("auth_token"));
  // The package is encrypted on the old device with the scanned secret, so what goes to the server
  // is the sealed text.
  runTask(oldDevice->links.approve(
      scanned.pairingId, DeviceLinkService::encryptAccountPackage(package, scanned.pairingSecret), scanned.serverUrl));

  const Json pulled = runTask(newDevice->links.pull(session.pairingId, session.pairingSecret, session.serverUrl));
  ASSERT_EQ(pulled["status"], "approved");
  // The new device opens it with the secret it has held since the start of the pairing; nothing in
  // the server's answer supplies the key.
  const Json opened = newDevice->links.decryptAccountPackage(QString::fromStdString(pulled["encrypted_package"]),
                                                             session.pairingSecret);
  runTask(newDevice->links.importAccountPackage(opened));
  // Reads both in-memory stores directly, so the comparison doesn't depend on how the storage
  // service looks items up.
  for (const char* key : {"ed25519_private_key", "user_slot_id", "rsa_public_key_v1", "rsa_private_key_history_0",
                          "contact_public_key_9", "rsa_key_history_count"})
    EXPECT_EQ(newDevice->memory.peek(kService, key), oldDevice->memory.peek(kService, key)) << key;
  EXPECT_FALSE(newDevice->memory.peek(kService, "auth_token"));
  // The package is handed out once.
  EXPECT_TRUE(
      failureOf(newDevice->links.pull(session.pairingId, session.pairingSecret, session.serverUrl)).contains("[404]"));
}

TEST_F(DeviceLinkProtocolTest, RefusesExpiredPairingsMissingKeysAndApprovalsWithoutASession) {
  const tamrix::DeviceLinkSession session =
      runTask(newDevice->links.startNewDeviceSession(QStringLiteral("dev-new"), QStringLiteral("Новый")));
  // The new device has no token, so the approval ends in a 401 although the pairing itself is
  // valid.
  EXPECT_TRUE(failureOf(newDevice->links.approve(session.pairingId, "sealed", std::nullopt)).contains("[401]"));
  // Moves the server's clock on by 301 seconds, one second past five minutes; the pairing then
  // answers 404, as one already handed out does.
  now = now.addSecs(5 * 60 + 1);
  EXPECT_TRUE(
      failureOf(oldDevice->links.getStatus(session.pairingId, session.pairingSecret, std::nullopt)).contains("[404]"));

  // Without this key the account can't be moved, so building the package fails and names the
  // missing item instead of sending an incomplete set.
  runTask(oldDevice->storage.remove("rsa_public_key_v1"));
  EXPECT_EQ(failureOf(oldDevice->links.buildAccountPackage()),
            QStringLiteral("DeviceLink: отсутствует ключ в SecureStorage: rsa_public_key_v1"));

  // Replaces the status route with valid JSON of the wrong type. The client has to report an array
  // as an unexpected answer and not index into it.
  service.onJson("POST", "/api/v1/device-link/status", Json::array());
  EXPECT_EQ(failureOf(oldDevice->links.getStatus("p", "s", std::nullopt)),
            QStringLiteral("DeviceLink: неожиданный ответ (status): array"));
}

}  // namespace

}  // namespace device_link_protocol_test
