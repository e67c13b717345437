#include "widgets/cached_media_image.h"

#include "services/media/image_cache.h"
#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "services/media/image_load_stats.h"
#include "services/media/media_cache_service.h"
#include "services/media/network_image_cache.h"
#include "core/scaled_image_decoder.h"
#include "widgets/glass/glass_spinner.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QTimer>
#include <QUrlQuery>

#include <cmath>

namespace tamrix {

namespace {

QCoro::Task<void> lookUpAsync(QPointer<CachedMediaImage> view, MediaCacheService* cache, int generation, QString url,
                              std::function<void(QPointer<CachedMediaImage>, int, std::optional<QString>)> done);

// Runs detached; the view is re-checked by the callbacks.
void detach(QCoro::Task<void> task) { Q_UNUSED(task); }

CachedMediaImage::Headers normalized(const std::optional<CachedMediaImage::Headers>& headers) {
  CachedMediaImage::Headers out;
  if (!headers) return out;
  for (auto it = headers->begin(); it != headers->end(); ++it) {
    const QString name = it.key().trimmed().toLower();
    if (name == QLatin1String("authorization")) continue;
    out.insert(name, it.value());
  }
  return out;
}

QString imageCacheKey(const QString& path, const QSize& size) {
  return QStringLiteral("media:%1@%2x%3").arg(path).arg(size.width()).arg(size.height());
}

}  // namespace

CachedMediaImage::Context CachedMediaImage::defaultContext() {
  return Context{&MediaCacheService::instance(), NetworkImageCache::instance(), &ImageLoadStats::instance(),
                 &Clock::system()};
}

CachedMediaImage::CachedMediaImage(Params params, QWidget* parent)
    : CachedMediaImage(std::move(params), defaultContext(), parent) {}

CachedMediaImage::CachedMediaImage(Params params, Context context, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _context(context) {
  if (!_context.clock) _context.clock = &Clock::system();
  if (!_context.stats) _context.stats = &ImageLoadStats::instance();
  _lookup(true);
}

CachedMediaImage::~CachedMediaImage() = default;

QSize CachedMediaImage::sizeHint() const {
  const int w = _params.width && std::isfinite(*_params.width) && *_params.width > 0 ? int(*_params.width) : 160;
  const int h = _params.height && std::isfinite(*_params.height) && *_params.height > 0 ? int(*_params.height) : 160;
  return {w, h};
}

std::optional<int> CachedMediaImage::decodeExtent(std::optional<double> logical, double devicePixelRatio) {
  if (!logical || !std::isfinite(*logical) || *logical <= 0) return std::nullopt;
  double ratio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  ratio = std::clamp(ratio, 1.0, 3.0);
  return int(std::lround(*logical * ratio));
}

QString CachedMediaImage::appendRetryNonce(const QString& url, int n) {
  QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return url;
  const QString scheme = parsed.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return url;
  QUrlQuery query(parsed);
  query.removeAllQueryItems(QLatin1String(kRetryParameter));
  query.addQueryItem(QLatin1String(kRetryParameter), QString::number(n));
  parsed.setQuery(query);
  return parsed.toString(QUrl::FullyEncoded);
}

bool CachedMediaImage::headersChanged(const std::optional<Headers>& before, const std::optional<Headers>& after) {
  const Headers a = normalized(before);
  const Headers b = normalized(after);
  if (a.size() != b.size()) return true;
  for (auto it = a.begin(); it != a.end(); ++it) {
    auto other = b.find(it.key());
    if (other == b.end() || other.value() != it.value()) return true;
  }
  return false;
}

bool CachedMediaImage::looksLikeUnauthorizedError(const QString& error) {
  const QString lower = error.toLower();
  return lower.contains(QLatin1String("401")) || lower.contains(QLatin1String("unauthorized"));
}

QString CachedMediaImage::_canonical(const QString& url) const {
  return _context.cache ? _context.cache->canonicalizeUrl(url) : url.trimmed();
}

QSize CachedMediaImage::_decodeSize() const {
  const double ratio = devicePixelRatioF();
  return {decodeExtent(_params.width, ratio).value_or(0), decodeExtent(_params.height, ratio).value_or(0)};
}

void CachedMediaImage::setParams(Params params) {
  const bool sourceChanged = _canonical(_params.url) != _canonical(params.url);
  const bool headers = headersChanged(_params.headers, params.headers);
  // The caller's current headers are kept either way, so a renewed token goes with the next
  // download without a new lookup.
  _params = std::move(params);
  if (!sourceChanged && !headers) {
    update();
    return;
  }
  _lookup(sourceChanged);
}

void CachedMediaImage::_setState(State state) {
  const bool changed = state != _state;
  _state = state;
  // The ring turns only while there is something to wait for (and no caller's placeholder).
  if (state == State::loading && !_params.placeholder) {
    if (!_spinner) {
      _spinner = new QTimer(this);
      _spinner->setInterval(kSpinnerFrameMs);
      connect(_spinner, &QTimer::timeout, this, [this] {
        _spinnerPhase = std::fmod(_spinnerPhase + kSpinnerFrameMs / 1000.0, 1.0);
        update();
      });
    }
    _spinner->start();
  } else if (_spinner) {
    _spinner->stop();
  }
  update();
  if (changed) Q_EMIT stateChanged(state);
}

void CachedMediaImage::_recordLookup(bool hit) {
  _context.stats->record(hit, _context.clock->monotonicMs() - _lookupStartMs);
}

void CachedMediaImage::_lookup(bool sourceChanged) {
  ++_lookups;
  const int generation = ++_generation;
  const QString canonical = _canonical(_params.url);
  _lookupStartMs = _context.clock->monotonicMs();
  MediaCacheService* cache = _context.cache;
  std::optional<QFileInfo> sync;
  try {
    if (cache) sync = cache->getCachedFileSync(_params.url);
  } catch (...) {
    sync.reset();
  }
  if (sync) {
    _recordLookup(true);
    _cacheKeyUrl = canonical;
    _file = sync->absoluteFilePath();
    _loading = false;
    if (sourceChanged) {
      _retryCount = 0;
      _retryScheduled = false;
    }
    _showFile(*_file);
    return;
  }
  _cacheKeyUrl = canonical;
  _loading = true;
  if (sourceChanged) {
    _file.reset();
    _retryCount = 0;
    _retryScheduled = false;
  }
  // A kept file (new headers, same source) stays on screen while the lookup runs.
  if (!_file) _setState(State::loading);
  if (!cache || !cache->isInitialized() || !cache->cacheDir()) {
    _loading = false;
    if (!_file) _startNetwork();
    return;
  }
  auto done = [](QPointer<CachedMediaImage> view, int gen, std::optional<QString> found) {
    if (!view) return;
    view->_recordLookup(found.has_value());
    // A lookup overtaken by a newer one counts, but leaves the newer result alone.
    if (gen != view->_generation) return;
    view->_loading = false;
    if (found) {
      view->_file = found;
      view->_showFile(*found);
    } else if (view->_file) {
      view->_showFile(*view->_file);
    } else {
      view->_startNetwork();
    }
  };
  detach(lookUpAsync(QPointer<CachedMediaImage>(this), cache, generation, _params.url, done));
}

namespace {

QCoro::Task<void> lookUpAsync(QPointer<CachedMediaImage> view, MediaCacheService* cache, int generation, QString url,
                              std::function<void(QPointer<CachedMediaImage>, int, std::optional<QString>)> done) {
  std::optional<QString> found;
  try {
    auto lookup = cache->getCachedFile(url);
    std::optional<QFileInfo> info = co_await lookup;
    if (info && info->exists()) found = info->absoluteFilePath();
  } catch (...) {
    found.reset();
  }
  done(view, generation, found);
}

QCoro::Task<void> decodeInto(QPointer<CachedMediaImage> view, int generation, QString path, QSize size,
                             std::function<void(QPointer<CachedMediaImage>, int, std::optional<QImage>)> done) {
  auto decoding = ScaledImageDecoder::decodeAsync(path, size);
  std::optional<QImage> image = co_await decoding;
  done(view, generation, std::move(image));
}

QCoro::Task<void> fetchInto(QPointer<CachedMediaImage> view, NetworkImageCache* network, int generation,
                            QString requestUrl, QString key, CachedMediaImage::Headers headers,
                            std::function<void(QPointer<CachedMediaImage>, int, NetworkImageCache::Result)> done) {
  NetworkImageCache::Result result;
  try {
    auto fetch = network->fetch(requestUrl, key, headers);
    result = co_await fetch;
  } catch (const std::exception& e) {
    result.error = QString::fromUtf8(e.what());
  }
  done(view, generation, std::move(result));
}

}  // namespace

void CachedMediaImage::_showFile(const QString& path, bool downloadedHere) {
  const QSize size = _decodeSize();
  const QString key = imageCacheKey(path, size);
  if (auto kept = ImageCache::instance().get(key)) {
    _picture = *kept;
    _error.clear();
    _setState(State::picture);
    return;
  }
  if (_picture.isNull()) _setState(State::loading);
  const int generation = _generation;
  auto done = [key, path, downloadedHere](QPointer<CachedMediaImage> view, int gen, std::optional<QImage> image) {
    if (!view || gen != view->_generation) return;
    if (!image) {
      // Not a picture (a video under an image URL, a damaged file): it stays in the media cache.
      // A body this view downloaded itself goes, so that the next view asks the server again
      // instead of failing on the same bytes for good.
      if (downloadedHere) QFile::remove(path);
      view->_picture = QImage();
      view->_fail(QStringLiteral("cannot decode the cached file"));
      return;
    }
    ImageCache::instance().put(key, *image);
    view->_picture = *image;
    view->_error.clear();
    view->_setState(State::picture);
  };
  detach(decodeInto(QPointer<CachedMediaImage>(this), generation, path, size, done));
}

void CachedMediaImage::_startNetwork() {
  NetworkImageCache* network = _context.network;
  if (!network) {
    _fail(QStringLiteral("no network image cache"));
    return;
  }
  const QString canonical = _canonical(_params.url);
  if (canonical.isEmpty()) {
    _fail(QStringLiteral("empty URL"));
    return;
  }
  const QString requestUrl = _retryCount == 0 ? canonical : appendRetryNonce(canonical, _retryCount);
  // The retry parameter never changes the key the picture is kept under.
  const QString key = _cacheKeyUrl.value_or(canonical);
  _picture = QImage();
  _setState(State::loading);
  const int generation = _generation;
  auto done = [](QPointer<CachedMediaImage> view, int gen, NetworkImageCache::Result result) {
    if (!view || gen != view->_generation) return;
    if (!result.path) {
      view->_maybeScheduleAuthRetry(result.error);
      view->_fail(result.error);
      return;
    }
    view->_showFile(*result.path, true);
  };
  detach(fetchInto(QPointer<CachedMediaImage>(this), network, generation, requestUrl, key,
                   _params.headers.value_or(Headers{}), done));
}

void CachedMediaImage::_maybeScheduleAuthRetry(const QString& error) {
  const Headers headers = _params.headers.value_or(Headers{});
  const bool authorised =
      headers.contains(QStringLiteral("Authorization")) || headers.contains(QStringLiteral("authorization"));
  const bool api = _canonical(_params.url).contains(QLatin1String("/api/"));
  if (!authorised || !api || _retryCount >= 1 || _retryScheduled || !looksLikeUnauthorizedError(error)) return;
  _retryScheduled = true;
  const int generation = _generation;
  QPointer<CachedMediaImage> view(this);
  QMetaObject::invokeMethod(
      this,
      [view, generation] {
        if (!view || generation != view->_generation) return;
        view->_retryCount = 1;
        view->_startNetwork();
      },
      Qt::QueuedConnection);
}

void CachedMediaImage::_fail(const QString& error) {
  _error = error;
  _setState(State::failed);
}

void CachedMediaImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box = rect();
  QPainterPath clip;
  if (_params.borderRadius > 0) {
    clip.addRoundedRect(box, _params.borderRadius, _params.borderRadius);
    p.setClipPath(clip);
  }
  switch (_state) {
    case State::loading:
      _paintLoading(p, box);
      break;
    case State::failed:
      _paintError(p, box);
      break;
    case State::picture: {
      if (_picture.isNull()) break;
      const QSizeF source = _picture.size();
      QSizeF target =
          source.scaled(box.size(), _params.fit == Fit::cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
      QRectF placed(QPointF(0, 0), target);
      placed.moveCenter(box.center());
      p.drawImage(placed, _picture);
      break;
    }
  }
}

void CachedMediaImage::_paintLoading(QPainter& p, const QRectF& box) {
  if (_params.placeholder) {
    _params.placeholder(p, box, _params.url);
    return;
  }
  const GlassStyle& style = glassStyleOf(this);
  // The scheme has no surface-container roles: its surface colour stands in.
  p.fillRect(box, withAlpha(style.scheme.surface, 0.5));
  QRectF ring(0, 0, 24, 24);
  ring.moveCenter(box.center());
  paintGlassSpinner(p, ring, withAlpha(style.scheme.primary, 0.5), 2, _spinnerPhase);
}

void CachedMediaImage::_paintError(QPainter& p, const QRectF& box) {
  if (_params.errorPainter) {
    _params.errorPainter(p, box, _params.url, _error);
    return;
  }
  const GlassStyle& style = glassStyleOf(this);
  p.fillRect(box, withAlpha(style.scheme.errorContainer, 0.3));
  // A broken picture: a frame with a mountain, split by a jagged crack.
  QRectF icon(0, 0, 32, 32);
  icon.moveCenter(box.center());
  const QColor ink = style.scheme.onErrorContainer;
  QPen pen(ink, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF frame = icon.adjusted(4, 5, -4, -5);
  QPainterPath left;
  const double crackX = frame.center().x();
  left.moveTo(crackX - 1, frame.top());
  left.lineTo(frame.left(), frame.top());
  left.lineTo(frame.left(), frame.bottom());
  left.lineTo(crackX - 3, frame.bottom());
  left.lineTo(crackX + 1, frame.center().y() + 2);
  left.lineTo(crackX - 3, frame.center().y() - 3);
  left.closeSubpath();
  p.drawPath(left);
  QPainterPath right;
  right.moveTo(crackX + 3, frame.top());
  right.lineTo(frame.right(), frame.top());
  right.lineTo(frame.right(), frame.bottom());
  right.lineTo(crackX + 1, frame.bottom());
  right.lineTo(crackX + 5, frame.center().y() + 2);
  right.lineTo(crackX + 1, frame.center().y() - 3);
  right.closeSubpath();
  p.drawPath(right);
  p.setBrush(ink);
  p.drawEllipse(QPointF(frame.left() + 5, frame.top() + 5), 1.5, 1.5);
}

}  // namespace tamrix
