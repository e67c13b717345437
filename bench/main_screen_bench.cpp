// Frames of the main screen in split layout at 1920x1080 while the pointer moves over it: each
// iteration moves the pointer a step along a path across the window (so the parallax layers
// follow) and paints the whole window once. Printed per run: the mean frame in the Time column and
// the 95th percentile (`p95_ms`) against one frame of a 60 Hz display (`p95_vs_frame`: below 1 is
// within it), at high quality, at low quality, and with the effects off (low quality, no shadows,
// grid, blur or motion). Run by hand:
//   build/bench/main_screen_bench
#include "app_shell/screens/main_screen.h"
#include "core/background_pool.h"
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "providers/chat_folder_provider.h"
#include "screens/settings/panes/about_panel.h"
#include "services/host/parallax_provider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace tamrix;

constexpr double kFrameMs = 1000.0 / 60.0;

QApplication& app() {
  static int argc = 1;
  static char name[] = "main_screen_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto created = std::make_unique<QApplication>(argc, argv);
    limitToolkitThreadPool();  // as the program runs: the figures are the program's
    return created;
  }();
  return *instance;
}

enum class Effects { high, low, off };

GlassStyle styleFor(Effects effects) {
  GlassStyle s = GlassStyle::darkStyle();
  s.effectsQuality = effects == Effects::high ? EffectsQuality::high : EffectsQuality::low;
  if (effects == Effects::off) {
    s.reduceShadows = true;
    s.gridEnabled = false;
    s.blurStrengthMultiplier = 0;
    s.reduceAnimations = true;
  }
  return s;
}

struct Scene {
  ManualClock clock;
  ChatFolderProvider folders;
  ParallaxProvider parallax{clock};
  GlassThemeHost host;
  MainScreen* screen = nullptr;
  QImage frame{QSize(1920, 1080), QImage::Format_ARGB32_Premultiplied};

  explicit Scene(Effects effects) : host(styleFor(effects)) {
    host.resize(1920, 1080);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    MainScreen::Services services;
    services.clock = &clock;
    services.folders = &folders;
    services.parallax = &parallax;
    services.sections.add(QStringLiteral("about"), [](QWidget* parent) { return new AboutPanel(parent); });
    PageSpec page;
    page.screen = ScreenKind::main;
    MainScreenArgs args;
    args.tab = 3;
    args.section = QStringLiteral("about");
    page.args = args;
    screen = new MainScreen(page, std::move(services));
    layout->addWidget(screen);
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    QCoreApplication::processEvents();
  }

  // The pointer at step `i` of a loop across the window, then one whole frame.
  void frameAt(int i) {
    const double t = (i % 240) / 240.0 * 2 * M_PI;
    const QPointF at(960 + 900 * std::cos(t), 540 + 500 * std::sin(2 * t));
    clock.advance(std::chrono::milliseconds(ParallaxProvider::kPublishEveryMs));
    QWidget* under = host.childAt(at.toPoint());
    if (!under) under = &host;
    QMouseEvent move(QEvent::MouseMove, under->mapFrom(&host, at), host.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(under, &move);
    QPainter p(&frame);
    host.render(&p);
  }
};

void runFrames(benchmark::State& state, Effects effects) {
  app();
  Scene scene(effects);
  for (int i = 0; i < 10; ++i) scene.frameAt(i);  // the first frames fill the layer caches
  std::vector<double> times;
  int step = 10;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    scene.frameAt(step++);
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  const double p95 = times[std::min(times.size() - 1, size_t(std::ceil(times.size() * 0.95)) - 1)];
  state.counters["p95_ms"] = p95;
  state.counters["p95_vs_frame"] = p95 / kFrameMs;
}

void BM_SplitMainScreenHighQuality(benchmark::State& state) { runFrames(state, Effects::high); }
void BM_SplitMainScreenLowQuality(benchmark::State& state) { runFrames(state, Effects::low); }
void BM_SplitMainScreenEffectsOff(benchmark::State& state) { runFrames(state, Effects::off); }

BENCHMARK(BM_SplitMainScreenHighQuality)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_SplitMainScreenLowQuality)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_SplitMainScreenEffectsOff)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace
