#include "design/layer_cache.h"

#include "design/backdrop_blur_cache.h"
#include "design/glass_theme_host.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/glass/glass_container.h"
#include "widgets/glass/liquid_glass_background.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tamrix::layer_cache_test {
namespace {

GlassStyle styleOf(bool dark) {
  GlassStyle s = GlassStyle::forDark(dark);
  s.reduceAnimations = true;
  return s;
}

// A window of the kit drawn the way a backing store of a 2x screen draws it.
struct Scene {
  GlassThemeHost host{styleOf(true)};
  LiquidGlassBackground* background = new LiquidGlassBackground(&host);
  GlassContainer* panel = new GlassContainer(background);
  QImage frame;

  Scene() {
    host.resize(400, 300);
    background->setGeometry(host.rect());
    panel->setGeometry(20, 80, 200, 100);
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
  }
  void paint() {
    frame = QImage(host.size() * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    QPainter p(&frame);
    host.render(&p);
  }
};

TEST(StaticLayers, PaintedAgainOnAThemeChangeAndAResizeOnly) {
  Scene scene;
  scene.paint();
  ASSERT_EQ(scene.panel->frameRebuildCount(), 1);
  const int backgroundBuilds = scene.background->layersRebuildCount();
  ASSERT_GE(backgroundBuilds, 1);

  // Repaints, a hover-like repaint of the panel alone and a move change nothing of the look.
  scene.paint();
  scene.panel->update();
  scene.panel->move(40, 90);
  scene.paint();
  scene.background->setParallaxEnabled(false);
  scene.background->setParallaxOffset(QPointF(0.3, -0.2));  // no drift while parallax is off
  scene.paint();
  EXPECT_EQ(scene.panel->frameRebuildCount(), 1);
  EXPECT_EQ(scene.background->layersRebuildCount(), backgroundBuilds);

  scene.host.setGlassStyle(styleOf(false));
  scene.paint();
  EXPECT_EQ(scene.panel->frameRebuildCount(), 2);
  EXPECT_EQ(scene.background->layersRebuildCount(), backgroundBuilds + 1);

  scene.panel->resize(240, 100);
  scene.paint();
  EXPECT_EQ(scene.panel->frameRebuildCount(), 3);
  EXPECT_EQ(scene.background->layersRebuildCount(), backgroundBuilds + 1);  // the background kept its size

  scene.host.resize(500, 300);
  scene.background->setGeometry(scene.host.rect());
  scene.paint();
  EXPECT_EQ(scene.background->layersRebuildCount(), backgroundBuilds + 2);
  EXPECT_EQ(scene.panel->frameRebuildCount(), 3);

  // Back to the dark look: the layer of the previous look is still at hand.
  scene.host.setGlassStyle(styleOf(true));
  scene.paint();
  scene.host.setGlassStyle(styleOf(false));
  scene.paint();
  EXPECT_EQ(scene.panel->frameRebuildCount(), 4);
}

TEST(StaticLayers, ParallaxRepaintsTheBackgroundPerStepNotPerPointerEvent) {
  Scene scene;
  scene.background->setParallaxEnabled(true);
  scene.paint();
  const int builds = scene.background->layersRebuildCount();
  for (double x : {0.26, 0.28, 0.30, 0.31}) {  // within one step of the drift (an eighth)
    scene.background->setParallaxOffset(QPointF(x, 0));
    scene.paint();
  }
  EXPECT_EQ(scene.background->layersRebuildCount(), builds + 1);
  scene.background->setParallaxOffset(QPointF(0.9, 0));
  scene.paint();
  EXPECT_EQ(scene.background->layersRebuildCount(), builds + 2);
}

// The drifting parts are window-sized pictures: held while the background drifts, not before the
// pointer first moves, and let go when parallax goes off.
TEST(StaticLayers, DriftPartsAreHeldFromTheFirstDriftStepToParallaxOff) {
  Scene scene;
  scene.background->setParallaxEnabled(true);
  scene.paint();
  EXPECT_FALSE(scene.background->holdsDriftParts());
  scene.background->setParallaxOffset(QPointF(0.5, -0.25));
  scene.paint();
  EXPECT_TRUE(scene.background->holdsDriftParts());
  scene.background->setParallaxEnabled(false);
  scene.paint();
  EXPECT_FALSE(scene.background->holdsDriftParts());
}

// The largest difference of one channel between two pictures of one size (256 when the sizes
// differ). Blending a painted image and filling a gradient round apart by one level here and there.
int largestDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 256;
  int largest = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  }
  return largest;
}

// The drifting background is put together from parts painted once; every step of the drift must
// give the very pixels a fresh paint of all layers at that drift gives, at either pixel ratio and
// in either theme, and a look change must reach the parts.
TEST(StaticLayers, DriftedPartsGiveTheFreshlyPaintedPicture) {
  for (const qreal dpr : {1.0, 2.0}) {
    for (const bool dark : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "dpr " << dpr << (dark ? " dark" : " light"));
      GlassStyle style = GlassStyle::forDark(dark);
      GlassThemeHost host{style};
      auto* background = new LiquidGlassBackground(&host);
      // Shortest side 840: the size factor is 1.4, so the spots drift by more than a pixel.
      host.resize(900, 840);
      background->setGeometry(host.rect());
      host.setAttribute(Qt::WA_DontShowOnScreen);
      host.show();
      background->setParallaxEnabled(true);
      auto paint = [&] {
        QImage frame(host.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(dpr);
        QPainter p(&frame);
        host.render(&p);
        p.end();
        frame.setDevicePixelRatio(1);
        return frame;
      };
      auto fresh = [&] {
        return background->renderBackdrop(background->rect(), dpr).convertToFormat(QImage::Format_ARGB32_Premultiplied);
      };
      const int builds = background->layersRebuildCount();
      for (const QPointF offset : {QPointF(0, 0), QPointF(1, -1), QPointF(-0.5, 0.75), QPointF(-1, 1)}) {
        background->setParallaxOffset(offset);
        const QImage drawn = paint();
        ASSERT_LE(largestDifference(drawn, fresh()), 1) << "offset " << offset.x() << "," << offset.y();
      }
      EXPECT_EQ(background->layersRebuildCount(), builds + 4);
      // The drift is real: the far corner moved with the pointer.
      background->setParallaxOffset(QPointF(1, 1));
      const QImage one = paint();
      background->setParallaxOffset(QPointF(-1, -1));
      EXPECT_NE(paint(), one);

      // A new look reaches the painted parts.
      background->setShowGlow(false);
      EXPECT_LE(largestDifference(paint(), fresh()), 1);
      background->setShowGlow(true);
      GlassStyle other = style;
      other.scheme.primary = QColor(0xFF, 0x40, 0x10);
      host.setGlassStyle(other);
      EXPECT_LE(largestDifference(paint(), fresh()), 1);
    }
  }
}

// Switching the grid off in the performance settings keeps every colour: the background must
// still drop its grid.
TEST(StaticLayers, GridSwitchedOffInTheSettingsIsRepainted) {
  Scene scene;
  scene.paint();
  const QImage withGrid = scene.frame;
  GlassStyle noGrid = styleOf(true);
  noGrid.gridEnabled = false;
  scene.host.setGlassStyle(noGrid);
  ASSERT_FALSE(scene.background->gridPermitted());
  scene.paint();
  // A grid line (x = 336) far from the panel, and the cell beside it.
  EXPECT_NE(scene.frame.pixelColor(2 * 336, 2 * 250), withGrid.pixelColor(2 * 336, 2 * 250));
  EXPECT_EQ(scene.frame.pixelColor(2 * 340, 2 * 250), withGrid.pixelColor(2 * 340, 2 * 250));
}

TEST(StaticLayers, MovingGlassCropsOneBlurOfTheBackdrop) {
  Scene scene;
  GlassAppBar::Options o;
  o.titleText = "Заголовок";
  o.backdropBlur = true;
  auto* bar = new GlassAppBar(o, scene.background);
  bar->setGeometry(0, 0, 400, 56);
  bar->show();
  scene.paint();
  const int blurs = BackdropBlurCache::backdropBlurCount();
  const QColor atRest = scene.frame.pixelColor(200, 40);
  // A sheet-like slide: the bar crosses the window in steps, each frame a new place.
  for (int y = 20; y <= 200; y += 20) {
    bar->move(0, y);
    scene.paint();
  }
  EXPECT_EQ(BackdropBlurCache::backdropBlurCount(), blurs);
  EXPECT_EQ(bar->blurCache().recomputeCount(), 1 + 10);  // a new crop per place
  bar->move(0, 0);
  scene.paint();
  EXPECT_EQ(scene.frame.pixelColor(200, 40), atRest);  // the same picture back at the start

  scene.background->setShowGlow(false);  // the backdrop changed: blurred once more
  scene.paint();
  EXPECT_EQ(BackdropBlurCache::backdropBlurCount(), blurs + 1);
}

TEST(LayerCache, KeyedByLookSizeAndPixelRatio) {
  LayerCache cache;
  int paints = 0;
  auto draw = [&](QImage& target, const QRect& bounds, const QString& key) {
    QPainter p(&target);
    cache.paint(p, bounds, key, [&](QPainter& lp) {
      ++paints;
      lp.fillRect(QRect(QPoint(0, 0), bounds.size()), Qt::red);
    });
  };
  QImage one(100, 100, QImage::Format_ARGB32_Premultiplied);
  one.fill(Qt::white);
  QImage two(200, 200, QImage::Format_ARGB32_Premultiplied);
  two.setDevicePixelRatio(2);
  two.fill(Qt::white);
  draw(one, QRect(10, 10, 20, 20), "a");
  draw(one, QRect(50, 50, 20, 20), "a");  // moved only
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(one.pixelColor(55, 55), QColor(Qt::red));
  draw(one, QRect(10, 10, 30, 20), "a");  // resized
  draw(two, QRect(10, 10, 30, 20), "a");  // another pixel ratio
  draw(two, QRect(10, 10, 30, 20), "b");  // another look
  EXPECT_EQ(paints, 4);
  EXPECT_EQ(two.pixelColor(2 * 39, 2 * 29), QColor(Qt::red));  // drawn at full resolution
  EXPECT_EQ(two.pixelColor(2 * 40, 2 * 30), QColor(Qt::white));
  EXPECT_EQ(cache.rebuildCount(), 4);
}

}  // namespace
}  // namespace tamrix::layer_cache_test
