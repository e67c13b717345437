/*
 * Builds one signed-in device for message encryption tests over a loopback service, a fake auth
 * server and an in-memory secure store. SetUp starts the service first, because the REST clients
 * are built from its base URL, and creates the test's own account through the same helper that
 * makes other members. Two manual clocks are kept apart: one goes to the encryption services, the
 * other to the REST clients, so a test can expire what a client keeps without moving the first.
 * RSA pairs come from a program-wide list, so the same index gives the same keys in every test.
 */
#pragma once

#include "core/clock.h"
#include "logging/leveled_logger.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/storage/current_identity.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QMap>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tamrix::testing {

// RSA key pairs made once per test program: generating them is the slow part of these tests.
inline QMap<QString, QString> rsaPair(int index) {
  // The list grows up to the asked index: a first call with 3 makes pairs 0 to 3, a later call
  // with 1 makes none. The index must not be negative, since -1 would skip the loop and become a
  // huge subscript.
  static std::vector<QMap<QString, QString>> pairs;
  static platform::MemorySecureStore memory;
  static SecureStorageService storage{memory};
  static SecureStorageE2eSecretStore store{storage};
  static KeyCacheScope scope;
  // Built from the scope and store above and declared after them. Statics are destroyed in reverse
  // order, so the generator goes before what it was built from.
  static EncryptionService generator(scope, store, nullptr);
  while (static_cast<int>(pairs.size()) <= index) pairs.push_back(runTask(generator.generateRSAKeyPair(), 30s));
  return pairs[static_cast<size_t>(index)];
}
inline QString publicKeyOf(int index) { return rsaPair(index)[QStringLiteral("publicKey")]; }

// This device signed in to the loopback service, with its own RSA keys, the contact key store,
// and accounts of other members whose devices register their keys through the REST client.
class MessageEncryptionFixture : public ::testing::Test {
protected:
  // The slot is the server's handle for the account, used for lookups and tokens, while userId is
  // the number found in member lists and key records. The client is owned here, so a Peer can be
  // moved but not copied.
  struct Peer {
    QString slot;
    int64_t userId = 0;
    std::unique_ptr<ApiService> api;
  };

  void SetUp() override {
    server.install(service);
    // A failed ASSERT leaves SetUp at once and gtest then skips the test body, but TearDown still
    // runs.
    ASSERT_TRUE(service.start());
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    encryption = std::make_shared<EncryptionService>(keyScope, e2eStore, prefs.get(), clock);
    deviceIds = std::make_unique<DeviceIdHelper>(
        *prefs, DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("TestBook1,1"); },
                                           [] { return QStringLiteral("Test Mac"); }});
    messages = std::make_unique<MessageEncryptionService>(encryption, contacts, *deviceIds, clock);
    // This account ends up with two clients: me.api registers devices, and api below carries the
    // requests of the code under test.
    me = addPeer();
    identity.setUser(me.userId, Json{{"id", me.userId}});
    api = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, server.issueAccessToken(me.slot), &apiClock});
    // The callback captures this fixture, so TearDown must put the previous observer back, or a
    // later log line would reach a destroyed object.
    previousObserver =
        LeveledLogger::setObserver([this](LeveledLogger::Level level, const QString& name, const QString& line) {
          if (name == QLatin1String("MessageEncryptionService")) logLines.push_back({level, line});
        });
  }

  void TearDown() override { LeveledLogger::setObserver(previousObserver); }

  // This device's own keys (pair `index`), and, with `registerOnServer`, its device entry.
  void installOwnKeys(int index = 0, bool registerOnServer = true) {
    runTask(encryption->savePrivateKey(rsaPair(index)[QStringLiteral("privateKey")]));
    runTask(encryption->savePublicKey(publicKeyOf(index)));
    // Without this the server has no entry for the device, the state in which resolving recipients
    // adds a local one.
    if (registerOnServer) registerDevice(me, deviceId(), publicKeyOf(index));
  }

  QString deviceId() { return runTask(deviceIds->getDeviceId()); }

  // A request through this account's REST client, answered: a request the client had started
  // before it reached the loopback service first.
  void fence() {
    service.onJson("GET", "/api/v1/test/fence", Json{{"ok", true}});
    runTask(api->get(QStringLiteral("/test/fence")));
  }

  Peer addPeer() {
    Peer peer;
    peer.slot = server.addAccount(crypto::randomBytes(32));
    peer.userId = server.account(peer.slot)->userId;
    peer.api = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, server.issueAccessToken(peer.slot), &apiClock});
    return peer;
  }

  // A device of `peer` registers its key through the landed registration endpoint.
  void registerDevice(Peer& peer, const QString& device, const QString& publicKey) {
    // Waits for the reply, so the key is on the server when this returns. Registering the same
    // device id with another key makes the server's key for it stale.
    runTask(peer.api->registerOrRepairEncryptionDevice(device, QStringLiteral("Device ") + device, publicKey));
  }

  void storeContactKey(int64_t userId, const QString& publicKey, const QString& source, bool verified,
                       int64_t version = 1, std::optional<QDateTime> updatedAt = std::nullopt) {
    ContactPublicKey record;
    record.userId = userId;
    record.publicKey = publicKey;
    record.source = source;
    record.isVerified = verified;
    record.version = version;
    record.updatedAt = updatedAt;
    // Trust is stored only by the QR scan on this device; every other path strips it.
    if (source == QLatin1String("qr") && verified) {
      // Both conditions are needed: a "qr" record with verified false takes the ordinary path
      // below.
      runTask(contacts.saveScannedQrContactKey(record));
    } else {
      runTask(contacts.saveContactPublicKey(record));
    }
  }

  static Json memberMap(int64_t userId, const char* name = nullptr) {
    Json m{{"user_id", userId}};
    if (name) m["name"] = name;
    return m;
  }

  std::vector<ContactPublicKey> resolve(const Json& members, std::optional<int64_t> current) {
    return runTask(messages->resolveRecipientKeys(
        members, *api, MessageEncryptionService::recipientUserIds(members, current), current));
  }

  // Keeps the input order, so device order can still be checked for one user.
  static std::vector<ContactPublicKey> keysOf(const std::vector<ContactPublicKey>& keys, int64_t userId) {
    std::vector<ContactPublicKey> out;
    for (const auto& k : keys) {
      if (k.userId == userId) out.push_back(k);
    }
    return out;
  }

  int linesWith(LeveledLogger::Level level, const QString& part) const {
    int n = 0;
    for (const auto& [l, line] : logLines) n += (l == level && line.contains(part)) ? 1 : 0;
    return n;
  }

  // Members are destroyed in reverse, so this order matters: stores, clocks and preferences stand
  // before the services that refer to them.
  TempDir dir;
  FakeService service;
  FakeAuthServer server;
  ManualClock clock;
  ManualClock apiClock;
  // The bottom of the storage chain. A test makes reads fail here to imitate a locked keychain.
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  SecureStorageE2eSecretStore e2eStore{storage};
  KeyCacheScope keyScope;
  ContactKeysService contacts{e2eStore};
  std::unique_ptr<platform::Preferences> prefs;
  std::shared_ptr<EncryptionService> encryption;
  std::unique_ptr<DeviceIdHelper> deviceIds;
  std::unique_ptr<MessageEncryptionService> messages;
  ManualIdentity identity;
  Peer me;
  std::unique_ptr<ApiService> api;
  std::vector<std::pair<LeveledLogger::Level, QString>> logLines;
  LeveledLogger::Observer previousObserver;
};

}  // namespace tamrix::testing
