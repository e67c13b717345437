/*
 * Asks the host for a document's thumbnail and paints it as a small rounded tile. A new path or
 * size goes through _request, which either settles at once without a picture or starts the
 * coroutine _generate. The generation number ties each answer to its request, so only the latest
 * one may change the image and the loading flag. Painting reads just those two, through the static
 * paintTile that rows can use without a widget.
 */
#include "features/conversation/widgets/bubbles/document_preview_thumbnail.h"

#include "design/glass_theme_host.h"
#include "features/conversation/widgets/bubbles/preview_painting.h"
#include "services/host/native_document_thumbnail_service.h"
#include "widgets/glass/glass_spinner.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tamrix {

DocumentPreviewThumbnail::DocumentPreviewThumbnail(NativeDocumentThumbnailService* thumbnails, QString path,
                                                   QString name, QWidget* parent)
    : QWidget(parent), _thumbnails(thumbnails), _path(std::move(path)) {
  setFixedSize(kSize.toSize());
  setName(name);
  // `changed` is emitted in here before anyone can connect to it, so the creator has to read the
  // first state from isLoading() and image().
  _request();
}

void DocumentPreviewThumbnail::setName(const QString& name) {
  _name = name;
  setAccessibleName(QStringLiteral("Документ ") + name);
}

void DocumentPreviewThumbnail::setPath(const QString& path) {
  if (path == _path) return;
  _path = path;
  _request();
}

void DocumentPreviewThumbnail::setThumbnailSize(const QSizeF& size) {
  if (size == _thumbnailSize) return;
  _thumbnailSize = size;
  _request();
}

void DocumentPreviewThumbnail::_request() {
  // Counted up even when nothing will be asked, so that an answer still on its way for the
  // previous path is dropped.
  const int generation = ++_generation;
  if (_path.isEmpty() || !_thumbnails || !QFileInfo(_path).isFile()) {
    // An already finished request without bytes.
    _loading = false;
    _image = QImage();
    update();
    Q_EMIT changed();
    return;
  }
  _loading = true;
  update();
  Q_EMIT changed();
  // Comes last because a QCoro task runs at once up to its first suspension: an answer that is
  // ready immediately would otherwise have its _loading = false overwritten.
  _generate(QPointer<DocumentPreviewThumbnail>(this), generation, _path, _thumbnailSize);
}

// Static, with its arguments by value, because the coroutine can outlive both the call and the
// widget; after the co_await `self` may be null.
QCoro::Task<void> DocumentPreviewThumbnail::_generate(QPointer<DocumentPreviewThumbnail> self, int generation,
                                                      QString path, QSizeF size) {
  std::optional<QByteArray> bytes;
  try {
    auto generating = self->_thumbnails->generate(path, size);
    bytes = co_await generating;
  } catch (...) {
    bytes.reset();
  }
  // An answer for a tile that is gone or asks for another file now is dropped.
  if (!self || self->_generation != generation) co_return;
  QImage image;
  // Bytes that cannot be decoded leave the image null, so a failed load ends at the document icon
  // just like an exception or an empty answer.
  if (bytes && !bytes->isEmpty()) image.loadFromData(*bytes);
  self->_image = image;
  self->_loading = false;
  self->update();
  Q_EMIT self->changed();
}

void DocumentPreviewThumbnail::paintInto(QPainter& painter, const QRectF& box) const {
  paintTile(painter, box, _image, _loading, glassStyleOf(this));
}

void DocumentPreviewThumbnail::paintTile(QPainter& painter, const QRectF& box, const QImage& image, bool loading,
                                         const GlassStyle& style) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(box, kRadius, kRadius);
  painter.fillPath(shape, style.scheme.surfaceVariant.isValid() ? style.scheme.surfaceVariant : style.scheme.surface);
  painter.setClipPath(shape);
  if (!image.isNull()) {
    // Covering the box, cropped to fill.
    const QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    // A 96 × 128 picture in a 40 × 52 box scales to 40 × 53.3, and the clip cuts about 0.7 off the
    // top and the bottom.
    const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2, scaled.width(),
                        scaled.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
  } else if (loading) {
    const QRectF spinner(box.center().x() - 12, box.center().y() - 12, 24, 24);
    paintGlassSpinner(painter, spinner, style.scheme.onSurfaceVariant, 2, 0);
  } else {
    const double side = std::min(box.width(), box.height()) * 0.4;
    QColor icon = style.scheme.onSurfaceVariant;
    icon.setAlphaF(0.6);
    PreviewPainting::paintDocumentIcon(
        painter, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side), icon);
  }
  // The clip goes before the border is drawn, as it would cut away the outer half of the line.
  painter.setClipping(false);
  painter.setPen(QPen(style.scheme.outlineVariant, 0.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shape);
  painter.restore();
}

void DocumentPreviewThumbnail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Inset by half the 0.5 pen, so the border lies wholly inside the widget.
  paintInto(painter, QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25));
}

}  // namespace tamrix
