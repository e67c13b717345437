// Send decision and text encryption for a large group against the raw RSA-OAEP floor: 200
// members with 3 devices each, the device lists served by the loopback service.
//   build/bench/message_encryption_bench
#include "bench_event_loop.h"
#include "core/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/storage/current_identity.h"
#include "support/fake_auth_server.h"
#include "support/fake_service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tamrix;

namespace {

// The product, 200 * 3 = 600, sizes both the served device lists and the floor's wrap loop, so
// changing either constant moves both sides together. The figures in the two benchmark names are
// literals and have to be changed by hand.
constexpr int kMembers = 200;
constexpr int kDevicesPerMember = 3;

using bench::app;
using bench::run;

// Blocks until the task ends by spinning a local event loop. The wrapper lambda captures nothing
// and takes the task and both pointers as parameters, because a coroutine keeps its parameters in
// its own frame but not the captures of its lambda.
void runVoid(QCoro::Task<void> task) {
  app();
  bool done = false;
  QEventLoop loop;
  auto runner = [](QCoro::Task<void> t, bool* out, QEventLoop* l) -> QCoro::Task<void> {
    co_await std::move(t);
    *out = true;
    l->quit();
  };
  auto started = runner(std::move(task), &done, &loop);
  // A task that never suspends has already called quit() by now, before the loop was running. Such
  // a quit is lost, so entering exec() then would wait forever.
  if (!done) loop.exec();
}

// Members are declared in dependency order: the store is built on memory, and the API service
// takes a pointer to apiClock, so both are declared ahead of their users.
struct Group {
  QTemporaryDir dir;
  testing::FakeService service;
  testing::FakeAuthServer server;
  platform::MemorySecureStore memory;
  PlatformE2eSecretStore store{memory};
  KeyCacheScope keyScope;
  std::unique_ptr<platform::Preferences> prefs;
  std::shared_ptr<EncryptionService> encryption;
  std::unique_ptr<DeviceIdHelper> deviceIds;
  std::unique_ptr<MessageEncryptionService> messages;
  ManualClock apiClock;
  std::unique_ptr<ApiService> api;
  ManualIdentity identity;
  Json members = Json::array();
  std::vector<crypto::Pkey> publicKeys;

  Group() {
    app();
    server.install(service);
    // The service must be running before the end of the constructor, where its base URL is read
    // for the API client.
    service.start();
    prefs = platform::Preferences::open(dir.path());
    encryption = std::make_shared<EncryptionService>(keyScope, store, prefs.get());
    deviceIds = std::make_unique<DeviceIdHelper>(
        *prefs,
        DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("Bench"); }, [] { return QStringLiteral("Mac"); }});
    messages = std::make_unique<MessageEncryptionService>(encryption, ContactKeysService(store), *deviceIds);
    const auto own = run(encryption->generateRSAKeyPair());
    runVoid(encryption->savePrivateKey(own["privateKey"]));
    runVoid(encryption->savePublicKey(own["publicKey"]));
    // A few distinct keys spread over the devices: the cost is in the wraps, not in the key count.
    QStringList keyTexts;
    // Each pair is kept in two forms: the PEM text goes into the account device lists, the parsed
    // key into publicKeys. Both benchmarks therefore wrap with the same six keys.
    for (int i = 0; i < 6; ++i) {
      const auto pair = run(encryption->generateRSAKeyPair());
      keyTexts << pair["publicKey"];
      publicKeys.push_back(EncryptionService::pemToPublicKey(pair["publicKey"]));
    }
    QString mySlot;
    for (int m = 0; m < kMembers; ++m) {
      const QString slot = server.addAccount(crypto::randomBytes(32));
      auto* account = server.account(slot);
      for (int d = 0; d < kDevicesPerMember; ++d) {
        const QString device = QStringLiteral("dev%1").arg(d);
        // Keys are dealt out in turn over the flattened device index. Member 1, device 2 gives 1 *
        // 3 + 2 = 5, the last key; member 2, device 0 gives 6 % 6 = 0 and starts again. Each key
        // ends up on 100 devices.
        account->encryptionKeys[device] = keyTexts[(m * kDevicesPerMember + d) % keyTexts.size()];
        account->encryptionKeyVersions[device] = 1;
        account->encryptionKeyTimes[device] = QStringLiteral("2025-01-01T00:00:00.000Z");
      }
      members.push_back(Json{{"user_id", account->userId}, {"name", toStd(slot)}});
      // The first account doubles as the sender and also stays in the member list. Its slot is
      // kept for the access token issued after the loop.
      if (m == 0) {
        mySlot = slot;
        identity.setUser(account->userId);
      }
    }
    api = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, server.issueAccessToken(mySlot), &apiClock});
  }
};

// Built on the first call and shared by both benchmarks, which fetch it ahead of their timed
// loops, so key generation and account setup are paid once and untimed. It is never deleted, so no
// destructor runs at exit.
Group& group() {
  static Group* g = new Group();
  return *g;
}

// Decision, second resolution and encryption of one text; every iteration fetches the device list
// anew (the clock passes the 45 s cache life).
void BM_EncryptForSend200x3(benchmark::State& state) {
  Group& g = group();
  int64_t recipients = 0;
  for (auto _ : state) {
    g.apiClock.advance(std::chrono::seconds(46));
    const Json body =
        run(g.messages->encryptMessageForSending(QStringLiteral("Привет всем!"), g.members, g.identity, *g.api));
    // Overwritten on each pass, so the counter shows the key count of the last body. It tells how
    // many wraps the measured time really covers.
    recipients = static_cast<int64_t>(body["encrypted_keys"].size());
    benchmark::DoNotOptimize(body);
  }
  state.counters["recipients"] = static_cast<double>(recipients);
}
BENCHMARK(BM_EncryptForSend200x3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor: one AES key wrapped with RSA-OAEP for 600 devices, nothing else.
void BM_RawOaepWraps600(benchmark::State& state) {
  Group& g = group();
  const QByteArray key = crypto::randomBytes(32);
  for (auto _ : state) {
    for (int i = 0; i < kMembers * kDevicesPerMember; ++i) {
      // The keys are already parsed, so no PEM decoding enters the floor.
      benchmark::DoNotOptimize(
          crypto::rsaOaepSha1Encrypt(g.publicKeys[static_cast<size_t>(i) % g.publicKeys.size()], key));
    }
  }
}
BENCHMARK(BM_RawOaepWraps600)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
