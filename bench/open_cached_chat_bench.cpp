// Opening a chat of 5,000 cached messages after a restart, as the conversation asks for it: the
// repository's first page (read from the cache's rows, members looked up, mapped to messages)
// against reading the chat's newest 50 rows straight from the database file with a prepared query
// and parsing them. The repository talks to the loopback service, whose chat holds nothing new, so
// the refresh behind the page changes nothing; it runs outside the timing. The ratio is printed at
// the end.
#include "bench_event_loop.h"
#include "core/clock.h"
#include "features/chat/data/datasources/chat_remote_data_source_impl.h"
#include "features/chat/data/repositories/chat_repository_impl.h"
#include "platform/box_store.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/sqlite_db.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/search/search_service_binding.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"
#include "services/storage/secure_storage_service.h"
#include "services/uploads/upload_queue_service.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_service.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

constexpr int kMessages = 5000;

double gOpenMs = 0;
double gSqliteMs = 0;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Json cachedMessage(int64_t chatId, int i, int64_t senderId) {
  return Json{{"id", 1'000'000 + i},
              {"uuid", std::to_string(1'000'000 + i)},
              {"chat_id", chatId},
              {"sender_id", i % 2 ? senderId : senderId + 1},
              {"sender_name", i % 2 ? "Анна Петрова" : "Борис"},
              {"text", "Сообщение " + std::to_string(i) +
                           ": немного текста, как в обычной переписке 🙂"},
              {"created_at", 1'700'000'000'000LL + i * 1000LL},
              {"is_read", true},
              {"is_delivered", true},
              {"client_message_id", "cmsg-" + std::to_string(1'700'000'000'000'000LL + i) + "-a1b2"}};
}

// This device signed in to the loopback service with a chat of 5,000 cached messages, read to
// its end, and a repository over the cache as the conversation builds it.
struct Conversation {
  testing::FakeService service;
  testing::FakeAuthServer auth;
  testing::FakeChatServer chats{auth};
  QTemporaryDir dir;
  ManualClock clock;
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  SecureStorageE2eSecretStore e2eStore{storage};
  KeyCacheScope keyScope;
  ContactKeysService contacts{e2eStore};
  std::unique_ptr<platform::Preferences> prefs;
  std::shared_ptr<EncryptionService> encryption;
  std::unique_ptr<DeviceIdHelper> deviceIds;
  std::unique_ptr<MessageEncryptionService> messages;
  std::unique_ptr<UnifiedDecryptService> decrypt;
  ManualIdentity identity;
  std::unique_ptr<ApiService> api;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<LocalCacheService> cache;
  UploadQueueService uploads{identity, clock};
  // The first page is read from the cache; no search index takes part.
  SearchServiceBinding noSearch;
  IdempotentPayloadMemory sent{clock};
  std::unique_ptr<ChatRepositoryImpl> repo;
  int64_t chatId = 0;
  QString slot;
  int written = 0;

  Conversation() {
    bench::app();
    auth.install(service);
    chats.install(service);
    service.start();
    prefs = platform::Preferences::open(dir.filePath(QStringLiteral("prefs")));
    encryption = std::make_shared<EncryptionService>(keyScope, e2eStore, prefs.get(), clock);
    deviceIds = std::make_unique<DeviceIdHelper>(
        *prefs, DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("BenchBook1,1"); },
                                           [] { return QStringLiteral("Bench Mac"); }});
    messages = std::make_unique<MessageEncryptionService>(encryption, contacts, *deviceIds, clock);
    decrypt = std::make_unique<UnifiedDecryptService>(*messages);
    slot = auth.addAccount(QByteArray(32, '\x07'));
    const int64_t userId = auth.account(slot)->userId;
    identity.setActiveSlot(slot);
    identity.setUser(userId, Json{{"id", userId}});
    api = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, auth.issueAccessToken(slot), &clock});
    chatId = chats.createChat(slot, {});

    store = platform::BoxStore::open(dir.filePath(QStringLiteral("store")));
    openCache();
    std::vector<Json> all;
    for (int i = 0; i < kMessages; ++i) all.push_back(cachedMessage(chatId, i, userId));
    cache->cacheMessages(chatId, all);
    cache->setMessagesFullSynced(chatId);
    const int before = written;
    clock.advance(std::chrono::milliseconds(LocalCacheService::kFlushDelayMs));
    QElapsedTimer waited;
    waited.start();
    while (written <= before && waited.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

  void openCache() {
    cache = std::make_unique<LocalCacheService>(*store, identity, clock);
    QObject::connect(cache.get(), &LocalCacheService::messagesWritten, [this] { ++written; });
    cache->initialize();
  }
  // As after a restart: nothing of the chat in memory, neither in the cache nor the repository.
  void restart() {
    repo.reset();
    cache.reset();
    openCache();
    repo = std::make_unique<ChatRepositoryImpl>(*api, identity, nullptr, ChatRemoteDataSourceImpl(*api, sent), *decrypt,
                                                *cache, uploads, noSearch, clock);
  }
  // The refresh behind the first page: its request answered and its merge done.
  void settle(int requestsBefore) {
    const QString path = QStringLiteral("/api/v1/chat/%1/messages").arg(chatId);
    QElapsedTimer waited;
    waited.start();
    while (service.countOf(QStringLiteral("GET"), path) <= requestsBefore && waited.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
};

void BM_OpenCachedChatVsSqlite(benchmark::State& state) {
  Conversation c;
  auto raw = platform::SqliteDb::open(c.store->databasePath());
  const QString box = c.cache->messagesBoxName();
  const QString list = c.cache->scopedKey(QStringLiteral("chat_") + QString::number(c.chatId));
  const QString path = QStringLiteral("/api/v1/chat/%1/messages").arg(c.chatId);
  std::vector<double> times, rawTimes;
  for (auto _ : state) {
    c.restart();
    const int requests = c.service.countOf(QStringLiteral("GET"), path);
    QElapsedTimer t;
    t.start();
    const Result<QList<Message>> page = bench::run(c.repo->getMessages(c.chatId));
    const double ms = t.nsecsElapsed() / 1e6;
    times.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
    if (!page.ok() || page.value().size() != LocalCacheService::kPageSize) state.SkipWithError("page not served");
    c.settle(requests);

    t.restart();
    auto stmt = raw->prepare(
        "SELECT value FROM list_rows WHERE box = ?1 AND list = ?2 ORDER BY sort_time DESC, sort_id DESC, row DESC "
        "LIMIT 50");
    stmt.bind(1, box).bind(2, list);
    std::vector<Json> out;
    while (stmt.step()) out.push_back(*parseJson(stmt.utf8Column(0)));
    std::reverse(out.begin(), out.end());
    rawTimes.push_back(t.nsecsElapsed() / 1e6);
    if (out.size() != 50) state.SkipWithError("rows not read");
  }
  gOpenMs = median(times);
  gSqliteMs = median(rawTimes);
  state.counters["sqlite_ms_median"] = gSqliteMs;
}
BENCHMARK(BM_OpenCachedChatVsSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  bench::app();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gOpenMs > 0 && gSqliteMs > 0)
    std::printf("open-5000-cached-chat-first-page/sqlite-50-rows = %.2fx (%.3f ms vs %.3f ms)\n", gOpenMs / gSqliteMs,
                gOpenMs, gSqliteMs);
  return 0;
}
