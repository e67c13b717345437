// One edit of a note among 5,000: the service's update (order, persisted list), the fingerprint of
// the new state and the three-way merge a pass runs, against the floor of one JSON serialisation of
// the list. The aim is under 16 ms. That 20 quick edits make one server pass is held by the notes
// service's tests (the 900 ms debounce).
// Run by hand:
//   build/bench/notes_sync_bench
#include "core/clock.h"
#include "platform/preferences.h"
#include "services/notes/note_list.h"
#include "services/notes/notes_chat_service.h"
#include "services/notes/notes_sync_merge.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

using namespace tamrix;

constexpr int kNotes = 5000;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "notes_sync_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

Json storedNotes() {
  Json list = Json::array();
  const QDateTime base = QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::LocalTime);
  for (int i = 0; i < kNotes; ++i) {
    Json note{
        {"id", QStringLiteral("note-%1").arg(i).toStdString()},
        {"created_at", NoteEntry::formatCreatedAt(base.addSecs(i * 60), 0).toStdString()},
        {"text", QStringLiteral("Заметка номер %1: купить молоко, позвонить, отправить отчёт").arg(i).toStdString()},
        {"files", Json::array()}};
    if (i % 50 == 0) note["is_pinned"] = true;
    if (i % 10 == 0) {
      note["source_chat_id"] = 100 + i;
      note["source_message_uuid"] = QStringLiteral("uuid-%1").arg(i).toStdString();
      note["files"].push_back(
          Json{{"path", "/uploads/a.png"}, {"name", "a.png"}, {"mime", "image/png"}, {"size", 1024}});
    }
    list.push_back(std::move(note));
  }
  return list;
}

struct Fixture {
  Fixture() {
    app();
    prefs = platform::Preferences::open(dir.path());
    prefs->setString(QStringLiteral("tamrix_notes_entries_v1_BENCH1"), QString::fromUtf8(dumpJson(storedNotes())));
    notes = std::make_unique<NotesChatService>(*prefs, clock, nullptr, QStringLiteral("BENCH1"));
    auto init = notes->init();
    Q_UNUSED(init);
    base = NotesSyncMerge::baseOf({notes->entries(), notes->isVisible()});
    server = {notes->entries(), notes->isVisible()};
  }
  QTemporaryDir dir;
  ManualClock clock;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<NotesChatService> notes;
  NotesSyncMerge::Base base;
  NotesSyncMerge::Side server;
};

constexpr double kAimMs = 16.0;

void BM_EditFingerprintMergePersist(benchmark::State& state) {
  Fixture f;
  int i = 0;
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    const QString id = QStringLiteral("note-%1").arg(i % kNotes);
    f.notes->updateEntry(id, QStringLiteral("правка %1").arg(i++), {});
    // What the next pass reads first, through the service's own memo of note texts.
    benchmark::DoNotOptimize(f.notes->localFingerprint());
    const std::vector<NoteEntry> entries = f.notes->entries();
    benchmark::DoNotOptimize(NotesSyncMerge::merge(f.base, {entries, f.notes->isVisible()}, f.server));
  }
  // The CPU one edit costs, against the 16 ms aim (below 1 meets it).
  const double cpuMs =
      1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC / double(std::max<int64_t>(1, state.iterations()));
  state.counters["cpu_ms_per_edit"] = cpuMs;
  state.counters["vs_16ms_aim"] = cpuMs / kAimMs;
}
BENCHMARK(BM_EditFingerprintMergePersist)->Unit(benchmark::kMillisecond);

void BM_FloorOneSerialisation(benchmark::State& state) {
  Fixture f;
  const std::vector<NoteEntry> entries = f.notes->entries();
  for (auto _ : state) benchmark::DoNotOptimize(dumpJson(NoteList::toJson(entries)));
}
BENCHMARK(BM_FloorOneSerialisation)->Unit(benchmark::kMillisecond);

}  // namespace
