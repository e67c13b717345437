/*
 * Records a video circle over its window, from asking for permissions to handing over a file. The
 * constructor queues _startUp, which opens a camera and calls _startRecording; from then on ticks,
 * the finger or the buttons lead to _finish, and the outcome leaves through _report, once. Until
 * the camera is ready, a release or cancel is only noted in _endedEarly, and _startUp acts on it.
 * The coroutines hold the overlay through a QPointer and check it after each wait, since it can be
 * destroyed meanwhile. Painting reads the state these steps leave behind.
 */
#include "widgets/video_circle_recorder_overlay.h"

#include "core/clock.h"
#include "design/design_tokens.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "layout/avatar_shape_metrics.h"
#include "services/host/permission_service.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QAbstractButton>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace tamrix {
namespace {

constexpr double kChipGap = 32;
constexpr double kHintSide = 24;

// A permission that is absent from the answer counts as refused.
bool granted(const PermissionStatuses& statuses, const QString& name) {
  const auto it = statuses.find(name);
  return it != statuses.end() && PermissionService::isGrantedStatus(it->second);
}

enum class ActionKind { close, send };

// A round, filled action button with its shadow; the close one red, the send one cyan.
class RoundedActionButton : public QAbstractButton {
public:
  RoundedActionButton(ActionKind kind, QWidget* parent) : QAbstractButton(parent), _kind(kind) {
    const int side = kind == ActionKind::send ? 60 : 48;
    // Room for the shadow below and around the disc.
    setFixedSize(side + 24, side + 28);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(kind == ActionKind::send ? QStringLiteral("Отправить видеокружок")
                                               : QStringLiteral("Отменить видеокружок"));
    GlassKeyActivation::install(this);
  }
  int side() const { return _kind == ActionKind::send ? 60 : 48; }
  // The visible disc in the button's own coordinates. _layoutButtons lines the buttons up by it,
  // not by the widget's larger box.
  QRectF disc() const { return QRectF((width() - side()) / 2.0, 12, side(), side()); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = _kind == ActionKind::send ? FixedColors::accentCyan() : glassStyleOf(this).scheme.error;
    const QRectF d = disc();
    p.setPen(Qt::NoPen);
    // Six translucent discs of shrinking size are laid over each other, so the shadow is densest
    // next to the button and fades outwards. The largest reaches 7.8 px beyond the disc and is
    // shifted down by 4, so it needs 11.8 px below, within the 16 px there.
    for (int i = 6; i >= 1; --i) {
      p.setBrush(withAlpha(colour, 0.4 / 8));
      p.drawEllipse(d.translated(0, 4).adjusted(-i * 1.3, -i * 1.3, i * 1.3, i * 1.3));
    }
    p.setBrush(isDown() ? colour.darker(115) : colour);
    p.drawEllipse(d);
    const double icon = _kind == ActionKind::send ? 28 : 22;
    const QRectF g(d.center().x() - icon / 2, d.center().y() - icon / 2, icon, icon);
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (_kind == ActionKind::close) {
      p.drawLine(g.topLeft() + QPointF(4, 4), g.bottomRight() - QPointF(4, 4));
      p.drawLine(g.topRight() + QPointF(-4, 4), g.bottomLeft() + QPointF(4, -4));
    } else {
      QPainterPath plane;
      plane.moveTo(g.left() + 2, g.top() + 3);
      plane.lineTo(g.right() - 1, g.center().y());
      plane.lineTo(g.left() + 2, g.bottom() - 3);
      plane.lineTo(g.left() + 6, g.center().y());
      plane.closeSubpath();
      p.setBrush(Qt::white);
      p.setPen(Qt::NoPen);
      p.drawPath(plane);
    }
    GlassFocusRing::paintFor(p, this, d, side() / 2.0);
  }

private:
  ActionKind _kind;
};

// Draws an open arrow head around centre, pointing left or up; pen and opacity are the caller's.
// With a side of 18 the arms reach 5.04 px one way and 3.36 px the other.
void paintChevron(QPainter& p, const QPointF& centre, double side, bool left) {
  const double h = side * 0.28;
  if (left) {
    p.drawPolyline(QPolygonF{centre + QPointF(h / 1.5, -h), centre + QPointF(-h / 1.5, 0), centre + QPointF(h / 1.5, h)});
  } else {
    p.drawPolyline(QPolygonF{centre + QPointF(-h, h / 1.5), centre + QPointF(0, -h / 1.5), centre + QPointF(h, h / 1.5)});
  }
}

// All proportions come from the width, so the rectangle is expected to be square. The shackle is
// the upper half of an ellipse, its angles given in sixteenths of a degree as drawArc wants.
void paintPadlockOutline(QPainter& p, const QRectF& r) {
  const double w = r.width();
  const QRectF body(r.left() + 0.2 * w, r.top() + 0.45 * w, 0.6 * w, 0.45 * w);
  p.drawRoundedRect(body, 2, 2);
  p.drawArc(QRectF(r.left() + 0.32 * w, r.top() + 0.1 * w, 0.36 * w, 0.5 * w), 0, 180 * 16);
}

}  // namespace

// Puts the circle at 18 % of the height, but no lower than 440 px above the bottom edge and no
// higher than 40 px from the top. A height of 800 gives 144; 500 gives 60, as 500 - 440 is less
// than 90; 450 gives 40. A height of zero or less is taken as 800.
double VideoCircleRecorderOverlay::circleTop(double windowHeight) {
  const double h = windowHeight > 0 ? windowHeight : 800;
  // Too low a window for both bounds: the upper bound gives way.
  return std::max(40.0, std::min(0.18 * h, h - 440));
}

// Minutes, seconds and hundredths, cut off and not rounded: 65432 ms reads 1:05.43. Negative
// durations read as zero, and minutes keep counting past 59.
QString VideoCircleRecorderOverlay::formatDuration(std::chrono::milliseconds duration) {
  const int64_t ms = std::max<int64_t>(0, duration.count());
  return QStringLiteral("%1:%2.%3")
      .arg(ms / 60000)
      .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
      .arg((ms % 1000) / 10, 2, 10, QLatin1Char('0'));
}

VideoCircleRecorderOverlay::VideoCircleRecorderOverlay(Params params, Services services, QWidget* window)
    : QWidget(window), _params(std::move(params)), _services(std::move(services)) {
  setObjectName(QStringLiteral("video_circle_recorder_overlay"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(QStringLiteral("Запись видеокружка"));
  if (window) {
    setGeometry(window->rect());
    // The overlay is a child and not in a layout, so it watches the window for resizes;
    // eventFilter does the rest.
    window->installEventFilter(this);
  }
  _tick = _services.clock->createTimer(this);
  _tick->setSingleShot(false);
  connect(_tick, &ClockTimer::timeout, this, &VideoCircleRecorderOverlay::_onTick);
  _followAnimation = new QVariantAnimation(this);
  _followAnimation->setDuration(kFollowMs);
  // The animated point holds two progress values, not a position: x towards cancelling, y towards
  // locking.
  connect(_followAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _shown = v.toPointF();
    update();
  });
  _spinner = new QVariantAnimation(this);
  _spinner->setStartValue(0.0);
  _spinner->setEndValue(360.0);
  _spinner->setDuration(1000);
  _spinner->setLoopCount(-1);
  connect(_spinner, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _spin = v.toDouble();
    // Only the circle's area is repainted, as the spinner turns inside it.
    update(circleRect().toAlignedRect());
  });
  _close = new RoundedActionButton(ActionKind::close, this);
  _send = new RoundedActionButton(ActionKind::send, this);
  // Both buttons stay hidden until lock(); before that the held finger alone decides.
  _close->hide();
  _send->hide();
  connect(_close, &QAbstractButton::clicked, this, &VideoCircleRecorderOverlay::finishAsCancelled);
  connect(_send, &QAbstractButton::clicked, this, &VideoCircleRecorderOverlay::finishAsSent);
  if (_params.controller) _params.controller->_overlay = this;
  if (!glassStyleOf(this).effectiveReduceAnimations()) _spinner->start();
  // Started once the owner holds the overlay: even a start-up that fails at once reports after the
  // constructor has returned.
  QMetaObject::invokeMethod(
      this,
      [this] {
        auto start = _startUp(QPointer<VideoCircleRecorderOverlay>(this));
        Q_UNUSED(start);
      },
      Qt::QueuedConnection);
}

// The controller is detached only if it still points here, so one that has since been tied to
// another overlay keeps it.
VideoCircleRecorderOverlay::~VideoCircleRecorderOverlay() {
  if (_params.controller && _params.controller->_overlay == this) _params.controller->_overlay = nullptr;
  _tick->stop();
  _releaseCamera();
}

// Can be called repeatedly, and without a camera. The signals are cut first, so frames sent during
// the release no longer reach this overlay.
void VideoCircleRecorderOverlay::_releaseCamera() {
  if (!_camera) return;
  _camera->disconnect(this);
  _camera->release();
  _camera.reset();
}

bool VideoCircleRecorderOverlay::isAnimating() const {
  return _followAnimation->state() == QAbstractAnimation::Running || _spinner->state() == QAbstractAnimation::Running;
}

// Runs in three stages: permissions, choice and opening of a camera, then the hand-over to the
// overlay. Each way out before the recording starts reports an empty result, unless the overlay
// itself is gone. Without a permission service the first stage is skipped.
QCoro::Task<void> VideoCircleRecorderOverlay::_startUp(QPointer<VideoCircleRecorderOverlay> self) {
  if (!self) co_return;
  PermissionService* permissions = self->_services.permissions;
  if (permissions) {
    auto ask = permissions->requestMacOsMediaPermissionsNative(true);
    const PermissionStatuses statuses = co_await std::move(ask);
    if (!self) co_return;
    const bool camera = granted(statuses, QStringLiteral("camera"));
    const bool microphone = granted(statuses, QStringLiteral("microphone"));
    // One settings pane is opened at most; with both permissions refused, the camera's comes
    // first.
    if (!camera) {
      auto pane = permissions->openMacOsPrivacySettings(QStringLiteral("Camera"));
      Q_UNUSED(pane);
    } else if (!microphone) {
      auto pane = permissions->openMacOsPrivacySettings(QStringLiteral("Microphone"));
      Q_UNUSED(pane);
    }
    if (!camera || !microphone) {
      self->_fail();
      co_return;
    }
  }
  // The camera is shared between this coroutine and the overlay, so it survives the wait in open()
  // even if the overlay does not. A missing factory and a factory that returns nothing both end up
  // as null.
  std::shared_ptr<VideoCircleCamera> camera(self->_services.camera ? self->_services.camera().release() : nullptr);
  if (!camera) {
    self->_fail();
    co_return;
  }
  const std::vector<VideoCircleCamera::Device> devices = camera->cameras();
  if (devices.empty()) {
    self->_fail();
    co_return;
  }
  int index = 0;
  // The last front camera; Linux cameras say no side, so the first one there.
  for (int i = 0; i < int(devices.size()); ++i)
    if (devices[i].frontFacing) index = i;
  bool opened = true;
  // The failure is only noted here, because the overlay may have gone during the wait and has to
  // be checked before it can be told.
  try {
    auto open = camera->open(index);
    co_await std::move(open);
  } catch (...) {
    opened = false;
  }
  // With no overlay left to own the camera, it has to be released here.
  if (!self) {
    camera->release();
    co_return;
  }
  if (!opened) {
    camera->release();
    self->_fail();
    co_return;
  }
  self->_releaseCamera();
  self->_camera = camera;
  self->_selectedCamera = index;
  QPointer<VideoCircleRecorderOverlay> guard = self;
  connect(camera.get(), &VideoCircleCamera::frame, self, [guard](const QImage& image) {
    // Only the latest frame is kept. The repaint is limited to the circle with a margin of 2 px
    // for its smoothed edge.
    if (!guard) return;
    guard->_frame = image;
    guard->update(guard->circleRect().toAlignedRect().adjusted(-2, -2, 2, 2));
  });
  // From here on a release or a cancel goes to _finish instead of being noted in _endedEarly.
  self->_initializing = false;
  self->_spinner->stop();
  self->update();
  if (self->_endedEarly) {
    // Let go or cancelled before the camera was ready: nothing was recorded, nothing goes.
    self->_releaseCamera();
    self->_report(VideoCircleRecorderResult{});
    co_return;
  }
  self->_startRecording();
}

// Starts the camera's recording, then the clock and the tick. A camera that throws ends the
// overlay through _fail, before any start time is set.
void VideoCircleRecorderOverlay::_startRecording() {
  if (_finished || !_camera || !_camera->isInitialized()) return;
  try {
    _camera->startRecording();
  } catch (...) {
    _fail();
    return;
  }
  // Taken from the monotonic clock, so a change of the system time does not distort the duration.
  _startMs = _services.clock->monotonicMs();
  _tick->stop();
  _tick->start(kTick);
  // _finish does nothing until this is set, so it is raised only after the camera has accepted the
  // recording.
  _recording = true;
  update();
}

// Advances the shown time, and ends the recording once the elapsed time reaches maxDuration. The
// last tick no longer updates _elapsed, so the chip stays at the value before it.
void VideoCircleRecorderOverlay::_onTick() {
  if (!_startMs || _finished) return;
  const std::chrono::milliseconds elapsed(_services.clock->monotonicMs() - *_startMs);
  if (elapsed < _params.maxDuration) {
    _elapsed = elapsed;
    update(rect());
    return;
  }
  // The limit sends what is recorded, never what the person cancelled.
  auto finish = _finish(QPointer<VideoCircleRecorderOverlay>(this), _cancelled);
  Q_UNUSED(finish);
}

// The upward drag is tested first, so a diagonal one past both thresholds locks instead of
// cancelling. Exactly at a threshold nothing happens yet. After a lock, a cancel or the end,
// further movement is ignored.
void VideoCircleRecorderOverlay::updateDragOffset(const QPointF& offset) {
  if (_locked || _cancelled || _finished) return;
  _drag = offset;
  if (offset.y() < -kThreshold) {
    lock();
    return;
  }
  if (offset.x() < -kThreshold) {
    _cancelled = true;
    // While the camera is still opening there is no recording to stop; _startUp finds the mark,
    // releases the camera and reports.
    if (_initializing) {
      _endedEarly = true;
    } else {
      auto finish = _finish(QPointer<VideoCircleRecorderOverlay>(this), true);
      Q_UNUSED(finish);
    }
  }
  _follow();
}

// Keeps the recording going without the finger: from now on fingerReleased and updateDragOffset
// return at once, and only the buttons or the time limit end it. Locking is also possible while
// the camera is still opening.
void VideoCircleRecorderOverlay::lock() {
  if (_locked || _cancelled || _finished) return;
  _locked = true;
  // The drag is dropped, so _follow sees no sideways offset left and the circle goes back to the
  // middle.
  _drag = QPointF();
  _follow();
  // Placed before being shown, so the buttons do not appear first at an old position.
  _layoutButtons();
  _close->show();
  _send->show();
  _send->setFocus(Qt::OtherFocusReason);
}

// Letting go means send, unless the recording is locked, cancelled or over. Before the camera is
// ready it means an empty result, as nothing was recorded.
void VideoCircleRecorderOverlay::fingerReleased() {
  if (_locked || _cancelled || _finished) return;
  if (_initializing) {
    _endedEarly = true;
    return;
  }
  auto finish = _finish(QPointer<VideoCircleRecorderOverlay>(this), false);
  Q_UNUSED(finish);
}

// Has no effect before the recording runs, since _finish asks for _recording; a tap on send while
// the camera is opening is simply dropped.
void VideoCircleRecorderOverlay::finishAsSent() {
  auto finish = _finish(QPointer<VideoCircleRecorderOverlay>(this), false);
  Q_UNUSED(finish);
}

// Works in both phases: before the camera is ready it leaves the end to _startUp, afterwards it
// stops the recording and discards the file.
void VideoCircleRecorderOverlay::finishAsCancelled() {
  if (_initializing) {
    _cancelled = true;
    _endedEarly = true;
    return;
  }
  auto finish = _finish(QPointer<VideoCircleRecorderOverlay>(this), true);
  Q_UNUSED(finish);
}

// The one way a running recording ends: by release, button, drag or time limit. It stops the
// camera, waits for the file and then either deletes it or copies it into the temporary directory.
// All flags change before the first wait, so a second call made meanwhile returns at its first
// line.
QCoro::Task<void> VideoCircleRecorderOverlay::_finish(QPointer<VideoCircleRecorderOverlay> self, bool cancel) {
  if (!self || !self->_recording || self->_finished) co_return;
  self->_tick->stop();
  self->_recording = false;
  self->_cancelled = cancel;
  // Once only: a tick at the limit after a release finds the overlay finished.
  self->_finished = true;
  // A copy of the shared pointer keeps the camera alive during the wait, even when the overlay's
  // destructor lets go of its own.
  std::shared_ptr<VideoCircleCamera> camera = self->_camera;
  if (!camera) {
    self->_report(VideoCircleRecorderResult{});
    co_return;
  }
  Clock* clock = self->_services.clock;
  const std::optional<int64_t> startMs = self->_startMs;
  const QString tempDir = self->_services.tempDir;
  std::optional<QString> written;
  // An exception leaves written empty, which is then reported as nothing to send.
  try {
    auto stop = camera->stopRecording();
    written = co_await std::move(stop);
  } catch (...) {
  }
  // The overlay went while the camera was stopping: nobody is left to take the file, so it is
  // deleted and nothing is reported.
  if (!self) {
    if (written) QFile::remove(*written);
    co_return;
  }
  if (!written) {
    self->_report(VideoCircleRecorderResult{});
    co_return;
  }
  const std::chrono::milliseconds duration(startMs ? clock->monotonicMs() - *startMs : 0);
  // A cancelled recording still reports how long it ran, but no file.
  if (cancel) {
    QFile::remove(*written);
    self->_report(VideoCircleRecorderResult{std::nullopt, duration, true});
    co_return;
  }
  // The file is copied to a name made from the current time: 1700000000000 ms gives
  // videocircle_1700000000000000.mp4.
  QDir().mkpath(tempDir);
  const QString copy = QDir(tempDir).filePath(
      QStringLiteral("videocircle_%1.mp4").arg(clock->nowUtc().toMSecsSinceEpoch() * 1000));
  // QFile::copy does not overwrite, so a file of that name has to go first.
  QFile::remove(copy);
  // A failed copy ends like a failed recording: the camera's file is removed and the result
  // carries no file.
  if (!QFile::copy(*written, copy)) {
    QFile::remove(*written);
    self->_report(VideoCircleRecorderResult{});
    co_return;
  }
  QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QFile::remove(*written);
  self->_report(VideoCircleRecorderResult{copy, duration, false});
}

// Stops everything that still moves and reports an empty result. Dropping _recording also keeps a
// later _finish from running.
void VideoCircleRecorderOverlay::_fail() {
  _recording = false;
  _initializing = false;
  _spinner->stop();
  _tick->stop();
  _report(VideoCircleRecorderResult{});
}

// _finish sets _finished before it reports, so that flag alone does not mean the result was
// delivered; the missing handler does. The handler is moved into a local before the call, so a
// report made from inside it finds none and returns.
void VideoCircleRecorderOverlay::_report(VideoCircleRecorderResult result) {
  if (_finished && _params.onFinished == nullptr) return;
  _finished = true;
  if (!_params.onFinished) return;
  // Once: the handler goes with its first call.
  auto onFinished = std::move(_params.onFinished);
  _params.onFinished = nullptr;
  onFinished(std::move(result));
}

// Eases the shown progress towards the state of the drag. It starts from the value now on screen,
// so a new movement in the middle of an animation causes no jump. With reduced animations, or
// while hidden, the target is taken at once.
void VideoCircleRecorderOverlay::_follow() {
  const QPointF target(cancelProgress(_drag), _locked ? 1.0 : lockProgress(_drag));
  _followAnimation->stop();
  if (glassStyleOf(this).effectiveReduceAnimations() || !isVisible()) {
    _shown = target;
    update();
    return;
  }
  _followAnimation->setStartValue(_shown);
  _followAnimation->setEndValue(target);
  _followAnimation->start();
}

// The position follows the finger directly, without the easing of _follow. For a width of 400, a
// side of 240 and a drag of -30 the left edge is at 80 - 30 = 50. Once locked, the circle is
// centred.
QRectF VideoCircleRecorderOverlay::circleRect() const {
  const double side = _params.circleSize;
  const double follow = _locked ? 0 : _drag.x();
  return QRectF((width() - side) / 2 + follow, circleTop(height()), side, side);
}

QString VideoCircleRecorderOverlay::chipText() const {
  return formatDuration(_elapsed) + QStringLiteral(" / ") + formatDuration(_params.maxDuration);
}

// Centres the two discs as a row with 24 px between them, 20 px above the bottom edge or the
// keyboard. The row is 48 + 24 + 60 = 132 wide, so in 400 px it starts at 134; the close button
// itself goes to 122, as its disc begins 12 px inside it. The casts hold because the constructor
// creates both buttons as this type.
void VideoCircleRecorderOverlay::_layoutButtons() {
  const double inset = _services.keyboardInset ? _services.keyboardInset() : 0;
  const double bottom = height() - 20 - inset;
  auto* close = static_cast<RoundedActionButton*>(_close);
  auto* send = static_cast<RoundedActionButton*>(_send);
  const double row = close->side() + 24 + send->side();
  const double left = (width() - row) / 2;
  // Each disc's bottom sits on the row's line; the buttons carry room for their shadows.
  close->move(int(left - (close->width() - close->side()) / 2.0), int(bottom - close->disc().bottom()));
  send->move(int(left + close->side() + 24 - (send->width() - send->side()) / 2.0), int(bottom - send->disc().bottom()));
}

void VideoCircleRecorderOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layoutButtons();
}

// Keeps the animations from running on, and asking for repaints, behind a hidden overlay.
void VideoCircleRecorderOverlay::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _followAnimation->stop();
  _spinner->stop();
}

// Keeps the overlay as large as its window. The event is passed on, so the window still handles
// its own resize.
bool VideoCircleRecorderOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void VideoCircleRecorderOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), withAlpha(Qt::black, 0.45));
  const QRectF circle = circleRect();
  const double cancel = _shown.x();
  const double lockShown = _shown.y();
  p.save();
  p.setOpacity(shownCircleOpacity());
  const QPointF centre = circle.center();
  // Moves the origin to the centre and back, so the scaling leaves the circle's centre in place.
  p.translate(centre);
  p.scale(shownCircleScale(), shownCircleScale());
  p.translate(-centre);
  QPainterPath clip = roundedHexagonPath(circle.size(), _params.cornerRadius).translated(circle.topLeft());
  p.setClipPath(clip);
  // Two cases show black: a camera that is not ready, with the spinner, and a ready one whose
  // first frame has not come, without it.
  const bool ready = !_initializing && _camera && _camera->isInitialized();
  if (!ready || _frame.isNull()) {
    p.fillRect(circle, Qt::black);
    if (!ready) {
      p.setClipping(false);
      p.setPen(QPen(withAlpha(Qt::white, 0.7), 2.5, Qt::SolidLine, Qt::RoundCap));
      // Qt counts angles counter-clockwise in sixteenths of a degree, so the negated start turns
      // the arc clockwise. The span of 270 degrees leaves a quarter open.
      p.drawArc(QRectF(centre.x() - 16, centre.y() - 16, 32, 32), int(-_spin * 16), 270 * 16);
    }
  } else {
    // The preview covers the square at its own aspect ratio.
    const QSizeF frame = _frame.size();
    // The larger ratio fills the square and the clip cuts the rest: a 640 x 480 frame in a 240
    // circle is scaled by 0.5 to 320 x 240, losing 40 px on each side.
    const double scale = std::max(circle.width() / frame.width(), circle.height() / frame.height());
    const QSizeF drawn = frame * scale;
    p.drawImage(QRectF(centre.x() - drawn.width() / 2, centre.y() - drawn.height() / 2, drawn.width(), drawn.height()),
                _frame);
  }
  // Drops the clip, scale and opacity, which would otherwise apply to the chip and the hints too.
  p.restore();

  QFont chipFont = font();
  chipFont.setPixelSize(12);
  chipFont.setWeight(QFont::DemiBold);
  p.setFont(chipFont);
  const QString chip = chipText();
  const QFontMetricsF metrics(chipFont);
  const QSizeF chipSize(metrics.horizontalAdvance(chip) + 20, metrics.height() + 8);
  // Centred on the window and not on the circle, so the time stays put while the circle is dragged
  // sideways.
  const QRectF chipBox(width() / 2.0 - chipSize.width() / 2, circle.top() - kChipGap, chipSize.width(), chipSize.height());
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(Qt::black, 0.6));
  p.drawRoundedRect(chipBox, 12, 12);
  p.setPen(Qt::white);
  p.drawText(chipBox, Qt::AlignCenter, chip);

  // The hints explain the two drags, which no longer work once locked. Each fades with its own
  // progress: the cancel hint by x of _shown, the padlock by y.
  if (!_locked) {
    const double middle = circle.center().y();
    p.setPen(QPen(withAlpha(Qt::white, 0.7), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.setOpacity(1 - cancel);
    const QRectF left(kHintSide, middle - 9, 18, 18);
    paintChevron(p, left.center(), 18, true);
    QFont hint = font();
    hint.setPixelSize(12);
    p.setFont(hint);
    p.drawText(QRectF(left.right() + 4, left.top(), 80, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Отмена"));
    p.setOpacity(1 - lockShown);
    const QRectF padlock(width() - kHintSide - 18, middle - 18, 18, 18);
    paintPadlockOutline(p, padlock);
    paintChevron(p, QPointF(padlock.center().x(), padlock.bottom() + 2 + 9), 18, false);
    p.setOpacity(1);
  }
}

}  // namespace tamrix
