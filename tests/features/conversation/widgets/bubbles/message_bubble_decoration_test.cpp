/*
 * Checks the look picked for a message bubble from its theme, side, flatness, style and corner
 * factor, first as plain values and then as pixels. Lookups go through a cache shared by the tests
 * of one process, so its size is compared as a difference, and an entry handed out by reference is
 * expected to keep its address. The pixel test paints each look twice into images of one size,
 * once from slices and once from outlines, and compares them channel by channel.
 */
#include "features/conversation/widgets/bubbles/message_bubble_decoration.h"

#include "support/image_difference.h"

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <gtest/gtest.h>

#include <cmath>

namespace message_bubble_decoration_test {

using namespace tamrix;
using tamrix::testing::largestChannelDifference;

namespace {

TEST(MessageBubbleDecoration, KeyAndShapeByStyle) {
  EXPECT_EQ(MessageBubbleDecoration::key(true, false, false, MessageBubbleStyle::modern, 0.5),
            "true_false_false_1_10.0");
  EXPECT_EQ(MessageBubbleDecoration::key(false, true, true, MessageBubbleStyle::minimal, 0.75),
            "false_true_true_3_15.0");

  const BubbleDecoration& modern = MessageBubbleDecoration::of(true, false, false, MessageBubbleStyle::modern, 0.5);
  EXPECT_EQ(modern.topLeft, 10);
  EXPECT_EQ(modern.topRight, 10);
  EXPECT_EQ(modern.bottomLeft, 2);  // the sender's side
  EXPECT_EQ(modern.bottomRight, 10);
  ASSERT_TRUE(modern.gradient);
  EXPECT_FALSE(modern.fill);
  ASSERT_TRUE(modern.shadow);
  // On the user's own bubble the tight corner changes sides, so a mix-up of the side flag fails on
  // both bottom corners.
  const BubbleDecoration& ownModern = MessageBubbleDecoration::of(true, true, false, MessageBubbleStyle::modern, 0.5);
  EXPECT_EQ(ownModern.bottomRight, 2);
  EXPECT_EQ(ownModern.bottomLeft, 10);

  // These styles round the four corners alike; the sizes hold for factor 0.5 only.
  const struct {
    MessageBubbleStyle style;
    double corner;
    bool shadow;
  } shapes[] = {
      {MessageBubbleStyle::classic, 8, true},
      {MessageBubbleStyle::bubble, 12, true},
      {MessageBubbleStyle::minimal, 4, false},
  };
  for (const auto& s : shapes) {
    const BubbleDecoration& d = MessageBubbleDecoration::of(true, false, false, s.style, 0.5);
    for (double c : {d.topLeft, d.topRight, d.bottomLeft, d.bottomRight}) EXPECT_DOUBLE_EQ(c, s.corner) << int(s.style);
    EXPECT_EQ(d.shadow.has_value(), s.shadow) << int(s.style);
  }
}

// Gradient and fill stand in for each other in the looks read here: a flat or light one has a
// fill, a dark one that is not flat has a gradient.
TEST(MessageBubbleDecoration, ColoursByThemeSideAndFlatness) {
  const BubbleDecoration& flatOwn = MessageBubbleDecoration::of(true, true, true, MessageBubbleStyle::classic, 0.5);
  EXPECT_FALSE(flatOwn.gradient);
  EXPECT_FALSE(flatOwn.shadow);
  EXPECT_EQ(flatOwn.fill, QColor::fromRgb(0x004D40));
  const BubbleDecoration& lightOther =
      MessageBubbleDecoration::of(false, false, false, MessageBubbleStyle::classic, 0.5);
  EXPECT_FALSE(lightOther.gradient);
  EXPECT_EQ(lightOther.fill, QColor(Qt::white));
  ASSERT_TRUE(lightOther.shadow);
  EXPECT_EQ(lightOther.shadow->blur, 8);
  // Minimal without a gradient keeps the fill at half its opacity.
  const BubbleDecoration& lightMinimal =
      MessageBubbleDecoration::of(false, false, false, MessageBubbleStyle::minimal, 0.5);
  ASSERT_TRUE(lightMinimal.fill);
  EXPECT_NEAR(lightMinimal.fill->alphaF(), 0.5, 1e-3);  // QColor keeps 16 bits of alpha
  const BubbleDecoration& darkMinimal =
      MessageBubbleDecoration::of(true, true, false, MessageBubbleStyle::minimal, 0.5);
  EXPECT_TRUE(darkMinimal.gradient);
  EXPECT_FALSE(darkMinimal.fill);
}

TEST(MessageBubbleDecoration, AnotherFactorIsAnotherEntryAndTheOldOneStays) {
  const BubbleDecoration* first = &MessageBubbleDecoration::of(true, false, false, MessageBubbleStyle::modern, 0.5);
  // Earlier tests may have filled the cache already, so only the growth from here on counts. It is
  // exactly one as long as no test before this one looked up this look at 0.75.
  const int before = MessageBubbleDecoration::cachedCount();
  const BubbleDecoration& wider = MessageBubbleDecoration::of(true, false, false, MessageBubbleStyle::modern, 0.75);
  EXPECT_EQ(wider.topLeft, 15);
  EXPECT_EQ(MessageBubbleDecoration::cachedCount(), before + 1);
  // The address is compared, not the contents: references given out earlier must survive the
  // insertion of another entry.
  EXPECT_EQ(&MessageBubbleDecoration::of(true, false, false, MessageBubbleStyle::modern, 0.5), first);
  EXPECT_EQ(MessageBubbleDecoration::cachedCount(), before + 1);
}

// The decoration laid from slices against the same decoration drawn from its outlines around the box
// rounded to whole device pixels, for every look, wide and short boxes, fractional positions and a
// doubled scale: a slice cut in the wrong place shows as a band of pixels far off.
TEST(MessageBubbleDecoration, SlicesLookLikeTheOutlinesAroundTheRoundedBox) {
  struct Drawn {
    QImage sliced, outlined;
  };
  auto draw = [](const BubbleDecoration& d, const QRectF& box, double scale, bool sliced) {
    // The image is larger by the scale but keeps 420 × 200 logical units, so the same box
    // coordinates serve both scales.
    QImage image(QSize(420, 200) * int(scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // As a row's painter is: moved to the row, by whole pixels and a fraction.
    const QPointF moved(7, 5.25);
    p.translate(moved);
    if (sliced) {
      d.paint(p, box);
    } else {
      // Edges are rounded, not the size. At scale 1 the box at 40.3, 30.6 of 250.4 × 38.2 lands on
      // 47.3, 35.85 to 297.7, 74.05, which rounds to 47, 36 to 298, 74. Dividing by the scale and
      // taking the move off again gives the painter's own coordinates.
      const QRectF onDevice((box.topLeft() + moved) * scale, box.size() * scale);
      const QPointF topLeft(std::round(onDevice.left()), std::round(onDevice.top()));
      const QPointF bottomRight(std::round(onDevice.right()), std::round(onDevice.bottom()));
      d.paintAsPaths(p, QRectF(topLeft / scale - moved, bottomRight / scale - moved));
    }
    return image;
  };
  const MessageBubbleStyle styles[] = {MessageBubbleStyle::classic, MessageBubbleStyle::modern,
                                       MessageBubbleStyle::bubble, MessageBubbleStyle::minimal};
  const QRectF boxes[] = {QRectF(30, 20, 320, 120), QRectF(40.3, 30.6, 250.4, 38.2), QRectF(25.5, 24.5, 61, 64)};
  for (bool dark : {true, false}) {
    for (bool own : {true, false}) {
      for (bool flat : {true, false}) {
        for (MessageBubbleStyle style : styles) {
          const BubbleDecoration& d = MessageBubbleDecoration::of(dark, own, flat, style, 0.5);
          for (const QRectF& box : boxes) {
            for (double scale : {1.0, 2.0}) {
              const QImage sliced = draw(d, box, scale, true);
              const QImage outlined = draw(d, box, scale, false);
              const int worst = largestChannelDifference(sliced, outlined);
              // Blending may round differently along the two ways, hence a tolerance of 3 levels
              // in a channel; the key, box and scale tell which of the 192 combinations failed.
              EXPECT_LE(worst, 3) << MessageBubbleDecoration::key(dark, own, flat, style, 0.5).toStdString() << " "
                                  << box.width() << "x" << box.height() << " at " << scale;
            }
          }
        }
      }
    }
  }
}

}  // namespace

}  // namespace message_bubble_decoration_test
