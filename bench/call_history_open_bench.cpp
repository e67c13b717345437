// Opening an account's call history of 5,000 stored records (read, decode, sort newest first,
// cut to the listed 50) against the floor of reading the same record bytes from SQLite. The ratio
// is printed at the end; the aim is within 3x of the floor and under 20 ms.
#include "calls/history/call_history_codec.h"
#include "calls/history/call_history_manager.h"
#include "core/clock.h"
#include "platform/box_store.h"
#include "platform/sqlite_db.h"
#include "services/api/api_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

// Times two ways of reaching the same 5,000 rows. Setup writes them once per benchmark into a
// temporary store; one benchmark then switches a new history manager to the account, the other
// selects the raw rows with a plain SQL statement. Both time themselves by hand and leave their
// median in gFigures, which main turns into the ratio after the runs.
constexpr int kRecords = 5000;
const QString kSlot = QStringLiteral("AB12CD");
// Ends with kSlot's id, and the two change together: the records are stored under this name, while
// the manager is told only the slot.
const QString kBox = QStringLiteral("call_history_AB12CD");

struct Figures {
  double openMs = 0;
  double floorMs = 0;
} gFigures;

// Takes a copy, so the caller's samples keep their order. An even count gives the upper middle
// value: 50 samples give index 25, the 26th smallest.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A store holding one account's history; records arrive out of time order, as syncs leave them.
struct Setup {
  // Members are destroyed in reverse order, so the store goes before its folder is removed, and
  // api before the clock it points to.
  QTemporaryDir dir;
  std::unique_ptr<platform::BoxStore> store = platform::BoxStore::open(dir.path());
  ManualClock clock;
  ApiService api{ApiServiceOptions{QStringLiteral("http://127.0.0.1:9"), nullptr, std::nullopt, &clock}};

  Setup() {
    platform::Box* box = store->openBox(kBox);
    for (int i = 0; i < kRecords; ++i) {
      calls::CallHistoryEntry entry;
      entry.id = entry.callId = QStringLiteral("call-%1-7f3a9c").arg(i);
      entry.title = i % 2 ? QStringLiteral("Анна Петрова") : QStringLiteral("Борис");
      // 7919 shares no factor with 5000, so every record gets a minute of its own: i = 1 lands on
      // minute 2919, i = 2 on 838. Without ties the newest 50 are one definite set.
      entry.startedAt =
          QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL + int64_t(i * 7919 % kRecords) * 60'000, Qt::UTC);
      entry.direction = i % 3 ? calls::CallDirection::outgoing : calls::CallDirection::incoming;
      entry.result = i % 5 ? calls::CallResult::completed : calls::CallResult::missed;
      entry.duration = std::chrono::seconds(i % 600);
      entry.encrypted = true;
      entry.peerUserId = 1000 + i % 40;
      entry.peerName = entry.title;
      entry.peerAvatarUrl = QStringLiteral("/avatars/%1.png").arg(1000 + i % 40);
      entry.chatId = 500 + i % 40;
      entry.chatTitle = entry.title;
      entry.synced = true;
      box->putBytes(entry.callId, calls::CallHistoryCodec::encode(entry));
    }
    store->closeBox(kBox);
  }
};

void BM_OpenHistoryOf5000(benchmark::State& state) {
  Setup setup;
  std::vector<double> times;
  for (auto _ : state) {
    // Done ahead of the timer, as is building the manager, so that the figure holds
    // setActiveUserId alone.
    setup.store->closeAll();
    platform::BoxStore* boxes = setup.store.get();
    calls::CallHistoryManager manager(calls::CallHistoryManager::Collaborators{
        setup.api, setup.clock, [boxes] { return boxes; }, {}, nullptr, [] { return std::optional<QString>(kSlot); }});
    QElapsedTimer t;
    t.start();
    manager.setActiveUserId(kSlot);
    const double ms = t.nsecsElapsed() / 1e6;
    if (manager.history().size() != 50) state.SkipWithError("the list is not the newest 50");
    times.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  gFigures.openMs = median(times);
}
BENCHMARK(BM_OpenHistoryOf5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_SqliteFloorOf5000(benchmark::State& state) {
  Setup setup;
  std::vector<double> times;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    // Opening the database and preparing the statement count towards the floor, as does copying
    // each row out; nothing is decoded or sorted.
    auto db = platform::SqliteDb::open(setup.store->databasePath());
    auto stmt = db->prepare("SELECT key, value FROM entries WHERE box = ?1");
    stmt.bind(1, kBox);
    std::vector<std::pair<QString, QByteArray>> rows;
    while (stmt.step()) rows.emplace_back(stmt.textColumn(0), stmt.blobColumn(1));
    const double ms = t.nsecsElapsed() / 1e6;
    if (rows.size() != size_t(kRecords)) state.SkipWithError("rows missing");
    times.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  gFigures.floorMs = median(times);
}
BENCHMARK(BM_SqliteFloorOf5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark filter can leave one figure at 0; the ratio is printed only when both ran.
  if (gFigures.openMs > 0 && gFigures.floorMs > 0)
    std::printf("open-5000-call-history/sqlite-5000-blobs = %.2fx (%.3f ms vs %.3f ms)\n",
                gFigures.openMs / gFigures.floorMs, gFigures.openMs, gFigures.floorMs);
  return 0;
}
