// The video circle's hexagon: its corners straight above and below the centre, the inset and the
// rounding kept within r / 2; the blurred shadow made once per colour, radius and box, soft at its
// edge, dense in its middle and shifted down.
#include "features/conversation/widgets/media/hexagon_shadow.h"

#include <QImage>

#include <gtest/gtest.h>

namespace hexagon_shadow_test {

using tamrix::HexagonShadow;

namespace {

TEST(HexagonShadowPath, CornersAboveAndBelowTheCentreInsetByTwentyFour) {
  const QSizeF box(288, 288);
  // r = 144 − 24 = 120; sharp corners (radius 0) lie on the path's bounds.
  const QRectF sharp = HexagonShadow::path(box, 0).boundingRect();
  EXPECT_NEAR(sharp.top(), 144 - 120, 0.01);
  EXPECT_NEAR(sharp.bottom(), 144 + 120, 0.01);
  EXPECT_NEAR(sharp.left(), 144 - 120 * std::sqrt(3.0) / 2, 0.01);
  EXPECT_NEAR(sharp.right(), 144 + 120 * std::sqrt(3.0) / 2, 0.01);
  EXPECT_TRUE(HexagonShadow::path(box, 0).contains(QPointF(144, 144)));

  // Rounding pulls the top corner in; a radius past r / 2 rounds no further than r / 2.
  const double roundedTop = HexagonShadow::path(box, 20).boundingRect().top();
  EXPECT_GT(roundedTop, sharp.top() + 1);
  EXPECT_EQ(HexagonShadow::path(box, 500).boundingRect(), HexagonShadow::path(box, 60).boundingRect());
  // A box too small for the inset has no hexagon.
  EXPECT_TRUE(HexagonShadow::path(QSizeF(40, 40), 8).isEmpty());
}

TEST(HexagonShadowImage, BlurredOncePerColourRadiusAndBoxAndShiftedDown) {
  HexagonShadow::clearCache();
  const int before = HexagonShadow::imagesMade();
  const QColor black(0, 0, 0, int(255 * 0.45));
  const QImage shadow = HexagonShadow::image(QSizeF(288, 288), black, 20);
  EXPECT_EQ(HexagonShadow::image(QSizeF(288, 288), black, 20), shadow);
  EXPECT_EQ(HexagonShadow::imagesMade(), before + 1);
  HexagonShadow::image(QSizeF(288, 288), QColor(0, 0xD9, 0xFF, 89), 20);
  HexagonShadow::image(QSizeF(288, 288), black, 8);
  EXPECT_EQ(HexagonShadow::imagesMade(), before + 3);

  // The picture reaches 3 σ past the box, so the blur is never cut at the box's edge.
  const int m = int(HexagonShadow::kMargin);
  ASSERT_EQ(shadow.size(), QSize(288 + 2 * m, 288 + 2 * m));
  auto alphaAt = [&](int x, int y) { return qAlpha(shadow.pixel(x + m, y + m)); };
  const int centre = alphaAt(144, 150);
  // Dense in the middle (close to the colour's own 45 %), nothing at the far corner.
  EXPECT_NEAR(centre, 115, 8);
  EXPECT_EQ(qAlpha(shadow.pixel(0, 0)), 0);
  // Soft: just outside the hexagon's edge there is still shadow, less than inside, and it fades
  // out before the picture ends.
  const int edge = alphaAt(144, 144 + 120 + 6 + 6);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, centre);
  EXPECT_GT(alphaAt(144, 288), 0);
  EXPECT_LE(qAlpha(shadow.pixel(144 + m, shadow.height() - 1)), 2);
  // Shifted 6 down: more shadow below the hexagon than above it.
  EXPECT_GT(alphaAt(144, 144 + 126), alphaAt(144, 144 - 126));
}

}  // namespace

}  // namespace hexagon_shadow_test
