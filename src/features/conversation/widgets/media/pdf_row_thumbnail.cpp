/*
 * Turns a PDF attachment into a picture of its page and paints it, or the caller's placeholder
 * while there is none. firstFrameShown starts one coroutine that resolves the file, then takes the
 * page from the cache or renders it; any failure ends in _fail, and there is no second try.
 */
#include "features/conversation/widgets/media/pdf_row_thumbnail.h"

#include "design/glass_style.h"

#include <QPainter>
#include <QPainterPath>

namespace tamrix {

PdfRowThumbnail::PdfRowThumbnail(Resolver resolver, QSizeF size, PdfThumbnailPreview::Fit fit, double devicePixelRatio,
                                 QObject* parent)
    : QObject(parent), _resolver(std::move(resolver)), _size(size), _fit(fit), _ratio(devicePixelRatio) {}

void PdfRowThumbnail::firstFrameShown() {
  if (_resolving) return;
  _resolving = true;
  _run(QPointer<PdfRowThumbnail>(this));
}

void PdfRowThumbnail::_fail() {
  _failed = true;
  Q_EMIT boxChanged();
  Q_EMIT changed();
}

QCoro::Task<void> PdfRowThumbnail::_run(QPointer<PdfRowThumbnail> self) {
  std::optional<QString> file;
  try {
    // The copy keeps the callable and its captures alive while its task is suspended, even if the
    // thumbnail is deleted. An empty resolver or a throw leaves the file unset, which fails below.
    Resolver resolve = self->_resolver;
    if (resolve) {
      auto resolving = resolve();
      file = co_await resolving;
    }
  } catch (...) {
  }
  if (!self) co_return;
  if (!file) {
    self->_fail();
    co_return;
  }
  self->_file = file;
  if (auto hit = PdfThumbnailPreview::cached(*file)) {
    self->_image = *hit;
    Q_EMIT self->changed();
    co_return;
  }
  // A ratio of 0, the default, is passed on as no ratio at all.
  const int pixels = PdfThumbnailPreview::pixelWidth(
      self->_size.width(), self->_ratio > 0 ? std::optional<double>(self->_ratio) : std::nullopt);
  auto rendering = PdfThumbnailPreview::renderAndCache(*file, pixels);
  const QImage page = co_await rendering;
  if (!self) co_return;
  if (page.isNull()) {
    self->_fail();
    co_return;
  }
  self->_image = page;
  Q_EMIT self->changed();
}

void PdfRowThumbnail::paint(QPainter& painter, const QRectF& box, const PlaceholderPainter& placeholder) const {
  if (_image.isNull()) {
    if (placeholder) placeholder(painter, box);
    return;
  }
  painter.save();
  QPainterPath clip;
  clip.addRoundedRect(box, kRadius, kRadius);
  // Intersecting keeps a clip the caller has already set.
  painter.setClipPath(clip, Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.fillRect(box, Qt::white);
  painter.drawImage(PdfThumbnailPreview::fittedRect(QSizeF(_image.size()), box, _fit), _image);
  painter.setClipping(false);
  // A hairline edge: a white sheet on a light bubble is still a sheet.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(withAlpha(Qt::black, 40 / 255.0), 1));
  painter.setBrush(Qt::NoBrush);
  // Half a unit inwards, the 1 wide pen covers 0 to 1 from the edge and stays inside the box.
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  painter.restore();
}

}  // namespace tamrix
