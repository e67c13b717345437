/*
 * Loads a still of a video in a coroutine and paints it once it is there. Construction and
 * `setInputs` go through `_loadThumbnail`, which clears the old result and starts `_run`; that
 * finds a local, cached or downloaded file, picks a position, extracts a still and decodes it on
 * the background pool. `_run` is static and owns copies of its inputs, so it can outlive the
 * object. `_generation` ties a load to the object's present state: after a wait, a load whose
 * number is no longer current leaves the fields alone.
 */
#include "features/conversation/widgets/media/video_thumbnail_preview.h"

#include "core/background_pool.h"
#include "logging/leveled_logger.h"
#include "services/media/media_cache_service.h"
#include "services/media/video/video_compressor.h"
#include "services/media/video/video_playback_position_store.h"
#include "utils/local_media_file.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent>

namespace tamrix {

namespace {

const LeveledLogger& log() {
  static const LeveledLogger logger(QStringLiteral("VideoThumbnailPreview"));
  return logger;
}

}  // namespace

VideoThumbnailPreview::VideoThumbnailPreview(Inputs inputs, Services services, QObject* parent)
    : QObject(parent), _inputs(std::move(inputs)), _services(services) {
  _loadThumbnail();
}

// A load still under way finds another generation and drops its result.
VideoThumbnailPreview::~VideoThumbnailPreview() { ++_generation; }

QString VideoThumbnailPreview::_canonical(const QString& url) const {
  // Without a media service, only surrounding spaces are ignored when URLs are compared.
  return _services.media ? _services.media->canonicalizeUrl(url) : url.trimmed();
}

void VideoThumbnailPreview::setInputs(Inputs inputs) {
  // Compared before `_inputs` is overwritten. The new inputs are stored even when no reload
  // follows.
  const bool reload = _canonical(inputs.url) != _canonical(_inputs.url) ||
                      headersChanged(_inputs.headers, inputs.headers) || inputs.positionKey != _inputs.positionKey ||
                      inputs.localAllowed != _inputs.localAllowed;
  _inputs = std::move(inputs);
  if (reload) _loadThumbnail();
}

VideoThumbnailPreview::Headers VideoThumbnailPreview::normalizedHeaders(const Headers& headers) {
  Headers out;
  // Later means later in the map's key order, not in order of insertion: with "Accept" and
  // "accept" both present, the value of "accept" stays, as capitals sort first.
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) out.insert(it.key().trimmed().toLower(), it->trimmed());
  return out;
}

bool VideoThumbnailPreview::headersChanged(const Headers& before, const Headers& now) {
  const Headers a = normalizedHeaders(before), b = normalizedHeaders(now);
  // The loop below walks only the keys of `a`, so an extra header in `b` shows up through the size
  // alone.
  if (a.size() != b.size()) return true;
  for (auto it = a.cbegin(); it != a.cend(); ++it) {
    if (b.value(it.key()) != *it) return true;
  }
  return false;
}

// The number is raised first, so older loads are stale before listeners hear of the cleared state.
// `_run` starts at once and runs up to its first real wait: with no local access and no media
// service it fails before this returns. In the constructor that happens before anyone can connect
// to `changed`, so a new owner has to read `isFailed` and `isLoaded` as well.
void VideoThumbnailPreview::_loadThumbnail() {
  const quint64 generation = ++_generation;
  _loaded = false;
  _failed = false;
  _frameFile.reset();
  _frame = QImage();
  Q_EMIT changed();
  _run(QPointer<VideoThumbnailPreview>(this), generation, _inputs, _services);
}

QCoro::Task<int> VideoThumbnailPreview::_resolvePreviewPosition(std::optional<QString> key,
                                                                VideoPlaybackPositionStore* positions) {
  if (!key || key->isEmpty() || !positions) co_return kDefaultAtMs;
  std::optional<std::chrono::milliseconds> at = positions->getSync(*key);
  if (!at) {
    auto reading = positions->get(*key);
    at = co_await reading;
  }
  // A stored position of 0 counts as none and gives 500; 12000 is used as it is.
  co_return at && at->count() > 0 ? int(at->count()) : kDefaultAtMs;
}

QCoro::Task<void> VideoThumbnailPreview::_run(QPointer<VideoThumbnailPreview> self, quint64 generation, Inputs inputs,
                                              Services services) {
  // `self` is tested first because it turns null when the object is deleted.
  auto current = [&] { return self && self->_generation == generation; };
  auto fail = [&] {
    if (!current()) return;
    self->_failed = true;
    Q_EMIT self->changed();
  };
  try {
    std::optional<QString> source;
    if (inputs.localAllowed) {
      std::optional<QFileInfo> local;
      try {
        auto resolving = resolveExistingLocalMediaFile(inputs.url);
        local = co_await resolving;
      } catch (const std::exception&) {
        // A malformed file URI names nothing here: the URL is used.
      }
      if (local) source = local->absoluteFilePath();
    }
    MediaCacheService* media = services.media;
    if (!source && media && media->isInitialized()) {
      const QString canonical = media->canonicalizeUrl(inputs.url);
      std::optional<QFileInfo> cached = media->getCachedFileSync(canonical);
      if (!cached) {
        auto looking = media->getCachedFile(canonical);
        cached = co_await looking;
      }
      if (!cached) {
        std::optional<MediaCacheService::Headers> headers;
        if (!inputs.headers.isEmpty()) headers = inputs.headers;
        auto downloading = media->downloadAndCache(canonical, std::nullopt, headers);
        cached = co_await downloading;
      }
      if (cached) source = cached->absoluteFilePath();
    }
    // First check after the source lookup: a load replaced during its download still finishes that
    // download, and only then stops.
    if (!current()) co_return;
    if (!source || !QFileInfo::exists(*source)) {
      fail();
      co_return;
    }
    auto positioning = _resolvePreviewPosition(inputs.positionKey, services.positions);
    const int atMs = co_await positioning;
    if (!current()) co_return;
    // Set before extraction, so `previewPositionMs` reports the position tried even if no still
    // comes of it.
    self->_atMs = atMs;
    VideoCompressor compressor;
    auto still = compressor.thumbnail(*source, atMs, kQuality);
    const std::optional<QString> frameFile = co_await still;
    if (!current()) co_return;
    if (!frameFile || !QFileInfo::exists(*frameFile)) {
      log().fine(QStringLiteral("VideoThumbnailPreview: thumbnail file was not created for ") + *source);
      fail();
      co_return;
    }
    const QString path = *frameFile;
    // Decoded no larger than a bubble needs: a still of a 4K video would otherwise keep tens of
    // megabytes for every video message of a long chat.
    auto decoding = QtConcurrent::run(&backgroundPool(), [path] {
      QImageReader reader(path);
      const QSize size = reader.size();
      // Only shrinks: 3840x2160 is decoded at 720x405, while 640x360 keeps its size. The lambda
      // holds its own copy of the path and touches no member, as it runs on a pool thread.
      if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide))
        reader.setScaledSize(size.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio));
      return reader.read();
    });
    const QImage frame = co_await decoding;
    if (!current()) co_return;
    if (frame.isNull()) {
      fail();
      co_return;
    }
    // All fields are set before the signal, so a slot that repaints at once finds the complete
    // frame.
    self->_frameFile = frameFile;
    self->_frame = frame;
    self->_loaded = true;
    Q_EMIT self->changed();
  } catch (const std::exception&) {
    log().fine(QStringLiteral("VideoThumbnailPreview: failed to load thumbnail for ") + inputs.url);
    fail();
  }
}

void VideoThumbnailPreview::paint(QPainter& painter, const QRectF& box, const PlaceholderPainter& placeholder) const {
  if (_failed || !_loaded || _frame.isNull()) {
    if (placeholder) placeholder(painter, box);
    return;
  }
  // Covering the box, cropped at its edges.
  const double scale = std::max(box.width() / _frame.width(), box.height() / _frame.height());
  // A 720x405 frame in a 240x240 box is scaled by 240/405 to about 427x240, losing some 93 on the
  // left and on the right.
  const QSizeF shown(_frame.width() * scale, _frame.height() * scale);
  painter.save();
  // Intersecting keeps the clip the caller has already set; `restore` then undoes both the clip
  // and the render hint.
  painter.setClipRect(box, Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(box.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), _frame);
  painter.restore();
}

}  // namespace tamrix
