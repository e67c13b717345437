// The message cache against its floors: appending one message to a chat of 10,000 (CPU of the
// append and its buffered write, and the longest hold of the event loop) against a bare SQLite
// row upsert; the longest hold of the event loop by the first append to such a chat after a
// restart, with its list not read yet, against the 16 ms of a frame; the newest page of that chat
// after a restart against reading the same 50 rows from SQLite; opening a slot of 200 cached
// chats against opening an empty one. The ratios are printed at the end.
#include "core/clock.h"
#include "platform/box_store.h"
#include "platform/sqlite_db.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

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

double cpuMs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Figures kept for the ratios printed after the run (medians of the iterations).
struct Figures {
  double appendCpuMs = 0, stallMs = 0, upsertCpuMs = 0;
  double pageMs = 0, sqlitePageMs = 0;
  double openFullMs = 0, openEmptyMs = 0;
  double wholeMs = 0, sqliteWholeMs = 0;
  double firstAppendStallMs = 0, firstAppendStallMedianMs = 0;
  int64_t parsedAtOpen = -1;
} gFigures;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Setup {
  QTemporaryDir dir;
  std::unique_ptr<platform::BoxStore> store = platform::BoxStore::open(dir.path());
  ManualIdentity identity;
  ManualClock clock;
  std::unique_ptr<LocalCacheService> cache;
  int written = 0;

  Setup() {
    auto* meta = store->openBox("cache_meta");
    meta->put("multi_account_stage_b_migration_v1_applied", true);
    meta->put("cache_migration_v1_strip_is_mine", true);
    meta->put("cache_migration_v2_strip_is_mine_post_contract_d", true);
    identity.setActiveSlot(QStringLiteral("AB12CD"));
    open();
  }
  void open() {
    cache = std::make_unique<LocalCacheService>(*store, identity, clock);
    QObject::connect(cache.get(), &LocalCacheService::messagesWritten, [this] { ++written; });
    cache->initialize();
  }
  void restart() {
    cache.reset();
    store.reset();
    store = platform::BoxStore::open(dir.path());
    open();
  }
  // Waits for the next write without spinning; the longest main-thread CPU of one pass.
  // The longest main-thread CPU of one pass of the event loop until `done` holds.
  template <typename Done>
  double longestPassUntil(Done&& done) {
    double longest = 0;
    QElapsedTimer total;
    total.start();
    while (!done() && total.elapsed() < 30000) {
      const double start = cpuMs(CLOCK_THREAD_CPUTIME_ID);
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      longest = std::max(longest, cpuMs(CLOCK_THREAD_CPUTIME_ID) - start);
    }
    return longest;
  }
  double waitForWrite(int before) {
    double longest = 0;
    QElapsedTimer total;
    total.start();
    while (written <= before && total.elapsed() < 30000) {
      const double start = cpuMs(CLOCK_THREAD_CPUTIME_ID);
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      longest = std::max(longest, cpuMs(CLOCK_THREAD_CPUTIME_ID) - start);
    }
    return longest;
  }
  void flush() {
    const int before = written;
    clock.advance(120ms);
    waitForWrite(before);
  }
};

// The floor: one SQLite row per message, upserted in its own transaction, in a table of the same
// shape (key, sort key, text) with its order index.
struct RowStore {
  QTemporaryDir dir;
  std::unique_ptr<platform::SqliteDb> db = platform::SqliteDb::open(dir.filePath("rows.sqlite"));
  RowStore() {
    db->exec(
        "CREATE TABLE messages (chat INTEGER NOT NULL, id TEXT NOT NULL, sort_time INTEGER NOT NULL, "
        "value TEXT NOT NULL, PRIMARY KEY (chat, id)) WITHOUT ROWID; "
        "CREATE INDEX messages_order ON messages (chat, sort_time, id)");
  }
  void upsert(const std::vector<Json>& rows) {
    db->transaction([&] {
      auto ins = db->prepare(
          "INSERT INTO messages (chat, id, sort_time, value) VALUES (?1, ?2, ?3, ?4) "
          "ON CONFLICT (chat, id) DO UPDATE SET sort_time = excluded.sort_time, value = excluded.value");
      for (const Json& r : rows) {
        ins.reset();
        const QByteArray text = dumpJson(r);
        ins.bind(1, int64_t(kChat))
            .bind(2, r["uuid"].get<std::string>())
            .bind(3, r["created_at"].get<int64_t>())
            .bind(4, text.toStdString());
        ins.step();
      }
      return true;
    });
  }
};

// Each iteration appends one message through the cache and upserts one into the bare table,
// so both see the same load of the machine.
void BM_AppendOneTo10kVsBareUpsert(benchmark::State& state) {
  Setup s;
  s.cache->cacheMessages(kChat, chat(10000));
  s.flush();
  RowStore bare;
  bare.upsert(chat(10000));
  int next = 10000;
  std::vector<double> cpu, bareCpu;
  double worstStall = 0;
  for (auto _ : state) {
    double cpu0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer t;
    t.start();
    s.cache->cacheNewMessage(kChat, message(next));
    const double append = t.nsecsElapsed() / 1e6;
    const int before = s.written;
    t.restart();
    s.clock.advance(120ms);  // the flush timer fires: the changed row goes to the worker
    const double flushStart = t.nsecsElapsed() / 1e6;
    const double completion = s.waitForWrite(before);
    const double used = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    cpu.push_back(used);
    worstStall = std::max({worstStall, append, flushStart, completion});
    state.SetIterationTime(used / 1000.0);

    cpu0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    bare.upsert({message(next++)});
    bareCpu.push_back(cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0);
  }
  gFigures.appendCpuMs = median(cpu);
  gFigures.upsertCpuMs = median(bareCpu);
  gFigures.stallMs = worstStall;
  state.counters["cpu_ms_median"] = gFigures.appendCpuMs;
  state.counters["bare_upsert_cpu_ms_median"] = gFigures.upsertCpuMs;
  state.counters["stall_ms_max"] = worstStall;
}
BENCHMARK(BM_AppendOneTo10kVsBareUpsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

// After a restart, the first append to the 10k chat, whose list is not read in this run: the
// longest the event loop is held by the call, by taking the list read on the worker, and by the
// write that follows.
void BM_FirstAppendToUnopened10kStall(benchmark::State& state) {
  Setup s;
  s.cache->cacheMessages(kChat, chat(10000));
  s.flush();
  int next = 10000;
  std::vector<double> stalls;
  for (auto _ : state) {
    s.restart();
    QElapsedTimer t;
    t.start();
    s.cache->cacheNewMessage(kChat, message(next++));
    const double call = t.nsecsElapsed() / 1e6;
    // The list is taken and the append applied once the write is scheduled.
    const double taken = s.longestPassUntil([&] { return s.clock.activeTimerCount() > 0; });
    if (s.clock.activeTimerCount() == 0) state.SkipWithError("the append was never applied");
    const int before = s.written;
    t.restart();
    s.clock.advance(120ms);
    const double flushStart = t.nsecsElapsed() / 1e6;
    const double completion = s.waitForWrite(before);
    const double stall = std::max({call, taken, flushStart, completion});
    stalls.push_back(stall);
    state.SetIterationTime(stall / 1000.0);
  }
  gFigures.firstAppendStallMs = *std::max_element(stalls.begin(), stalls.end());
  gFigures.firstAppendStallMedianMs = median(stalls);
  state.counters["stall_ms_max"] = gFigures.firstAppendStallMs;
  state.counters["stall_ms_median"] = gFigures.firstAppendStallMedianMs;
}
BENCHMARK(BM_FirstAppendToUnopened10kStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// After a restart, the newest 50 through the cache against the same 50 rows read straight from
// the database file with a prepared query, parsed the same way.
void BM_FirstPageAfterRestartVsSqlite(benchmark::State& state) {
  Setup s;
  s.cache->cacheMessages(kChat, chat(10000));
  s.flush();
  auto raw = platform::SqliteDb::open(s.store->databasePath());
  std::vector<double> times, rawTimes;
  for (auto _ : state) {
    s.restart();
    QElapsedTimer t;
    t.start();
    auto page = s.cache->getCachedMessagesPage(kChat);
    const double ms = t.nsecsElapsed() / 1e6;
    times.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
    if (!page || page->messages.size() != 50) state.SkipWithError("page not read");

    t.restart();
    auto stmt = raw->prepare(
        "SELECT value FROM list_rows WHERE box = ?1 AND list = ?2 ORDER BY sort_time DESC, sort_id DESC, row DESC "
        "LIMIT 50");
    stmt.bind(1, QStringLiteral("messages_AB12CD")).bind(2, QStringLiteral("chat_42"));
    std::vector<Json> out;
    while (stmt.step()) out.push_back(*parseJson(stmt.utf8Column(0)));
    std::reverse(out.begin(), out.end());
    rawTimes.push_back(t.nsecsElapsed() / 1e6);
    if (out.size() != 50) state.SkipWithError("rows not read");
  }
  gFigures.pageMs = median(times);
  gFigures.sqlitePageMs = median(rawTimes);
  state.counters["sqlite_ms_median"] = gFigures.sqlitePageMs;
}
BENCHMARK(BM_FirstPageAfterRestartVsSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// The whole chat read after a restart (what a merge of a server page reads) against all its rows
// read straight from the database file.
void BM_WholeChatAfterRestartVsSqlite(benchmark::State& state) {
  Setup s;
  s.cache->cacheMessages(kChat, chat(10000));
  s.flush();
  auto raw = platform::SqliteDb::open(s.store->databasePath());
  std::vector<double> times, rawTimes;
  for (auto _ : state) {
    s.restart();
    QElapsedTimer t;
    t.start();
    auto list = s.cache->getCachedMessages(kChat);
    const double ms = t.nsecsElapsed() / 1e6;
    times.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
    if (!list || list->size() != 10000) state.SkipWithError("list not read");

    t.restart();
    auto stmt =
        raw->prepare("SELECT value FROM list_rows WHERE box = ?1 AND list = ?2 ORDER BY sort_time, sort_id, row");
    stmt.bind(1, QStringLiteral("messages_AB12CD")).bind(2, QStringLiteral("chat_42"));
    std::vector<Json> out;
    while (stmt.step()) out.push_back(*parseJson(stmt.utf8Column(0)));
    rawTimes.push_back(t.nsecsElapsed() / 1e6);
  }
  gFigures.wholeMs = median(times);
  gFigures.sqliteWholeMs = median(rawTimes);
  state.counters["sqlite_ms_median"] = gFigures.sqliteWholeMs;
}
BENCHMARK(BM_WholeChatAfterRestartVsSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A slot of 200 cached chats of 1,000 messages each (with their member lists), written as the
// cache writes them, against an empty slot; a start is the store opened, the service made and
// initialised. The two starts alternate.
void BM_OpenSlot200ChatsOf1000VsEmpty(benchmark::State& state) {
  Setup full, empty;
  for (int c = 1; c <= 200; ++c) {
    std::vector<platform::BoxRow> rows;
    rows.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
      Json m = message(i);
      m["chat_id"] = c;
      rows.push_back({i + 1, m["created_at"].get<int64_t>(), QString::number(1'000'000 + i), m.dump()});
    }
    const QString list = QStringLiteral("chat_") + QString::number(c);
    full.store->writeRows(QStringLiteral("messages_AB12CD"), list, rows);
    full.store->box(QStringLiteral("messages_AB12CD"))
        ->put(list + QStringLiteral("_members"), R"([{"id":7,"name":"Анна"},{"id":9,"name":"Борис"}])");
  }
  auto start = [](Setup& s) {
    s.cache.reset();
    s.store.reset();
    QElapsedTimer t;
    t.start();
    s.store = platform::BoxStore::open(s.dir.path());
    s.open();
    return t.nsecsElapsed() / 1e6;
  };
  std::vector<double> fullTimes, emptyTimes;
  for (auto _ : state) {
    const double ms = start(full);
    fullTimes.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
    gFigures.parsedAtOpen = full.cache->messageRowParseCount();
    emptyTimes.push_back(start(empty));
  }
  gFigures.openFullMs = median(fullTimes);
  gFigures.openEmptyMs = median(emptyTimes);
  state.counters["empty_slot_ms_median"] = gFigures.openEmptyMs;
}
BENCHMARK(BM_OpenSlot200ChatsOf1000VsEmpty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void printRatio(const char* name, double value, double floor, const char* unit) {
  if (floor <= 0 || value <= 0) return;
  std::printf("%s = %.2fx (%.3f %s vs %.3f %s)\n", name, value / floor, value, unit, floor, unit);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatio("append/bare-upsert", gFigures.appendCpuMs, gFigures.upsertCpuMs, "ms CPU");
  if (gFigures.stallMs > 0) std::printf("append event-loop stall max = %.2f ms\n", gFigures.stallMs);
  printRatio("first-append-to-unopened-10k-chat-stall-max/16ms-frame", gFigures.firstAppendStallMs, 16.0, "ms");
  printRatio("first-append-to-unopened-10k-chat-stall-median/16ms-frame", gFigures.firstAppendStallMedianMs, 16.0,
             "ms");
  printRatio("first-page-after-restart/sqlite-50-rows", gFigures.pageMs, gFigures.sqlitePageMs, "ms");
  printRatio("whole-10k-chat-after-restart/sqlite-10k-rows", gFigures.wholeMs, gFigures.sqliteWholeMs, "ms");
  printRatio("open-slot-200x1000/open-empty-slot", gFigures.openFullMs, gFigures.openEmptyMs, "ms");
  if (gFigures.parsedAtOpen >= 0)
    std::printf("messages parsed opening the 200-chat slot = %lld\n", static_cast<long long>(gFigures.parsedAtOpen));
  return 0;
}
