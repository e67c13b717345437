/*
 * Gives call key tests a set of complete accounts that talk to a fake HTTP service on the loopback
 * interface. The fixture installs the account and call key handlers on that service, then builds
 * parties on request, each with its own key stores, REST client and key manager. Data flows from a
 * party's manager through its client to the shared fake servers, and back through fetch callbacks
 * that a test collects. The parties' key code runs on one manual clock and their REST clients on
 * another, so waits between attempts pass without real time. Parties use references to the
 * fixture's clocks, so they must not outlive it.
 */
#pragma once

#include "calls/keys/call_encryption_manager.h"
#include "core/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/storage/current_identity.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_call_keys_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QMap>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tamrix::testing {

// RSA key pairs made once per test program: generating them is the slow part of these tests.
inline QMap<QString, QString> callRsaPair(int index) {
  // Filled on demand and kept for the whole program: a first call with index 2 makes pairs 0, 1
  // and 2, and later calls for those return at once. Tests that use the same index therefore share
  // a key pair, so parties that need different keys must use different indexes, counted from 0.
  static std::vector<QMap<QString, QString>> pairs;
  static platform::MemorySecureStore memory;
  static SecureStorageService storage{memory};
  static SecureStorageE2eSecretStore store{storage};
  static KeyCacheScope scope;
  static EncryptionService generator(scope, store, nullptr);
  while (static_cast<int>(pairs.size()) <= index) pairs.push_back(runTask(generator.generateRSAKeyPair(), 30s));
  return pairs[static_cast<size_t>(index)];
}

// One signed-in account on one device with its own key stores and call key manager, talking to
// the loopback service through its own REST client.
struct CallParty {
  TempDir dir;
  // Member order matters here: the storage wraps this memory, the secret store wraps the storage,
  // and the contacts use the secret store. Destruction runs in reverse, so the manager goes before
  // the client, identity and decrypt service it refers to.
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  SecureStorageE2eSecretStore e2eStore{storage};
  KeyCacheScope keyScope;
  ContactKeysService contacts{e2eStore};
  // The pointers from here on are null until addParty fills them, because they need the fixture's
  // clocks, service or account data.
  std::unique_ptr<platform::Preferences> prefs;
  std::shared_ptr<EncryptionService> encryption;
  std::unique_ptr<DeviceIdHelper> deviceIds;
  std::unique_ptr<MessageEncryptionService> messages;
  std::unique_ptr<UnifiedDecryptService> decrypt;
  ManualIdentity identity;
  QString slot;
  int64_t userId = 0;
  QString publicKey;
  std::unique_ptr<ApiService> api;
  std::unique_ptr<CallEncryptionManager> manager;
  QStringList log;

  QString deviceId() { return runTask(deviceIds->getDeviceId()); }
  // Counts log lines that contain `part`, not just lines equal to it.
  int linesWith(const QString& part) const { return static_cast<int>(log.filter(part).size()); }
};

// Accounts of the loopback service, each with a party; `clock` moves the managers' time.
class CallKeysFixture : public ::testing::Test {
protected:
  // The handlers are in place before the service starts to listen, so the first request already
  // finds them.
  void SetUp() override {
    auth.install(service);
    callKeys.install(service);
    ASSERT_TRUE(service.start());
  }

  // A new account whose device holds key pair `keyIndex`, its key registered on the server
  // unless `registerDevice` is false.
  CallParty& addParty(int keyIndex, bool registerDevice = true) {
    auto party = std::make_unique<CallParty>();
    // Stays valid after the pointer is moved into `parties`: the object itself remains where it is
    // on the heap. For the same reason, earlier references survive when the vector grows.
    CallParty& p = *party;
    p.prefs = platform::Preferences::open(p.dir.path());
    p.encryption = std::make_shared<EncryptionService>(p.keyScope, p.e2eStore, p.prefs.get(), clock);
    p.deviceIds = std::make_unique<DeviceIdHelper>(
        *p.prefs, DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("CallBook1,1"); },
                                             [] { return QStringLiteral("Call Test"); }});
    p.messages = std::make_unique<MessageEncryptionService>(p.encryption, p.contacts, *p.deviceIds, clock);
    p.decrypt = std::make_unique<UnifiedDecryptService>(*p.messages);
    p.slot = auth.addAccount(crypto::randomBytes(32));
    p.userId = auth.account(p.slot)->userId;
    p.identity.setUser(p.userId, Json{{"id", p.userId}});
    // The client gets `apiClock`, not `clock`, so moving the managers through their waits doesn't
    // also run the client's request timers.
    p.api = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, auth.issueAccessToken(p.slot), &apiClock});
    const QMap<QString, QString> pair = callRsaPair(keyIndex);
    p.publicKey = pair[QStringLiteral("publicKey")];
    // Both halves are stored on the device before the public half is registered, so the server and
    // the device hold the same pair.
    runTask(p.encryption->savePrivateKey(pair[QStringLiteral("privateKey")]));
    runTask(p.encryption->savePublicKey(p.publicKey));
    if (registerDevice)
      runTask(p.api->registerOrRepairEncryptionDevice(p.deviceId(), QStringLiteral("Call Test"), p.publicKey));
    p.manager = std::make_unique<CallEncryptionManager>(
        CallEncryptionManager::Collaborators{*p.api, p.identity, *p.decrypt, *p.encryption, p.contacts, *p.deviceIds,
                                             clock},
        [&p](const QString& line) { p.log.push_back(line); });
    parties.push_back(std::move(party));
    return p;
  }

  // `of` stores `whose` key as scanned from a QR code on this device.
  void storeScannedKey(CallParty& of, const CallParty& whose, const QString& publicKey) {
    // The key is passed separately from its owner, so a test can store one that differs from the
    // key `whose` really has.
    ContactPublicKey record;
    record.userId = whose.userId;
    record.publicKey = publicKey;
    record.source = QStringLiteral("qr");
    record.isVerified = true;
    runTask(of.contacts.saveScannedQrContactKey(record));
  }

  // Fetch callbacks that collect what was installed.
  struct Received {
    int64_t userId = 0;
    QString audioKey;
    std::optional<QString> videoKey;
  };
  CallEncryptionManager::FetchCallbacks collecting(std::vector<Received>& into) {
    CallEncryptionManager::FetchCallbacks callbacks;
    // Holds `into` by reference, so the vector must live until the fetch has ended.
    callbacks.onKeyReceived = [&into](int64_t userId, QString audioKey,
                                      std::optional<QString> videoKey) -> QCoro::Task<void> {
      into.push_back({userId, audioKey, videoKey});
      co_return;
    };
    return callbacks;
  }

  // Runs a plain fetch to its end, moving the managers' clock through its waits.
  bool fetchPlain(CallParty& party, const QString& callId, std::vector<Received>& into) {
    bool done = false;
    bool result = false;
    // Captures nothing and takes all it needs as arguments, which are copied into the coroutine's
    // frame and stay there across its suspensions.
    auto runner = [](CallEncryptionManager* manager, QString id, CallEncryptionManager::FetchCallbacks callbacks,
                     bool* outDone, bool* outResult) -> QCoro::Task<void> {
      auto fetching = manager->fetchPeerCallKeys(std::move(id), std::move(callbacks));
      *outResult = co_await fetching;
      *outDone = true;
    };
    auto task = runner(party.manager.get(), callId, collecting(into), &done, &result);
    while (!done) {
      // The 20 s are real time for loopback traffic; the managers' own waits cost none. Each pass
      // ends when the fetch is done or a timer is armed, and an armed wait of, say, 500 ms is then
      // skipped by moving the clock 500 ms.
      if (!waitUntil([&] { return done || clock.activeTimerCount() > 0; }, 20s)) {
        ADD_FAILURE() << "the fetch neither ended nor waited";
        return false;
      }
      // Checked again because the wait above also ends when the fetch is done; then no delay may
      // be armed, and front() on an empty list is undefined.
      if (!done) clock.advance(std::chrono::milliseconds(clock.armedTimerDelays().front()));
    }
    return result;
  }

  // `path` starts with a slash and leaves out the common prefix: "/x" is counted as "/api/v1/x".
  int countOf(const char* method, const char* path) const {
    return service.countOf(method, QStringLiteral("/api/v1") + QString::fromLatin1(path));
  }

  // Declared in order of use: `callKeys` is built on `auth`, and `parties` comes last so that it
  // is destroyed first, while the servers and clocks still exist.
  FakeService service;
  FakeAuthServer auth;
  FakeCallKeysServer callKeys{auth};
  ManualClock clock;
  ManualClock apiClock;
  std::vector<std::unique_ptr<CallParty>> parties;
};

}  // namespace tamrix::testing
