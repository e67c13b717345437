/*
 * Plays a looping video inside a bubble and creates its player only when the bubble is seen.
 * Visibility drives the life cycle: becoming visible prepares and plays, leaving pauses at once
 * and releases the player after a delay. Preparation is a coroutine, so it compares an epoch
 * number after each wait and gives up if the bubble was released meanwhile. Sink frames, the
 * position timer and taps change the state that paint() reads, and changed() announces it.
 */
#include "features/conversation/widgets/media/inline_video_bubble.h"

#include "core/await_within.h"
#include "core/clock.h"
#include "design/glass_style.h"
#include "features/conversation/widgets/media_player_loading.h"

#include <QAudioOutput>
#include <QCoroSignal>
#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

void darkBadge(QPainter& p, const QRectF& disc) {
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(Qt::black, 140 / 255.0));
  p.drawEllipse(disc);
}

void paintPlay(QPainter& p, const QRectF& b) {
  QPainterPath tri;
  tri.moveTo(b.left() + b.width() * 0.36, b.top() + b.height() * 0.28);
  tri.lineTo(b.left() + b.width() * 0.74, b.center().y());
  tri.lineTo(b.left() + b.width() * 0.36, b.top() + b.height() * 0.72);
  tri.closeSubpath();
  // Sets no pen of its own: the triangle stays without an outline because darkBadge(), called just
  // before, left the pen off.
  p.setBrush(Qt::white);
  p.drawPath(tri);
}

// A loudspeaker; muted: crossed out, else with two sound arcs.
void paintSpeaker(QPainter& p, const QRectF& b, bool muted) {
  QPainterPath cone;
  const double x = b.left() + b.width() * 0.2, y = b.center().y(), h = b.height();
  cone.moveTo(x, y - h * 0.12);
  cone.lineTo(x + b.width() * 0.14, y - h * 0.12);
  cone.lineTo(x + b.width() * 0.34, y - h * 0.28);
  cone.lineTo(x + b.width() * 0.34, y + h * 0.28);
  cone.lineTo(x + b.width() * 0.14, y + h * 0.12);
  cone.lineTo(x, y + h * 0.12);
  cone.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(cone);
  QPen pen(Qt::white, std::max(1.2, b.width() * 0.08), Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const double ax = x + b.width() * 0.42;
  if (muted) {
    p.drawLine(QPointF(ax, y - h * 0.16), QPointF(ax + b.width() * 0.28, y + h * 0.16));
    p.drawLine(QPointF(ax, y + h * 0.16), QPointF(ax + b.width() * 0.28, y - h * 0.16));
  } else {
    for (double r : {0.16, 0.3}) {
      const QRectF arc(ax - b.width() * r, y - h * r, 2 * b.width() * r, 2 * h * r);
      // Qt counts arc angles in sixteenths of a degree from three o'clock, so this runs from -50°
      // to +50° and opens to the right.
      p.drawArc(arc, -50 * 16, 100 * 16);
    }
  }
}

void paintFullScreen(QPainter& p, const QRectF& b) {
  QPen pen(Qt::white, std::max(1.2, b.width() * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF r = b.adjusted(b.width() * 0.26, b.height() * 0.26, -b.width() * 0.26, -b.height() * 0.26);
  const double l = r.width() * 0.38;
  for (const QPointF& c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
    // Both arms point inwards from their corner, so the sign depends on which side the corner
    // lies.
    const double dx = c.x() == r.left() ? l : -l;
    const double dy = c.y() == r.top() ? l : -l;
    p.drawPolyline(QVector<QPointF>{QPointF(c.x() + dx, c.y()), c, QPointF(c.x(), c.y() + dy)});
  }
}

}  // namespace

InlineVideoBubble::InlineVideoBubble(Resolver resolver, Clock& clock, QObject* parent)
    : QObject(parent), _resolver(std::move(resolver)), _clock(clock) {
  _releaseTimer = _clock.createTimer(this);
  _releaseTimer->setSingleShot(true);
  connect(_releaseTimer, &ClockTimer::timeout, this, &InlineVideoBubble::_disposeController);
  _firstCheckTimer = _clock.createTimer(this);
  _firstCheckTimer->setSingleShot(true);
  connect(_firstCheckTimer, &ClockTimer::timeout, this, [this] {
    // Catches a visible bubble with no preparation begun, for instance after a failed one.
    if (_visible && !_initStarted) _ensureInit(QPointer<InlineVideoBubble>(this));
  });
  _positionTimer = _clock.createTimer(this);
  _positionTimer->setSingleShot(false);
  connect(_positionTimer, &ClockTimer::timeout, this, [this] {
    if (!_ready || !_player) return;
    const ms at(_player->position());
    // The absolute difference lets the jump back to the start of a loop count as a change too.
    if (std::abs((at - _shownPosition).count()) < kPositionStep.count()) return;
    _shownPosition = at;
    Q_EMIT changed();
  });
  _tapTimer = _clock.createTimer(this);
  _tapTimer->setSingleShot(true);
  // A single tap acts only when this timer runs out, which leaves time for a double tap to cancel
  // it.
  connect(_tapTimer, &ClockTimer::timeout, this, &InlineVideoBubble::_togglePlayPause);
}

InlineVideoBubble::~InlineVideoBubble() {
  ++_epoch;
  // The player is a child object, so QObject deletes it after this body.
  if (_player) _player->stop();
}

const QImage& InlineVideoBubble::frame() const {
  // Frames are converted only when somebody asks for the picture; those replaced between two
  // requests are never converted.
  if (_pending) {
    _frame = _pending->toImage();
    _pending.reset();
  }
  return _frame;
}

bool InlineVideoBubble::isPlaying() const { return _player && _player->playbackState() == QMediaPlayer::PlayingState; }

void InlineVideoBubble::firstFrameShown() { _firstCheckTimer->start(kFirstCheck); }

void InlineVideoBubble::setVisibleFraction(double fraction) {
  const bool visible = fraction >= kVisibleFraction;
  // Repeated reports on the same side of the threshold must not restart the release timer or the
  // preparation.
  if (visible == _visible) return;
  _visible = visible;
  _onVisibilityChanged(visible);
}

void InlineVideoBubble::_onVisibilityChanged(bool visible) {
  if (visible) {
    // Coming back before the timer fires keeps the player with its position and last frame.
    _releaseTimer->stop();
    _becameVisible(QPointer<InlineVideoBubble>(this));
    return;
  }
  // This pause does not set `_pausedByUser`, so the video resumes when the bubble is visible
  // again.
  if (_player) _player->pause();
  _releaseTimer->start(kReleaseAfter);
}

QCoro::Task<void> InlineVideoBubble::_becameVisible(QPointer<InlineVideoBubble> self) {
  auto preparing = _ensureInit(self);
  co_await preparing;
  // The bubble may have been destroyed or scrolled away during the wait. The QPointer is passed by
  // value so that the coroutine holds its own copy to test.
  if (!self || !self->_visible) co_return;
  if (self->_ready && self->_player && !self->_pausedByUser) self->_player->play();
}

QCoro::Task<void> InlineVideoBubble::_ensureInit(QPointer<InlineVideoBubble> self) {
  // An early return does not mean that the player is ready: another preparation may still be
  // running, and that one starts playback itself when it ends. The flag stays set after success,
  // until the player is released.
  if (!self || self->_initStarted) co_return;
  self->_initStarted = true;
  ++self->_preparations;
  // If this run starts at epoch 3 and a release raises it to 4, the checks after each wait see the
  // difference and drop the run.
  const quint64 epoch = self->_epoch;
  Clock* clock = &self->_clock;
  QPointer<QMediaPlayer> player;
  try {
    // Copied into the coroutine, so the callable outlives the bubble if that goes while the file
    // is being resolved. An empty one throws inside the try block and takes the same path as a
    // failed load.
    Resolver resolve = self->_resolver;
    if (!resolve) throw std::runtime_error("no video source");
    auto resolving = resolve();
    const QString file = co_await resolving;
    if (!self || self->_epoch != epoch) co_return;
    // The bubble owns the player, and the player owns its sink and audio output. If the bubble is
    // destroyed, the QPointer beside it turns null.
    auto* made = new QMediaPlayer(self);
    player = made;
    auto* sink = new QVideoSink(made);
    made->setVideoSink(sink);
    // A muted bubble opens no audio output: the sound device is taken when the user unmutes.
    QAudioOutput* audio = nullptr;
    if (!self->_muted) {
      audio = new QAudioOutput(made);
      made->setAudioOutput(audio);
    }
    made->setSource(QUrl::fromLocalFile(file));
    std::function<QCoro::Task<bool>()> loading = [player] { return MediaPlayerLoading::waitLoaded(player); };
    auto waiting = awaitWithin<bool>(*clock, kPlayerLimit, loading);
    const std::optional<bool> loaded = co_await waiting;
    if (!self || self->_epoch != epoch) {
      // The bubble went or let its player go meanwhile: nothing shows this one.
      if (player) player->deleteLater();
      co_return;
    }
    // No result within the limit, a result of false and a vanished player all count as failure.
    if (!loaded || !*loaded || !player) throw std::runtime_error("the player did not load the video");
    if (audio) audio->setVolume(self->_muted ? 0 : 1);
    made->setLoops(QMediaPlayer::Infinite);
    self->_player = made;
    self->_sink = sink;
    self->_audio = audio;
    // Connected only after the epoch check, so a dropped player never reaches the bubble's slots.
    connect(sink, &QVideoSink::videoFrameChanged, self, &InlineVideoBubble::_onFrame);
    connect(made, &QMediaPlayer::playbackStateChanged, self, &InlineVideoBubble::changed);
    self->_ready = true;
    self->_duration = ms(made->duration());
    Q_EMIT self->changed();
    self->_startPositionTimer();
    if (self->_visible && !self->_pausedByUser) made->play();
  } catch (const std::exception&) {
    if (player) player->deleteLater();
    // After a release `_initStarted` may already belong to a newer preparation, so an outdated
    // failure must leave it alone.
    if (!self || self->_epoch != epoch) co_return;
    // Tried again the next time the bubble becomes visible.
    self->_initStarted = false;
    Q_EMIT self->changed();
  }
}

void InlineVideoBubble::_startPositionTimer() { _positionTimer->start(kPositionTick); }

void InlineVideoBubble::_disposeController() {
  // Runs when the bubble has stayed hidden long enough. `_muted` and `_pausedByUser` are kept, so
  // the next player starts with the same sound and pause choice.
  ++_epoch;
  // A preparation under way is dropped with the epoch; a later visibility prepares again.
  _initStarted = false;
  if (!_player) return;
  QMediaPlayer* player = _player;
  _player = nullptr;
  _sink = nullptr;
  _audio = nullptr;
  _ready = false;
  _frame = QImage();
  _pending.reset();
  _hasFrame = false;
  _positionTimer->stop();
  // Disconnecting first keeps stop() from emitting changed() while the state is half cleared.
  player->disconnect(this);
  player->stop();
  player->deleteLater();
  Q_EMIT changed();
}

void InlineVideoBubble::_onFrame(const QVideoFrame& frame) {
  if (!frame.isValid()) return;
  // A release clears the flag, so firstFrame() is emitted once for each player that delivers
  // frames.
  const bool first = !_hasFrame;
  _hasFrame = true;
  _pending = frame;
  if (first) Q_EMIT firstFrame();
  Q_EMIT changed();
}

void InlineVideoBubble::tap(const QPointF& point, const QSizeF& size) {
  // Tested before any readiness check: full screen can be requested while no player exists.
  // Buttons act at once and cancel a waiting single tap.
  if (fullScreenRect(size).contains(point)) {
    _tapTimer->stop();
    Q_EMIT openRequested(_shownPosition);
    return;
  }
  if (_ready && speakerRect(size).contains(point)) {
    _tapTimer->stop();
    _toggleMute();
    return;
  }
  // A tap on the speaker area before the player is ready also lands here; the delayed toggle does
  // nothing if there is still no player.
  _tapTimer->start(kDoubleTapWindow);
}

void InlineVideoBubble::doubleTap() {
  _tapTimer->stop();
  _toggleMute();
}

void InlineVideoBubble::_togglePlayPause() {
  if (!_ready || !_player) return;
  if (isPlaying()) {
    _player->pause();
    // Remembered so that neither a return to view nor a new preparation starts the video against
    // the user's choice.
    _pausedByUser = true;
  } else {
    _player->play();
    _pausedByUser = false;
  }
  Q_EMIT changed();
}

void InlineVideoBubble::_toggleMute() {
  if (!_player) return;
  _muted = !_muted;
  // The output is created at the first unmute and then kept; muting again only sets the volume to
  // 0.
  if (!_audio && !_muted) {
    _audio = new QAudioOutput(_player);
    _player->setAudioOutput(_audio);
  }
  if (_audio) _audio->setVolume(_muted ? 0 : 1);
  Q_EMIT changed();
}

QRectF InlineVideoBubble::speakerRect(const QSizeF& size) { return QRectF(2, size.height() - 2 - 44, 44, 44); }

QRectF InlineVideoBubble::fullScreenRect(const QSizeF& size) { return QRectF(size.width() - 8 - 28, 8, 28, 28); }

void InlineVideoBubble::paint(QPainter& p, const QRectF& box, double cornerRadius,
                              const PlaceholderPainter& placeholder) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(box, cornerRadius, cornerRadius);
  p.setClipPath(clip, Qt::IntersectClip);
  const QImage& picture = _ready && _player ? frame() : _frame;
  if (!_ready || !_player || picture.isNull()) {
    if (placeholder) placeholder(p, box);
  } else {
    // The larger scale fills the box and the clip cuts the rest: a 400 × 300 picture in a 200 ×
    // 200 box is drawn 267 × 200, losing about 33 on each side.
    const double scale = std::max(box.width() / picture.width(), box.height() / picture.height());
    const QSizeF shown(picture.width() * scale, picture.height() * scale);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(box.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), picture);
  }
  const QPointF origin = box.topLeft();
  // An unknown or zero duration draws no bar and avoids dividing by zero. At 5 s of 20 s a box 200
  // wide gets a filled part of 50.
  if (_ready && _duration.count() > 0) {
    const double filled = std::clamp(double(_shownPosition.count()) / double(_duration.count()), 0.0, 1.0);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::white, 60 / 255.0));
    p.drawRect(QRectF(box.left(), box.bottom() - 3, box.width(), 3));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(box.left(), box.bottom() - 3, box.width() * filled, 3));
  }
  if (_ready && _pausedByUser) {
    const QRectF disc(box.center() - QPointF(24, 24), QSizeF(48, 48));
    darkBadge(p, disc);
    paintPlay(p, disc);
  }
  if (_ready) {
    const QRectF area = speakerRect(box.size()).translated(origin);
    // The visible disc is smaller than the 44 × 44 area that tap() accepts. In a box 200 high the
    // area spans 154 to 198 and the disc 166 to 192.
    const QRectF disc(area.left() + 6, area.bottom() - 6 - 26, 26, 26);
    darkBadge(p, disc);
    paintSpeaker(p, disc, _muted);
  }
  // Drawn even without a player, matching tap(), which accepts this button in any state.
  const QRectF full = fullScreenRect(box.size()).translated(origin);
  darkBadge(p, full);
  paintFullScreen(p, full);
  p.restore();
}

}  // namespace tamrix
