// The Linux thumbnail host: pictures scaled inside the codec to fit the asked box, the first page
// of a PDF on white, and nothing for other files.
#include "platform/linux/linux_doc_thumbnail_host.h"

#include "core/scaled_image_decoder.h"
#include "platform/host_channel.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

using tamrix::ScaledImageDecoder;
using tamrix::platform::LinuxDocThumbnailHost;
using tamrix::testing::runTask;

namespace {

// Checks thumbnails from both ends: the first test asks the host over its channel and decodes the
// returned PNG bytes to look at size and pixels, the second calls the size rule of
// ScaledImageDecoder directly, without a host. Bytes that cannot be decoded give a null image,
// which the callers assert against before reading pixels.
QImage decoded(const QByteArray& png) {
  QImage image;
  image.loadFromData(png, "PNG");
  return image;
}

TEST(LinuxDocThumbnails, PicturesAndFirstPdfPagesFitTheBox) {
  tamrix::testing::TempDir dir;
  QImage photo(4000, 3000, QImage::Format_RGB32);
  photo.fill(QColor(200, 60, 60));
  ASSERT_TRUE(photo.save(dir.file("photo.jpg"), "JPG"));

  QPdfWriter writer(dir.file("doc.pdf"));
  writer.setPageSize(QPageSize(QPageSize::A4));
  // Without margins the band starts at the very top of the page, where the pixel check near the
  // upper edge looks for it.
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  {
    // The painter has to end before the host reads the file, because the PDF is only completed
    // then; the block closes it.
    QPainter p(&writer);
    p.fillRect(QRect(0, 0, writer.width(), writer.height() / 10), QColor(30, 90, 200));
    // The second page has a green band, so rendering the wrong page would fail the colour checks.
    writer.newPage();
    p.fillRect(QRect(0, 0, writer.width(), writer.height() / 10), QColor(30, 200, 90));
  }
  QFile text(dir.file("notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("plain words, no picture");
  text.close();

  tamrix::platform::HostChannel channel;
  LinuxDocThumbnailHost host(channel);
  auto ask = [&](const QString& path, int w, int h) {
    return runTask(
        channel.invoke("doc_thumbnail", "generate", QVariantMap{{"path", path}, {"maxWidth", w}, {"maxHeight", h}}));
  };
  const QImage tile = decoded(ask(dir.file("photo.jpg"), 96, 128).toByteArray());
  ASSERT_FALSE(tile.isNull());
  // Width is the tighter limit: 96/4000 is 0.024 against 128/3000, about 0.043, and 3000 * 0.024
  // gives 72.
  EXPECT_EQ(tile.width(), 96);
  EXPECT_EQ(tile.height(), 72);

  const QImage page = decoded(ask(dir.file("doc.pdf"), 96, 128).toByteArray());
  ASSERT_FALSE(page.isNull());
  // For A4 the height is the limit: 128 * 210/297 is about 91 wide. The bounds leave room for
  // rounding.
  EXPECT_LE(page.width(), 96);
  EXPECT_LE(page.height(), 128);
  EXPECT_GE(page.height(), 120);  // an A4 page is taller than wide
  // The first page (blue band at the top), on white below it.
  const QColor top = page.pixelColor(page.width() / 2, 2);
  EXPECT_GT(top.blue(), 150);
  EXPECT_LT(top.green(), 150);
  EXPECT_EQ(page.pixelColor(page.width() / 2, page.height() - 3), QColor(Qt::white));

  for (const QString& path : {dir.file("notes.txt"), dir.file("missing.png")})
    EXPECT_FALSE(ask(path, 96, 128).isValid()) << path.toStdString();
  // A zero side is refused by the host, although the size rule tested below takes zero as no limit
  // on that side.
  EXPECT_FALSE(ask(dir.file("photo.jpg"), 0, 128).isValid());
}

TEST(ScaledImageDecoderRules, TheDecodeSizeCoversOrFitsAndNeverEnlarges) {
  using Fit = ScaledImageDecoder::Fit;
  // Cover takes the larger ratio: 320/3000 makes 4000 into 426.7, rounded to 427. Inside takes the
  // smaller: 320/4000 makes 3000 into 240. A smaller source, two zero limits or an invalid size
  // come back unchanged.
  const std::tuple<QSize, QSize, Fit, QSize> cases[] = {
      {{4000, 3000}, {320, 320}, Fit::cover, {427, 320}}, {{4000, 3000}, {320, 320}, Fit::inside, {320, 240}},
      {{4000, 3000}, {320, 0}, Fit::cover, {320, 240}},   {{4000, 3000}, {0, 300}, Fit::inside, {400, 300}},
      {{200, 100}, {320, 320}, Fit::cover, {200, 100}},   {{4000, 3000}, {0, 0}, Fit::cover, {4000, 3000}},
      {{-1, -1}, {320, 320}, Fit::cover, {-1, -1}},
  };
  for (const auto& [source, target, fit, expected] : cases)
    EXPECT_EQ(ScaledImageDecoder::scaledSizeFor(source, target, fit), expected)
        << source.width() << "x" << source.height() << " -> " << target.width() << "x" << target.height();
}

}  // namespace
