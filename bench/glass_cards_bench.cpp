// Time to paint one frame of a window with 20 glass cards on the liquid background, with a
// backdrop-blurred app bar on top, at high and at low effects quality; the Time column is the
// time per frame. Also the partial repaints an animation causes: one card's hover (its look
// toggles, only its rectangle is painted) and one frame of a toast sliding in over the cards.
// Each figure is printed against its bar (`vs_bar`: below 1 is within it). Run by hand:
//   build/bench/glass_cards_bench
#include "core/background_pool.h"
#include "design/glass_theme_host.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/notifications/glass_notification_banner.h"

#include <QApplication>
#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace {

using namespace tamrix;

QApplication& app() {
  static int argc = 1;
  static char name[] = "glass_cards_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto created = std::make_unique<QApplication>(argc, argv);
    limitToolkitThreadPool();  // as the program runs: the figures are the program's
    return created;
  }();
  return *instance;
}

struct Scene {
  GlassThemeHost host;
  LiquidGlassBackground* background;
  QImage frame{QSize(1280, 800) * 2, QImage::Format_ARGB32_Premultiplied};
  std::vector<GlassCard*> cards;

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
      cards.push_back(card);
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
  // What `update(rect)` makes the window paint: the widgets under `region`, clipped to it.
  void paintRegion(const QRegion& region) {
    QPainter p(&frame);
    host.render(&p, region.boundingRect().topLeft(), region);
  }
};

// The time of one iteration, measured by hand so the figure can be set against a bar.
template <typename Step>
void timed(benchmark::State& state, double barMs, Step step) {
  double totalMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    step();
    const auto end = std::chrono::steady_clock::now();
    totalMs += std::chrono::duration<double, std::milli>(end - start).count();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  if (state.iterations() > 0) state.counters["vs_bar"] = totalMs / double(state.iterations()) / barMs;
}

void runFrames(benchmark::State& state, EffectsQuality quality) {
  app();
  Scene scene(quality);
  scene.paintFrame();  // the first frame fills the blur and shadow caches
  timed(state, quality == EffectsQuality::low ? 8.0 : 12.0, [&] {
    scene.paintFrame();
    benchmark::ClobberMemory();
  });
}

// One card's hover: its look toggles and only its rectangle is painted again.
void runCardHover(benchmark::State& state, EffectsQuality quality) {
  app();
  Scene scene(quality);
  scene.paintFrame();
  GlassCard* card = scene.cards[5];
  const QRegion region(QRect(card->mapTo(&scene.host, QPoint(0, 0)), card->size()));
  bool hovered = false;
  timed(state, 2.0, [&] {
    hovered = !hovered;
    card->setHighlighted(hovered);
    scene.paintRegion(region);
    benchmark::ClobberMemory();
  });
}

// One frame of a toast sliding in from the right over the cards: the area it left and the one it
// entered are painted again.
void runToastSlideFrame(benchmark::State& state, EffectsQuality quality) {
  app();
  Scene scene(quality);
  auto* band = new QWidget(&scene.host);
  band->setAttribute(Qt::WA_TranslucentBackground);
  band->setGeometry(0, 60, 1280, 120);
  auto toast = std::make_shared<AppNotification>();
  toast->message = QStringLiteral("Сообщение отправлено");
  toast->type = AppNotifyType::success;
  auto* banner = new GlassNotificationBanner(
      toast, [] {}, band);
  const QSizeF card = banner->cardSize(1280);
  const int pad = GlassNotificationBanner::kShadowPad;
  banner->resize(int(card.width()) + 2 * pad, int(card.height()) + 2 * pad);
  band->show();
  banner->show();
  QCoreApplication::processEvents();
  const QPoint rest(1280 - 12 - banner->width() + pad, 8);
  int step = 0;
  banner->move(rest);
  scene.paintFrame();
  timed(state, 2.0, [&] {
    // Frames of the ease-out slide, over and over.
    step = (step + 1) % 20;
    const double v = step / 20.0;
    const QRect before = banner->geometry().translated(band->pos());
    banner->move(rest + QPoint(int((1.0 - (1.0 - std::pow(1.0 - v, 3.0))) * banner->width()), 0));
    scene.paintRegion(QRegion(before) | QRegion(banner->geometry().translated(band->pos())));
    benchmark::ClobberMemory();
  });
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

void BM_CardHoverHighQuality(benchmark::State& state) { runCardHover(state, EffectsQuality::high); }
void BM_ToastSlideFrameHighQuality(benchmark::State& state) { runToastSlideFrame(state, EffectsQuality::high); }

BENCHMARK(BM_GlassCardsHighQuality)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_GlassCardsLowQuality)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CardHoverHighQuality)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ToastSlideFrameHighQuality)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_BackdropChangeHighQuality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackdropChangeLowQuality)->Unit(benchmark::kMillisecond);

}  // namespace
