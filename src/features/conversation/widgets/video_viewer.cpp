/*
 * Plays one video over a whole window and paints the picture, controls, progress and errors
 * itself. _initVideoPlayer starts the coroutine _prepare, which obtains a local file, loads it
 * into a media player, seeks to the starting position and plays. From then on frames arrive in
 * _onFrame and player changes in _onPlayerChanged, while the controller keeps the state of the
 * dismiss drag, the controls and saving. _generation and _closing tell a suspended _prepare that
 * its work is no longer wanted, so it checks them after each wait. closeViewer ends playback, the
 * route and the widget together.
 */
#include "features/conversation/widgets/video_viewer.h"

#include "core/await_within.h"
#include "core/errors/app_exception.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/media_viewer_colors.h"
#include "features/conversation/widgets/media_player_loading.h"
#include "logging/leveled_logger.h"
#include "platform/host_channel.h"
#include "router/router.h"
#include "services/media/video/video_playback_position_store.h"
#include "widgets/glass/glass_spinner.h"

#include <QAudioOutput>
#include <QCoroSignal>
#include <QMediaPlayer>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

constexpr int kMargin = 12;
constexpr int kVideoViewerButton = 40;
constexpr int kBottomHeight = 64;
// Vertical travel in pixels from which a press becomes a drag.
constexpr double kTapSlop = 6;

const LeveledLogger& log() {
  static const LeveledLogger logger(QStringLiteral("VideoViewer"));
  return logger;
}

void paintPlayGlyph(QPainter& painter, const QRectF& box, bool playing) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  // The glyph's box sits 2% of the width right of centre.
  const QRectF b = box.adjusted(box.width() * 0.28, box.height() * 0.25, -box.width() * 0.24, -box.height() * 0.25);
  if (playing) {
    const double bar = b.width() * 0.32;
    painter.drawRect(QRectF(b.left(), b.top(), bar, b.height()));
    painter.drawRect(QRectF(b.right() - bar, b.top(), bar, b.height()));
  } else {
    QPainterPath triangle;
    triangle.moveTo(b.topLeft());
    triangle.lineTo(b.right(), b.center().y());
    triangle.lineTo(b.bottomLeft());
    triangle.closeSubpath();
    painter.drawPath(triangle);
  }
  painter.restore();
}

}  // namespace

VideoViewer::VideoViewer(VideoViewerController::Options options, Services services, QWidget* window)
    : QWidget(window), _services(std::move(services)), _window(window) {
  // Comes before the controller is built, as that is handed the clock too; _prepare dereferences
  // it without a test.
  if (!_services.clock) _services.clock = &Clock::system();
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  _controller = new VideoViewerController(std::move(options), _services.positions, _services.clock, this);
  connect(_controller, &VideoViewerController::changed, this, qOverload<>(&QWidget::update));
  if (window) {
    setGeometry(window->rect());
    // Lets eventFilter follow the window's size, since no layout does it.
    window->installEventFilter(this);
  }
  _initVideoPlayer();
}

VideoViewer::~VideoViewer() {
  if (_window) _window->removeEventFilter(this);
}

// Shows the viewer over the window and, given a router, ties it to a route of its own, so that
// removing that route from the stack closes the viewer. The connection has the viewer as its
// context and ends with it.
VideoViewer* VideoViewer::present(QWidget* window, Router* router, VideoViewerController::Options options,
                                  Services services) {
  auto* viewer = new VideoViewer(std::move(options), std::move(services), window);
  if (router) {
    viewer->_router = router;
    viewer->_routeKey = router->pushPageless(QStringLiteral("fullscreen-media"));
    connect(router, &Router::changed, viewer, [viewer] {
      // closeViewer removes the route itself; the change this causes must not close the viewer
      // again.
      if (viewer->_closing || !viewer->_router) return;
      const auto& entries = viewer->_router->entries();
      if (std::none_of(entries.begin(), entries.end(),
                       [&](const NavigatorEntry& e) { return e.key == viewer->_routeKey; })) {
        // The route is already gone, and an empty key keeps closeViewer from removing it a second
        // time.
        viewer->_routeKey.clear();
        viewer->closeViewer();
      }
    });
  }
  viewer->show();
  viewer->raise();
  viewer->setFocus();
  return viewer;
}

bool VideoViewer::isPlaying() const { return _player && _player->playbackState() == QMediaPlayer::PlayingState; }

std::chrono::milliseconds VideoViewer::position() const {
  return std::chrono::milliseconds(_player ? _player->position() : 0);
}

std::chrono::milliseconds VideoViewer::duration() const {
  return std::chrono::milliseconds(_player ? _player->duration() : 0);
}

// Starts from nothing, both at construction and on retry. Raising the generation makes an older
// _prepare, still waiting somewhere, give up at its next check and drop its late status reports.
void VideoViewer::_initVideoPlayer() {
  if (_closing) return;
  _detachPlayer();
  ++_generation;
  _initialised = false;
  _failed = false;
  _playable.reset();
  _controller->setPlayableFile(std::nullopt);
  _status = ChatVideoPlaybackStatus::checkingCache();
  update();
  // Nobody awaits the task: it runs on by itself and reports through the viewer's fields.
  _prepare(QPointer<VideoViewer>(this), _generation);
}

// Static, with a guarded pointer, because the viewer can be deleted while this waits: after each
// co_await self must be tested before it is touched. Failures are thrown and end in the one
// handler at the bottom, while an outdated run returns without a word.
QCoro::Task<void> VideoViewer::_prepare(QPointer<VideoViewer> self, quint64 generation) {
  Clock* clock = self->_services.clock;
  try {
    Resolver resolve = self->_services.resolve;
    if (!resolve) throw AppException(QStringLiteral("Нет источника видео"));
    // Copied into the coroutine, so the resolver does not depend on the viewer living on.
    const VideoViewerController::Options options = self->_controller->options();
    std::function<void(const ChatVideoPlaybackStatus&)> onStatus = [self,
                                                                    generation](const ChatVideoPlaybackStatus& s) {
      if (!self || self->_generation != generation) return;
      self->_status = s;
      self->update();
    };
    std::function<QCoro::Task<QString>()> start = [resolve, options, onStatus] { return resolve(options, onStatus); };
    auto resolving = awaitWithin<QString>(*clock, kResolveLimit, start);
    const std::optional<QString> file = co_await resolving;
    // Tested before the result, so that a time limit passed in an abandoned run is not reported as
    // a failure of the new one.
    if (!self || self->_generation != generation || self->_closing) co_return;
    // No value means that the time limit passed.
    if (!file) throw AppException(QStringLiteral("время подготовки видео истекло"));
    self->_playable = file;
    self->_controller->setPlayableFile(file);

    auto* player = new QMediaPlayer(self);
    auto* sink = new QVideoSink(self);
    auto* audio = new QAudioOutput(self);
    player->setVideoSink(sink);
    player->setAudioOutput(audio);
    self->_player = player;
    self->_sink = sink;
    self->_audio = audio;
    // _detachPlayer can delete the player while the loading is awaited, so the wait gets a guarded
    // pointer.
    QPointer<QMediaPlayer> guard(player);
    player->setSource(QUrl::fromLocalFile(*file));
    std::function<QCoro::Task<bool>()> loading = [guard] { return MediaPlayerLoading::waitLoaded(guard); };
    auto waiting = awaitWithin<bool>(*clock, kPlayerLimit, loading);
    const std::optional<bool> loaded = co_await waiting;
    if (!self || self->_generation != generation || self->_closing) co_return;
    // Either the time limit passed (no value) or the player gave up (false). The player's own
    // error text is used when it has one.
    if (!loaded || !*loaded) {
      const QString reason = guard && !guard->errorString().isEmpty() ? guard->errorString()
                                                                      : QStringLiteral("player did not load the file");
      throw AppException(reason);
    }
    // The bare player pointer is still valid here: _detachPlayer runs for a new generation, on
    // closing or when this run fails, and the check above has ruled out the first two.
    const auto length = std::chrono::milliseconds(player->duration());
    auto starting = self->_controller->startPosition(length);
    const std::chrono::milliseconds startAt = co_await starting;
    if (!self || self->_generation != generation || self->_closing) co_return;
    // A start of 0 needs no seek, and one at or past the end would finish the video at once.
    if (startAt.count() > 0 && startAt < length) player->setPosition(startAt.count());
    // Connected after loading and seeking, so that position changes on the way there do not reach
    // _onPlayerChanged and get stored as the viewer's progress.
    connect(sink, &QVideoSink::videoFrameChanged, self, &VideoViewer::_onFrame);
    connect(player, &QMediaPlayer::positionChanged, self, &VideoViewer::_onPlayerChanged);
    connect(player, &QMediaPlayer::playbackStateChanged, self, &VideoViewer::_onPlayerChanged);
    connect(player, &QMediaPlayer::mediaStatusChanged, self, &VideoViewer::_onPlayerChanged);
    // An error during playback just switches to the error page; the player stays until retry or
    // closing drops it.
    connect(player, &QMediaPlayer::errorOccurred, self, [self] {
      if (self && !self->_failed) {
        self->_failed = true;
        self->update();
      }
    });
    self->_initialised = true;
    player->play();
    self->_controller->setPlaying(true);
    self->update();
  } catch (const std::exception& e) {
    if (!self || self->_generation != generation) co_return;
    self->_fail(QString::fromUtf8(e.what()));
  }
}

// The reason goes to the log, while the user sees a fixed text.
void VideoViewer::_fail(const QString& reason) {
  log().warning(QStringLiteral("VideoViewer init error: ") + reason);
  _detachPlayer();
  _status = ChatVideoPlaybackStatus{ChatVideoPlaybackStage::error, QStringLiteral("Не удалось подготовить видео"), {}};
  _failed = true;
  update();
}

// Disconnecting comes first, as stopping would otherwise signal a state change into
// _onPlayerChanged. deleteLater leaves the objects alive until control is back in the event loop,
// so a call still running in one of them can finish. The pointers are cleared at once, and from
// then on isPlaying, position and duration answer as for no player.
void VideoViewer::_detachPlayer() {
  if (_player) {
    _player->disconnect(this);
    _player->stop();
    _player->deleteLater();
  }
  if (_sink) {
    _sink->disconnect(this);
    _sink->deleteLater();
  }
  if (_audio) _audio->deleteLater();
  _player = nullptr;
  _sink = nullptr;
  _audio = nullptr;
  _frame = QImage();
}

void VideoViewer::_onFrame(const QVideoFrame& frame) {
  // An invalid frame leaves the last picture standing.
  if (!frame.isValid()) return;
  _frame = frame.toImage();
  update();
}

// Serves position, state and media status changes alike: stores the progress, restarts at the end
// if the controller says so, then passes on the playing state.
void VideoViewer::_onPlayerChanged() {
  if (!_player || _closing) return;
  const auto at = position(), length = duration();
  _controller->persistPosition(at, length);
  const bool ended = _player->mediaStatus() == QMediaPlayer::EndOfMedia;
  // The end as the player reports it: position at the duration and stopped.
  if (_controller->restartAtEnd(ended ? length : at, length, isPlaying())) {
    // Seeking and playing can signal back into this method, so restartFinished is called after
    // both.
    _player->setPosition(0);
    _player->play();
    _controller->restartFinished();
  }
  // Asked afresh, since the restart above may have changed it.
  _controller->setPlaying(isPlaying());
  update();
}

void VideoViewer::togglePlay() {
  if (!_initialised || !_player) return;
  if (isPlaying()) {
    _player->pause();
    _controller->persistPosition(position(), duration(), true);
    _controller->setPlaying(false);
  } else {
    // Play at the end starts over. An unknown duration is 0, and without the first test position 0
    // would count as the end.
    if (duration().count() > 0 && position() >= duration()) _player->setPosition(0);
    _player->play();
    _controller->setPlaying(true);
  }
  update();
}

void VideoViewer::retry() {
  _failed = false;
  _initVideoPlayer();
}

// The flag is set before anything else, because removing the route makes the router report a
// change. The position is stored before _detachPlayer, after which it would read 0. deleteLater is
// needed because this is called from the viewer's own mouse handler and from the router's signal.
void VideoViewer::closeViewer() {
  if (_closing) return;
  _closing = true;
  if (_player) _controller->persistPosition(position(), duration(), true);
  _detachPlayer();
  if (_router && !_routeKey.isEmpty()) _router->removeRoute(_routeKey);
  hide();
  Q_EMIT closed();
  deleteLater();
}

// Gives both the painting and the hit test their places, so the two cannot drift apart. A control
// that does not apply at the moment has an empty rectangle.
QRect VideoViewer::controlRect(Control control) const {
  const int bottom = height() - kBottomHeight;
  switch (control) {
    case Control::close:
      return {kMargin, kMargin, kVideoViewerButton, kVideoViewerButton};
    case Control::menu:
      return {width() - kMargin - kVideoViewerButton, kMargin, kVideoViewerButton, kVideoViewerButton};
    case Control::centerPlay:
      return (_initialised && !isPlaying()) ? QRect(width() / 2 - 36, height() / 2 - 36, 72, 72) : QRect();
    case Control::playPause:
      return _initialised ? QRect(kMargin, bottom + 12, kVideoViewerButton, kVideoViewerButton) : QRect();
    case Control::seek:
      // Leaves room for a time label at each end. At a width of 800 the bar starts at 122 and is
      // 536 wide, ending 90 px before the save button; below 264 the width is held at 0.
      return _initialised ? QRect(kMargin + kVideoViewerButton + 70, bottom + 22,
                                  std::max(0, width() - 2 * kMargin - kVideoViewerButton - 200), 20)
                          : QRect();
    case Control::save:
      return _initialised
                 ? QRect(width() - kMargin - kVideoViewerButton, bottom + 12, kVideoViewerButton, kVideoViewerButton)
                 : QRect();
    case Control::retry:
      return _failed ? QRect(width() / 2 - 70, height() / 2 + 40, 140, 40) : QRect();
  }
  return {};
}

// The order decides what can be hit: close and menu work after a failure too, as long as the
// controls are shown; the retry button works even while they are hidden; after a failure nothing
// else reacts.
std::optional<VideoViewer::Control> VideoViewer::_controlAt(const QPoint& pos) const {
  const bool shown = _controller->controlsShown();
  for (Control c : {Control::close, Control::menu}) {
    if (shown && controlRect(c).contains(pos)) return c;
  }
  if (_failed) return controlRect(Control::retry).contains(pos) ? std::optional(Control::retry) : std::nullopt;
  if (!shown) return std::nullopt;
  for (Control c : {Control::centerPlay, Control::playPause, Control::seek, Control::save}) {
    const QRect r = controlRect(c);
    if (!r.isEmpty() && r.contains(pos)) return c;
  }
  return std::nullopt;
}

void VideoViewer::_showMenu() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QString name = _controller->options().fileName.value_or(QString()).trimmed();
  if (!name.isEmpty()) menu->addSection(name);
  // popup returns at once and the action runs later, so it checks again that the viewer is there.
  QPointer<VideoViewer> self(this);
  menu->addAction(QStringLiteral("Сохранить"), this, [self] {
    if (self && self->_services.host) self->_controller->save(*self->_services.host);
  });
  menu->popup(mapToGlobal(controlRect(Control::menu).bottomLeft()));
}

// Notes the control under the pointer; it acts on release. No control means that the press is on
// the picture and may become a tap or a dismiss drag.
void VideoViewer::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  _pressedControl = _controlAt(event->position().toPoint());
  _pressed = true;
  _dragging = false;
  _pressPos = _lastPos = event->position().toPoint();
  _lastTime = event->timestamp();
  _velocityY = 0;
}

void VideoViewer::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed || _pressedControl) return;
  const QPoint pos = event->position().toPoint();
  if (!_dragging) {
    // Vertical travel alone starts a drag; moving sideways still counts as a tap.
    if (std::abs(pos.y() - _pressPos.y()) < kTapSlop) return;
    _dragging = true;
    _controller->dragStart();
    _lastPos = _pressPos;
  }
  // The first step runs from the press point and so includes the slop: pressed at 100 and next
  // seen at 107, it is 7.
  const double dy = pos.y() - _lastPos.y();
  // The timestamps are unsigned, so they are compared before subtracting; otherwise an earlier one
  // would wrap to a huge value. Events with the same time keep the last velocity. In pixels per
  // second, 8 px in 16 ms is 500.
  const ulong dt = event->timestamp() > _lastTime ? event->timestamp() - _lastTime : 0;
  if (dt > 0) _velocityY = dy * 1000.0 / dt;
  _lastPos = pos;
  _lastTime = event->timestamp();
  _controller->dragUpdate(dy);
}

void VideoViewer::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !_pressed) return;
  _pressed = false;
  const QPoint pos = event->position().toPoint();
  if (_pressedControl) {
    const Control control = *_pressedControl;
    // Cleared before acting, as the action may close the viewer or change which controls exist.
    _pressedControl.reset();
    // Sliding off the control calls it off. So does the control vanishing between press and
    // release, since the hit test looks at the present state.
    if (_controlAt(pos) != control) return;
    switch (control) {
      case Control::close:
        closeViewer();
        break;
      case Control::menu:
        _showMenu();
        break;
      case Control::centerPlay:
      case Control::playPause:
        togglePlay();
        break;
      case Control::save:
        if (_services.host) _controller->save(*_services.host);
        break;
      case Control::retry:
        retry();
        break;
      case Control::seek: {
        const QRect r = controlRect(Control::seek);
        // With a bar from 122 that is 536 wide, letting go at 390 gives 0.5. Points beyond the
        // ends are held to 0 and 1, and the lower bound of 1 avoids dividing by an empty width.
        const double fraction = std::clamp(double(pos.x() - r.left()) / std::max(1, r.width()), 0.0, 1.0);
        if (_player) _player->setPosition(static_cast<qint64>(fraction * std::max<qint64>(1, _player->duration())));
        break;
      }
    }
    return;
  }
  if (_dragging) {
    _dragging = false;
    // Holding still for more than 100 ms before letting go counts as no speed, as _velocityY still
    // has the value of the last move.
    const bool stopped = event->timestamp() > _lastTime && event->timestamp() - _lastTime > 100;
    if (_controller->dragEnd(stopped ? 0 : _velocityY)) closeViewer();
    return;
  }
  // Neither a control nor a drag: a plain tap on the picture.
  _controller->toggleControls();
}

bool VideoViewer::eventFilter(QObject* watched, QEvent* event) {
  // The event is looked at and not consumed, so the window still handles its own resize.
  if (watched == _window && event->type() == QEvent::Resize) setGeometry(_window->rect());
  return QWidget::eventFilter(watched, event);
}

void VideoViewer::_paintPreparing(QPainter& painter, const QRectF& area) {
  const QRectF ring(area.center() - QPointF(24, 40), QSizeF(48, 48));
  if (_status.progress) {
    painter.setPen(QPen(withAlpha(Qt::white, 0.2f), 4));
    painter.drawEllipse(ring);
    painter.setPen(QPen(MediaViewerColors::accent(), 4, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. 90 * 16 starts
    // at the top and the minus sign runs clockwise: a progress of 0.25 sweeps -1440, a quarter
    // turn.
    painter.drawArc(ring, 90 * 16, -static_cast<int>(360 * 16 * *_status.progress));
  } else {
    paintGlassSpinner(painter, ring, MediaViewerColors::accent(), 4, 0);
  }
  QFont font = painter.font();
  font.setPixelSize(15);
  painter.setFont(font);
  painter.setPen(withAlpha(Qt::white, 0.85f));
  painter.drawText(QRectF(area.left(), ring.bottom() + 14, area.width(), 22), Qt::AlignHCenter, _status.text);
  // The percentage is rounded down, so 0.996 shows as 99%, and 100% waits for the full value.
  if (_status.progress) {
    painter.drawText(QRectF(area.left(), ring.bottom() + 38, area.width(), 22), Qt::AlignHCenter,
                     QString::number(static_cast<int>(std::floor(*_status.progress * 100))) + QLatin1Char('%'));
  }
}

void VideoViewer::_paintError(QPainter& painter, const QRectF& area) {
  paintGlassIcon(painter, GlassIcon::errorOutline, QRectF(area.center() - QPointF(24, 70), QSizeF(48, 48)),
                 MediaViewerColors::destructive());
  QFont font = painter.font();
  font.setPixelSize(16);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(area.left(), area.center().y() - 12, area.width(), 24), Qt::AlignHCenter,
                   QStringLiteral("Не удалось воспроизвести видео"));
  const QRectF retry = controlRect(Control::retry);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(Qt::white, 0.15f));
  painter.drawRoundedRect(retry, 20, 20);
  painter.setPen(Qt::white);
  painter.drawText(retry, Qt::AlignCenter, QStringLiteral("Повторить"));
}

// The top bar is drawn in every state, so the viewer can be closed while loading or after an
// error; the rest needs a player that is ready.
void VideoViewer::_paintControls(QPainter& painter) {
  QLinearGradient top(0, 0, 0, 72);
  top.setColorAt(0, withAlpha(Qt::black, 0.6f));
  top.setColorAt(1, withAlpha(Qt::black, 0));
  painter.fillRect(QRectF(0, 0, width(), 72), top);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(Qt::white, 0.12f));
  for (Control c : {Control::close, Control::menu}) painter.drawEllipse(controlRect(c));
  paintGlassIcon(painter, GlassIcon::close, QRectF(controlRect(Control::close)).adjusted(11, 11, -11, -11), Qt::white);
  const QRectF dots = QRectF(controlRect(Control::menu));
  painter.setBrush(Qt::white);
  for (int i = -1; i <= 1; ++i) painter.drawEllipse(QPointF(dots.center().x(), dots.center().y() + i * 6), 1.8, 1.8);
  const QString title = _controller->title();
  if (!title.isEmpty()) {
    QFont font = painter.font();
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Keeps the same space on both sides, 64 px for margin, button and gap, so the title is
    // centred in the window.
    const QRect line(controlRect(Control::close).right() + 12, kMargin,
                     width() - 2 * (kMargin + kVideoViewerButton + 12), kVideoViewerButton);
    painter.drawText(line, Qt::AlignCenter, painter.fontMetrics().elidedText(title, Qt::ElideRight, line.width()));
  }
  if (!_initialised || _failed) return;
  if (!isPlaying()) {
    const QRectF centre = controlRect(Control::centerPlay);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, 0.45f));
    painter.drawEllipse(centre);
    paintPlayGlyph(painter, centre, false);
  }
  const int bottom = height() - kBottomHeight;
  QLinearGradient shade(0, bottom, 0, height());
  shade.setColorAt(0, withAlpha(Qt::black, 0));
  shade.setColorAt(1, withAlpha(Qt::black, 0.6f));
  painter.fillRect(QRectF(0, bottom, width(), kBottomHeight), shade);
  paintPlayGlyph(painter, controlRect(Control::playPause), isPlaying());
  QFont font = painter.font();
  font.setPixelSize(13);
  font.setStyleHint(QFont::Monospace);
  painter.setFont(font);
  painter.setPen(Qt::white);
  const QRect seek = controlRect(Control::seek);
  painter.drawText(QRect(seek.left() - 64, seek.top(), 60, seek.height()), Qt::AlignRight | Qt::AlignVCenter,
                   VideoViewerController::fmtDuration(position()));
  painter.drawText(QRect(seek.right() + 6, seek.top(), 60, seek.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   VideoViewerController::fmtDuration(duration()));
  // At least 1, so that an unknown duration of 0 does not divide by zero.
  const double total = std::max<double>(1, static_cast<double>(duration().count()));
  const double fraction = std::clamp(position().count() / total, 0.0, 1.0);
  // The line is 4 px high, while the area that takes taps is the whole 20 px rectangle.
  const QRectF track(seek.left(), seek.center().y() - 2, seek.width(), 4);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(Qt::white, 0.3f));
  painter.drawRoundedRect(track, 2, 2);
  painter.setBrush(MediaViewerColors::accent());
  painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * fraction, track.height()), 2, 2);
  painter.drawEllipse(QPointF(track.left() + track.width() * fraction, track.center().y()), 7, 7);
  const QRectF save = controlRect(Control::save);
  painter.setBrush(withAlpha(Qt::white, 0.12f));
  painter.drawRoundedRect(save, 12, 12);
  if (_controller->isSaving()) {
    paintGlassSpinner(painter, save.adjusted(11, 11, -11, -11), Qt::white, 2, 0);
  } else {
    // A download arrow onto a line.
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = save.center();
    painter.drawLine(c + QPointF(0, -8), c + QPointF(0, 5));
    painter.drawLine(c + QPointF(-5, 0), c + QPointF(0, 5));
    painter.drawLine(c + QPointF(5, 0), c + QPointF(0, 5));
    painter.drawLine(c + QPointF(-8, 9), c + QPointF(8, 9));
  }
}

void VideoViewer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Painted before the drag's transform, so the backdrop keeps covering the whole widget while the
  // content moves and shrinks on it.
  painter.fillRect(rect(), withAlpha(Qt::black, static_cast<float>(_controller->backgroundOpacity())));
  // The content follows the dismiss drag: moved down and scaled about its centre.
  const QPointF centre = QRectF(rect()).center();
  painter.translate(centre.x(), centre.y() + _controller->dragOffset());
  painter.scale(_controller->scale(), _controller->scale());
  painter.translate(-centre.x(), -centre.y());
  const QRectF area(rect());
  // Failure wins over a frame that may still be there. A ready player without a first frame
  // matches no branch and shows the backdrop alone.
  if (_failed) {
    _paintError(painter, area);
  } else if (_initialised && !_frame.isNull()) {
    // The smaller ratio fits the whole frame in without distortion: 1920 x 1080 in 800 x 800 is
    // scaled by about 0.417 to 800 x 450.
    const double s = std::min(area.width() / _frame.width(), area.height() / _frame.height());
    const QSizeF shown(_frame.width() * s, _frame.height() * s);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(area.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), _frame);
  } else if (!_initialised) {
    _paintPreparing(painter, area);
  }
  if (_controller->controlsShown()) _paintControls(painter);
  // Comes last, so that the veil dims the controls as well as the picture.
  if (_controller->isSaving()) {
    painter.fillRect(area, withAlpha(Qt::black, 0.5f));
    paintGlassSpinner(painter, QRectF(area.center() - QPointF(20, 30), QSizeF(40, 40)), Qt::white, 3, 0);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(area.left(), area.center().y() + 18, area.width(), 22), Qt::AlignHCenter,
                     QStringLiteral("Сохранение..."));
  }
}

}  // namespace tamrix
