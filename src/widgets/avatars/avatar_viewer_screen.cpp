/*
 * Draws the whole viewer in one widget and turns mouse input into controller calls. The
 * controller's changed signal leads to _onControllerChanged, where _decodeVisible pulls the
 * current page and its neighbours and decodes them before a repaint is asked for. The buttons are
 * not widgets: controlRect gives their geometry to painting, hit testing and tooltips alike, so
 * the three agree. showGallery builds the screen, registers its route and shows it. The close
 * button, a dismiss swipe, an emptied list and a lost route all end in closeScreen, which does its
 * work once.
 */
#include "widgets/avatars/avatar_viewer_screen.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/media_viewer_colors.h"
#include "router/router.h"
#include "widgets/avatars/avatar_delete_dialog.h"
#include "widgets/avatars/media_glyphs.h"
#include "widgets/glass/glass_spinner.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHelpEvent>
#include <QImageReader>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

constexpr int kMargin = 12;
constexpr double kAxisSlop = 8;
// A sideways drag turns the page once it passes this share of the width, or when it is released
// faster than kPageFlickVelocity in pixels per second. In a window 1000 px wide that means more
// than 200 px.
constexpr double kPageSwipeFraction = 0.2;
constexpr double kPageFlickVelocity = 500;
constexpr int kSpringMs = 200;
constexpr int kFadeMs = 200;
// A release this long after the last move is a stop, not a flick.
constexpr ulong kFlickWindowMs = 100;

QString viewerTooltipOf(AvatarViewerScreen::Control control) {
  switch (control) {
    case AvatarViewerScreen::Control::close:
      return QStringLiteral("Закрыть");
    case AvatarViewerScreen::Control::edit:
      return QStringLiteral("Редактировать");
    case AvatarViewerScreen::Control::star:
      return QStringLiteral("Избранное");
    case AvatarViewerScreen::Control::remove:
      return QStringLiteral("Удалить");
  }
  return {};
}

// Bytes that cannot be decoded give a null image. _decodeVisible stores that too, so they are not
// decoded again at every change while the page stays near, and _paintPage draws its placeholder
// instead.
QImage decodeBytes(const QByteArray& bytes) {
  QImage image;
  image.loadFromData(bytes);
  return image;
}

QImage decodeFile(const QString& path) {
  QImageReader reader(path);
  // The reader ignores orientation metadata unless told otherwise, and a photo stored rotated
  // would appear on its side.
  reader.setAutoTransform(true);
  return reader.read();
}

}  // namespace

AvatarViewerScreen::AvatarViewerScreen(AvatarViewerController::Options options, QWidget* window,
                                       AvatarCacheService& cache)
    : QWidget(window), _window(window) {
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(false);
  setFocusPolicy(Qt::StrongFocus);
  _controller = new AvatarViewerController(std::move(options), cache, this);
  connect(_controller, &AvatarViewerController::changed, this, &AvatarViewerScreen::_onControllerChanged);
  // The page drag and the zoom belonged to the page shown before, so both return to rest before
  // the new one is decoded and painted.
  connect(_controller, &AvatarViewerController::jumpRequested, this, [this](int) {
    _pageDrag = 0;
    _zoom = 1;
    _onControllerChanged();
  });
  connect(_controller, &AvatarViewerController::closeRequested, this, &AvatarViewerScreen::closeScreen);
  connect(_controller, &AvatarViewerController::actionFailed, this, &AvatarViewerScreen::actionFailed);
  _spring = new QVariantAnimation(this);
  connect(_spring, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _shownOffset = v.toDouble();
    update();
  });
  _fadeIn = new QVariantAnimation(this);
  connect(_fadeIn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _fade = v.toDouble();
    update();
  });
  if (window) {
    setGeometry(window->rect());
    window->installEventFilter(this);
  }
  // The controller primes its pages in its own constructor, before the signals above are
  // connected, so the first pictures have to be fetched here.
  _decodeVisible();
}

AvatarViewerScreen::~AvatarViewerScreen() {
  if (_window) _window->removeEventFilter(this);
}

AvatarViewerScreen* AvatarViewerScreen::showGallery(QWidget* window, Router* router,
                                                    AvatarViewerController::Options options,
                                                    AvatarCacheService& cache) {
  auto* screen = new AvatarViewerScreen(std::move(options), window, cache);
  screen->_attach(router);
  const int fadeMs = window ? glassStyleOf(window).duration(kFadeMs) : 0;
  if (fadeMs > 0) {
    // The opacity is set to 0 before the widget is shown, or the first frame could appear at full
    // strength ahead of the animation. With no window or a zero duration no fade is started.
    screen->_fade = 0;
    screen->_fadeIn->setDuration(fadeMs);
    screen->_fadeIn->setStartValue(0.0);
    screen->_fadeIn->setEndValue(1.0);
    screen->_fadeIn->start();
  }
  // The qualified name is needed because the static show of this class hides the one inherited
  // from QWidget.
  screen->QWidget::show();
  screen->raise();
  screen->setFocus();
  return screen;
}

AvatarViewerScreen* AvatarViewerScreen::show(QWidget* window, Router* router, std::optional<QString> file,
                                             std::optional<QString> url, std::optional<QString> title,
                                             AvatarCacheService& cache) {
  return showGallery(window, router, AvatarViewerController::single(std::move(file), std::move(url), std::move(title)),
                     cache);
}

void AvatarViewerScreen::_attach(Router* router) {
  if (!router) return;
  _router = router;
  _routeKey = router->pushPageless(QStringLiteral("fullscreen-media"));
  // A route taken away from elsewhere (the back step of the window) closes the screen too.
  connect(router, &Router::changed, this, [this] {
    // closeScreen sets _closing before it removes the route itself, so the change reported for
    // that removal is ignored here.
    if (_closing || !_router) return;
    const auto& entries = _router->entries();
    const bool present =
        std::any_of(entries.begin(), entries.end(), [&](const NavigatorEntry& e) { return e.key == _routeKey; });
    if (!present) {
      // The route is already gone; with the key cleared, closeScreen does not ask the router to
      // remove it again.
      _routeKey.clear();
      closeScreen();
    }
  });
}

void AvatarViewerScreen::closeScreen() {
  if (_closing) return;
  // Set first because the steps below can call back into this object: closing the dialog reports a
  // result, and removing the route reports a router change. Both handlers test this flag.
  _closing = true;
  if (_deleteDialog) _deleteDialog->close();
  if (_router && !_routeKey.isEmpty()) _router->removeRoute(_routeKey);
  hide();
  Q_EMIT closed();
  // Deletion waits for the event loop, since this can run inside a signal of the controller, which
  // is a child of this widget. Deleting at once would destroy objects whose methods are still on
  // the call stack.
  deleteLater();
}

void AvatarViewerScreen::_onControllerChanged() {
  if (!_controller->isDragging() && _spring->state() != QAbstractAnimation::Running) {
    _shownOffset = _controller->dragOffset();
  } else if (_controller->isDragging()) {
    _shownOffset = _controller->dragOffset();
  }
  _decodeVisible();
  update();
}

void AvatarViewerScreen::_decodeVisible() {
  // Asking the controller for a page may answer synchronously from the cache, which reports a
  // change and would come back here.
  if (_decoding) return;
  _decoding = true;
  const int count = static_cast<int>(_controller->avatars().size());
  const int current = _controller->currentIndex();
  QHash<int, QString> keys;
  for (int i = current - 1; i <= current + 1; ++i) {
    if (i < 0 || i >= count) continue;
    // A synchronous cache hit emits changed from inside this call. The nested _decodeVisible
    // returns at the guard, and nothing is lost, because the picture comes back as this call's
    // result.
    const AvatarViewerController::PageImage page = _controller->pageImage(i);
    QString key;
    if (page.image) {
      // Pictures are keyed by content and not by page, so one that moves to another index after a
      // refresh is not decoded again. The prefixes keep a cache identity and a file path with the
      // same text apart.
      key = QStringLiteral("c:") + page.image->identity;
      if (!_decoded.contains(key)) _decoded.insert(key, decodeBytes(page.image->bytes));
    } else if (page.file) {
      key = QStringLiteral("f:") + *page.file;
      if (!_decoded.contains(key)) _decoded.insert(key, decodeFile(*page.file));
    }
    if (!key.isEmpty()) keys.insert(i, key);
  }
  // A page whose picture has not arrived gets no key and is painted as a placeholder until a later
  // change brings it here again.
  _pageKeys = keys;
  // Pictures of pages far away go: only the page and its neighbours are kept decoded.
  for (auto it = _decoded.begin(); it != _decoded.end();) {
    bool used = false;
    for (const QString& k : std::as_const(_pageKeys)) used = used || k == it.key();
    it = used ? std::next(it) : _decoded.erase(it);
  }
  _decoding = false;
}

QImage AvatarViewerScreen::_pictureFor(int index) {
  const QString key = _pageKeys.value(index);
  return key.isEmpty() ? QImage() : _decoded.value(key);
}

QImage AvatarViewerScreen::currentPicture() const {
  const QString key = _pageKeys.value(_controller->currentIndex());
  return key.isEmpty() ? QImage() : _decoded.value(key);
}

// An empty rectangle means that the control is not shown. Painting, hit testing and controlEnabled
// rely on that, so a new control needs its place here as well as in the loops that list the
// controls.
QRect AvatarViewerScreen::controlRect(Control control) const {
  const int top = kMargin;
  if (control == Control::close) return {kMargin, top, kButtonSize, kButtonSize};
  if (!_controller->showsActionButtons()) return {};
  std::vector<Control> shown;
  if (_controller->hasEdit()) shown.push_back(Control::edit);
  if (_controller->hasSetMain()) shown.push_back(Control::star);
  if (_controller->hasDelete()) shown.push_back(Control::remove);
  const auto it = std::find(shown.begin(), shown.end(), control);
  if (it == shown.end()) return {};
  const int position = static_cast<int>(it - shown.begin());
  // The shown buttons are packed against the right margin without gaps. With edit and delete but
  // no star, delete has position 1 and edit moves right to sit next to it.
  const int left = width() - kMargin - static_cast<int>(shown.size()) * kButtonSize + position * kButtonSize;
  return {left, top, kButtonSize, kButtonSize};
}

bool AvatarViewerScreen::controlEnabled(Control control) const {
  // A hidden control counts as disabled, so _activate refuses it without a check of its own.
  if (controlRect(control).isEmpty()) return false;
  switch (control) {
    case Control::close:
      return true;
    case Control::edit:
    case Control::remove:
      return _controller->actionsEnabled();
    case Control::star:
      return _controller->setMainEnabled();
  }
  return false;
}

QRect AvatarViewerScreen::dotRect(int index) const {
  const int count = static_cast<int>(_controller->avatars().size());
  if (!_controller->showsDots() || index < 0 || index >= count) return {};
  constexpr int kDot = 8, kCurrent = 24, kGap = 8;
  // The current dot is wider, so the row's width does not depend on which page is shown. With 3
  // pages, page 1 current and a width of 800, the total is 2 * 16 + 24 = 56 and the dots start at
  // 372, 388 and 420.
  const int total = (count - 1) * (kDot + kGap) + kCurrent;
  int x = (width() - total) / 2;
  const int y = height() - 20 - kDot;
  for (int i = 0; i < index; ++i) x += (i == _controller->currentIndex() ? kCurrent : kDot) + kGap;
  return {x, y, index == _controller->currentIndex() ? kCurrent : kDot, kDot};
}

std::optional<AvatarViewerScreen::Control> AvatarViewerScreen::_controlAt(const QPointF& pos) const {
  for (Control c : {Control::close, Control::edit, Control::star, Control::remove}) {
    const QRect r = controlRect(c);
    if (!r.isEmpty() && r.contains(pos.toPoint())) return c;
  }
  return std::nullopt;
}

void AvatarViewerScreen::_activate(Control control) {
  // The state is read at release time, so a button that became disabled after it was pressed does
  // nothing.
  if (!controlEnabled(control)) return;
  switch (control) {
    case Control::close:
      closeScreen();
      break;
    case Control::edit:
      _controller->edit();
      break;
    case Control::star:
      _controller->setMain();
      break;
    case Control::remove:
      _confirmDelete();
      break;
  }
}

void AvatarViewerScreen::_confirmDelete() {
  if (_controller->isProcessing() || _deleteDialog) return;
  QWidget* host = _window ? _window.data() : this;
  _deleteDialog = AvatarDeleteDialog::open(host, MediaViewerColors::viewerDialog());
  QPointer<AvatarViewerScreen> self(this);
  connect(_deleteDialog, &GlassOverlay::closed, this, [self](const QVariant& result) {
    // closeScreen closes an open dialog after setting _closing, so a result that arrives that way
    // cannot start a deletion.
    if (!self || self->_closing) return;
    // A dialog dismissed without an answer may carry an invalid result; nothing but a valid true
    // deletes.
    if (result.isValid() && result.toBool()) self->_controller->deleteConfirmed();
  });
}

void AvatarViewerScreen::_springBack() {
  _spring->stop();
  const int ms = _window ? glassStyleOf(_window).duration(kSpringMs) : kSpringMs;
  if (ms <= 0 || std::abs(_shownOffset) < 0.5) {
    _shownOffset = 0;
    update();
    return;
  }
  _spring->setDuration(ms);
  _spring->setEasingCurve(QEasingCurve::OutCubic);
  _spring->setStartValue(_shownOffset);
  _spring->setEndValue(0.0);
  _spring->start();
}

void AvatarViewerScreen::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  _pressedControl = _controlAt(event->position());
  // A press belongs either to a control or to the pages. One that starts on a button, even a
  // disabled one, cannot become a drag.
  _pressed = !_pressedControl.has_value();
  _axis = Axis::none;
  _pressPos = _lastPos = event->position();
  _lastTime = event->timestamp();
  _velocityX = _velocityY = 0;
}

void AvatarViewerScreen::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed) return;
  const QPointF pos = event->position();
  const QPointF total = pos - _pressPos;
  if (_axis == Axis::none) {
    // The axis is chosen once per press and then kept, so a swipe does not waver between
    // dismissing and paging. A travel of (5, 9) is vertical, (9, 5) horizontal, (5, 7) still
    // undecided, and a tie such as (9, 9) goes to vertical.
    if (std::abs(total.y()) >= kAxisSlop && std::abs(total.y()) >= std::abs(total.x())) {
      _axis = Axis::vertical;
      _spring->stop();
      _controller->dragStart();
      _lastPos = _pressPos;
    } else if (std::abs(total.x()) >= kAxisSlop) {
      _axis = Axis::horizontal;
      _lastPos = _pressPos;
    } else {
      // Neither _lastPos nor _lastTime moves before the axis is chosen, so the first step covers
      // the whole way from the press and the page catches up with the pointer.
      return;
    }
  }
  const QPointF step = pos - _lastPos;
  // The timestamps are unsigned, so a difference is taken only when the new one is later;
  // otherwise it would wrap to a huge value. With dt at 0 the last velocity is kept. A step of 6
  // px in 12 ms gives 500 px per second.
  const ulong dt = event->timestamp() > _lastTime ? event->timestamp() - _lastTime : 0;
  if (dt > 0) {
    _velocityX = step.x() * 1000.0 / dt;
    _velocityY = step.y() * 1000.0 / dt;
  }
  _lastPos = pos;
  _lastTime = event->timestamp();
  if (_axis == Axis::vertical) {
    _controller->dragUpdate(step.y());
  } else {
    _pageDrag += step.x();
    update();
  }
}

void AvatarViewerScreen::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (_pressedControl) {
    const auto control = *_pressedControl;
    _pressedControl.reset();
    // The button acts only if the pointer is released over the same one, so sliding off it cancels
    // the press.
    if (_controlAt(event->position()) == control) _activate(control);
    return;
  }
  if (!_pressed) return;
  _pressed = false;
  const bool stopped = event->timestamp() > _lastTime && event->timestamp() - _lastTime > kFlickWindowMs;
  if (_axis == Axis::vertical) {
    // When dragEnd returns true, closeScreen has already run through closeRequested. The object
    // still exists because its deletion is deferred, so the code below may go on using members.
    if (!_controller->dragEnd(stopped ? 0 : _velocityY)) _springBack();
  } else if (_axis == Axis::horizontal) {
    const double vx = stopped ? 0 : _velocityX;
    const int current = _controller->currentIndex();
    const int count = static_cast<int>(_controller->avatars().size());
    int target = current;
    // Dragging left leads to the next page. In a width of 1000, -250 px is enough at rest, and so
    // is -60 px at -700 px per second. If distance and flick point opposite ways, the second test
    // overrides the first and the previous page is chosen.
    if (_pageDrag < -width() * kPageSwipeFraction || vx < -kPageFlickVelocity) target = current + 1;
    if (_pageDrag > width() * kPageSwipeFraction || vx > kPageFlickVelocity) target = current - 1;
    // On the first and last pages the target falls back to the current one and the page returns to
    // its place. The inner max keeps the bounds in order for an empty list.
    target = std::clamp(target, 0, std::max(0, count - 1));
    _pageDrag = 0;
    if (target != current) {
      _zoom = 1;
      _controller->setCurrentIndex(target);
    }
    update();
  }
  _axis = Axis::none;
}

void AvatarViewerScreen::wheelEvent(QWheelEvent* event) {
  const QImage picture = currentPicture();
  if (picture.isNull()) return;
  // Zoom 1 means that the whole picture fits the window, and the limit is a multiple of the zoom
  // at which it covers the window.
  const double maxZoom = kMaxZoomOverCover * _coverZoom(picture, QRectF(rect()));
  // The exponent makes steps multiply: a usual wheel notch of 120 enlarges about 1.2 times, and a
  // notch of -120 undoes exactly that, apart from the limits.
  const double factor = std::pow(1.0015, event->angleDelta().y());
  _zoom = std::clamp(_zoom * factor, 1.0, std::max(1.0, maxZoom));
  update();
}

bool AvatarViewerScreen::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The buttons are painted, so Qt has no child widget to take a tooltip from. Passing the
    // control's rectangle makes the tip go away when the pointer leaves it.
    if (const auto control = _controlAt(help->pos())) {
      QToolTip::showText(help->globalPos(), viewerTooltipOf(*control), this, controlRect(*control));
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QWidget::event(event);
}

bool AvatarViewerScreen::eventFilter(QObject* watched, QEvent* event) {
  // As a plain child widget the screen is not resized with its parent. The event is only watched
  // here and still reaches the window.
  if (watched == _window && event->type() == QEvent::Resize) setGeometry(_window->rect());
  return QWidget::eventFilter(watched, event);
}

// Tells how far a fitted picture must be enlarged to leave no bars. A 400x200 picture in an
// 800x800 area fits at scale 2 and covers at scale 4, so the result is 2; equal proportions give
// 1.
double AvatarViewerScreen::_coverZoom(const QImage& picture, const QRectF& area) const {
  if (picture.isNull() || area.isEmpty()) return 1;
  const double contain = std::min(area.width() / picture.width(), area.height() / picture.height());
  const double cover = std::max(area.width() / picture.width(), area.height() / picture.height());
  return cover / contain;
}

// The picture must not be null, as its width and height are divisors. At zoom 1 a 400x200 picture
// in an 800x800 area becomes 800x400, centred with its top at 200.
QRectF AvatarViewerScreen::_pictureRect(const QImage& picture, const QRectF& area, double zoom) const {
  const double contain = std::min(area.width() / picture.width(), area.height() / picture.height()) * zoom;
  const QSizeF size(picture.width() * contain, picture.height() * contain);
  return QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void AvatarViewerScreen::_paintPage(QPainter& painter, int index, const QRectF& area) {
  const QImage picture = _pictureFor(index);
  // This covers a page still loading, one whose load or decoding failed and one without a picture;
  // the spinner marks the first case.
  if (picture.isNull()) {
    QLinearGradient gradient(area.topLeft(), area.topRight());
    gradient.setColorAt(0, withAlpha(MediaViewerColors::accent(), 0.3));
    gradient.setColorAt(1, withAlpha(MediaViewerColors::accentViolet(), 0.3));
    painter.fillRect(area, gradient);
    const QRectF icon(area.center() - QPointF(50, 50), QSizeF(100, 100));
    paintGlassIcon(painter, GlassIcon::person, icon, withAlpha(Qt::white, 0.54f));
    if (_controller->isLoading(index)) {
      const QRectF ring(area.center() - QPointF(24, 24), QSizeF(48, 48));
      paintGlassSpinner(painter, ring, MediaViewerColors::accent(), 3, 0);
    }
    return;
  }
  const double zoom = index == _controller->currentIndex() ? _zoom : 1;
  painter.save();
  // A zoomed picture can be larger than its page, and without the clip it would spill over the
  // neighbour during a sideways drag. The restore below lifts the clip before the next page is
  // drawn.
  painter.setClipRect(area);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(_pictureRect(picture, area, zoom), picture);
  painter.restore();
}

void AvatarViewerScreen::_paintTopBar(QPainter& painter) {
  QLinearGradient shade(0, 0, 0, kTopBarHeight);
  shade.setColorAt(0, withAlpha(Qt::black, 0.6f));
  shade.setColorAt(1, withAlpha(Qt::black, 0));
  painter.fillRect(QRectF(0, 0, width(), kTopBarHeight), shade);

  const QRect close = controlRect(Control::close);
  paintGlassIcon(painter, GlassIcon::close, QRectF(close).adjusted(10, 10, -10, -10), Qt::white);

  const int textLeft = close.right() + 12;
  // Without buttons the text still stops short of a blank of kActionsBlankWidth: at a width of 800
  // the limit is 740. With buttons it moves left to the leftmost one if that lies further in.
  int textRight = width() - kMargin - AvatarViewerController::kActionsBlankWidth;
  if (_controller->showsActionButtons()) {
    for (Control c : {Control::edit, Control::star, Control::remove}) {
      const QRect r = controlRect(c);
      if (!r.isEmpty()) textRight = std::min(textRight, r.left());
    }
  }
  const auto counter = _controller->counterText();
  const auto& name = _controller->options().userName;
  QFont font = painter.font();
  int y = close.top();
  if (name) {
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // With a counter the name takes the upper of two lines; alone it is lowered by 8 px. In a
    // narrow window the width stops at 0 instead of turning negative.
    const QRect line(textLeft, counter ? y : close.top() + 8, std::max(0, textRight - textLeft - 8), 24);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(*name, Qt::ElideRight, line.width()));
    y += 22;
  } else {
    y += 10;
  }
  if (counter) {
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(withAlpha(Qt::white, 0.7f));
    painter.drawText(QRect(textLeft, y, std::max(0, textRight - textLeft - 8), 20), Qt::AlignLeft | Qt::AlignVCenter,
                     *counter);
  }

  if (!_controller->showsActionButtons()) return;
  for (Control c : {Control::edit, Control::star, Control::remove}) {
    const QRect r = controlRect(c);
    if (r.isEmpty()) continue;
    const bool enabled = controlEnabled(c);
    const QRectF glyph = QRectF(r).adjusted(9, 9, -9, -9);
    QColor color = Qt::white;
    if (c == Control::remove) color = MediaViewerColors::destructive();
    if (c == Control::star && _controller->starFilled()) color = MediaViewerColors::amber();
    // The main avatar's filled star keeps its colour while it cannot be pressed.
    if (!enabled && !(c == Control::star && _controller->starFilled())) color = withAlpha(color, 0.38);
    if (c == Control::edit) paintMediaGlyph(painter, MediaGlyph::edit, glyph, color);
    if (c == Control::star)
      paintMediaGlyph(painter, _controller->starFilled() ? MediaGlyph::star : MediaGlyph::starOutline, glyph, color);
    if (c == Control::remove) paintGlassIcon(painter, GlassIcon::deleteBin, glyph, color);
  }
}

void AvatarViewerScreen::_paintDots(QPainter& painter) {
  if (!_controller->showsDots()) return;
  const int count = static_cast<int>(_controller->avatars().size());
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < count; ++i) {
    const QRectF r = dotRect(i);
    if (i == _controller->currentIndex()) {
      // The glow: the accent at half strength, widened in a few soft steps.
      for (int step = 4; step >= 1; --step) {
        // The layers overlap, so their strength adds up towards the dot: the outermost pixel gets
        // one layer at 0.125, while the area next to the dot lies under four and reaches about
        // 0.41.
        painter.setBrush(withAlpha(MediaViewerColors::accent(), 0.5 / 4));
        painter.drawRoundedRect(r.adjusted(-step, -step, step, step), 4 + step, 4 + step);
      }
      painter.setBrush(MediaViewerColors::accent());
    } else {
      painter.setBrush(withAlpha(Qt::white, 0.3f));
    }
    painter.drawRoundedRect(r, 4, 4);
  }
}

void AvatarViewerScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The route fades in; the black behind the pages thins as a dismiss drag goes on.
  painter.setOpacity(_fade);
  // The background is filled before the translation, so it keeps covering the window while the
  // pages, the top bar and the dots move with the drag.
  painter.fillRect(rect(), withAlpha(Qt::black, static_cast<float>(_controller->backgroundOpacity())));
  painter.translate(0, _shownOffset);
  const int count = static_cast<int>(_controller->avatars().size());
  const int current = _controller->currentIndex();
  const QRectF area(rect());
  for (int i = current - 1; i <= current + 1; ++i) {
    if (i < 0 || i >= count) continue;
    // Neighbours are drawn because a sideways drag brings them into view. At a width of 800 with
    // _pageDrag at -100, the current page starts at -100 and the next one at 700.
    _paintPage(painter, i, area.translated((i - current) * width() + _pageDrag, 0));
  }
  _paintTopBar(painter);
  _paintDots(painter);
}

}  // namespace tamrix
