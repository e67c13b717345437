// One keystroke in the settings tab's search with 10,000 files in the media cache: the list
// filtered again and repainted with the storage row shown, against the same keystroke on a query
// that hides the storage row (the floor). The storage figures are gathered on a worker and kept,
// so a keystroke only compares the cache folders' times. `vs_floor` is the ratio to the floor,
// `vs_bar` the keystroke against 16 ms (below 1 is within it), `gatherings` the folder walks.
// Run by hand:
//   build/bench/settings_search_bench
#include "core/background_pool.h"
#include "design/glass_theme_host.h"
#include "features/settings/storage_stats_source.h"
#include "platform/desktop/platform_brightness.h"
#include "platform/preferences.h"
#include "providers/language_provider.h"
#include "providers/theme_provider.h"
#include "screens/settings/settings_screen.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace tamrix;

QApplication& app() {
  static int argc = 1;
  static char name[] = "settings_search_bench";
  static char* argv[] = {name, nullptr};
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

// The media cache of 10,000 files, made once for the process.
const QString& mediaFolder() {
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString media = dir.filePath(QStringLiteral("media"));
    QDir().mkpath(media);
    for (int i = 0; i < 10000; ++i) {
      QFile file(media + QStringLiteral("/m%1.bin").arg(i));
      if (file.open(QIODevice::WriteOnly)) file.write("x", 1);
    }
    return media;
  }();
  return path;
}

struct Scene {
  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(dir.path());
  FixedBrightness brightness;
  ThemeProvider theme{*prefs, brightness, dir.filePath("chat_backgrounds")};
  LanguageProvider language{*prefs};
  std::unique_ptr<StorageStatsSource> storage;
  GlassThemeHost host;
  SettingsScreen* screen = nullptr;
  QImage frame{QSize(420, 1080), QImage::Format_ARGB32_Premultiplied};

  Scene() {
    theme.loadTheme();
    StorageStatsSource::Ports ports;
    const QString media = mediaFolder();
    ports.mediaDir = [media] { return std::optional<QString>(media); };
    ports.mediaCount = [] { return int64_t(10000); };
    ports.decryptedDir = [] { return QString(); };
    storage = std::make_unique<StorageStatsSource>(std::move(ports));
    SettingsScreen::Services services;
    services.language = &language;
    services.theme = &theme;
    services.storage = storage.get();
    host.resize(420, 1080);
    screen = new SettingsScreen(services, 68, {}, &host);
    screen->setGeometry(host.rect());
    host.show();
    // The first gathering, done before the keystrokes are measured.
    screen->setSearchQuery(QStringLiteral("х"));
    while (storage->gatherings() == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  void paint() {
    QPainter painter(&frame);
    host.render(&painter);
  }
};

double keystrokes(benchmark::State& state, const QString& a, const QString& b, int* gatherings) {
  app();
  Scene scene;
  scene.paint();
  bool flip = false;
  const int before = scene.storage->gatherings();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    flip = !flip;
    scene.screen->setSearchQuery(flip ? a : b);
    QCoreApplication::processEvents();
    scene.paint();
  }
  if (gatherings) *gatherings = scene.storage->gatherings() - before;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return state.iterations() > 0 ? ms / double(state.iterations()) : 0;
}

double floorMs = 0;

void BM_KeystrokeWithoutStorageRow(benchmark::State& state) {
  floorMs = keystrokes(state, QStringLiteral("се"), QStringLiteral("сет"), nullptr);
  state.counters["vs_bar"] = floorMs / 16.0;
}

void BM_KeystrokeWithStorageRow(benchmark::State& state) {
  int gatherings = 0;
  const double ms = keystrokes(state, QStringLiteral("хр"), QStringLiteral("хра"), &gatherings);
  state.counters["vs_bar"] = ms / 16.0;
  if (floorMs > 0) state.counters["vs_floor"] = ms / floorMs;
  state.counters["gatherings"] = gatherings;
}

BENCHMARK(BM_KeystrokeWithoutStorageRow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeystrokeWithStorageRow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
