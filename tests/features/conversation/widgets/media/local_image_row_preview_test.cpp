/*
 * Checks the preview of a picture file on disk, from the frame it reserves at first to the decoded
 * image drawn under a transfer overlay. A test makes a file in a temporary folder, builds the
 * preview on it, calls firstFrameShown() and then waits on the event loop until there is an image
 * or a failure. The frame size, the decoded width, the change signal and the painted pixels are
 * read only after that wait, except for the frame expected before loading.
 */
#include "features/conversation/widgets/media/local_image_row_preview.h"

#include "design/glass_style.h"
#include "features/conversation/message_rules/media_transfer_overlay.h"
#include "features/conversation/widgets/media/media_overlay_painter.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace local_image_row_preview_test {

using namespace tamrix;
using tamrix::testing::TempDir;
using tamrix::testing::waitUntil;

namespace {

// A wide picture: two halves of different colours, so a fitted drawing shows both.
QString writePanorama(const TempDir& dir) {
  QImage image(4000, 1000, QImage::Format_RGB32);
  image.fill(QColor(0x2E, 0x7D, 0x32));
  QPainter p(&image);
  p.fillRect(0, 0, 2000, 1000, QColor(0xF9, 0xA8, 0x25));
  // Painting must end before the image is saved. The left half is now yellow and the right half
  // still green.
  p.end();
  const QString path = dir.file("panorama.png");
  // EXPECT is used because ASSERT returns without a value and would not compile in a function that
  // returns a path.
  EXPECT_TRUE(image.save(path));
  return path;
}

TEST(LocalImageRowPreview, LearnsTheSizeFromTheHeaderAndDecodesScaled) {
  TempDir dir;
  LocalImageRowPreview preview(writePanorama(dir), std::nullopt, std::nullopt, 500, 2);
  QSignalSpy frames(&preview, &LocalImageRowPreview::frameChanged);
  EXPECT_EQ(preview.frameSize(), QSize(173, 130));
  preview.firstFrameShown();
  // The wait also ends on failure, so a picture that cannot be decoded fails the checks below
  // without running into the time limit.
  ASSERT_TRUE(waitUntil([&] { return !preview.image().isNull() || preview.isFailed(); }));
  EXPECT_EQ(frames.count(), 1);
  // The file is 4000 × 1000, a ratio of 4 : 1, so a frame 288 wide is 72 high. It replaces the 173
  // × 130 used while the size was unknown, hence the single signal.
  EXPECT_EQ(preview.frameSize(), QSize(288, 72));
  // Decoded at the frame times the pixel ratio, not the file's 4000 px.
  EXPECT_LE(preview.image().width(), 576);
  EXPECT_GE(preview.image().width(), 280);
}

TEST(LocalImageRowPreview, GivenSidesAreNotProbedAndAnUndecodableFileKeepsThePlaceholder) {
  TempDir dir;
  const QString broken = dir.file("broken.jpg");
  {
    // The inner block closes the file, so its bytes are on disk before the preview reads it.
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
  }
  LocalImageRowPreview preview(broken, 1000, 5000, 500);
  QSignalSpy frames(&preview, &LocalImageRowPreview::frameChanged);
  preview.firstFrameShown();
  ASSERT_TRUE(waitUntil([&] { return preview.isFailed(); }));
  EXPECT_EQ(frames.count(), 0);
  // The size can only come from the given sides, as the file has no readable header. At 420 high
  // the ratio 1 : 5 alone would give a width of 84; the expected 96 is wider than that.
  EXPECT_EQ(preview.frameSize(), QSize(96, 420));
  int placeholders = 0;
  QImage canvas(96, 420, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&canvas);
  preview.paint(p, QRectF(0, 0, 96, 420), [&](QPainter&, const QRectF&) { ++placeholders; });
  EXPECT_EQ(placeholders, 1);
}

TEST(LocalImageRowPreview, PictureWithRingAndCancelInBothThemes) {
  TempDir dir;
  LocalImageRowPreview preview(writePanorama(dir), std::nullopt, std::nullopt, 500, 1);
  preview.firstFrameShown();
  ASSERT_TRUE(waitUntil([&] { return !preview.image().isNull(); }));
  MediaTransferOverlay overlay;
  overlay.mode = MediaTransferOverlay::Mode::transfer;
  overlay.cancelButton = true;
  overlay.determinate = true;
  overlay.progress = 0.42;
  overlay.percentText = QStringLiteral("42%");
  overlay.statusLabel = QStringLiteral("Загрузка 42%");
  const QString out = qEnvironmentVariable("TAMRIX_BUILD_DIR", QDir::currentPath()) + "/screenshots";
  QDir().mkpath(out);
  for (bool dark : {true, false}) {
    const GlassStyle style = GlassStyle::forDark(dark);
    const QSize frame = preview.frameSize();
    QImage image(frame.width() + 40, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(style.scheme.surface);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A frame of 288 × 72 is too low for the ring: the overlay is shown over a taller box.
    const QRectF box(20, 20, frame.width(), 120);
    QPainterPath clip;
    clip.addRoundedRect(box, 10, 10);
    p.setClipPath(clip);
    p.fillRect(box, Qt::black);
    preview.paint(p, box, {});
    MediaOverlayPainter::paintOverlay(p, box, overlay, 0);
    p.end();
    // Both halves of the picture are drawn, fitted.
    const QColor left = image.pixelColor(30, 80), right = image.pixelColor(20 + frame.width() - 44, 80);
    EXPECT_NE(left, right) << dark;
    EXPECT_TRUE(image.save(out + QStringLiteral("/media_local_preview_%1.png").arg(dark ? "dark" : "light")));
  }
}

}  // namespace

}  // namespace local_image_row_preview_test
