// A chat of 10,000 cached messages and one more appended: how long the event loop is held by
// the append and its buffered write, the first load after a restart, and a plain SQLite
// row-per-message upsert of the same data for comparison.
#include "core/clock.h"
#include "platform/box_store.h"
#include "platform/sqlite_db.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

constexpr int kChat = 42;

Json message(int i) {
  return Json{{"id", 1'000'000 + i},
              {"uuid", std::to_string(1'000'000 + i)},
              {"chat_id", kChat},
              {"sender_id", i % 2 ? 7 : 9},
              {"sender_name", i % 2 ? "Анна Петрова" : "Борис"},
              {"text", "Сообщение " + std::to_string(i) +
                           ": немного текста, как в обычной переписке 🙂"},
              {"created_at", 1'700'000'000'000LL + i * 1000LL},
              {"is_read", true},
              {"is_delivered", true},
              {"client_message_id", "cmsg-42-" + std::to_string(1'700'000'000'000'000LL + i) + "-a1b2"},
              {"metadata", {{"sender_slot_id", i % 2 ? "AB12CD" : "QW34ER"}}}};
}

std::vector<Json> chat(int n) {
  std::vector<Json> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(message(i));
  return out;
}

// Runs the event loop until `done`, giving the longest single pass in milliseconds.
double longestPassUntil(const std::function<bool()>& done) {
  double longest = 0;
  QElapsedTimer total;
  total.start();
  while (!done() && total.elapsed() < 30000) {
    QElapsedTimer pass;
    pass.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    longest = std::max(longest, pass.nsecsElapsed() / 1e6);
  }
  return longest;
}

struct Setup {
  QTemporaryDir dir;
  std::unique_ptr<platform::BoxStore> store = platform::BoxStore::open(dir.path());
  ManualIdentity identity;
  ManualClock clock;
  std::unique_ptr<LocalCacheService> cache;
  int written = 0;

  Setup() {
    store->openBox("cache_meta")->put("multi_account_stage_b_migration_v1_applied", true);
    identity.setActiveSlot(QStringLiteral("AB12CD"));
    open();
  }
  void open() {
    cache = std::make_unique<LocalCacheService>(*store, identity, clock);
    QObject::connect(cache.get(), &LocalCacheService::messagesWritten, [this] { ++written; });
    cache->initialize();
  }
  void flush() {
    const int before = written;
    clock.advance(120ms);
    longestPassUntil([&] { return written > before; });
  }
};

void BM_AppendOneTo10kStall(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Setup s;
  s.cache->cacheMessages(kChat, chat(n));
  s.flush();
  int next = n;
  double worstAppend = 0, worstTimer = 0, worstCompletion = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    s.cache->cacheNewMessage(kChat, message(next++));
    const double append = t.nsecsElapsed() / 1e6;
    const int before = s.written;
    t.restart();
    s.clock.advance(120ms);  // the flush timer fires: snapshot and hand-off to the worker
    const double timer = t.nsecsElapsed() / 1e6;
    const double completion = longestPassUntil([&] { return s.written > before; });
    worstAppend = std::max(worstAppend, append);
    worstTimer = std::max(worstTimer, timer);
    worstCompletion = std::max(worstCompletion, completion);
    state.SetIterationTime((append + timer + completion) / 1000.0);
  }
  state.counters["append_ms_max"] = worstAppend;
  state.counters["flush_start_ms_max"] = worstTimer;
  state.counters["longest_loop_pass_ms_max"] = worstCompletion;
  state.counters["stall_ms_max"] = std::max({worstAppend, worstTimer, worstCompletion});
}
BENCHMARK(BM_AppendOneTo10kStall)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_FirstLoadAfterRestart(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Setup s;
  s.cache->cacheMessages(kChat, chat(n));
  s.flush();
  for (auto _ : state) {
    s.cache.reset();
    s.store.reset();
    s.store = platform::BoxStore::open(s.dir.path());
    QElapsedTimer t;
    t.start();
    s.open();
    auto list = s.cache->getCachedMessages(kChat);
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
    if (!list || list->size() != size_t(n)) state.SkipWithError("list not loaded");
  }
}
BENCHMARK(BM_FirstLoadAfterRestart)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The comparison: one SQLite row per message, upserted.
struct RowStore {
  QTemporaryDir dir;
  std::unique_ptr<platform::SqliteDb> db = platform::SqliteDb::open(dir.filePath("rows.sqlite"));
  RowStore() {
    db->exec(
        "CREATE TABLE messages (chat INTEGER NOT NULL, id TEXT NOT NULL, value TEXT NOT NULL, "
        "PRIMARY KEY (chat, id)) WITHOUT ROWID");
  }
  void upsert(const std::vector<Json>& rows) {
    db->transaction([&] {
      auto ins = db->prepare(
          "INSERT INTO messages (chat, id, value) VALUES (?1, ?2, ?3) "
          "ON CONFLICT (chat, id) DO UPDATE SET value = excluded.value");
      for (const Json& r : rows) {
        ins.reset();
        const QByteArray text = dumpJson(r);
        ins.bind(1, int64_t(kChat)).bind(2, r["uuid"].get<std::string>()).bind(3, text.toStdString());
        ins.step();
      }
      return true;
    });
  }
};

void BM_SqliteRowUpsertAppendOne(benchmark::State& state) {
  RowStore rows;
  rows.upsert(chat(static_cast<int>(state.range(0))));
  int next = static_cast<int>(state.range(0));
  for (auto _ : state) rows.upsert({message(next++)});
}
BENCHMARK(BM_SqliteRowUpsertAppendOne)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SqliteRowLoad10k(benchmark::State& state) {
  RowStore rows;
  rows.upsert(chat(10000));
  for (auto _ : state) {
    auto stmt = rows.db->prepare("SELECT value FROM messages WHERE chat = ?1 ORDER BY id");
    stmt.bind(1, int64_t(kChat));
    std::vector<Json> out;
    while (stmt.step()) out.push_back(*parseJson(stmt.utf8Column(0)));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SqliteRowLoad10k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
