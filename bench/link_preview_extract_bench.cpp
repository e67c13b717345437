// Reading a link preview out of a page against one pass over the same text: 250,000 characters
// of hostile HTML (50,000 `<meta` without a ">") and of an ordinary page, each against a single
// case-insensitive `indexOf` of a word the page does not hold (target: within 10×, under 50 ms,
// and growing linearly with the page). The ratios are printed at the end, from the best iteration.
#include "services/media/link_previews/link_page_scanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

using namespace tamrix;

namespace {

constexpr qsizetype kChars = 250'000;

// Stops before a tag would pass `chars`, so the page is made of whole tags: 250,000 gives exactly
// 50,000, the half page 25,000.
QString hostilePage(qsizetype chars) {
  QString html;
  html.reserve(chars);
  while (html.size() + 5 <= chars) html += QStringLiteral("<meta");
  return html;
}

QString ordinaryPage(qsizetype chars) {
  QString html = QStringLiteral(R"(<html><head><title>An ordinary page</title>
<meta property="og:site_name" content="Site"><meta name="description" content="What the page is about">
<meta property="og:image" content="/cover.png"><link rel="stylesheet" href="/s.css"></head><body>)");
  // Each paragraph is 85 characters, so the loop ends somewhere between `chars` - 80 and `chars` +
  // 4.
  while (html.size() < chars - 80) {
    html += QStringLiteral(R"(<p class="x">Lorem ipsum dolor sit amet, <a href="/a">consectetur</a> adipiscing.</p>)");
  }
  // Cuts only a page longer than `chars` - 20, perhaps inside a tag. The 14 closing characters
  // then bring it to at most `chars` - 6, or 249,994 here.
  html.truncate(chars - 20);
  html += QStringLiteral("</body></html>");
  return html;
}

// Zero means "not measured": `best` takes the first time over it, and `printRatio` prints nothing
// for it.
struct Figures {
  double hostileMs = 0, hostileFloorMs = 0, ordinaryMs = 0, ordinaryFloorMs = 0, hostileHalfMs = 0;
} gFigures;

// Times of 3.2, 2.9 and 3.5 ms starting from 0 leave 2.9.
double best(double kept, double ms) { return kept <= 0 ? ms : std::min(kept, ms); }

template <typename Fn>
double timed(Fn&& fn) {
  QElapsedTimer t;
  t.start();
  fn();
  return t.nsecsElapsed() / 1e6;
}

// The caller builds `html` once, before the loop, so making the page is never timed. `kept` refers
// to a field of `gFigures` and so outlives the run.
void extract(benchmark::State& state, const QString& html, double& kept) {
  for (auto _ : state) {
    const double ms =
        timed([&] { benchmark::DoNotOptimize(LinkPageScanner::extract(QStringLiteral("https://a.example/p"), html)); });
    kept = best(kept, ms);
    // The library takes seconds, while `ms` is in milliseconds.
    state.SetIterationTime(ms / 1e3);
  }
}

void onePass(benchmark::State& state, const QString& html, double& kept) {
  for (auto _ : state) {
    const double ms = timed(
        [&] { benchmark::DoNotOptimize(html.indexOf(QLatin1String("og:missing-word"), 0, Qt::CaseInsensitive)); });
    kept = best(kept, ms);
    state.SetIterationTime(ms / 1e3);
  }
}

void BM_ExtractHostile(benchmark::State& state) { extract(state, hostilePage(kChars), gFigures.hostileMs); }
void BM_ExtractHostileHalf(benchmark::State& state) { extract(state, hostilePage(kChars / 2), gFigures.hostileHalfMs); }
void BM_IndexOfHostile(benchmark::State& state) { onePass(state, hostilePage(kChars), gFigures.hostileFloorMs); }
void BM_ExtractOrdinary(benchmark::State& state) { extract(state, ordinaryPage(kChars), gFigures.ordinaryMs); }
void BM_IndexOfOrdinary(benchmark::State& state) { onePass(state, ordinaryPage(kChars), gFigures.ordinaryFloorMs); }

// Manual time makes the library report what `SetIterationTime` was given.
BENCHMARK(BM_ExtractHostile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ExtractHostileHalf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_IndexOfHostile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ExtractOrdinary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_IndexOfOrdinary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void printRatio(const char* name, double value, double floor) {
  // A benchmark left out by a filter leaves its figure at 0, and its ratio is skipped instead of
  // dividing by zero.
  if (floor <= 0 || value <= 0) return;
  std::printf("%s = %.2fx (%.3f ms vs %.3f ms)\n", name, value / floor, value, floor);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Must follow the run, which fills `gFigures`.
  printRatio("extract-hostile/indexOf-pass (250,000 chars, 50,000 <meta)", gFigures.hostileMs, gFigures.hostileFloorMs);
  printRatio("extract-ordinary/indexOf-pass (250,000 chars)", gFigures.ordinaryMs, gFigures.ordinaryFloorMs);
  // Twice the text at a quadratic cost would print about 4 instead.
  printRatio("extract-hostile 250,000/125,000 chars (linear: about 2)", gFigures.hostileMs, gFigures.hostileHalfMs);
  return 0;
}
