// The local notes timeline rebuilt on one notification with 5,000 notes (filter by the search and
// the day, sort each section, group into day rows), against the floor of sorting the same list by
// its creation time. Aim: the rebuild within 16 ms, one frame. Also the painted timeline taking the
// rows of that notification with one note changed: it lays out that bubble alone and places the rest.
#include "features/notes/controllers/notes_timeline_rules.h"
#include "features/notes/screens/notes_timeline_canvas.h"
#include "services/media/image_load_stats.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace tamrix;

namespace {

double gRebuildUs = 0, gFloorUs = 0, gCanvasUs = 0, gWidthUs = 0;

QApplication& app() {
  static int argc = 1;
  static char name[] = "notes_timeline_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *instance;
}

const std::vector<NoteEntry>& notes() {
  static const std::vector<NoteEntry> all = [] {
    std::vector<NoteEntry> out;
    const QDateTime start = QDateTime::fromString(QStringLiteral("2024-01-01T08:00:00Z"), Qt::ISODate);
    for (int i = 0; i < 5000; ++i) {
      NoteEntry e;
      e.id = QStringLiteral("note-%1").arg(i);
      // Out of order, as notes come back from a merge.
      e.createdAt = start.addSecs(qint64((i * 7919) % 5000) * 5400);
      e.text = QStringLiteral("Заметка номер %1 про список покупок и планы").arg(i);
      e.isPinned = i % 97 == 0;
      if (i % 5 == 0) {
        e.sourceChatTitle = QStringLiteral("Работа");
        e.sourceSenderName = QStringLiteral("Анна");
      }
      if (i % 11 == 0)
        e.files.push_back(NoteEntryFile{QStringLiteral("/tmp/f%1.pdf").arg(i), QStringLiteral("f%1.pdf").arg(i),
                                        QStringLiteral("application/pdf"), 1000});
      out.push_back(std::move(e));
    }
    return out;
  }();
  return all;
}

void BM_NotesTimelineRebuild(benchmark::State& state) {
  for (auto _ : state) {
    auto rows = NotesTimelineRules::build(NotesTimelineRules::filter(
        notes(), QString::fromUtf8(std::getenv("Q") ? std::getenv("Q") : "покуп"), std::nullopt));
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_NotesTimelineRebuild)->Unit(benchmark::kMicrosecond);

void BM_SortByCreationFloor(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<NoteEntry> copy = notes();
    std::stable_sort(copy.begin(), copy.end(),
                     [](const NoteEntry& a, const NoteEntry& b) { return a.createdAt < b.createdAt; });
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SortByCreationFloor)->Unit(benchmark::kMicrosecond);

// The canvas's sources: its notes have no server pictures, so the loader reaches nothing.
NotesTimelineCanvas::Sources canvasSources() {
  static ImageLoadStats stats;
  NotesTimelineCanvas::Sources sources;
  sources.pictures = MediaImageLoader({nullptr, nullptr, &stats});
  return sources;
}

void BM_NotesCanvasOneNoteChanged(benchmark::State& state) {
  app();
  NotesTimelineCanvas canvas(canvasSources());
  canvas.resize(420, 900);
  std::vector<NoteEntry> all = notes();
  canvas.setRows(NotesTimelineRules::build(all), {});
  int round = 0;
  for (auto _ : state) {
    all[2500].text = QStringLiteral("Изменённая заметка %1").arg(++round);
    canvas.setRows(NotesTimelineRules::build(all), {});
    if (canvas.builtLastTime() != 1) state.SkipWithError("more than the changed bubble was laid out");
  }
}
BENCHMARK(BM_NotesCanvasOneNoteChanged)->Unit(benchmark::kMicrosecond);

// A step of a window resize: every bubble is laid out again for the new width.
void BM_NotesCanvasWidthChanged(benchmark::State& state) {
  app();
  NotesTimelineCanvas canvas(canvasSources());
  canvas.resize(420, 900);
  canvas.setRows(NotesTimelineRules::build(notes()), {});
  int width = 336;
  for (auto _ : state) canvas.setMaxBubbleWidth(width = width == 336 ? 352 : 336);
}
BENCHMARK(BM_NotesCanvasWidthChanged)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.benchmark_name().find("NotesTimelineRebuild") != std::string::npos) gRebuildUs = run.GetAdjustedCPUTime();
      if (run.benchmark_name().find("SortByCreationFloor") != std::string::npos) gFloorUs = run.GetAdjustedCPUTime();
      if (run.benchmark_name().find("NotesCanvasOneNoteChanged") != std::string::npos)
        gCanvasUs = run.GetAdjustedCPUTime();
      if (run.benchmark_name().find("NotesCanvasWidthChanged") != std::string::npos)
        gWidthUs = run.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("5,000 notes: rebuild %.0f us CPU, sort floor %.0f us CPU, ratio %.2f (aim: rebuild <= 16000 us)\n",
                gRebuildUs, gFloorUs, gFloorUs > 0 ? gRebuildUs / gFloorUs : 0.0);
    std::printf("painted timeline, one note changed (rules and view): %.0f us CPU, ratio %.2f to the sort floor\n",
                gCanvasUs, gFloorUs > 0 ? gCanvasUs / gFloorUs : 0.0);
    std::printf("painted timeline, new width (all 5,000 bubbles laid out): %.0f us CPU, ratio %.2f to the sort floor\n",
                gWidthUs, gFloorUs > 0 ? gWidthUs / gFloorUs : 0.0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
