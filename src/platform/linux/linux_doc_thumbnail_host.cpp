/*
 * Turns a file path and a bounding size into PNG bytes by looking at the file's content. The
 * handler unpacks the arguments and runs render on the background pool, which picks the PDF or the
 * picture path and encodes the result through one shared helper. Failures travel as null images or
 * empty byte arrays, and the handler answers those with a null QVariant.
 */
#include "platform/linux/linux_doc_thumbnail_host.h"

#include "core/background_pool.h"
#include "core/scaled_image_decoder.h"
#include "platform/host_channel.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPdfDocument>
#include <QVariantMap>
#include <QtConcurrent>

namespace tamrix::platform {

namespace {

QByteArray png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return bytes;
}

// The first five bytes decide, not the extension; a shorter file simply fails the comparison.
bool isPdf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) && file.read(5) == "%PDF-";
}

QImage firstPdfPage(const QString& path, const QSize& box) {
  QPdfDocument document;
  if (document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1) return {};
  const QSizeF points = document.pagePointSize(0);
  if (points.isEmpty()) return {};
  // An A4 page of 595 x 842 points in a 200 x 200 box becomes 141 x 200. A very narrow page can
  // round to a zero side, and then the whole box is used.
  const QSize target = points.toSize().scaled(box, Qt::KeepAspectRatio);
  QImage page = document.render(0, target.isEmpty() ? box : target);
  if (page.isNull()) return {};
  // Pages come with a transparent background; a thumbnail shows them on white paper.
  QImage paper(page.size(), QImage::Format_RGB32);
  paper.fill(Qt::white);
  QPainter painter(&paper);
  painter.drawImage(0, 0, page);
  painter.end();
  return paper;
}

}  // namespace

QByteArray LinuxDocThumbnailHost::render(const QString& path, const QSize& box) {
  if (box.width() <= 0 || box.height() <= 0) return {};
  // A null image from a page that failed to load cannot be saved, so png returns empty bytes.
  if (isPdf(path)) return png(firstPdfPage(path, box));
  if (QImageReader(path).canRead()) {
    auto image = ScaledImageDecoder::decode(path, box, ScaledImageDecoder::Fit::inside);
    if (image) return png(*image);
  }
  return {};
}

LinuxDocThumbnailHost::LinuxDocThumbnailHost(HostChannel& channel) {
  channel.setHandler(
      QLatin1String(kChannel), QStringLiteral("generate"), [](QVariant arguments) -> QCoro::Task<QVariant> {
        const QVariantMap map = arguments.toMap();
        const QString path = map.value(QStringLiteral("path")).toString();
        // Missing sizes read as 0, which render refuses.
        const QSize box(map.value(QStringLiteral("maxWidth")).toInt(), map.value(QStringLiteral("maxHeight")).toInt());
        auto future = QtConcurrent::run(&backgroundPool(), [path, box] { return render(path, box); });
        const QByteArray bytes = co_await future;
        co_return bytes.isEmpty() ? QVariant() : QVariant(bytes);
      });
}

}  // namespace tamrix::platform
