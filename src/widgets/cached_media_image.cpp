/*
 * Shows one picture by address, moving from a cached file or a download through decoding to a
 * painted state. A lookup tries the loader's immediate answer, then its background cache, then the
 * network, and each file found goes through _showFile. Waits run detached, carrying a weak pointer
 * and the generation of their lookup, so a result for a destroyed view or a replaced source is not
 * shown. State changes go through _setState, which also runs the spinner timer, repaints and
 * reports the change.
 */
#include "widgets/cached_media_image.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/glass_spinner.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

namespace tamrix {

namespace {

// Runs detached; the view is re-checked by the callbacks.
void detach(QCoro::Task<void> task) { Q_UNUSED(task); }

// Brings headers to a comparable form: names are trimmed and lowercased, so " X-Id" equals "x-id".
// Authorization is left out, so a renewed token does not count as a change and start a lookup.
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

// Each wait takes the view as a guard and the generation it started in, and hands both back.
template <typename T>
QCoro::Task<void> deliver(QPointer<CachedMediaImage> view, int generation, QCoro::Task<T> waiting,
                          std::function<void(QPointer<CachedMediaImage>, int, T)> done) {
  // The parameters live in the coroutine's frame, so the task and callback outlast the caller,
  // which drops the returned task at once.
  T value = co_await std::move(waiting);
  done(view, generation, std::move(value));
}

}  // namespace

CachedMediaImage::CachedMediaImage(Params params, MediaImageLoader loader, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _loader(loader) {
  // The lookup starts during construction, before anyone can connect to stateChanged, so a state
  // reached here has to be read, not awaited.
  _lookup(true);
}

CachedMediaImage::~CachedMediaImage() = default;

QSize CachedMediaImage::sizeHint() const {
  // A missing, infinite or non-positive side falls back to 160.
  const int w = _params.width && std::isfinite(*_params.width) && *_params.width > 0 ? int(*_params.width) : 160;
  const int h = _params.height && std::isfinite(*_params.height) && *_params.height > 0 ? int(*_params.height) : 160;
  return {w, h};
}

// Converts a logical side to the pixels worth decoding. The ratio is held between 1 and 3, which
// bounds memory on dense screens: 100 at ratio 2 gives 200, and at ratio 4 gives 300. A side
// without a usable length gives no value.
std::optional<int> CachedMediaImage::decodeExtent(std::optional<double> logical, double devicePixelRatio) {
  if (!logical || !std::isfinite(*logical) || *logical <= 0) return std::nullopt;
  double ratio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  ratio = std::clamp(ratio, 1.0, 3.0);
  return int(std::lround(*logical * ratio));
}

// Makes the address differ from the one that failed, so that a cache keyed by address cannot
// repeat the old answer. Anything but a valid http or https address comes back unchanged.
QString CachedMediaImage::appendRetryNonce(const QString& url, int n) {
  QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return url;
  const QString scheme = parsed.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return url;
  QUrlQuery query(parsed);
  // Removing the old parameter first keeps one copy however often an address is passed through.
  query.removeAllQueryItems(QLatin1String(kRetryParameter));
  query.addQueryItem(QLatin1String(kRetryParameter), QString::number(n));
  parsed.setQuery(query);
  return parsed.toString(QUrl::FullyEncoded);
}

bool CachedMediaImage::headersChanged(const std::optional<Headers>& before, const std::optional<Headers>& after) {
  const Headers a = normalized(before);
  const Headers b = normalized(after);
  if (a.size() != b.size()) return true;
  // With equal sizes, finding every entry of one map in the other is enough to prove them equal.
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

// A side of 0 stands for one that has no usable length.
QSize CachedMediaImage::_decodeSize() const {
  const double ratio = devicePixelRatioF();
  return {decodeExtent(_params.width, ratio).value_or(0), decodeExtent(_params.height, ratio).value_or(0)};
}

void CachedMediaImage::setParams(Params params) {
  // Compared in canonical form, so two spellings of one address that the loader treats alike do
  // not restart the picture. This must come before the move below, which replaces the old values.
  const bool sourceChanged = _loader.canonical(_params.url) != _loader.canonical(params.url);
  const bool headers = headersChanged(_params.headers, params.headers);
  // The caller's current headers are kept either way, so a renewed token goes with the next
  // download without a new lookup.
  _params = std::move(params);
  // A new fit, radius or painter needs only a repaint; the decoded picture is kept.
  if (!sourceChanged && !headers) {
    update();
    return;
  }
  // With only the headers changed, the lookup keeps the present file and the retry count.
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
        // The phase grows by the frame's share of a second and wraps at 1, so the ring turns once
        // a second whatever the frame interval.
        _spinnerPhase = std::fmod(_spinnerPhase + kSpinnerFrameMs / 1000.0, 1.0);
        update();
      });
    }
    _spinner->start();
  } else if (_spinner) {
    _spinner->stop();
  }
  // Repaints even in an unchanged state, because a new picture can replace the old one while the
  // state stays the same.
  update();
  // Emitted last, so a slot that reads the view or sets new parameters finds the state and timer
  // already settled.
  if (changed) Q_EMIT stateChanged(state);
}

void CachedMediaImage::_lookup(bool sourceChanged) {
  ++_lookups;
  // Raising the generation disowns every wait still running: its callback compares the number it
  // was given and stops.
  const int generation = ++_generation;
  const QString canonical = _loader.canonical(_params.url);
  _lookupStartMs = _loader.startLookup();
  // An immediate answer avoids showing the loading state for a file that is already known.
  if (std::optional<QString> now = _loader.cachedFileNow(_params.url)) {
    _loader.finishLookup(true, _lookupStartMs);
    _cacheKeyUrl = canonical;
    _file = *now;
    _loading = false;
    // The single retry after a refused download belongs to one source, so a new source gets its
    // own.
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
  if (!_loader.looksUpInBackground()) {
    _loading = false;
    // With a kept file there is nothing to fetch; the new headers wait for the next download.
    if (!_file) _startNetwork();
    return;
  }
  std::function<void(QPointer<CachedMediaImage>, int, std::optional<QString>)> done =
      [](QPointer<CachedMediaImage> view, int gen, std::optional<QString> found) {
        if (!view) return;
        view->_loader.finishLookup(found.has_value(), view->_lookupStartMs);
        // A lookup overtaken by a newer one counts, but leaves the newer result alone.
        if (gen != view->_generation) return;
        view->_loading = false;
        if (found) {
          view->_file = found;
          view->_showFile(*found);
        } else if (view->_file) {
          // The lookup found nothing, but the file from before the header change still serves, so
          // no download starts.
          view->_showFile(*view->_file);
        } else {
          view->_startNetwork();
        }
      };
  detach(deliver(QPointer<CachedMediaImage>(this), generation, _loader.cachedFile(_params.url), std::move(done)));
}

// Turns a file into the shown picture, at once if the loader still holds it decoded at this size,
// otherwise after a decode. It stays in the current generation, so a newer lookup also cancels the
// decode.
void CachedMediaImage::_showFile(const QString& path, bool downloadedHere) {
  const QSize size = _decodeSize();
  if (auto kept = _loader.keptPicture(path, size)) {
    _picture = *kept;
    _error.clear();
    _setState(State::picture);
    return;
  }
  // A picture already on screen stays until the decode ends, which avoids a flash of the ring when
  // the same file is shown again.
  if (_picture.isNull()) _setState(State::loading);
  std::function<void(QPointer<CachedMediaImage>, int, std::optional<QImage>)> done =
      [](QPointer<CachedMediaImage> view, int gen, std::optional<QImage> image) {
        if (!view || gen != view->_generation) return;
        // A file that cannot be decoded ends in the failed state; it does not lead to a download.
        if (!image) {
          view->_picture = QImage();
          view->_fail(QStringLiteral("cannot decode the cached file"));
          return;
        }
        view->_picture = *image;
        view->_error.clear();
        view->_setState(State::picture);
      };
  detach(deliver(QPointer<CachedMediaImage>(this), _generation, _loader.decode(path, size, downloadedHere),
                 std::move(done)));
}

void CachedMediaImage::_startNetwork() {
  // Both early failures are final for this lookup: without a download cache or an address, waiting
  // would never end.
  if (!_loader.downloads()) {
    _fail(QStringLiteral("no network image cache"));
    return;
  }
  const QString canonical = _loader.canonical(_params.url);
  if (canonical.isEmpty()) {
    _fail(QStringLiteral("empty URL"));
    return;
  }
  // The first attempt uses the plain address; the retry, with a count of 1, adds the parameter.
  const QString requestUrl = _retryCount == 0 ? canonical : appendRetryNonce(canonical, _retryCount);
  // The retry parameter never changes the key the picture is kept under.
  const QString key = _cacheKeyUrl.value_or(canonical);
  // Drops the old picture so that the ring, not a stale image, shows through the download and the
  // decode after it.
  _picture = QImage();
  _setState(State::loading);
  std::function<void(QPointer<CachedMediaImage>, int, NetworkImageCache::Result)> done =
      [](QPointer<CachedMediaImage> view, int gen, NetworkImageCache::Result result) {
        if (!view || gen != view->_generation) return;
        if (!result.path) {
          view->_maybeScheduleAuthRetry(result.error);
          view->_fail(result.error);
          return;
        }
        view->_showFile(*result.path, true);
      };
  detach(deliver(QPointer<CachedMediaImage>(this), _generation,
                 _loader.download(requestUrl, key, _params.headers.value_or(Headers{})), std::move(done)));
}

// Arranges one more download after a refusal that looks like an expired login. It needs an
// authorization header, an address with "/api/" in it and an error that reads as unauthorized;
// other failures stay failed.
void CachedMediaImage::_maybeScheduleAuthRetry(const QString& error) {
  const Headers headers = _params.headers.value_or(Headers{});
  const bool authorised =
      headers.contains(QStringLiteral("Authorization")) || headers.contains(QStringLiteral("authorization"));
  const bool api = _loader.canonical(_params.url).contains(QLatin1String("/api/"));
  if (!authorised || !api || _retryCount >= 1 || _retryScheduled || !looksLikeUnauthorizedError(error)) return;
  _retryScheduled = true;
  const int generation = _generation;
  QPointer<CachedMediaImage> view(this);
  // Queued, because the caller marks the view as failed right after this returns. Run directly,
  // the retry's loading state would be overwritten by that failure; queued, it follows it.
  QMetaObject::invokeMethod(
      this,
      [view, generation] {
        // A lookup started in between has taken over, so this retry no longer applies.
        if (!view || generation != view->_generation) return;
        view->_retryCount = 1;
        view->_startNetwork();
      },
      Qt::QueuedConnection);
}

// The message is stored before the state changes, so the repaint and the slots of stateChanged can
// already use it.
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
      // Cover fills the box and lets the excess fall outside, while the other fit leaves bars. A
      // 200 by 100 picture in a 100 square stays 200 by 100 with 50 cut off at each side, or
      // shrinks to 100 by 50 with 25 free above and below.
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
  // The caller's placeholder takes over the whole area, which is why no spinner timer runs for it.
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
  // A caller's painter gets the stored message and replaces both the tint and the icon.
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
  // The 32 icon leaves a 24 by 22 frame, so the pen's width stays inside it.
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
  // This half repeats the left half's crack 4 units to the right (-1, -3, 1, -3 become 3, 1, 5,
  // 1). Moving a point on one side needs the same move on the other, or the gap is no longer even.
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
