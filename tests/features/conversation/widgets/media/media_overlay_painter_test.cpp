/*
 * Paints transfer and ready overlays over flat colours in memory and checks the result by sampling
 * pixels, so no window is needed. Overlays come from a small builder, and one helper paints them
 * on a 173 by 130 canvas. Ring direction, dimming and the badge are judged from that canvas, while
 * the cancel button is checked through the rectangle the painter reports. The last test paints the
 * overlays side by side in both themes, with the receiving placeholders, and saves them as PNG
 * files for a person to look at.
 */
#include "features/conversation/widgets/media/media_overlay_painter.h"

#include "design/glass_style.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace media_overlay_painter_test {

using namespace tamrix;

namespace {

using Mode = MediaTransferOverlay::Mode;

MediaTransferOverlay transfer(bool determinate, double progress, const QString& percent, const QString& label,
                              bool cancel) {
  MediaTransferOverlay o;
  o.mode = Mode::transfer;
  o.determinate = determinate;
  o.progress = progress;
  o.percentText = percent;
  o.statusLabel = label;
  o.cancelButton = cancel;
  return o;
}

QImage paintOver(const QColor& base, const MediaTransferOverlay& overlay) {
  QImage image(173, 130, QImage::Format_ARGB32_Premultiplied);
  image.fill(base);
  QPainter p(&image);
  MediaOverlayPainter::paintOverlay(p, QRectF(0, 0, 173, 130), overlay, 0);
  return image;
}

// Dimmed white stays grey, with equal channels, so it can never have red below 90 and blue above
// 150 at once. Only coloured ring pixels pass.
bool accentLike(const QColor& c) { return c.blue() > 150 && c.green() > 120 && c.red() < 90; }

TEST(MediaOverlayPainter, RingFillsClockwiseFromTheTopByProgress) {
  const QImage image = paintOver(Qt::white, transfer(true, 0.5, "50%", "Загрузка 50%", true));
  // Ring of 48 centred above the label: find its centre from the layout the painter uses.
  const QPointF centre(173 / 2.0, 0);
  // The centre is x = 86.5. Columns from 91 count as right and columns up to 82 as left; the band
  // between, where the ring crosses the vertical axis, goes to the right so that it cannot spoil
  // the left count.
  int accentRight = 0, accentLeft = 0;
  for (int y = 0; y < 130; ++y) {
    for (int x = 0; x < 173; ++x) {
      if (!accentLike(image.pixelColor(x, y))) continue;
      (x > centre.x() + 4 ? accentRight : x < centre.x() - 4 ? accentLeft : accentRight) += 1;
    }
  }
  // Half a turn from twelve o'clock clockwise covers the right half only.
  EXPECT_GT(accentRight, 40);
  // Up to three stray pixels are tolerated on the empty half.
  EXPECT_LT(accentLeft, 4);
  // The media is dimmed even far from the ring.
  EXPECT_LT(image.pixelColor(4, 126).red(), 200);
}

TEST(MediaOverlayPainter, CancelButtonOnlyWithACallbackAndOnlyDuringTransfer) {
  const QRectF media(10, 20, 200, 150);
  // The button is 32 square and sits 6 inside the top right corner: the media ends at x = 10 + 200
  // = 210, so left is 172 and top is 20 + 6 = 26.
  EXPECT_EQ(MediaOverlayPainter::cancelButtonRect(media, transfer(false, 0, {}, {}, true)),
            QRectF(210 - 6 - 32, 26, 32, 32));
  EXPECT_TRUE(MediaOverlayPainter::cancelButtonRect(media, transfer(false, 0, {}, {}, false)).isNull());
  MediaTransferOverlay ready;
  ready.mode = Mode::fullscreenBadge;
  // The flag is set on purpose, so that only the mode can be what rules the button out.
  ready.cancelButton = true;
  EXPECT_TRUE(MediaOverlayPainter::cancelButtonRect(media, ready).isNull());
  // A ready picture keeps its colours except under the badge in the bottom right corner.
  const QImage image = paintOver(Qt::white, ready);
  EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::white));
  EXPECT_LT(image.pixelColor(173 - 8 - 15, 130 - 8 - 3).red(), 200);
}

TEST(MediaOverlayPainter, PicturesInBothThemes) {
  const QString dir = qEnvironmentVariable("TAMRIX_BUILD_DIR", QDir::currentPath()) + "/screenshots";
  // Saving does not create folders, so the directory must exist before the first image is written.
  QDir().mkpath(dir);
  const MediaTransferOverlay overlays[] = {
      transfer(true, 0.999, "99%", "Загрузка 99%", true),
      transfer(false, 0, {}, QStringLiteral("Адаптация"), true),
      transfer(false, 0, {}, {}, false),
  };
  for (bool dark : {true, false}) {
    const GlassStyle style = GlassStyle::forDark(dark);
    // Four columns of 250 after a margin of 10: three transfer overlays, then the ready badge in
    // the last, starting at x = 760.
    QImage image(4 * 250 + 10, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(style.scheme.surface);
    QPainter p(&image);
    double x = 10;
    for (const auto& overlay : overlays) {
      const QRectF box(x, 10, 173, 130);
      p.fillRect(box, QColor(0x6A, 0x8C, 0xAF));
      MediaOverlayPainter::paintOverlay(p, box, overlay, 0.3);
      x += 250;
    }
    MediaTransferOverlay ready;
    ready.mode = Mode::fullscreenBadge;
    p.fillRect(QRectF(x, 10, 173, 130), QColor(0x6A, 0x8C, 0xAF));
    MediaOverlayPainter::paintOverlay(p, QRectF(x, 10, 173, 130), ready, 0);
    // The painter has to let go of the image before it is saved.
    p.end();
    EXPECT_TRUE(image.save(dir + QStringLiteral("/media_transfer_overlay_%1.png").arg(dark ? "dark" : "light")));

    QImage placeholders(2 * 260 + 10, 200, QImage::Format_ARGB32_Premultiplied);
    placeholders.fill(style.scheme.surface);
    QPainter q(&placeholders);
    for (bool mine : {true, false}) {
      const QRectF box(mine ? 10 : 270, 10, MediaOverlayPainter::kPlaceholderWidth,
                       MediaOverlayPainter::kPlaceholderHeight);
      MediaOverlayPainter::paintReceivingPlaceholder(q, box, mine, 10, style, 0.4);
    }
    q.end();
    // The placeholder is drawn, not left as the background.
    EXPECT_NE(placeholders.pixelColor(130, 100), style.scheme.surface) << dark;
    EXPECT_TRUE(
        placeholders.save(dir + QStringLiteral("/media_receiving_placeholder_%1.png").arg(dark ? "dark" : "light")));
  }
}

}  // namespace

}  // namespace media_overlay_painter_test
