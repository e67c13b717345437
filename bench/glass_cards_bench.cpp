// Time to paint one frame of a window with 20 glass cards on the liquid background, with a
// backdrop-blurred app bar on top, at high and at low effects quality; the Time column is the
// time per frame. Run by hand:
//   build/bench/glass_cards_bench
#include "design/glass_theme_host.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/glass_app_bar.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>

namespace {

using namespace tamrix;

QApplication& app() {
  static int argc = 1;
  static char name[] = "glass_cards_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *instance;
}

struct Scene {
  GlassThemeHost host;
  LiquidGlassBackground* background;
  QImage frame{QSize(1280, 800) * 2, QImage::Format_ARGB32_Premultiplied};

  explicit Scene(EffectsQuality quality)
      : host([quality] {
          GlassStyle s = GlassStyle::darkStyle();
          s.effectsQuality = quality;
          return s;
        }()) {
    frame.setDevicePixelRatio(2);
    host.resize(1280, 800);
    background = new LiquidGlassBackground(&host);
    background->setGeometry(host.rect());
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    GlassAppBar::Options bar;
    bar.titleText = "Чаты";
    bar.backdropBlur = true;
    bar.showConnectionLine = false;
    column->addWidget(new GlassAppBar(bar));
    auto* grid = new QGridLayout;
    for (int i = 0; i < 20; ++i) {
      auto* card = new GlassCard;
      card->setMargin(QMargins(6, 6, 6, 18));
      card->setOnTap([] {});
      card->setChild(new GlassText(QStringLiteral("Карточка %1").arg(i + 1), 14, 500,
                                   [](const GlassStyle& s) { return s.scheme.onSurface; }));
      grid->addWidget(card, i / 4, i % 4);
    }
    column->addLayout(grid, 1);
    background->setChild(content);
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    QCoreApplication::processEvents();
  }

  void paintFrame() {
    QPainter p(&frame);
    host.render(&p);
  }
};

void runFrames(benchmark::State& state, EffectsQuality quality) {
  app();
  Scene scene(quality);
  scene.paintFrame();  // the first frame fills the blur and shadow caches
  for (auto _ : state) {
    scene.paintFrame();
    benchmark::ClobberMemory();
  }
}

// A frame after the background changed: the blurred copy behind the bar is made again.
void runFramesWithBackdropChange(benchmark::State& state, EffectsQuality quality) {
  app();
  Scene scene(quality);
  bool glow = true;
  for (auto _ : state) {
    glow = !glow;
    scene.background->setShowGlow(glow);
    scene.paintFrame();
  }
}

void BM_GlassCardsHighQuality(benchmark::State& state) { runFrames(state, EffectsQuality::high); }
void BM_GlassCardsLowQuality(benchmark::State& state) { runFrames(state, EffectsQuality::low); }
void BM_BackdropChangeHighQuality(benchmark::State& state) { runFramesWithBackdropChange(state, EffectsQuality::high); }
void BM_BackdropChangeLowQuality(benchmark::State& state) { runFramesWithBackdropChange(state, EffectsQuality::low); }

BENCHMARK(BM_GlassCardsHighQuality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlassCardsLowQuality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackdropChangeHighQuality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackdropChangeLowQuality)->Unit(benchmark::kMillisecond);

}  // namespace
