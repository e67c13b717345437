// One step of the interface scale slider on the interface settings screen at 1920×1080 over the
// glass background: the value stored, the theme rebuilt and the window repainted, against a
// repaint without a theme change (the floor). `writes` is the preference writes per step; the bar
// is 16 ms a step (`vs_bar`: below 1 is within it). Run by hand:
//   build/bench/interface_settings_bench
#include "core/background_pool.h"
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "platform/desktop/platform_brightness.h"
#include "platform/preferences.h"
#include "providers/interface_settings_provider.h"
#include "providers/theme_provider.h"
#include "screens/settings/interface_settings_screen.h"
#include "widgets/theme/glass_theme_follower.h"

#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace tamrix;

QApplication& app() {
  static int argc = 1;
  static char name[] = "interface_settings_bench";
  static char* argv[] = {name, nullptr};
  // Kept to the end of the process: process-wide helpers made after it still hold its objects.
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* created = new QApplication(argc, argv);
    limitToolkitThreadPool();
    return created;
  }();
  return *instance;
}

class FixedBrightness : public platform::PlatformBrightness {
public:
  Brightness brightness() const override { return Brightness::dark; }
};

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(dir.path());
  FixedBrightness brightness;
  ThemeProvider theme{*prefs, brightness, dir.filePath("chat_backgrounds")};
  InterfaceSettingsProvider interface { *prefs };
  GlassThemeHost host;
  QImage frame{QSize(1920, 1080), QImage::Format_ARGB32_Premultiplied};
  int writes = 0;

  Scene() {
    theme.loadTheme();
    interface.loadSettings();
    GlassThemeFollower::follow(&host, &theme);
    host.resize(1920, 1080);
    auto* screen = new InterfaceSettingsScreen(theme, interface, {}, &host);
    screen->setGeometry(host.rect());
    host.show();
    QCoreApplication::processEvents();
    QObject::connect(prefs.get(), &platform::Preferences::valueChanged, [this] { ++writes; });
  }
  void paint() {
    QPainter painter(&frame);
    host.render(&painter);
  }
};

void BM_UiScaleStep(benchmark::State& state) {
  app();
  Scene scene;
  scene.paint();
  bool up = false;
  const int before = scene.writes;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    up = !up;
    scene.theme.setUiScale(up ? 1.05 : 1.0);
    QCoreApplication::processEvents();
    scene.paint();
  }
  state.counters["writes"] = double(scene.writes - before) / double(state.iterations());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) state.counters["vs_bar"] = ms / double(state.iterations()) / 16.0;
}

void BM_RepaintFloor(benchmark::State& state) {
  app();
  Scene scene;
  scene.paint();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    QCoreApplication::processEvents();
    scene.paint();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) state.counters["vs_bar"] = ms / double(state.iterations()) / 16.0;
}

BENCHMARK(BM_UiScaleStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RepaintFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
