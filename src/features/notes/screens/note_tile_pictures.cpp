/*
 * Holds pictures for tiles that are painted and are not widgets of their own. The resolved path is
 * the key throughout: want() fills one of two maps with it, decoded local images or hidden remote
 * views, and the height, the broken state and the painting only read those maps. So want() has to
 * come before paint() for a picture to show. A local picture is decoded when want() returns; a
 * remote one reports later through changed() with the same key.
 */
#include "features/notes/screens/note_tile_pictures.h"

#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "features/notes/controllers/note_file_rules.h"
#include "widgets/cached_media_image.h"
#include "widgets/glass/glass_spinner.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace tamrix {

namespace {

void paintPlaceholder(QPainter& p, const QRectF& box, bool broken, const GlassStyle& s) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedPath(box, NoteTilePictures::kRadius), withAlpha(Qt::white, 0.06));
  if (broken) {
    paintGlassIcon(p, GlassIcon::errorOutline, QRectF(box.center().x() - 16, box.center().y() - 16, 32, 32),
                   s.scheme.onSurfaceVariant);
  } else {
    paintGlassSpinner(p, QRectF(box.center().x() - 12, box.center().y() - 12, 24, 24), s.accent, 2, 0.25);
  }
  p.restore();
}

// The clip is intersected with the one the painter already has, so a tile cannot paint outside the
// area its caller allowed; restore() drops it again before the next tile.
void paintCover(QPainter& p, const QImage& image, const QRectF& box) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setClipPath(roundedPath(box, NoteTilePictures::kRadius), Qt::IntersectClip);
  // Cover: the picture fills the box and its middle is kept.
  const QSizeF size = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
  // A 1000 by 500 picture in a box of 240 by 180 is scaled to 360 by 180, and 60 is cut off at the
  // left and at the right.
  p.drawImage(
      QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(), size.height()),
      image);
  p.restore();
}

}  // namespace

NoteTilePictures::NoteTilePictures(Resolve resolve, HeadersFor headers, MediaImageLoader loader, QWidget* host)
    : QObject(host), _resolve(std::move(resolve)), _headers(std::move(headers)), _loader(loader), _host(host) {}

QString NoteTilePictures::resolve(const QString& stored) const {
  // Without a resolver the stored path is taken as it stands, less the white space around it.
  return _resolve ? _resolve(stored) : stored.trimmed();
}

bool NoteTilePictures::isRemote(const QString& resolved) const { return NoteFileRules::isRemote(resolved); }

void NoteTilePictures::want(const QString& resolved) {
  if (isRemote(resolved)) {
    // One view for each path: asking again starts no second view, even when the first one has
    // failed.
    if (_remote.contains(resolved)) return;
    CachedMediaImage::Params params;
    params.url = resolved;
    params.headers = _headers ? _headers(resolved) : std::nullopt;
    params.borderRadius = kRadius;
    // The host is the parent and owns the view. The map has only a guarded pointer, which becomes
    // null if the view is deleted, so its readers check it.
    auto* view = new CachedMediaImage(params, _loader, _host);
    // Only read: the timeline paints the picture itself.
    view->hide();
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(view, &CachedMediaImage::stateChanged, this, [this, resolved] { Q_EMIT changed(resolved); });
    _remote.insert(resolved, view);
    return;
  }
  // A failed decode is kept as well, as a null image, so the file is not read again at the next
  // call.
  if (_local.contains(resolved)) return;
  QImageReader reader(resolved);
  reader.setAutoTransform(true);
  // Decoded once, at most 1024 on its long side: a tile never shows more.
  const QSize size = reader.size();
  if (size.isValid() && std::max(size.width(), size.height()) > 1024)
    reader.setScaledSize(size.scaled(1024, 1024, Qt::KeepAspectRatio));
  _local.insert(resolved, reader.read());
}

// The two kinds differ before want(): a remote picture not asked for yet is not broken, while a
// local one is, since a missing entry reads as a null image.
bool NoteTilePictures::isBroken(const QString& resolved) const {
  if (isRemote(resolved)) {
    const CachedMediaImage* view = _remote.value(resolved);
    return view && view->state() == CachedMediaImage::State::failed;
  }
  return _local.value(resolved).isNull();
}

int NoteTilePictures::heightForWidth(const QString& resolved, int width) const {
  // Needs no loaded picture, so a tile keeps its height when the picture arrives: a width of 200
  // gives 150, and 120 gives 90 raised to 120.
  if (isRemote(resolved)) return std::min(kMaxHeight, std::max(kPlaceholderHeight, width * 3 / 4));
  const QImage image = _local.value(resolved);
  if (image.isNull() || image.width() <= 0) return kPlaceholderHeight;
  // A 400 by 200 picture at a width of 300 gives 150; a 200 by 400 one would give 600 and is cut
  // to 260.
  return std::min(kMaxHeight, int(double(width) * image.height() / image.width()));
}

void NoteTilePictures::paint(QPainter& painter, const QString& resolved, const QRectF& box,
                             const GlassStyle& style) const {
  if (isRemote(resolved)) {
    const CachedMediaImage* view = _remote.value(resolved);
    if (view && view->state() == CachedMediaImage::State::picture && !view->picture().isNull()) {
      paintCover(painter, view->picture(), box);
    } else {
      // With no view yet, or one still loading, this is the spinner; only the failed state gives
      // the error icon.
      paintPlaceholder(painter, box, view && view->state() == CachedMediaImage::State::failed, style);
    }
    return;
  }
  const QImage image = _local.value(resolved);
  if (image.isNull()) {
    paintPlaceholder(painter, box, true, style);
    return;
  }
  paintCover(painter, image, box);
}

}  // namespace tamrix
