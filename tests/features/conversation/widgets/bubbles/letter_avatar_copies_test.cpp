#include "features/conversation/widgets/bubbles/letter_avatar_copies.h"

#include "support/image_difference.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace letter_avatar_copies_test {

using namespace tamrix;
using tamrix::testing::largestChannelDifference;

namespace {

// A copy laid down, the first time and from the kept copy after, shows the pixels of the avatar
// painted in place, on plain and doubled pixels, in a painter moved as a row's is; off whole pixels
// the avatar is painted.
TEST(LetterAvatarCopies, ACopyShowsThePaintedAvatar) {
  const AvatarColors colors = AvatarColorMap::resolve(QStringLiteral("Вера Лебедева"), QStringLiteral("7"));
  const struct {
    QPointF moved;
    double size;
    int scale;
  } cases[] = {{{12, 30}, 36, 1}, {{12, 30}, 36, 2}, {{3, 8}, 28, 1}, {{12.5, 30.25}, 36, 1}};
  for (const auto& c : cases) {
    auto draw = [&](bool copied) {
      QImage image(QSize(80, 90) * c.scale, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(c.scale);
      image.fill(Qt::transparent);
      QPainter p(&image);
      p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
      p.translate(c.moved);
      const QRectF box(4, 6, c.size, c.size);
      if (copied) {
        LetterAvatarCopies::paint(p, colors, box);
      } else {
        LetterAvatarCopies::paintDirectly(p, colors, box);
      }
      return image;
    };
    const QImage painted = draw(false);
    const QImage first = draw(true);
    const QImage again = draw(true);
    EXPECT_LE(largestChannelDifference(first, painted), 3) << c.size << " at " << c.scale;
    EXPECT_EQ(again, first) << c.size << " at " << c.scale;
  }
}

}  // namespace

}  // namespace letter_avatar_copies_test
