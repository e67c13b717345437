// Turning a picture in edit mode: pixels move exactly, sizes swap on odd turns, animations become
// their first frame, and what is no picture fails with the user's text.
#include "features/media_viewer/controllers/image_turns.h"

#include "core/errors/app_exception.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// A picture whose four corners have four colours.
QImage corners(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::gray);
  image.setPixel(0, 0, qRgb(255, 0, 0));
  image.setPixel(w - 1, 0, qRgb(0, 255, 0));
  image.setPixel(0, h - 1, qRgb(0, 0, 255));
  image.setPixel(w - 1, h - 1, qRgb(255, 255, 0));
  return image;
}

TEST(ImageTurns, QuarterTurnsMoveCornersAndSwapSizes) {
  // "Влево" on a camera-sized picture; the other turns on a small one.
  const QByteArray large = encoded(corners(4000, 3000), "PNG");
  const QByteArray small = encoded(corners(40, 30), "PNG");
  struct Turn {
    const QByteArray* source;
    int turns;
    QSize size;
    QRgb topLeft;
  };
  for (const Turn& t : {Turn{&large, -1, {3000, 4000}, qRgb(0, 255, 0)}, Turn{&small, 1, {30, 40}, qRgb(0, 0, 255)},
                        Turn{&small, 2, {40, 30}, qRgb(255, 255, 0)}, Turn{&small, 4, {40, 30}, qRgb(255, 0, 0)}}) {
    const QByteArray png = ImageTurns::rotateToPng(*t.source, t.turns);
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    const QImage out = QImage::fromData(png, "PNG");
    EXPECT_EQ(out.size(), t.size) << t.turns;
    EXPECT_EQ(out.pixel(0, 0) & 0xFFFFFF, t.topLeft & 0xFFFFFF) << t.turns;
  }
}

TEST(ImageTurns, AnAnimationTurnsIntoAStillOfItsFirstFrame) {
  // A 2×1 GIF of two frames, all red and then all blue (Qt reads GIF but does not write it).
  static const unsigned char kGif[] = {
      'G', 'I',  'F',  '8',  '9',  'a',  2,   0,    1,    0,   0x80, 0,    0,    0xFF, 0,    0,   0,
      0,   0xFF, 0x21, 0xFF, 0x0B, 'N',  'E', 'T',  'S',  'C', 'A',  'P',  'E',  '2',  '.',  '0', 3,
      1,   0,    0,    0,    0x21, 0xF9, 4,   0,    10,   0,   0,    0,    0x2C, 0,    0,    0,   0,
      2,   0,    1,    0,    0,    2,    2,   0x04, 0x0A, 0,   0x21, 0xF9, 4,    0,    10,   0,   0,
      0,   0x2C, 0,    0,    0,    0,    2,   0,    1,    0,   0,    2,    2,    0x4C, 0x0A, 0,   0x3B};
  const QByteArray gif(reinterpret_cast<const char*>(kGif), sizeof(kGif));
  const QByteArray png = ImageTurns::rotateToPng(gif, 1);
  QBuffer buffer;
  buffer.setData(png);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "PNG");
  EXPECT_FALSE(reader.supportsAnimation() && reader.imageCount() > 1);
  const QImage out = reader.read();
  EXPECT_EQ(out.size(), QSize(1, 2));
  EXPECT_EQ(out.pixel(0, 0) & 0xFFFFFF, qRgb(255, 0, 0) & 0xFFFFFF);
  EXPECT_EQ(out.pixel(0, 1) & 0xFFFFFF, qRgb(255, 0, 0) & 0xFFFFFF);
}

TEST(ImageTurns, BytesThatAreNoPictureFail) {
  try {
    ImageTurns::rotateToPng(QByteArray("not a picture"), 1);
    FAIL() << "no exception";
  } catch (const AppException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Не удалось повернуть изображение"));
  }
}

}  // namespace
