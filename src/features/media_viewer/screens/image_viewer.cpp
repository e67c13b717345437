/*
 * Shows a gallery of pictures and videos over a window, and turns mouse, wheel, keyboard and
 * painted-control input into calls on `ImageViewerState`. The state's signals come back here to
 * run the spinner, the vertical spring and repaints. Zoom and pan are held by the widget, which
 * reports the resulting scale to the state. A page change has a fixed order: the state's index
 * moves, `_onIndexChanged` resets the zoom and requests pictures, then `_animatePage` slides the
 * new page in.
 */
#include "features/media_viewer/screens/image_viewer.h"

#include "core/clock.h"
#include "features/conversation/widgets/media/video_thumbnail_preview.h"
#include "features/media_viewer/screens/image_viewer_actions.h"
#include "features/media_viewer/screens/viewer_page_images.h"
#include "router/router.h"
#include "widgets/glass/controls/painted_control_focus.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// Distance from the press, in logical pixels, at which a click turns into a drag: a move of (3, 4)
// is 5 and still a click, (5, 5) is about 7.1 and a drag.
constexpr double kSlop = 6;

// Moves the items out of `options`, so `options.items` must not be read afterwards; the other
// fields are only copied. An unset callback switches off the matching ability in the state.
ImageViewerState::Inputs inputsOf(ImageViewer::Options& options, const ImageViewerServices& services) {
  ImageViewerState::Inputs inputs;
  inputs.items = std::move(options.items);
  inputs.initialIndex = options.initialIndex;
  inputs.authToken = options.authToken;
  inputs.heroTag = options.heroTag;
  inputs.canForward = bool(options.callbacks.forwardItems);
  inputs.canDelete = bool(options.callbacks.deleteItems);
  inputs.canShowInChat = bool(options.callbacks.showInChat);
  inputs.cachedFile = services.cachedFile;
  inputs.viewBoundsScale = options.fittedZoomRange.has_value();
  return inputs;
}

}  // namespace

ImageViewer::ImageViewer(Options options, ImageViewerServices services, QWidget* window)
    : QWidget(window),
      _services(std::move(services)),
      _callbacks(options.callbacks),
      _window(window),
      _fittedZoomRange(options.fittedZoomRange),
      _title(options.title) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAccessibleName(QStringLiteral("Просмотр медиа"));
  // The state comes first because both picture loaders and the actions are built on it.
  _state = new ImageViewerState(inputsOf(options, _services), this);
  _pages = new ViewerPageImages(*_state, _services, this);
  // The strip has a loader of its own, so `keepAround` on a page change affects only the large
  // pictures, and the small decodes do not replace them.
  _thumbs = new ViewerPageImages(*_state, _services, this);
  _actions = new ImageViewerActions(*this, *_state, _services, _callbacks);
  _focus = new PaintedControlFocus(this, this);

  _captionField = new QPlainTextEdit(this);
  _captionField->setPlaceholderText(QStringLiteral("Подпись к изменённой версии"));
  _captionField->setAccessibleName(QStringLiteral("Подпись к изменённой версии"));
  _captionField->setTabChangesFocus(true);
  _captionField->setStyleSheet(
      QStringLiteral("QPlainTextEdit { color: white; background: rgba(255,255,255,18); border: 1px solid "
                     "rgba(255,255,255,40); border-radius: 12px; padding: 6px; }"
                     "QPlainTextEdit:focus { border: 1px solid #00D9FF; }"));
  _captionField->hide();
  // Typing flows from the field to the state; the other direction is in `_syncCaptionField`, which
  // blocks this signal.
  connect(_captionField, &QPlainTextEdit::textChanged, this,
          [this] { _state->setCaptionText(_captionField->toPlainText()); });

  connect(_state, &ImageViewerState::changed, this, &ImageViewer::_onStateChanged);
  connect(_state, &ImageViewerState::zoomRequested, this, &ImageViewer::_applyZoom);
  connect(_state, &ImageViewerState::resetZoomRequested, this, [this] {
    // An empty `_zoom` means "fitted", so after this `displayedScale` follows the picture and
    // widget sizes again.
    _zoom.reset();
    _pan = {};
    _state->reportScale(displayedScale());
    update();
  });
  connect(_pages, &ViewerPageImages::changed, this, [this] {
    // A picture that came in sets the fitted scale the chip shows.
    if (!_zoom) _state->reportScale(displayedScale());
    update();
  });
  connect(_thumbs, &ViewerPageImages::changed, this, qOverload<>(&QWidget::update));

  _pageAnimation = new QVariantAnimation(this);
  connect(_pageAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _pageShift = v.toDouble();
    update();
  });
  _spring = new QVariantAnimation(this);
  _spring->setDuration(200);
  _spring->setEasingCurve(QEasingCurve::OutCubic);
  connect(_spring, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _shownOffset = v.toDouble();
    update();
  });
  // The spinner turns only while something loads or an action runs.
  _spin = new QVariantAnimation(this);
  _spin->setStartValue(0.0);
  _spin->setEndValue(1.0);
  _spin->setDuration(1000);
  // A loop count of -1 repeats until `stop` is called.
  _spin->setLoopCount(-1);
  connect(_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _spinPhase = v.toDouble();
    update();
  });

  if (window) {
    setGeometry(window->rect());
    window->installEventFilter(this);
  }
  _focus->refreshFocusPolicy();
  // The decode size is taken from the widget's size, so this has to follow `setGeometry`.
  _requestPictures();
}

ImageViewer::~ImageViewer() {
  if (_window) _window->removeEventFilter(this);
}

// Creates the viewer as a child of `window` and, given a router, ties it to a pageless route. The
// tie works both ways: closing the viewer removes the route, and a route that disappears from the
// router's entries closes the viewer.
ImageViewer* ImageViewer::present(QWidget* window, Router* router, Options options, ImageViewerServices services) {
  auto* viewer = new ImageViewer(std::move(options), std::move(services), window);
  if (router) {
    viewer->_router = router;
    viewer->_routeKey = router->pushPageless(QStringLiteral("fullscreen-media"));
    connect(router, &Router::changed, viewer, [viewer] {
      // `closeViewer` sets `_closing` before it removes the route, so a change signal caused by
      // that removal ends here.
      if (viewer->_closing || !viewer->_router) return;
      const auto& entries = viewer->_router->entries();
      if (std::none_of(entries.begin(), entries.end(),
                       [&](const NavigatorEntry& e) { return e.key == viewer->_routeKey; })) {
        // The route is already gone; with the key cleared, `closeViewer` does not try to remove it
        // again.
        viewer->_routeKey.clear();
        viewer->closeViewer();
      }
    });
  }
  viewer->show();
  viewer->raise();
  // Keyboard focus once the first frame is drawn.
  QPointer<ImageViewer> guard(viewer);
  QTimer::singleShot(0, viewer, [guard] {
    if (guard) guard->setFocus();
  });
  return viewer;
}

// Repeated calls do nothing, so `closed` is emitted once. Deletion waits for the event loop, which
// lets a mouse or key handler that led here return while the object still exists.
void ImageViewer::closeViewer() {
  if (_closing) return;
  _closing = true;
  _spin->stop();
  if (_router && !_routeKey.isEmpty()) _router->removeRoute(_routeKey);
  _routeKey.clear();
  hide();
  Q_EMIT closed();
  deleteLater();
}

bool ImageViewer::isAnimating() const {
  return _pageAnimation->state() == QAbstractAnimation::Running || _spring->state() == QAbstractAnimation::Running ||
         _spin->state() == QAbstractAnimation::Running;
}

void ImageViewer::_onStateChanged() {
  // State signals may still arrive between closing and the deferred deletion.
  if (_closing) return;
  const bool spinning = _state->anyBusy() || _pages->page(_state->currentIndex()).loading;
  if (spinning && _spin->state() != QAbstractAnimation::Running) _spin->start();
  if (!spinning && _spin->state() == QAbstractAnimation::Running) _spin->stop();
  // While dragging, the shown offset equals the state's. Once the drag is over it eases to the
  // state's value: released at 120 with the state back at 0, it runs from 120 to 0 in 200 ms. A
  // spring already running is not restarted by further state changes.
  if (!_state->isDragging() && _shownOffset != _state->dragOffset() &&
      _spring->state() != QAbstractAnimation::Running) {
    _spring->setStartValue(_shownOffset);
    _spring->setEndValue(_state->dragOffset());
    _spring->start();
  } else if (_state->isDragging()) {
    _shownOffset = _state->dragOffset();
  }
  _syncCaptionField();
  _focus->refreshFocusPolicy();
  update();
}

void ImageViewer::_syncCaptionField() {
  const bool edit = _state->isEditMode();
  // The text is taken from the state only when the field appears. Setting it on every state change
  // would move the cursor while the user types.
  if (edit != _captionField->isVisible()) {
    if (edit) {
      // Without the block, filling the field would emit `textChanged` and write back into the
      // state in the middle of a sync.
      const QSignalBlocker block(_captionField);
      _captionField->setPlainText(_state->captionText());
    }
    _captionField->setVisible(edit);
  }
  const QRectF bar = _bottomBarRect();
  // The field sits under the bar's row of icon buttons: 16 of padding, the button's height, then a
  // gap of 12, with 16 free on both sides.
  _captionField->setGeometry(int(bar.left() + 16), int(bar.top() + 16 + kIconButton + 12), int(bar.width() - 32), 56);
}

// A new page settled: the old page's zoom goes, and the pictures around the new one come.
void ImageViewer::_onIndexChanged() {
  _zoom.reset();
  _pan = {};
  _pages->keepAround(_state->currentIndex());
  _requestPictures();
  // Reported after the zoom is cleared, since `displayedScale` prefers `_zoom` and would otherwise
  // pass on the old page's scale.
  _state->reportScale(displayedScale());
}

// Eases `_pageShift` from `from` to 0. A positive `from` starts the new page to the right of its
// place, a negative one to the left.
void ImageViewer::_animatePage(double from, int durationMs) {
  _pageAnimation->stop();
  _pageAnimation->setDuration(durationMs);
  // The duration also selects the curve, so a caller passing `kThumbAnimationMs` gets the strip's
  // easing and any other duration the symmetric one.
  _pageAnimation->setEasingCurve(durationMs == kThumbAnimationMs ? QEasingCurve::OutCubic : QEasingCurve::InOutCubic);
  _pageAnimation->setStartValue(from);
  _pageAnimation->setEndValue(0.0);
  // Set before the start so that no repaint shows the new page at its old shift.
  _pageShift = from;
  _pageAnimation->start();
}

void ImageViewer::_requestPictures() {
  // Sizes are asked for in device pixels, with the ratio capped: a 1200x800 widget at ratio 2 asks
  // for a side of 2400.
  const double ratio = std::min(devicePixelRatioF(), kMaxDecodeRatio);
  const int side = int(std::max(width(), height()) * ratio);
  const int current = _state->currentIndex();
  // The current page is requested before its neighbours. On the first or last page one of these
  // indexes lies outside the list and is passed on as it is.
  for (int index : {current, current + 1, current - 1}) _pages->request(index, side);
  if (_state->showsStrip()) {
    for (int k = 0; k < _state->count(); ++k) {
      // Only thumbnails that overlap the strip are requested, which keeps a long gallery from
      // decoding at once.
      if (_thumbRect(k).intersects(_stripRect())) _thumbs->request(k, int(kThumbWidth * ratio));
    }
  }
}

// The largest scale that shows the whole picture: 4000x3000 in a 1000x600 widget gives min(0.25,
// 0.2) = 0.2. An unknown size yields 1.0 and avoids a division by zero.
double ImageViewer::_fitScale(const QSize& natural) const {
  if (natural.isEmpty() || width() <= 0) return 1.0;
  return std::min(double(width()) / natural.width(), double(height()) / natural.height());
}

// The smallest scale that leaves no empty margin: the same 4000x3000 picture in 1000x600 gives
// 0.25.
double ImageViewer::_coverScale(const QSize& natural) const {
  if (natural.isEmpty() || width() <= 0) return 1.0;
  return std::max(double(width()) / natural.width(), double(height()) / natural.height());
}

// Limits are relative to the picture's fit. For 4000x3000 in 1000x600 the default range is 0.8 *
// 0.2 = 0.16 to 3 * 0.25 = 0.75; a given range of 1 to 4 means 0.2 to 0.8 instead. `std::clamp`
// needs the given range in ascending order.
double ImageViewer::_viewClamp(double scale, const QSize& natural) const {
  if (natural.isEmpty()) return scale;
  if (_fittedZoomRange)
    return std::clamp(scale, _fittedZoomRange->first * _fitScale(natural),
                      _fittedZoomRange->second * _fitScale(natural));
  return std::clamp(scale, 0.8 * _fitScale(natural), 3 * _coverScale(natural));
}

double ImageViewer::displayedScale() const {
  const ViewerPageImages::Page& page = _pages->page(_state->currentIndex());
  if (_zoom) return *_zoom;
  return page.natural.isEmpty() ? 1.0 : _fitScale(page.natural);
}

void ImageViewer::_applyZoom(double scale) {
  const ViewerPageImages::Page& page = _pages->page(_state->currentIndex());
  _zoom = _viewClamp(scale, page.natural);
  // Needs the new `_zoom`, because zooming out shrinks the allowed pan. The state is then told the
  // clamped scale, not the requested one.
  _clampPan();
  _state->reportScale(*_zoom);
  // A closer look decodes the picture larger (never above its own size).
  const double ratio = std::min(devicePixelRatioF(), kMaxDecodeRatio);
  if (!page.natural.isEmpty()) {
    // For a 4000x3000 picture at ratio 2, a zoom of 0.3 asks for 2400, while 0.75 would give 6000
    // and is cut to 4000.
    const int side = int(std::max(page.natural.width(), page.natural.height()) * *_zoom * ratio);
    _pages->request(_state->currentIndex(), std::min(side, std::max(page.natural.width(), page.natural.height())));
  }
  update();
}

// Keeps the picture's edges from being pulled inside the widget. A picture 2000 wide on screen in
// a 1000 wide widget may shift by 500 either way; along a side that fits, the limit is 0 and the
// picture stays centred.
void ImageViewer::_clampPan() {
  const ViewerPageImages::Page& page = _pages->page(_state->currentIndex());
  if (!_zoom || page.natural.isEmpty()) {
    _pan = {};
    return;
  }
  const double w = page.natural.width() * *_zoom;
  const double h = page.natural.height() * *_zoom;
  const double maxX = std::max(0.0, (w - width()) / 2);
  const double maxY = std::max(0.0, (h - height()) / 2);
  _pan.setX(std::clamp(_pan.x(), -maxX, maxX));
  _pan.setY(std::clamp(_pan.y(), -maxY, maxY));
}

// Creates the preview on first use and returns the same one afterwards; it is null for a missing
// item or a picture. The key is the index, not the item, so a preview stays with its position.
VideoThumbnailPreview* ImageViewer::_videoPreview(int index) {
  if (VideoThumbnailPreview* preview = _videoPreviews.value(index)) return preview;
  const MediaGalleryItem* item = _state->itemAt(index);
  if (!item || !item->isVideo) return nullptr;
  VideoThumbnailPreview::Inputs inputs;
  inputs.url = item->url;
  inputs.headers = _pages->headersFor(item->url, _state->tokenOf(index));
  // The opener vetted the item's location: a local path here is the program's own copy.
  inputs.localAllowed = true;
  auto* preview = new VideoThumbnailPreview(std::move(inputs), _services.thumbnails, this);
  connect(preview, &VideoThumbnailPreview::changed, this, qOverload<>(&QWidget::update));
  _videoPreviews.insert(index, preview);
  return preview;
}

// Carries out a control for the mouse, the arrow keys and painted-control focus alike. It does not
// look at a slot's `enabled`, which `mouseReleaseEvent` and `activatePaintedControl` check first.
// `index` matters only for `thumbnail` and `play`.
void ImageViewer::activate(Control control, int index) {
  switch (control) {
    case Control::close:
      // In edit mode this control leaves the editing first; a second press closes the viewer.
      if (_state->isEditMode()) return _state->setEditMode(false);
      return closeViewer();
    case Control::done:
      return _state->setEditMode(false);
    case Control::missingClose:
      return closeViewer();
    case Control::previous:
      // False at the end of the list, where neither the zoom nor the page shift may be disturbed.
      if (_state->goToPrevious()) {
        _onIndexChanged();
        _animatePage(-width(), kPageAnimationMs);
      }
      return;
    case Control::next:
      if (_state->goToNext()) {
        _onIndexChanged();
        _animatePage(width(), kPageAnimationMs);
      }
      return;
    case Control::thumbnail: {
      // Read before the index moves, since the direction of the slide depends on it.
      const int from = _state->currentIndex();
      if (index == from || _state->isEditMode()) return;
      _state->setCurrentIndex(index);
      _onIndexChanged();
      // The slide is one widget width however far apart the two pages are.
      _animatePage(index > from ? width() : -width(), kThumbAnimationMs);
      return;
    }
    case Control::zoomIn:
      return _state->zoomIn();
    case Control::zoomOut:
      return _state->zoomOut();
    case Control::zoomChip:
      return _state->resetZoom();
    case Control::save:
      _actions->saveButton();
      return;
    case Control::qr:
      _actions->scanQr();
      return;
    case Control::forward:
      _actions->forwardButton();
      return;
    case Control::more:
      _actions->showMenu();
      return;
    case Control::play: {
      const MediaGalleryItem* item = _state->itemAt(index);
      if (!item || !_services.openVideo) return;
      VideoViewerController::Options video;
      video.url = item->url;
      video.token = _state->tokenOf(index);
      video.title = item->caption;
      video.fileName = item->fileName;
      video.file = item->fileInfo;
      _services.openVideo(_window ? _window.data() : parentWidget(), std::move(video));
      return;
    }
    case Control::turnLeft:
      return _state->turnLeft();
    case Control::turnRight:
      return _state->turnRight();
    case Control::editSave:
      _actions->runEdit(ImageViewerActions::EditOutcome::save);
      return;
    case Control::editSendHere:
      _actions->runEdit(ImageViewerActions::EditOutcome::sendHere);
      return;
    case Control::editSendOther:
      _actions->runEdit(ImageViewerActions::EditOutcome::sendOther);
      return;
    case Control::editShare:
      _actions->runEdit(ImageViewerActions::EditOutcome::share);
      return;
  }
}

// Gives an empty rectangle when the control is not among the current slots. Thumbnails share one
// control value, so the index has to match too.
QRect ImageViewer::controlRect(Control control, int index) const {
  for (const Slot& slot : _slots()) {
    if (slot.control == control && slot.index == index) return slot.rect.toAlignedRect();
  }
  return {};
}

std::optional<ImageViewer::Slot> ImageViewer::_slotAt(const QPointF& pos) const {
  const std::vector<Slot> slots = _slots();
  // Searched from the back, so where two slots overlap the later one wins. The result is a copy
  // because the list lives only for this call.
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    if (it->rect.contains(pos)) return *it;
  }
  return std::nullopt;
}

int ImageViewer::paintedControlCount() const { return int(_slots().size()); }

// The index is a position in `_slots()`, which is built anew on each call, so it holds only while
// the layout stays the same. An index out of range gives a default control.
PaintedControl ImageViewer::paintedControl(int index) const {
  const std::vector<Slot> slots = _slots();
  PaintedControl control;
  if (index < 0 || index >= int(slots.size())) return control;
  const Slot& slot = slots[size_t(index)];
  control.name = slot.name;
  control.rect = slot.rect;
  // Half the shorter side: a 44x44 button becomes a circle of radius 22, a 100x40 one a pill of
  // radius 20.
  control.radius = std::min(slot.rect.width(), slot.rect.height()) / 2;
  control.enabled = slot.enabled;
  control.selected = slot.control == Control::thumbnail && slot.index == _state->currentIndex();
  return control;
}

void ImageViewer::activatePaintedControl(int index) {
  const std::vector<Slot> slots = _slots();
  // The slots may have changed since the index was obtained, so range and `enabled` are checked
  // again.
  if (index < 0 || index >= int(slots.size()) || !slots[size_t(index)].enabled) return;
  activate(slots[size_t(index)].control, slots[size_t(index)].index);
}

int ImageViewer::focusedPaintedControl() const { return _focus->current(); }

void ImageViewer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The pan limits depend on the widget's size. A chosen zoom keeps its absolute value through a
  // resize, while a fitted one changes and is reported below.
  _clampPan();
  _syncCaptionField();
  _requestPictures();
  if (!_zoom) _state->reportScale(displayedScale());
}

bool ImageViewer::eventFilter(QObject* watched, QEvent* event) {
  // Follows the window without consuming the event, which still goes on to the window itself.
  if (watched == _window && event->type() == QEvent::Resize) setGeometry(_window->rect());
  return QWidget::eventFilter(watched, event);
}

void ImageViewer::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Unlike `Control::close`, this closes the whole viewer even in edit mode.
      closeViewer();
      return;
    case Qt::Key_Left:
      if (!_state->isEditMode()) activate(Control::previous);
      return;
    case Qt::Key_Right:
      if (!_state->isEditMode()) activate(Control::next);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

// A wheel notch upwards has an angle delta of 120 and becomes -100. Where the device supplies
// pixel deltas, those are used with the sign turned and no scaling.
void ImageViewer::wheelEvent(QWheelEvent* event) {
  if (_state->isEditMode() || _state->pageKind(_state->currentIndex()) != ImageViewerState::PageKind::picture) return;
  // Logical pixels of scroll, negative upwards: a notch of the wheel is about 100.
  const double deltaY =
      event->pixelDelta().isNull() ? -event->angleDelta().y() * (100.0 / 120.0) : -double(event->pixelDelta().y());
  if (deltaY == 0) return;
  _state->wheel(deltaY);
  event->accept();
}

void ImageViewer::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  _pressed = true;
  _axis = Axis::none;
  _pressPos = _lastPos = event->position();
  _lastTime = event->timestamp();
  _velocityX = _velocityY = 0;
  _swipe = 0;
  // The press only remembers the slot; the action runs on release if the pointer is still over the
  // same one. While something is busy no slot is kept, so controls do not react.
  _pressedSlot = _slotAt(event->position());
  if (_state->anyBusy()) _pressedSlot.reset();
}

void ImageViewer::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed) {
    setCursor(_slotAt(event->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    return;
  }
  const QPointF pos = event->position();
  const QPointF step = pos - _lastPos;
  // At least 1 ms, so that two events with the same timestamp do not divide by zero. A step of 12
  // pixels in 8 ms is a velocity of 1500 per second.
  const ulong dt = std::max<ulong>(1, event->timestamp() - _lastTime);
  _velocityX = step.x() * 1000.0 / dt;
  _velocityY = step.y() * 1000.0 / dt;
  _lastPos = pos;
  _lastTime = event->timestamp();
  if (_state->isEditMode() || _state->anyBusy()) return;
  // The axis is chosen once per gesture, in order: pan if the picture is enlarged, vertical if the
  // move is steeper than it is wide, else horizontal. In a single view a sideways move chooses
  // none, and a later move may still become vertical.
  if (_axis == Axis::none) {
    const QPointF moved = pos - _pressPos;
    if (std::hypot(moved.x(), moved.y()) < kSlop) return;
    // Past the slop the gesture is a drag, so a release over the same control must not trigger it.
    _pressedSlot.reset();
    // The 1% margin keeps a zoom that merely equals the fitted scale from blocking swipes.
    if (_zoom && *_zoom > _fitScale(_pages->page(_state->currentIndex()).natural) * 1.01) {
      _axis = Axis::pan;
    } else if (std::abs(moved.y()) > std::abs(moved.x())) {
      _axis = Axis::vertical;
      _state->dragStart();
    } else if (!_state->isSingleView()) {
      _axis = Axis::horizontal;
    }
  }
  switch (_axis) {
    case Axis::pan:
      _pan += step;
      _clampPan();
      update();
      break;
    case Axis::vertical:
      _state->dragUpdate(step.y());
      break;
    case Axis::horizontal:
      // At an end the damping applies to the whole distance on each move, so resistance grows:
      // steps of 10 give 9.8, then about 19.4, and level off near 490.
      _swipe += step.x();
      // The first and last pages give way a little (bouncing overscroll).
      if ((_swipe > 0 && !_state->canGoPrevious()) || (_swipe < 0 && !_state->canGoNext())) _swipe *= 0.98;
      _pageShift = _swipe;
      update();
      break;
    case Axis::none:
      break;
  }
}

void ImageViewer::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !_pressed) return;
  _pressed = false;
  const Axis axis = _axis;
  _axis = Axis::none;
  if (axis == Axis::none) {
    if (_pressedSlot) {
      // A press that began on a control ends here even if it was released elsewhere or the control
      // is disabled, so it does not toggle the interface.
      const std::optional<Slot> released = _slotAt(event->position());
      if (released && released->control == _pressedSlot->control && released->index == _pressedSlot->index &&
          released->enabled)
        activate(released->control, released->index);
      _pressedSlot.reset();
      return;
    }
    if (!_state->anyBusy()) _state->toggleUI();
    return;
  }
  if (axis == Axis::vertical) {
    // A true result from `dragEnd` means the drag dismisses the viewer.
    if (_state->dragEnd(_velocityY)) closeViewer();
    return;
  }
  if (axis == Axis::horizontal) {
    // A page turns after a fifth of the width or a flick faster than 800 pixels per second: in a
    // 1000 wide widget, 200 pixels are enough without speed.
    const double threshold = width() / 5.0;
    const int from = _state->currentIndex();
    if ((_swipe < -threshold || _velocityX < -800) && _state->canGoNext()) {
      _state->setCurrentIndex(from + 1);
      _onIndexChanged();
      // Starts the next page where the drag left it: in an 800 wide widget with a swipe of -200 it
      // begins at 600 and slides to 0.
      _animatePage(width() + _swipe, kPageAnimationMs);
    } else if ((_swipe > threshold || _velocityX > 800) && _state->canGoPrevious()) {
      _state->setCurrentIndex(from - 1);
      _onIndexChanged();
      _animatePage(_swipe - width(), kPageAnimationMs);
    } else {
      // Not far or fast enough, or no page on that side: the current page slides back.
      _animatePage(_swipe, 200);
    }
    _swipe = 0;
  }
}

}  // namespace tamrix
