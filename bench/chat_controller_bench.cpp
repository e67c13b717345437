// The open conversation's list against its floor, in a chat of 2,000 realistic messages with a few
// temporary rows: (a) a new message at a random time, (b) an update of a row found by its id, (c)
// the server copy replacing a temporary row found by its client message id, each through
// `_addOrUpdateMessage` with its bookkeeping (ids, row keys, highlight timer, notification request)
// and no listeners. The floor puts the same (time, id) keys into a std::vector with
// std::upper_bound. Every 200 operations the chat is built afresh outside the timing, so the list
// stays near 2,000 rows.
#include "bench_event_loop.h"
#include "core/clock.h"
#include "features/chat/domain/repositories/chat_repository.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/controller/chat_controller_session.h"
#include "logging/remote_logger_context.h"
#include "logging/remote_logger_service.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/api/api_service.h"
#include "services/crypto/encryption_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/storage/local_cache_fixture.h"
#include "services/storage/secure_storage_service.h"
#include "services/uploads/upload_queue_service.h"
#include "support/refusing_chat_repository.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace tamrix;

namespace {

// The page rows carry ids 1,000,000 to 1,001,999. The 200 temporary rows come on top of them, so a
// fresh chat starts at 2,200 rows and a batch of inserts takes it to 2,400 before the next
// rebuild.
constexpr int kRows = 2000;
constexpr int kTemporary = 200;  // the few temporary rows, topped up at every rebuild
constexpr int kBatch = 200;
// Milliseconds since the epoch of the oldest row. Row i sits at kStartMs + i * 60,000, so the page
// spans 120,000,000 ms.
constexpr int64_t kStartMs = 1'735'689'600'000;

// Answers the calls below at once with an empty list or success. None of these coroutines
// suspends, so no waiting on a server enters the timings; calls not overridden keep the base
// class's behaviour.
class BenchRepository : public tamrix::testing::RefusingChatRepository {
public:
  QCoro::Task<Result<QList<Message>>> getMessages(int64_t, std::optional<QString>, bool, int) override {
    co_return QList<Message>();
  }
  QCoro::Task<VoidResult> deleteMessage(int64_t, QString, QString) override { co_return Unit{}; }
  QCoro::Task<Result<QList<Message>>> searchMessages(int64_t, QString) override { co_return QList<Message>(); }
  QCoro::Task<VoidResult> sendTypingIndicator(int64_t, bool) override { co_return Unit{}; }
  QCoro::Task<void> prewarmEncryptionContext(int64_t) override { co_return; }
};

struct BenchSession : ChatControllerSession {
  std::optional<int64_t> numericUserId() const override { return 7; }
  std::optional<int64_t> postgresUserId() const override { return std::nullopt; }
  Json currentUser() const override { return Json{{"id", 7}}; }
};

// The id fixes the whole row, so the same id and time give the same message again, which the
// update benchmark relies on. Parity picks the sender: 1,000,001 comes from user 7, the session's
// own user, and 1,000,000 from user 9.
Message realistic(int64_t id, int64_t timeMs) {
  Message m;
  m.id = id;
  m.uuid = QStringLiteral("6f1c2b7e-%1").arg(id);
  m.chatId = 42;
  m.senderId = id % 2 ? 7 : 9;
  m.senderName = id % 2 ? QStringLiteral("Анна Петрова") : QStringLiteral("Борис");
  m.isMine = id % 2 == 1;
  m.content =
      QStringLiteral(
          "Сообщение %1: немного текста, как в обычной переписке 🙂")
          .arg(id);
  m.timestamp = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC);
  m.isRead = m.isDelivered = true;
  m.metadata = std::make_shared<const Json>(Json{{"sender_slot_id", id % 2 ? "AB12CD" : "QW34ER"}});
  return m;
}

// Negative ids keep temporary rows apart from the page and from new messages: n = 3 gives id -3
// and uuid "temp--3". The client message id ends in n, so two temporaries drawn at the same time
// still differ.
Message temporary(int64_t n, int64_t timeMs) {
  Message m = realistic(-n, timeMs);
  m.uuid = QStringLiteral("temp-%1").arg(-n);
  m.sendStatus = MessageSendStatus::sending;
  m.metadata = std::make_shared<const Json>(
      Json{{"client_message_id", "cmsg-42-" + std::to_string(timeMs * 1000) + "-" + std::to_string(n)},
           {"sender_slot_id", "AB12CD"}});
  return m;
}

// Order of members matters: later ones take references to earlier ones, and the controller is
// declared after the services it is given, so it is destroyed before them.
struct Conversation {
  BenchRepository repository;
  BenchSession session;
  ApiService api{ApiServiceOptions{QStringLiteral("http://127.0.0.1:9"), nullptr, std::nullopt, nullptr}};
  // What every controller needs: a local store, a log, an upload queue and the key stores.
  testing::LocalCacheFixture cache;
  testing::TempDir logs;
  RemoteLoggerService remoteLogger{cache.clock, logs.path(), std::make_shared<StaticRemoteLoggerContext>()};
  platform::MemorySecureStore secrets;
  SecureStorageService secureStorage{secrets};
  SecureStorageE2eSecretStore e2eStore{secureStorage};
  KeyCacheScope keyScope;
  EncryptionService encryption{keyScope, e2eStore, nullptr};
  ContactKeysService contactKeys{e2eStore};
  UploadQueueService uploads{cache.identity, cache.clock};
  std::unique_ptr<ChatController> controller;
  std::vector<Message> temporaries;
  // Starts above the page's ids, so a message numbered from here cannot be taken for a loaded row.
  int64_t nextId = 10'000'000;

  Conversation() {
    bench::app();
    ChatControllerServices services{Clock::system(), &cache.start(QStringLiteral("AB12CD")), &remoteLogger};
    services.uploads = &uploads;
    services.encryptionService = &encryption;
    services.contactKeys = &contactKeys;
    controller = std::make_unique<ChatController>(std::make_shared<ConversationServer>(&api), session, 42, repository,
                                                  std::move(services));
    QList<Message> page;
    for (int i = 0; i < kRows; ++i) page.push_back(realistic(1'000'000 + i, kStartMs + i * 60'000LL));
    controller->timeline().insertPage(page, false);
    // The fixed seed gives each rebuilt chat the same temporary rows, so batches are comparable.
    std::mt19937 random(7);
    for (int n = 1; n <= kTemporary; ++n) {
      // The extra millisecond puts the row just behind a page row: a draw of 17 gives kStartMs +
      // 1,020,001, after row 17 and before row 18.
      Message temp = temporary(n, kStartMs + static_cast<int64_t>(random() % kRows) * 60'000LL + 1);
      controller->timeline().upsert(temp);
      temporaries.push_back(temp);
    }
  }
};

// Covers the page's whole span, end excluded, so inserts land in the middle of the list and not
// just at its tail.
int64_t randomTime(std::mt19937& random) { return kStartMs + static_cast<int64_t>(random() % (kRows * 60'000LL)); }

void BM_InsertAtRandomTime(benchmark::State& state) {
  std::mt19937 random(1);
  std::unique_ptr<Conversation> c;
  // Starting at a full batch makes the first pass build the chat.
  int done = kBatch;
  for (auto _ : state) {
    if (done == kBatch) {
      state.PauseTiming();
      // The new chat is complete before the assignment destroys the old one, so both exist for a
      // moment. Building and teardown both fall inside the pause.
      c = std::make_unique<Conversation>();
      done = 0;
      state.ResumeTiming();
    }
    // Making the message is timed together with the insert; the floor makes just a pair of
    // integers.
    c->controller->timeline().upsert(realistic(c->nextId++, randomTime(random)));
    ++done;
  }
}
BENCHMARK(BM_InsertAtRandomTime);

void BM_UpdateFoundById(benchmark::State& state) {
  std::mt19937 random(2);
  Conversation c;
  int64_t flip = 0;
  for (auto _ : state) {
    const int64_t index = static_cast<int64_t>(random() % kRows);
    // Same id and same time as the loaded row, so the list neither grows nor reorders and one chat
    // serves the whole run.
    Message copy = realistic(1'000'000 + index, kStartMs + index * 60'000LL);
    copy.content += QString::number(flip++ % 2);  // a real change each time
    c.controller->timeline().upsert(copy);
  }
}
BENCHMARK(BM_UpdateFoundById);

void BM_ServerCopyReplacesTemporaryRow(benchmark::State& state) {
  std::unique_ptr<Conversation> c;
  size_t next = 0;
  for (auto _ : state) {
    // A temporary row can be replaced once, so the chat is rebuilt when all 200 are used up. The
    // null test comes first because the first pass has no chat to look into.
    if (!c || next == c->temporaries.size()) {
      state.PauseTiming();
      c = std::make_unique<Conversation>();
      next = 0;
      state.ResumeTiming();
    }
    const Message& temp = c->temporaries[next++];
    Message echo = realistic(c->nextId++, temp.timestamp.toMSecsSinceEpoch() + 400);
    // The echo has its own id and uuid and a time 400 ms later, so the client message id in this
    // shared metadata is what ties it to the temporary row.
    echo.metadata = temp.metadata;
    echo.isRead = false;
    c->controller->timeline().upsert(echo);
  }
}
BENCHMARK(BM_ServerCopyReplacesTemporaryRow);

// The floor: the same keys into a sorted std::vector.
void BM_FloorSortedVectorInsert(benchmark::State& state) {
  // The same seed as in BM_InsertAtRandomTime, so both runs draw the same sequence of times.
  std::mt19937 random(1);
  using Key = std::pair<int64_t, int64_t>;
  std::vector<Key> keys;
  int done = kBatch;
  int64_t nextId = 10'000'000;
  for (auto _ : state) {
    if (done == kBatch) {
      state.PauseTiming();
      keys.clear();
      // The last 200 keys lie past the span randomTime draws from, so an insert never lands at the
      // very end and always shifts some keys. Clearing keeps the capacity, so later batches need
      // no allocation.
      for (int i = 0; i < kRows + kTemporary; ++i) keys.emplace_back(kStartMs + i * 60'000LL, 1'000'000 + i);
      done = 0;
      state.ResumeTiming();
    }
    const Key key{randomTime(random), nextId++};
    // Pairs compare by time, then id. A new key with the time of a page row goes behind it, its id
    // being larger.
    keys.insert(std::upper_bound(keys.begin(), keys.end(), key), key);
    benchmark::DoNotOptimize(keys.data());
    ++done;
  }
}
BENCHMARK(BM_FloorSortedVectorInsert);

}  // namespace
