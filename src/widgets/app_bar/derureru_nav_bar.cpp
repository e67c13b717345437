/*
 * Paints a bar of four tabs with a highlight pill that can be dragged, and tells its owner which
 * tab was picked. The bar does not switch tabs itself: taps, drags and activated controls call
 * _onSelected, and _current changes when the owner answers with setCurrentIndex. During a drag
 * _dragOffset shifts the pill, and visualPosition turns the two into one fractional slot number
 * that the pill and the icons are drawn from. Slot sizes come from metrics(), so a new icon size
 * or window width asks for both a new layout and a repaint.
 */
#include "widgets/app_bar/derureru_nav_bar.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "layout/main_screen_metrics.h"
#include "services/host/native_dock_badge_service.h"
#include "widgets/glass/controls/painted_control_focus.h"

#include <QEasingCurve>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

constexpr double kPadX = 7.6;
constexpr double kPadY = 5.7;
constexpr double kOuterRadius = 22.8;
constexpr double kPillInset = 1.9;
constexpr double kSlotRadius = 19;
// A press that moves less than this is a tap, not a drag.
constexpr double kDragSlop = 4;

// Labels and icons are matched by index, and the paint loop reads one icon for each of
// NavBarMetrics::kSlots, so the arrays must keep the same length and order.
const char* const kLabels[] = {"Чаты", "Звонки", "Контакты", "Настройки"};
const GlassIcon kIcons[] = {GlassIcon::chatBubble, GlassIcon::phone, GlassIcon::personAdd, GlassIcon::settings};

// Blends each channel, alpha included: t = 0 gives a, t = 1 gives b. t must stay within 0 to 1 to
// keep the channels in range.
QColor mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t),
                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace

// An index outside 0 to 3 is clamped. Both the handler and the unread source may be empty: then
// picks go nowhere and the badge count is 0.
DerureruNavBar::DerureruNavBar(int currentIndex, SelectionHandler onSelected, UnreadTotalSource* unread, QWidget* parent)
    : QWidget(parent), _current(std::clamp(currentIndex, 0, 3)), _onSelected(std::move(onSelected)), _unread(unread) {
  setObjectName(QStringLiteral("DerureruNavBar"));
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(false);
  _focus = std::make_unique<PaintedControlFocus>(this, this);
  if (_unread) _unread->onChanged(this, [this] { update(); });
  _themeIconSize = glassStyleOf(this).iconSize;
}

// Defined here, where PaintedControlFocus is a complete type, as deleting the object held by
// _focus requires.
DerureruNavBar::~DerureruNavBar() = default;

// Does not call _onSelected, so the owner can use it inside that handler without a loop. Clearing
// the offset puts the pill right on the new slot.
void DerureruNavBar::setCurrentIndex(int index) {
  index = std::clamp(index, 0, 3);
  if (index == _current) return;
  _current = index;
  _dragOffset = 0;
  update();
}

void DerureruNavBar::setThemeIconSize(std::optional<double> size) {
  // Style changes may arrive often with the same size; stopping here spares a new layout and a
  // needless metricsChanged.
  if (size == _themeIconSize) return;
  _themeIconSize = size;
  updateGeometry();
  update();
  Q_EMIT metricsChanged();
}

void DerureruNavBar::setWindowWidth(double width) {
  if (width == _windowWidth) return;
  _windowWidth = width;
  updateGeometry();
  update();
}

double DerureruNavBar::visualPosition() const {
  return NavBarMetrics::visualPosition(_current, _dragOffset, metrics().slotWidth);
}

int DerureruNavBar::badgeCount() const { return _unread ? _unread->totalUnread() : 0; }

// Slot 0 alone carries the unread count: with 5 unread its label is the name, a comma, the number
// and the word for unread. With none it is the bare name.
QString DerureruNavBar::slotLabel(int index) const {
  QString label = QString::fromUtf8(kLabels[std::clamp(index, 0, 3)]);
  const int count = index == 0 ? badgeCount() : 0;
  if (count >= 1) label += QStringLiteral(", ") + QString::number(count) + QStringLiteral(" непрочитанных");
  return label;
}

// Slots lie edge to edge: at a slot width of 60, slot 2 starts at 7.6 + 2 * 60 = 127.6. Hit
// testing, painting and the accessible controls all use this rectangle.
QRectF DerureruNavBar::slotRect(int index) const {
  const NavBarMetrics m = metrics();
  return QRectF(kPadX + index * m.slotWidth, kPadY, m.slotWidth, m.hitHeight);
}

QSize DerureruNavBar::sizeHint() const {
  const NavBarMetrics m = metrics();
  // Rounded up, since cutting off the fraction would clip the right and bottom rim.
  return QSize(int(std::ceil(4 * m.slotWidth + 2 * kPadX)), int(std::ceil(m.hitHeight + 2 * kPadY)));
}

PaintedControl DerureruNavBar::paintedControl(int index) const {
  PaintedControl control;
  control.role = QAccessible::PageTab;
  control.name = slotLabel(index);
  control.rect = slotRect(index);
  control.radius = kSlotRadius;
  // Follows the chosen tab and not the pill, so a drag in progress changes nothing for assistive
  // tools.
  control.selected = index == _current;
  control.checkable = true;
  control.checked = index == _current;
  return control;
}

void DerureruNavBar::activatePaintedControl(int index) {
  if (_onSelected) _onSelected(index);
}

// Returns -1 in the padding around the slots. A point on a shared edge lies in both rectangles,
// and the lower index wins.
int DerureruNavBar::_slotAt(const QPointF& point) const {
  for (int i = 0; i < NavBarMetrics::kSlots; ++i) {
    if (slotRect(i).contains(point)) return i;
  }
  return -1;
}

// Clearing _pressed makes the rest of the gesture fall through to QWidget, so the later release
// picks nothing. The next press lifts the cancellation.
void DerureruNavBar::cancelDrag() {
  _dragCancelled = true;
  _pressed = false;
  _dragging = false;
  if (_dragOffset != 0) {
    _dragOffset = 0;
    update();
  }
}

void DerureruNavBar::_endDrag() {
  // Must be read before the offset is cleared below, since the target depends on how far the pill
  // was dragged.
  const int target = NavBarMetrics::dragTarget(_current, _dragOffset, metrics().slotWidth);
  const bool cancelled = _dragCancelled;
  const int current = _current;
  if (_dragOffset != 0) {
    _dragOffset = 0;
    update();
  }
  _dragging = false;
  // Called last, when the drag state is already reset, so the handler may call setCurrentIndex at
  // once. Unlike a tap, a drag that ends on the current slot reports nothing.
  if (!cancelled && target != current && _onSelected) _onSelected(target);
}

void DerureruNavBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _dragCancelled = false;
  _pressed = true;
  _dragging = false;
  _pressPos = _lastPos = event->position();
  event->accept();
}

void DerureruNavBar::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed) return QWidget::mouseMoveEvent(event);
  const QPointF pos = event->position();
  // Only sideways movement starts a drag. Counting then begins at the press point, so the slop is
  // not lost: a press at x = 100 followed by a move to 105 gives an offset of 5, and the pill
  // stays with the pointer.
  if (!_dragging && std::abs(pos.x() - _pressPos.x()) >= kDragSlop) {
    _dragging = true;
    _dragOffset = 0;
    _lastPos = _pressPos;
  }
  if (_dragging) {
    // Added up step by step, so if setCurrentIndex clears the offset during a drag, the pill goes
    // on from the new slot without a jump.
    _dragOffset += pos.x() - _lastPos.x();
    _lastPos = pos;
    update();
  }
  event->accept();
}

void DerureruNavBar::mouseReleaseEvent(QMouseEvent* event) {
  if (!_pressed || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  _pressed = false;
  if (_dragging) {
    _endDrag();
  } else {
    // A tap selects its slot, also the current one: the owner decides.
    const int slot = _slotAt(event->position());
    if (slot >= 0 && _onSelected) _onSelected(slot);
  }
  event->accept();
}

bool DerureruNavBar::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int slot = _slotAt(help->pos());
    // The tooltip shows the bare name; the unread count is part of slotLabel alone.
    if (slot >= 0) QToolTip::showText(help->globalPos(), QString::fromUtf8(kLabels[slot]), this);
    else QToolTip::hideText();
    return true;
  }
  // A grab taken away mid-drag (a popup, the window losing the pointer) cancels the gesture.
  if (event->type() == QEvent::UngrabMouse && (_pressed || _dragging)) cancelDrag();
  // The interface settings' icon scale arrives with the glass style of the window it is shown in.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange)
    setThemeIconSize(glassStyleOf(this).iconSize);
  // Ungrab and style events also reach QWidget, which keeps its default handling of them.
  return QWidget::event(event);
}

void DerureruNavBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const GlassStyle& style = glassStyleOf(this);
  const NavBarMetrics m = metrics();
  // Inset by half a pixel so that the rim's stroke stays inside the widget.
  const QRectF bar(0.5, 0.5, 4 * m.slotWidth + 2 * kPadX - 1, m.hitHeight + 2 * kPadY - 1);

  QPainterPath outline;
  outline.addRoundedRect(bar, kOuterRadius, kOuterRadius);
  QColor fill = style.scheme.surface;
  fill.setAlphaF(style.dark ? 0.72f : 0.82f);
  p.fillPath(outline, fill);
  QLinearGradient rim(bar.topLeft(), bar.bottomLeft());
  QColor top = Qt::white;
  top.setAlphaF(style.dark ? 0.35f : 0.7f);
  QColor bottom = style.scheme.shadow;
  bottom.setAlphaF(0.12f);
  rim.setColorAt(0, top);
  rim.setColorAt(1, bottom);
  p.setPen(QPen(QBrush(rim), style.dark ? 0.85 : 0.75));
  p.drawPath(outline);

  const double position = visualPosition();
  // A position of 1.5 draws the pill halfway between slots 1 and 2.
  const QRectF pill(kPadX + m.slotWidth * position, kPadY + kPillInset, m.slotWidth, m.hitHeight - 2 * kPillInset);
  QColor pillFill = style.scheme.primary;
  pillFill.setAlphaF(0.16f);
  QColor pillBorder = style.scheme.primary;
  pillBorder.setAlphaF(0.45f);
  p.setPen(QPen(pillBorder, 1));
  p.setBrush(pillFill);
  p.drawRoundedRect(pill, kSlotRadius, kSlotRadius);

  // Built once and shared by all bars; it runs from 0 to 1 and slows down towards the end.
  static const QEasingCurve ease = [] {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
  }();
  const QColor idle = style.scheme.onSurfaceVariant.isValid() ? style.scheme.onSurfaceVariant : style.scheme.onSurface;
  for (int i = 0; i < NavBarMetrics::kSlots; ++i) {
    // Depends on the pill's position and not on _current, so icons change colour and size
    // gradually while the pill is dragged past them.
    const double t = ease.valueForProgress(NavBarMetrics::proximity(position, i));
    const QRectF slot = slotRect(i);
    // At t = 1 the icon is 8 % larger: 25 px becomes 27, growing around the slot's centre.
    const double size = m.iconSize * (1.0 + 0.08 * t);
    const QRectF box(slot.center().x() - size / 2, slot.center().y() - size / 2, size, size);
    paintGlassIcon(p, kIcons[i], box, mix(idle, style.scheme.primary, t));
    const int count = i == 0 ? badgeCount() : 0;
    if (const auto text = MainScreenMetrics::badgeText(count)) {
      QFont font = p.font();
      font.setPixelSize(9);
      font.setBold(true);
      p.setFont(font);
      // At least 16 px wide, so a single digit still gets a pill; longer text gets 4 px on either
      // side. The badge is centred on the icon's right edge.
      const double w = std::max(16.0, QFontMetricsF(font).horizontalAdvance(*text) + 8);
      const QRectF badge(box.right() - w / 2, box.top() - 6, w, 14);
      p.setPen(Qt::NoPen);
      p.setBrush(style.destructive);
      p.drawRoundedRect(badge, 7, 7);
      p.setPen(Qt::white);
      p.drawText(badge, Qt::AlignCenter, *text);
    }
  }
  // Painted last so that the pill, icons and badge cannot cover the focus ring.
  _focus->paintRing(p, style.tokens, style.dark);
}

}  // namespace tamrix
