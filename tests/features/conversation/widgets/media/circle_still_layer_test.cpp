// A video circle's kept still layer: the copy it draws matches painting the shadow and the clipped
// still directly (at whole and fractional positions, at 1× and 2×, own and another's, the tile,
// a picture and the shadow alone), it is painted once per look and reused as the row scrolls,
// and a new picture or side is never served from an old layer; the part a playing circle paints
// over is left out of the copy without changing a pixel of what shows.
#include "features/conversation/widgets/media/circle_still_layer.h"

#include "features/conversation/message_rules/video_message_rules.h"
#include "features/conversation/widgets/media/media_frame_painter.h"
#include "support/image_difference.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>

namespace circle_still_layer_test {

using tamrix::CircleStillLayer;
using tamrix::MediaFramePainter;
using tamrix::testing::largestChannelDifference;

namespace {

const QSizeF kBox(272, 272);

QImage stillPicture() {
  QImage still(240, 240, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < still.height(); ++y)
    for (int x = 0; x < still.width(); ++x) still.setPixel(x, y, qRgb(x, y, (x + y) / 2));
  return still;
}

MediaFramePainter::Content contentFor(const QString& picture, const QImage& still) {
  return [picture, still](QPainter& p, const QRectF& circle) {
    if (picture == QLatin1String("tile")) {
      MediaFramePainter::paintVideoTile(p, circle);
    } else {
      MediaFramePainter::paintCovering(p, circle, still);
    }
  };
}

// The canvas a row paints on: an opaque chat background at `ratio`.
QImage canvas(double ratio) {
  QImage image((QSizeF(400, 400) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(qRgb(40, 52, 70));
  return image;
}

struct Look {
  const char* name;
  QPointF at;
  double ratio;
  bool mine;
  QString picture;  // "tile", "still" or empty for the shadow alone
};

class CircleStillLayerLooks : public ::testing::TestWithParam<Look> {};

TEST_P(CircleStillLayerLooks, TheKeptCopyMatchesDirectPaintingAndIsPaintedOnce) {
  const Look look = GetParam();
  CircleStillLayer::clear();
  const QImage still = stillPicture();
  const QRectF box(look.at, kBox);
  const MediaFramePainter::Content content =
      look.picture.isEmpty() ? MediaFramePainter::Content() : contentFor(look.picture, still);

  QImage direct = canvas(look.ratio);
  {
    QPainter p(&direct);
    MediaFramePainter::paintCircle(p, box, look.mine, 18, content);
  }
  const int before = CircleStillLayer::layersMade();
  QImage first = canvas(look.ratio);
  QImage again = canvas(look.ratio);
  for (QImage* image : {&first, &again}) {
    QPainter p(image);
    CircleStillLayer::paint(p, box, look.mine, 18, look.picture, content);
  }
  EXPECT_EQ(CircleStillLayer::layersMade(), before + 1);
  EXPECT_EQ(first, again);
  // Blending the layer over the background rounds once more than blending each part: a step or
  // two of a channel, nothing that shows.
  EXPECT_LE(largestChannelDifference(first, direct), 2);
  // And the picture is really there: not the bare background where the circle is.
  EXPECT_NE(first.pixel((look.at.toPoint() + QPoint(136, 136)) * look.ratio), canvas(1).pixel(0, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Looks, CircleStillLayerLooks,
    ::testing::Values(Look{"TileAtWholePixels", QPointF(60, 60), 1, false, QStringLiteral("tile")},
                      Look{"StillAtAFraction", QPointF(60.4, 61.7), 1, true, QStringLiteral("still")},
                      Look{"StillAtTwice", QPointF(60, 63), 2, false, QStringLiteral("still")},
                      Look{"TileAtTwiceAndAFraction", QPointF(59.5, 60.25), 2, true, QStringLiteral("tile")},
                      Look{"ShadowAloneUnderAPlayingCircle", QPointF(60, 60), 1, true, QString()}),
    [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

TEST(CircleStillLayer, ScrollingReusesTheLayerAndANewPictureOrSideMakesItsOwn) {
  CircleStillLayer::clear();
  const QImage still = stillPicture();
  QImage image = canvas(1);
  QPainter p(&image);
  const int before = CircleStillLayer::layersMade();
  auto paint = [&](double y, bool mine, const QString& picture) {
    CircleStillLayer::paint(p, QRectF(QPointF(60, y), kBox), mine, 18, picture, contentFor(picture, still));
  };
  // The row scrolled by whole pixels: the same layer each time; every circle without a still
  // shares the tile's.
  for (double y : {0.0, 12.0, 24.0, 36.0}) paint(y, false, QStringLiteral("tile"));
  EXPECT_EQ(CircleStillLayer::layersMade(), before + 1);
  // Its still arrives, the other side, another radius: each a look of its own.
  paint(48, false, QStringLiteral("still:1"));
  paint(48, true, QStringLiteral("still:1"));
  CircleStillLayer::paint(p, QRectF(QPointF(60, 48), kBox), true, 8, QStringLiteral("still:1"),
                          contentFor(QStringLiteral("still"), still));
  EXPECT_EQ(CircleStillLayer::layersMade(), before + 4);
  p.end();

  // A layer served under another picture's name would show the tile where the still belongs.
  QImage tile = canvas(1), picture = canvas(1);
  for (auto [target, name] :
       {std::pair{&tile, QStringLiteral("tile")}, std::pair{&picture, QStringLiteral("still:2")}}) {
    QPainter q(target);
    CircleStillLayer::paint(q, QRectF(QPointF(60, 60), kBox), false, 18, name,
                            contentFor(name == QLatin1String("tile") ? name : QStringLiteral("still"), still));
  }
  EXPECT_GT(largestChannelDifference(tile, picture), 40);
}

struct Cover {
  QPointF at;
  double ratio;
  double cornerRadius;
};

class CircleStillLayerCover : public ::testing::TestWithParam<Cover> {};

// The shadow under a playing circle is copied less its hexagon's inside; a band reaching into the
// antialiased edge or past the hexagon would leave a seam or a hole in the shadow.
TEST_P(CircleStillLayerCover, LeavingOutTheCoveredInsideShowsTheSamePixels) {
  const Cover cover = GetParam();
  CircleStillLayer::clear();
  const QRectF box(cover.at, kBox);
  const double side = tamrix::VideoMessageRules::kCircleSide;
  const QRectF circle(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
  std::vector<QRectF> hidden;
  for (const QRectF& band : CircleStillLayer::hexagonInterior(side, cover.cornerRadius))
    hidden.push_back(band.translated(circle.topLeft()));
  ASSERT_FALSE(hidden.empty());
  const auto opaque = [](QPainter& p, const QRectF& inside) { p.fillRect(inside, qRgb(200, 30, 30)); };
  QImage whole = canvas(cover.ratio), less = canvas(cover.ratio);
  for (auto [image, skip] : {std::pair{&whole, std::vector<QRectF>{}}, std::pair{&less, hidden}}) {
    QPainter p(image);
    CircleStillLayer::paint(p, box, true, cover.cornerRadius, QString(), {}, skip);
    MediaFramePainter::paintInCircle(p, box, cover.cornerRadius, opaque);
  }
  EXPECT_EQ(largestChannelDifference(whole, less), 0);
  // And the bands are most of the hexagon, or leaving them out saves nothing.
  double area = 0;
  for (const QRectF& band : hidden) area += band.width() * band.height();
  EXPECT_GT(area, 0.5 * side * side);
}

INSTANTIATE_TEST_SUITE_P(Covers, CircleStillLayerCover,
                         ::testing::Values(Cover{QPointF(60, 60), 1, 18}, Cover{QPointF(60.4, 61.7), 1, 18},
                                           Cover{QPointF(60, 63), 2, 18}, Cover{QPointF(59.5, 60.25), 2, 8},
                                           Cover{QPointF(60, 60), 1, 60}));

}  // namespace

}  // namespace circle_still_layer_test
