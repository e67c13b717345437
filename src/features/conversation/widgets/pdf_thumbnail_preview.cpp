/*
 * Shows the first page of a PDF as a fixed-size widget. A widget first looks its path up in a
 * process-wide map. On a miss it starts a coroutine that renders on the background pool, stores
 * the page and hands it back through a callback. Painting only scales the image the widget already
 * holds. A generation counter, raised when the file changes, decides whether a late result still
 * applies.
 */
#include "features/conversation/widgets/pdf_thumbnail_preview.h"

#include "core/background_pool.h"

#include <QCoroFuture>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QWindow>
#include <QtConcurrent>

#include <cmath>

namespace tamrix {

namespace {

// The key is the path alone, so a page rendered for one width also serves later widgets of another
// width. The pool's lambda never touches the map, since QHash does no locking of its own.
QHash<QString, QImage>& pageCache() {
  static QHash<QString, QImage> cache;
  return cache;
}

// The arguments are taken by value because the coroutine can still be suspended after the caller's
// own copies are gone.
QCoro::Task<void> renderOffLoop(QPointer<PdfThumbnailPreview> view, QString file, int pixels,
                                std::function<void(const QImage&)> done) {
  auto rendering = PdfThumbnailPreview::renderAndCache(file, pixels);
  const QImage page = co_await rendering;
  // The page stays in the map for later views even when this one has gone meanwhile.
  if (view) done(page);
}

}  // namespace

PdfThumbnailPreview::PdfThumbnailPreview(QString file, QSizeF size, Fit fit, QWidget* placeholder, QWidget* parent)
    : QWidget(parent), _file(std::move(file)), _size(size), _fit(fit), _placeholder(placeholder) {
  setFixedSize(_size.toSize());
  if (_placeholder) {
    _placeholder->setParent(this);
    _placeholder->setGeometry(rect());
  }
  if (auto hit = cached(_file)) {
    _image = *hit;
    if (_placeholder) _placeholder->hide();
  } else {
    _start();
  }
}

void PdfThumbnailPreview::setFile(const QString& file) {
  // An unchanged path leaves the failed and started flags as they are, so this call does not retry
  // a failed file.
  if (file == _file) return;
  _file = file;
  ++_generation;
  _failed = false;
  _started = false;
  _image = cached(_file).value_or(QImage());
  if (_placeholder) _placeholder->setVisible(_image.isNull());
  if (_image.isNull()) _start();
  update();
}

int PdfThumbnailPreview::pixelWidth(double width, std::optional<double> ratio) {
  // A width of 120 gives 180 pixels at a ratio of 1.5, and 240 when the ratio is unknown.
  return static_cast<int>(std::lround(width * ratio.value_or(2.0)));
}

QRectF PdfThumbnailPreview::fittedRect(const QSizeF& image, const QRectF& box, Fit fit) {
  if (image.isEmpty() || box.isEmpty()) return {};
  const double sx = box.width() / image.width();
  const double sy = box.height() / image.height();
  // A 200×400 page in a 100×100 box has factors 0.5 and 0.25: cover takes 0.5 and shows 100×200,
  // contain takes 0.25 and shows 50×100.
  const double scale = fit == Fit::cover ? std::max(sx, sy) : std::min(sx, sy);
  const QSizeF shown(image.width() * scale, image.height() * scale);
  // A covering page keeps its top, where a document's title and first lines are: its middle
  // band is mostly margin and reads as a blank sheet at this size.
  const double top = fit == Fit::cover ? box.top() : box.center().y() - shown.height() / 2;
  return QRectF(QPointF(box.center().x() - shown.width() / 2, top), shown);
}

QImage PdfThumbnailPreview::renderFirstPage(const QString& file, int pixelWidth) {
  QPdfDocument document;
  if (document.load(file) != QPdfDocument::Error::None || document.pageCount() < 1 || pixelWidth < 1) return {};
  const QSizeF points = document.pagePointSize(0);
  if (points.isEmpty()) return {};
  // The height follows the page's proportions: 595×842 points at 200 pixels wide give 283. The
  // lower bound of 1 keeps a very flat page from rounding to no height.
  const QSize pixels(pixelWidth,
                     std::max(1, static_cast<int>(std::lround(pixelWidth * points.height() / points.width()))));
  QPdfDocumentRenderOptions options;
  options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
  QImage page = document.render(0, pixels, options);
  document.close();
  if (page.isNull()) return {};
  // On white, whatever the page leaves transparent.
  QImage flat(page.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, page);
  painter.end();
  return flat;
}

std::optional<QImage> PdfThumbnailPreview::cached(const QString& file) {
  const auto it = pageCache().constFind(file);
  if (it == pageCache().cend()) return std::nullopt;
  return *it;
}

QCoro::Task<QImage> PdfThumbnailPreview::renderAndCache(QString file, int pixelWidth) {
  auto future = QtConcurrent::run(
      &backgroundPool(), [file, pixelWidth] { return PdfThumbnailPreview::renderFirstPage(file, pixelWidth); });
  QImage page = co_await future;
  // A null page is not stored, so a later request for the same path renders again.
  if (!page.isNull()) pageCache().insert(file, page);
  co_return page;
}

void PdfThumbnailPreview::clearCache() { pageCache().clear(); }

std::optional<double> PdfThumbnailPreview::_knownRatio() const {
  const QWidget* top = window();
  // A top-level widget has no window handle until its native window is created.
  if (!top || !top->windowHandle()) return std::nullopt;
  return top->windowHandle()->devicePixelRatio();
}

void PdfThumbnailPreview::_start() {
  if (_started) return;
  _started = true;
  const quint64 generation = _generation;
  QPointer<PdfThumbnailPreview> self(this);
  renderOffLoop(self, _file, pixelWidth(_size.width(), _knownRatio()), [self, generation](const QImage& page) {
    // If setFile() raised the generation from 0 to 1 during the rendering, the captured 0 no
    // longer matches and the old file's page is not shown.
    if (!self || self->_generation != generation) return;
    if (page.isNull()) {
      self->_failed = true;
      Q_EMIT self->failed();
    } else {
      self->_image = page;
      if (self->_placeholder) self->_placeholder->hide();
      Q_EMIT self->imageReady();
    }
    self->update();
  });
}

void PdfThumbnailPreview::resizeEvent(QResizeEvent*) {
  if (_placeholder) _placeholder->setGeometry(rect());
}

void PdfThumbnailPreview::paintEvent(QPaintEvent*) {
  if (_image.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setClipRect(rect());
  painter.drawImage(fittedRect(QSizeF(_image.size()), QRectF(rect()), _fit), _image);
}

}  // namespace tamrix
