// Message and file encryption against the raw OpenSSL floor on the same data.
//   build/bench/encryption_bench
#include "bench_event_loop.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/encryption_workers.h"
#include "services/crypto/rsa_key_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <thread>

using namespace tamrix;

namespace {

using bench::app;
using bench::run;

// Times the encryption service on one text, a 1,000-message history and a 50 MiB file, mostly
// beside a floor that calls the crypto primitives directly. The benchmarks share one fixture: its
// keys serve both sides, and its history was encrypted by the service itself, so the decrypt runs
// work on real output. Service calls that return a task are driven to their end by run(), while
// the floors and the worker entry are plain calls. Each benchmark fetches the fixture before
// starting its timer, so key generation and history building stay out of the figures.
struct Fixture {
  std::vector<crypto::Pkey> privateKeys;
  std::vector<ContactPublicKey> recipients;  // 8 devices
  platform::MemorySecureStore memory;
  std::unique_ptr<PlatformE2eSecretStore> store;
  KeyCacheScope keyScope;
  std::unique_ptr<EncryptionService> service;
  Json history = Json::array();  // 1,000 messages for device 0
  QString text = QStringLiteral("Привет! Это обычное сообщение средней длины, чтобы мерить шифрование. 😀");

  Fixture() {
    app();
    for (int i = 0; i < 8; ++i) {
      privateKeys.push_back(crypto::rsaGenerate(2048));
      ContactPublicKey r;
      // Integer division gives each user two devices: D0 and D1 belong to user 100, D6 and D7 to
      // user 103. Device 0 is therefore addressed as "100:D0" in the lookups further down.
      r.userId = 100 + i / 2;
      r.deviceId = QStringLiteral("D%1").arg(i);
      r.publicKey = RsaKeyText::publicKeyToText(privateKeys.back());
      recipients.push_back(r);
    }
    // This is the private half of recipients[0], so the service can open what is encrypted for
    // device 0. Putting another key here would make the history and file decrypt runs fail.
    memory.poke("com.tamrix.app", "rsa_private_key_v1", RsaKeyText::privateKeyToText(privateKeys[0]));
    store = std::make_unique<PlatformE2eSecretStore>(memory);
    service = std::make_unique<EncryptionService>(keyScope, *store, nullptr);
    for (int i = 0; i < 1000; ++i) {
      // Encrypted for device 0 alone, so each history entry costs one RSA unwrap to open, which is
      // what the floor counts too.
      auto result = service->encryptMessageWithMetaInlineMultiDevice(text, {recipients[0]});
      Json payload = result.toJson();
      // The batch call takes message records, so the id and the two format fields are set on top
      // of the cipher fields. Ids run from 0 to 999 and equal the index.
      payload["id"] = i;
      payload["encrypted"] = true;
      payload["encrypted_keys_format"] = "v2";
      history.push_back(payload);
    }
  }
};

// Built on the first call and kept to the end of the process: the object is never deleted, so none
// of its members are torn down during static destruction.
Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

// Raw floor for one text and 8 device keys: one AES-GCM seal and 8 RSA-OAEP wraps.
void rawEncryptText(const Fixture& f) {
  // One fresh key seals the text and is then wrapped once per device, so the cost of drawing the
  // random key and nonce is part of the floor.
  const QByteArray key = crypto::randomBytes(32), nonce = crypto::randomBytes(12);
  benchmark::DoNotOptimize(crypto::aesGcmEncrypt(key, nonce, f.text.toUtf8()));
  for (const auto& k : f.privateKeys) benchmark::DoNotOptimize(crypto::rsaOaepSha1Encrypt(k, key));
}

// Raw floor for the history: one unwrap and one AES-GCM open per message, on as many plain threads
// as the worker pool has.
void rawDecryptHistory(const Fixture& f) {
  const int threads = encryptionWorkerPool().maxThreadCount();
  std::vector<std::thread> pool;
  const size_t n = f.history.size();
  for (int t = 0; t < threads; ++t) {
    // The index t is captured by value because the loop changes it; the rest is captured by
    // reference and stays valid until the joins below.
    pool.emplace_back([&, t] {
      // Threads take interleaved entries: with 4 threads, thread 1 opens 1, 5, 9 and so on up to
      // 997. They only read the history, so no lock is needed.
      for (size_t i = t; i < n; i += threads) {
        const Json& m = f.history[i];
        auto wrapped = crypto::decodeBase64(toQString(m["encrypted_keys"]["100:D0"].get<std::string>()));
        const QByteArray key = crypto::rsaOaepSha1Decrypt(f.privateKeys[0], *wrapped);
        benchmark::DoNotOptimize(
            crypto::aesGcmDecrypt(key, *crypto::decodeBase64(toQString(m["nonce"].get<std::string>())),
                                  *crypto::decodeBase64(toQString(m["encrypted_text"].get<std::string>())),
                                  *crypto::decodeBase64(toQString(m["mac"].get<std::string>()))));
      }
    });
  }
  // Joining makes the measured time last until the slowest thread is done.
  for (auto& th : pool) th.join();
}

// Mean wall time of one call in seconds: 50 runs taking 200 ms in all give 0.004. There is no
// warm-up call, and runs must be above zero.
template <typename F>
double secondsPerRun(F fn, int runs) {
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < runs; ++i) fn();
  return timer.nsecsElapsed() / 1e9 / runs;
}

void BM_EncryptTextFor8Devices(benchmark::State& state) {
  auto& f = fixture();
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps the floor to one measurement per process, taken before the timer starts.
  static const double floor = secondsPerRun([&] { rawEncryptText(f); }, 50);
  QElapsedTimer timer;
  timer.start();
  for (auto _ : state) benchmark::DoNotOptimize(run(f.service->encryptMessageWithMeta(f.text, f.recipients)));
  const double perMessage = timer.nsecsElapsed() / 1e9 / state.iterations();
  state.counters["messages_per_s"] = 1.0 / perMessage;
  state.counters["raw_openssl_messages_per_s"] = 1.0 / floor;
  // Above 1 the service is slower than the floor: 3 ms a message against 2 ms gives 1.5.
  state.counters["ratio_to_raw"] = perMessage / floor;
}
BENCHMARK(BM_EncryptTextFor8Devices)->Unit(benchmark::kMicrosecond);

// The worker entry alone, on this thread: the cipher's own cost without the thread hop and the
// per-recipient diagnostic events of the service call.
void BM_EncryptTextFor8DevicesWorkerEntryOnly(benchmark::State& state) {
  auto& f = fixture();
  static const double floor = secondsPerRun([&] { rawEncryptText(f); }, 50);
  // The parameters are built once, ahead of the timer, so turning the recipients into JSON is not
  // counted.
  Json recipients = Json::array();
  for (const auto& r : f.recipients) recipients.push_back(r.toJson());
  const Json params{{"plaintext", toStd(f.text)}, {"recipients", recipients}};
  QElapsedTimer timer;
  timer.start();
  for (auto _ : state) benchmark::DoNotOptimize(encryptMessageOnWorker(params));
  const double perMessage = timer.nsecsElapsed() / 1e9 / state.iterations();
  state.counters["messages_per_s"] = 1.0 / perMessage;
  state.counters["ratio_to_raw"] = perMessage / floor;
}
BENCHMARK(BM_EncryptTextFor8DevicesWorkerEntryOnly)->Unit(benchmark::kMicrosecond);

void BM_DecryptHistory1000OnWorkerPool(benchmark::State& state) {
  auto& f = fixture();
  static const double floor = secondsPerRun([&] { rawDecryptHistory(f); }, 3);
  QElapsedTimer timer;
  timer.start();
  for (auto _ : state) {
    Json out = run(f.service->decryptMessageBatch(f.history, 100, QString("D0")));
    // The size is tested first, so the last entry is read only when it exists. Without this check
    // a batch that fails early would look like a fast one.
    if (out.size() != 1000 || out[999].value("decrypted", false) != true)
      state.SkipWithError("history did not decrypt");
  }
  const double perBatch = timer.nsecsElapsed() / 1e9 / state.iterations();
  state.counters["threads"] = encryptionWorkerPool().maxThreadCount();
  state.counters["messages_per_s"] = 1000.0 / perBatch;
  state.counters["batch_ms"] = perBatch * 1000;
  state.counters["raw_openssl_batch_ms"] = floor * 1000;
  state.counters["ratio_to_raw"] = perBatch / floor;
}
// The work runs on pool threads, whose CPU time the main thread's clock does not see, so wall time
// has to drive the iteration count and the Time column.
BENCHMARK(BM_DecryptHistory1000OnWorkerPool)->Unit(benchmark::kMillisecond)->UseRealTime();

// The highest resident size the process has reached so far, which Linux reports in KiB. It never
// falls, so a difference of two readings shows only growth beyond earlier peaks.
long maxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_EncryptFile50MiB(benchmark::State& state) {
  auto& f = fixture();
  const QByteArray file = crypto::randomBytes(50 * 1024 * 1024);
  const QByteArray key = crypto::randomBytes(32), nonce = crypto::randomBytes(12);
  // The lambda runs at once and is not kept, so capturing this call's locals by reference is fine
  // although the result is static.
  static const double floor =
      secondsPerRun([&] { benchmark::DoNotOptimize(crypto::aesGcmEncrypt(key, nonce, file)); }, 3);
  // Read after the floor has run, so the memory the floor needed is already in the baseline.
  const long rssBefore = maxRssKiB();
  QElapsedTimer timer;
  timer.start();
  for (auto _ : state) benchmark::DoNotOptimize(run(f.service->encryptFile(file, {f.recipients[0]})));
  const double perFile = timer.nsecsElapsed() / 1e9 / state.iterations();
  state.counters["MiB_per_s"] = 50.0 / perFile;
  state.counters["raw_evp_MiB_per_s"] = 50.0 / floor;
  // The inverse of the ratio used for messages: 1 equals the raw speed, and 0.05 s raw against 0.1
  // s here gives 0.5.
  state.counters["share_of_raw"] = floor / perFile;
  // The format holds the file and its ciphertext whole (one extra copy of the file, no more).
  state.counters["peak_rss_growth_MiB"] = (maxRssKiB() - rssBefore) / 1024.0;
}
BENCHMARK(BM_EncryptFile50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecryptFile50MiB(benchmark::State& state) {
  auto& f = fixture();
  const QByteArray file = crypto::randomBytes(50 * 1024 * 1024);
  // Encrypted once outside the timed loop; each iteration opens the same bytes with the wrapped
  // key stored for device 0.
  auto encrypted = run(f.service->encryptFile(file, {f.recipients[0]}));
  const QString wrapped = toQString(encrypted.encryptedKeys["100:D0"].get<std::string>());
  QElapsedTimer timer;
  timer.start();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        run(f.service->decryptFileWithKey(encrypted.encryptedBytes, encrypted.nonce, encrypted.mac, wrapped)));
  state.counters["MiB_per_s"] = 50.0 / (timer.nsecsElapsed() / 1e9 / state.iterations());
}
BENCHMARK(BM_DecryptFile50MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
