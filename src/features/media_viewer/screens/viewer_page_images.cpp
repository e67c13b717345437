/*
 * Loads the pictures of a gallery page by page, from a local file or by download, and decodes them
 * no larger than asked. request records the wanted size and a fresh epoch for the index, then
 * starts _load, which writes its result into the page only while that epoch is still current.
 * keepAround drops distant pages together with their epochs, which also disowns loads still
 * running for them. Observers learn of progress and results through changed and read them with
 * page.
 */
#include "features/media_viewer/screens/viewer_page_images.h"

#include "core/background_pool.h"

#include <QCoroFuture>
#include <QImageReader>
#include <QtConcurrent>

#include <algorithm>
#include <utility>

namespace tamrix {

namespace {

// natural is the full size as displayed, after any quarter turn, even when image was scaled down.
struct Decoded {
  QImage image;
  QSize natural;
};

// Scales while reading, so a large picture is not first decoded in full. A frame stored as 4000 ×
// 3000 with a quarter turn has natural size 3000 × 4000; at 1000 pixels it becomes 750 × 1000,
// passed to the reader as 1000 × 750.
Decoded decodeAt(QString path, int pixels) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  Decoded out;
  QSize natural = reader.size();
  if (natural.isValid() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
    natural.transpose();
  out.natural = natural;
  if (natural.isValid() && pixels > 0 && std::max(natural.width(), natural.height()) > pixels) {
    QSize scaled = natural.scaled(pixels, pixels, Qt::KeepAspectRatio);
    // The reader scales before it turns the picture: give it the size of the stored frame.
    if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) scaled.transpose();
    reader.setScaledSize(scaled);
  }
  out.image = reader.read();
  // Some formats do not tell their size before decoding; nothing was scaled then, so the image's
  // own size is the natural one.
  if (!out.natural.isValid()) out.natural = out.image.size();
  return out;
}

// Lets page return a reference for an index that has no entry, without inserting one.
const ViewerPageImages::Page& emptyPage() {
  static const ViewerPageImages::Page page;
  return page;
}

}  // namespace

ViewerPageImages::ViewerPageImages(const ImageViewerState& state, const ImageViewerServices& services, QObject* parent)
    : QObject(parent), _state(state), _services(services) {}

const ViewerPageImages::Page& ViewerPageImages::page(int index) const {
  const auto it = _pages.constFind(index);
  return it == _pages.constEnd() ? emptyPage() : *it;
}

// The bearer token goes only to http or https addresses that isOwnServer accepts; without that
// callback no header is added.
QMap<QString, QString> ViewerPageImages::headersFor(const QString& location,
                                                    const std::optional<QString>& token) const {
  QMap<QString, QString> headers;
  const std::optional<QString> bearer = ImageViewerState::bearerFor(token);
  if (!bearer) return headers;
  const QUrl url(location);
  if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return headers;
  if (_services.isOwnServer && _services.isOwnServer(url)) headers.insert(QStringLiteral("Authorization"), *bearer);
  return headers;
}

void ViewerPageImages::request(int index, int pixels) {
  const MediaGalleryItem* item = _state.itemAt(index);
  if (!item || item->isVideo || pixels <= 0) return;
  Page& page = _pages[index];
  // A failed page is not tried again until keepAround has dropped its entry.
  if (page.loading || page.failed) return;
  // A picture already decoded at its own size, or as large as asked, is enough.
  const int have = _requested.value(index, 0);
  if (!page.image.isNull() && (have >= pixels || page.image.size() == page.natural)) return;
  _requested[index] = pixels;
  // Only a page with nothing to show counts as loading. While a sharper version is fetched the old
  // picture stays, and a still larger request may overtake it through a newer epoch.
  page.loading = page.image.isNull();
  const uint64_t epoch = ++_nextEpoch;
  _epochs[index] = epoch;
  _load(QPointer<ViewerPageImages>(this), epoch, index, item->url, headersFor(item->url, _state.tokenOf(index)),
        pixels);
  Q_EMIT changed();
}

void ViewerPageImages::keepAround(int index) {
  for (auto it = _pages.begin(); it != _pages.end();) {
    // Keeps the index and its direct neighbours, plus pages waiting for their first picture.
    if (std::abs(it.key() - index) > 1 && !it->loading) {
      _requested.remove(it.key());
      _epochs.remove(it.key());
      it = _pages.erase(it);
    } else {
      ++it;
    }
  }
}

// Static with a QPointer, because the object may be destroyed during either wait; self is tested
// after each before use.
QCoro::Task<void> ViewerPageImages::_load(QPointer<ViewerPageImages> self, uint64_t epoch, int index, QString location,
                                          QMap<QString, QString> headers, int pixels) {
  if (!self) co_return;
  std::optional<QString> file = self->_state.resolveLocalMediaFile(location);
  if (!file && self->_services.download) {
    QPointer<ViewerPageImages> guard = self;
    ImageViewerServices::Progress progress = [guard, index, epoch](int64_t received, std::optional<int64_t> total) {
      // A late report must not recreate a dropped page through _pages[index].
      if (!guard || guard->_epochs.value(index) != epoch) return;
      Page& page = guard->_pages[index];
      page.received = received;
      page.total = total;
      Q_EMIT guard->changed();
    };
    auto downloading = self->_services.download(location, headers, std::move(progress));
    file = co_await std::move(downloading);
    if (!self) co_return;
  }
  if (self->_epochs.value(index) != epoch) co_return;
  if (!file) {
    Page& page = self->_pages[index];
    page.loading = false;
    page.failed = true;
    Q_EMIT self->changed();
    co_return;
  }
  auto decoding = QtConcurrent::run(&backgroundPool(), &decodeAt, *file, pixels);
  Decoded decoded = co_await decoding;
  if (!self || self->_epochs.value(index) != epoch) co_return;
  // Looked up afresh, since a reference taken before the wait could be stale.
  Page& page = self->_pages[index];
  page.loading = false;
  if (decoded.image.isNull()) {
    // Keep a smaller picture already shown; fail only a page that has none.
    page.failed = page.image.isNull();
  } else {
    page.image = std::move(decoded.image);
    page.natural = decoded.natural;
  }
  Q_EMIT self->changed();
}

}  // namespace tamrix
