#include "features/conversation/widgets/media/video_circle_bubble.h"

#include "core/clock.h"
#include "design/glass_style.h"
#include "features/conversation/widgets/media/hexagon_progress_painter.h"
#include "features/conversation/widgets/media/hexagon_shadow.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tamrix {
namespace {

void paintCircleSpeaker(QPainter& p, const QRectF& r, bool muted) {
  p.save();
  p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  const double w = r.width();
  auto at = [&](double x, double y) { return QPointF(r.left() + x * w, r.top() + y * r.height()); };
  p.drawPolygon(QPolygonF{at(0.1, 0.38), at(0.3, 0.38), at(0.52, 0.18), at(0.52, 0.82), at(0.3, 0.62), at(0.1, 0.62)});
  p.setBrush(Qt::NoBrush);
  if (muted) {
    p.drawLine(at(0.64, 0.36), at(0.92, 0.64));
    p.drawLine(at(0.92, 0.36), at(0.64, 0.64));
  } else {
    p.drawArc(QRectF(at(0.42, 0.3), at(0.72, 0.7)), -60 * 16, 120 * 16);
    p.drawArc(QRectF(at(0.44, 0.16), at(0.94, 0.84)), -60 * 16, 120 * 16);
  }
  p.restore();
}

// Where a kept picture of `area` goes: the area's corner on the device to an eighth of a pixel,
// split into the whole pixel the copy lands on and the eighths the picture is drawn shifted by.
// Empty when the painter turns or skews (the caller then draws directly).
struct DevicePlace {
  bool usable = false;
  double dpr = 1;
  QPoint whole;
  QPointF shift;
  quint64 key = 0;  // the ratio and the eighths, for a picture's key
};

DevicePlace placeOf(const QPainter& painter, const QRectF& area) {
  const QTransform& device = painter.deviceTransform();
  DevicePlace place;
  if (device.type() > QTransform::TxScale || device.m11() <= 0 || !qFuzzyCompare(device.m11(), device.m22()))
    return place;
  place.usable = true;
  place.dpr = device.m11();
  const QPointF at = device.map(area.topLeft());
  const QPointF eighths(std::round(at.x() * 8) / 8, std::round(at.y() * 8) / 8);
  place.whole = QPoint(int(std::floor(eighths.x())), int(std::floor(eighths.y())));
  place.shift = eighths - QPointF(place.whole);
  place.key = quint64(std::lround(place.shift.x() * 8)) | quint64(std::lround(place.shift.y() * 8)) << 4 |
              quint64(std::lround(place.dpr * 100)) << 8;
  return place;
}

// Draws `draw` (in the area's own coordinates) into a fresh picture for `place`.
QImage keptPicture(const QPainter& painter, const QSizeF& size, const DevicePlace& place,
                   const std::function<void(QPainter&, const QRectF&)>& draw) {
  QImage picture(int(std::ceil(size.width() * place.dpr)) + 2, int(std::ceil(size.height() * place.dpr)) + 2,
                 QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHints(painter.renderHints() | QPainter::Antialiasing);
  p.setFont(painter.font());
  p.translate(place.shift);
  p.scale(place.dpr, place.dpr);
  draw(p, QRectF(QPointF(0, 0), size));
  return picture;
}

// Copies a kept picture at whole device pixels, with the painter's opacity.
void drawKept(QPainter& painter, const DevicePlace& place, const QImage& picture) {
  painter.save();
  painter.resetTransform();
  painter.setTransform(painter.deviceTransform().inverted());
  painter.drawImage(place.whole, picture);
  painter.restore();
}

void drawBadge(QPainter& p, const QRectF& disc, bool muted) {
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(Qt::black, 0.45));
  p.drawEllipse(disc);
  paintCircleSpeaker(p, disc.adjusted(6, 6, -6, -6), muted);
}

// The mute badge (the dark disc with the speaker) as a kept picture: antialiasing the disc and the
// speaker's strokes on every frame of every playing circle was a good part of a scroll's paint.
// One picture per state, pixel ratio and eighth of a pixel, so the copy lands where drawing would.
void paintMuteBadge(QPainter& painter, const QRectF& disc, bool muted) {
  const DevicePlace place = placeOf(painter, disc);
  if (!place.usable) {
    drawBadge(painter, disc, muted);
    return;
  }
  static QHash<quint64, QImage> kept;
  QImage& badge = kept[place.key << 1 | quint64(muted)];
  if (badge.isNull())
    badge = keptPicture(painter, disc.size(), place, [muted](QPainter& p, const QRectF& r) { drawBadge(p, r, muted); });
  drawKept(painter, place, badge);
}

void drawChip(QPainter& p, const QRectF& chip, const QString& text) {
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(Qt::black, 0.45));
  p.drawRoundedRect(chip, 8, 8);
  p.setPen(Qt::white);
  p.drawText(chip, Qt::AlignCenter, text);
}

}  // namespace

QString VideoCircleBubble::formatRemaining(ms remaining) {
  const int64_t seconds = std::max<int64_t>(0, remaining.count() / 1000);
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QRectF VideoCircleBubble::muteRect(const QSizeF& size) {
  // The hexagon's upper right side, inside the clip (its corner box lies outside the shape).
  return QRectF(size.width() * 0.71 - 22, size.height() * 0.23 - 22, 44, 44);
}

VideoCircleBubble::VideoCircleBubble(VideoCircleInputs inputs, Resolver resolver, PlayerFactory players, Clock& clock,
                                     QObject* parent)
    : RowMediaView(parent),
      _inputs(std::move(inputs)),
      _resolver(std::move(resolver)),
      _players(std::move(players)),
      _clock(clock) {
  _startTimer = _clock.createTimer(this);
  _startTimer->setSingleShot(true);
  connect(_startTimer, &ClockTimer::timeout, this, [this] {
    if (_visible && !_startRequested) _ensureInit(QPointer<VideoCircleBubble>(this));
  });
  _releaseTimer = _clock.createTimer(this);
  _releaseTimer->setSingleShot(true);
  connect(_releaseTimer, &ClockTimer::timeout, this, &VideoCircleBubble::_disposeController);
  _positionTimer = _clock.createTimer(this);
  _positionTimer->setSingleShot(false);
  connect(_positionTimer, &ClockTimer::timeout, this, [this] {
    if (!_player || !_player->isInitialized()) return;
    const ms at = _player->position();
    if (std::abs((at - _position).count()) < kPositionStep.count()) return;
    _position = at;
    Q_EMIT changed();
  });
  _tapTimer = _clock.createTimer(this);
  _tapTimer->setSingleShot(true);
  connect(_tapTimer, &ClockTimer::timeout, this, &VideoCircleBubble::_togglePlayPause);
  _muteFade = new QVariantAnimation(this);
  _muteFade->setStartValue(0.0);
  _muteFade->setEndValue(1.0);
  _muteFade->setDuration(kMuteFadeMs);
  connect(_muteFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _muteOpacity = v.toDouble();
    Q_EMIT changed();
  });
}

VideoCircleBubble::~VideoCircleBubble() {
  ++_epoch;
  _muteFade->stop();
}

double VideoCircleBubble::progress() const {
  if (_duration < ms(1)) return 0;
  return std::clamp(double(_position.count()) / double(_duration.count()), 0.0, 1.0);
}

QSizeF VideoCircleBubble::preferredSize(double) const { return QSizeF(_inputs.size, _inputs.size); }

void VideoCircleBubble::setVisibleFraction(double fraction) {
  const bool visible = fraction >= kVisibleFraction;
  if (visible == _visible) return;
  _visible = visible;
  if (visible) {
    _releaseTimer->stop();
    // Visibility is reported from the list's paint: the player is made and started right after
    // the frame rather than inside it, so a circle scrolling into view does not hold up the frame
    // that shows it.
    QMetaObject::invokeMethod(
        this,
        [guard = QPointer<VideoCircleBubble>(this)] {
          if (guard && guard->_visible) _becameVisible(guard);
        },
        Qt::QueuedConnection);
    return;
  }
  if (_player) _player->pause();
  _releaseTimer->stop();
  _releaseTimer->start(kReleaseAfter);
}

QCoro::Task<void> VideoCircleBubble::_becameVisible(QPointer<VideoCircleBubble> self) {
  auto preparing = _ensureInit(self);
  co_await std::move(preparing);
  if (!self || !self->_visible) co_return;
  if (self->_player && self->_player->isInitialized() && !self->_pausedByUser) self->_player->play();
}

QCoro::Task<void> VideoCircleBubble::_ensureInit(QPointer<VideoCircleBubble> self) {
  if (!self || self->_startRequested) co_return;
  self->_startRequested = true;
  ++self->_preparations;
  const quint64 epoch = self->_epoch;
  std::unique_ptr<VideoCirclePlayer> player;
  bool failed = false;
  try {
    Resolver resolve = self->_resolver;
    if (!resolve) throw std::runtime_error("no video source");
    auto resolving = resolve();
    const QString file = co_await std::move(resolving);
    if (!self || self->_epoch != epoch) co_return;
    player = self->_players ? self->_players() : nullptr;
    if (!player) throw std::runtime_error("no video player");
    auto initializing = player->initialize(file);
    co_await std::move(initializing);
  } catch (...) {
    failed = true;
  }
  // Gone or released meanwhile: nothing shows this player.
  if (!self || self->_epoch != epoch) co_return;
  if (failed) {
    // The placeholder stays; the next visibility or start timer tries again.
    self->_startRequested = false;
    co_return;
  }
  player->setVolume(self->_muted ? 0 : 1);
  player->setLooping(true);
  self->_player = std::move(player);
  self->_ready = true;
  self->_duration = self->_player->duration();
  QPointer<VideoCircleBubble> guard = self;
  connect(self->_player.get(), &VideoCirclePlayer::changed, self, [guard] {
    if (guard) guard->_onControllerTick();
  });
  self->_positionTimer->start(kPositionTick);
  self->_muteFade->stop();
  self->_muteFade->start();
  Q_EMIT self->changed();
  if (self->_visible && !self->_pausedByUser) self->_player->play();
}

void VideoCircleBubble::_onControllerTick() {
  if (!_player) return;
  if (!_player->hasError() && _player->duration() != _duration) _duration = _player->duration();
  // New pictures, a play or a pause: the row paints its box again.
  Q_EMIT changed();
}

void VideoCircleBubble::_togglePlayPause() {
  if (!_player || !_player->isInitialized()) return;
  if (_player->isPlaying()) {
    _player->pause();
    _pausedByUser = true;
  } else {
    _player->play();
    _pausedByUser = false;
  }
  Q_EMIT changed();
}

void VideoCircleBubble::_toggleMute() {
  if (!_player) return;
  _muted = !_muted;
  _player->setVolume(_muted ? 0 : 1);
  Q_EMIT changed();
}

bool VideoCircleBubble::tap(const QPointF& point) {
  if (_ready && muteRect(QSizeF(_inputs.size, _inputs.size)).contains(point)) {
    _toggleMute();
    return true;
  }
  // A second tap within the window makes it a double tap.
  _tapTimer->stop();
  _tapTimer->start(kDoubleTapWindow);
  return true;
}

bool VideoCircleBubble::doubleTap(const QPointF&) {
  _tapTimer->stop();
  _toggleMute();
  return true;
}

void VideoCircleBubble::_disposeController() {
  if (!_player) return;
  ++_epoch;
  _positionTimer->stop();
  _player->disconnect(this);
  // Let go after the current event: a frame signal may be on its way out of it.
  _player.release()->deleteLater();
  _ready = false;
  _startRequested = false;
  _composite = QImage();
  _compositeFrame = -1;
  _muteFade->stop();
  _muteOpacity = 0;
  Q_EMIT changed();
}

void VideoCircleBubble::_compose(const QImage& frame, const QSizeF& size, double ratio) {
  ++_composed;
  // The last picture's pixels are reused when nothing else holds them: a picture this size is its
  // own memory mapping, and mapping, zeroing and unmapping one for every video picture of every
  // circle in view cost as much as drawing it.
  const QSize pixels = (size * ratio).toSize();
  QImage out;
  if (_composite.size() == pixels && _composite.isDetached()) {
    std::swap(out, _composite);
  } else {
    out = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  }
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(QPointF(0, 0), size);
  // Cut once here, smoothly, rather than by a clip path at every paint.
  p.setClipPath(HexagonShadow::path(size, _inputs.cornerRadius, 0));
  p.fillRect(box, Qt::black);
  if (!frame.isNull()) {
    const double scale = std::max(box.width() / frame.width(), box.height() / frame.height());
    const QSizeF drawn = QSizeF(frame.size()) * scale;
    p.drawImage(QRectF(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), frame);
  }
  if (_duration >= ms(1)) HexagonProgressPainter::paint(p, box, _inputs.cornerRadius, progress());
  p.end();
  _composite = std::move(out);
}

void VideoCircleBubble::paint(QPainter& painter, const QRectF& box) {
  if (!_shownOnce) {
    _shownOnce = true;
    _startTimer->stop();
    _startTimer->start(kStartDelay);
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (_ready && _player) {
    const QImage frame = _player->frame();
    // Pixels per unit of the box as the painter reaches the device (its scale, the device's ratio).
    const QTransform toDevice = painter.deviceTransform();
    const double ratio = std::max(1.0, std::hypot(toDevice.m11(), toDevice.m12()));
    const QSize pixels = (box.size() * ratio).toSize();
    const qint64 key = frame.isNull() ? 0 : frame.cacheKey();
    if (pixels != _compositePixels || key != _compositeFrame || _position != _compositePosition ||
        _duration != _compositeDuration) {
      _compose(frame, box.size(), ratio);
      _compositePixels = pixels;
      _compositeFrame = key;
      _compositePosition = _position;
      _compositeDuration = _duration;
    }
    painter.drawImage(box, _composite);
  }
  if (_ready && _pausedByUser) {
    const QRectF disc(box.center() - QPointF(26, 26), QSizeF(52, 52));
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, 0.45));
    painter.drawEllipse(disc);
    QPainterPath triangle;
    triangle.moveTo(disc.left() + 21, disc.top() + 15);
    triangle.lineTo(disc.left() + 37, disc.center().y());
    triangle.lineTo(disc.left() + 21, disc.bottom() - 15);
    triangle.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(triangle);
  }
  if (_muteOpacity > 0) {
    const QRectF area = muteRect(box.size()).translated(box.topLeft());
    const QRectF disc(area.center() - QPointF(14, 14), QSizeF(28, 28));
    painter.setOpacity(_muteOpacity);
    paintMuteBadge(painter, disc, _muted);
    painter.setOpacity(1);
  }
  if (_ready && _duration >= ms(1)) {
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const QString text = remainingText();
    // Measured when the text or the font changes, not on every frame of a scroll.
    if (text != _chipText || font != _chipFont) {
      const QFontMetricsF metrics(font);
      _chipText = text;
      _chipFont = font;
      _chipSize = QSizeF(metrics.horizontalAdvance(text) + 12, metrics.height() + 4);
    }
    const QSizeF size = _chipSize;
    const QRectF chip(box.right() - size.width() - 34, box.bottom() - size.height() - 40, size.width(), size.height());
    // Kept as a picture while its text and place on the device hold: shaping and rasterising the
    // text on every frame of a scroll cost more than copying it.
    const DevicePlace place = placeOf(painter, chip);
    if (!place.usable) {
      drawChip(painter, chip, text);
    } else {
      if (_chipPicture.isNull() || _chipPictureKey != place.key || _chipPictureText != text ||
          _chipPictureFont != font) {
        _chipPicture = keptPicture(painter, chip.size(), place,
                                   [text](QPainter& p, const QRectF& r) { drawChip(p, r, text); });
        _chipPictureKey = place.key;
        _chipPictureText = text;
        _chipPictureFont = font;
      }
      drawKept(painter, place, _chipPicture);
    }
  }
  painter.restore();
}

}  // namespace tamrix
