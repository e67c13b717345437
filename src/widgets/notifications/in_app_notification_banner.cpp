/*
 * Lays out, paints and takes input for one notification card whose close button and actions are
 * drawn, not child widgets. `_layout` is the single source of geometry: painting, hit tests,
 * keyboard controls and the reported height all read it, so they agree on where things are. Mouse,
 * swipe and keyboard paths end in `_dismiss` or `executeAction`, which only emit a signal with the
 * payload's id; the owner acts on it. Swipe offset and fade stay out of the layout and are applied
 * when the card is put on screen.
 */
#include "widgets/notifications/in_app_notification_banner.h"

#include "design/design_tokens.h"
#include "design/theme/color_utils.h"
#include "widgets/elided_text.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/controls/painted_control_focus.h"
#include "widgets/glass_painting.h"
#include "widgets/notifications/icon_painter.h"
#include "widgets/notifications/notification_styles.h"

#include <QAccessible>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// Line heights are fixed numbers, not font metrics, so a message of three lines takes exactly 3 *
// 17 = 51 px.
constexpr double kPad = 14, kBadge = 36, kIconSize = 20, kInAppGap = 12, kCloseSize = 28;
constexpr double kTitleLine = 18, kMessageLine = 17, kActionRow = 34, kRowGap = 10;

const QString kCloseLabel = QStringLiteral("Закрыть");
const QString kSwipeHint = QStringLiteral("Закрыть свайпом вниз или кнопкой Закрыть");

}  // namespace

InAppNotificationBanner::InAppNotificationBanner(InAppNotificationPayload payload, QWidget* parent)
    : QWidget(parent), _payload(std::move(payload)) {
  installGlassAccessibility();
  setAttribute(Qt::WA_TranslucentBackground);
  // The name carries the whole message, so assistive tools get it even when the painted text is
  // elided.
  setAccessibleName(_payload.title + QStringLiteral(". ") + _payload.message);
  if (_payload.dismissible) setAccessibleDescription(kSwipeHint);
  _keys = new PaintedControlFocus(this, this);
  if (_payload.dismissible) _keys->setDismiss([this] { _dismiss(); });
}

// Maps a control in visual order to an index in the payload's actions. With a close button, three
// actions and the primary at index 1, controls 0, 1, 2, 3 give -1, 0, 2, 1: the close button is
// taken off first, the last control is the primary, and the rest step over the primary's index.
int InAppNotificationBanner::actionOfControl(int index) const {
  if (_payload.dismissible) --index;
  if (index < 0) return -1;
  // Visual order: the secondary actions left to right, then the primary one at the right.
  const int primary = primaryActionIndex(_payload.actions);
  const int count = static_cast<int>(_payload.actions.size());
  if (index >= count) return -1;
  if (index == count - 1) return primary;
  return index < primary ? index : index + 1;
}

int InAppNotificationBanner::paintedControlCount() const {
  return static_cast<int>(_payload.actions.size()) + (_payload.dismissible ? 1 : 0);
}

// The rectangles carry the swipe offset because the layout does not know it; without the shift
// they would stay behind while the card moves.
PaintedControl InAppNotificationBanner::paintedControl(int index) const {
  const Layout l = _layout(width());
  const QPointF shift(0, _dragOffset);
  PaintedControl c;
  const int action = actionOfControl(index);
  // Handled before the casts below: -1 turned into size_t would be a huge index.
  if (action < 0) {
    c.name = kCloseLabel;
    c.rect = l.close.translated(shift);
    c.radius = l.close.height() / 2;
    return c;
  }
  c.name = _payload.actions[static_cast<size_t>(action)].label;
  c.rect = l.actionRects[static_cast<size_t>(action)].translated(shift);
  c.radius = c.rect.height() / 2;
  return c;
}

void InAppNotificationBanner::activatePaintedControl(int index) {
  const int action = actionOfControl(index);
  if (action < 0) {
    if (_payload.dismissible) _dismiss();
    return;
  }
  executeAction(action);
}

// `_keys` is null until the constructor assigns it, so an earlier question gets "no control
// focused".
int InAppNotificationBanner::focusedPaintedControl() const { return _keys ? _keys->current() : -1; }

void InAppNotificationBanner::setTheme(const AppTheme& theme) {
  _theme = theme;
  update();
}

void InAppNotificationBanner::setFadeOpacity(double opacity) {
  _fade = std::clamp(opacity, 0.0, 1.0);
  update();
}

int InAppNotificationBanner::primaryActionIndex(const std::vector<InAppNotificationAction>& actions) {
  if (actions.empty()) return -1;
  for (size_t i = 0; i < actions.size(); ++i) {
    if (actions[i].isPrimary) return static_cast<int>(i);
  }
  return 0;
}

QFont InAppNotificationBanner::_titleFont() const {
  QFont f = font();
  f.setPixelSize(14);
  f.setWeight(QFont::Bold);
  return f;
}

QFont InAppNotificationBanner::_messageFont() const {
  QFont f = font();
  f.setPixelSize(13);
  return f;
}

QFont InAppNotificationBanner::_buttonFont() const {
  QFont f = font();
  f.setPixelSize(13);
  f.setWeight(QFont::DemiBold);
  return f;
}

InAppNotificationBanner::Layout InAppNotificationBanner::_layout(int width) const {
  // Laid out once per width and font: the slide-in and the column's growth ask for the height on
  // every frame, and breaking the message into lines is the costly part.
  const QString fontKey = font().key();
  // The key holds only width and font. Whatever else `_layoutFresh` depends on must reset the
  // cache when it changes, as `setMessageLineLimit` does.
  if (_layoutCache && _layoutCache->width == width && _layoutCache->fontKey == fontKey) return _layoutCache->layout;
  Layout l = _layoutFresh(width);
  ++_layouts;
  _layoutCache = LayoutCache{width, fontKey, l};
  return l;
}

// Works from the top down, since each part starts where the one above ends. At width 400 the card
// spans x 12 to 388, the badge 26 to 62, and the text starts at 74; with a close button it ends at
// 342, so 268 px are left for wrapping, without one at 374.
InAppNotificationBanner::Layout InAppNotificationBanner::_layoutFresh(int width) const {
  Layout l;
  // At least 1 px here and for the text below, so a widget that is very narrow or not yet sized
  // never yields a negative width.
  const double cardLeft = kSideMargin, cardWidth = std::max(1.0, width - 2 * kSideMargin);
  const double left = cardLeft + kPad;
  const double top = kShadowPad + kPad;
  l.badge = QRectF(left, top, kBadge, kBadge);
  const double textLeft = l.badge.right() + kInAppGap;
  const double textRight = cardLeft + cardWidth - kPad - (_payload.dismissible ? kCloseSize + 4 : 0);
  const double textWidth = std::max(1.0, textRight - textLeft);
  l.title = QRectF(textLeft, top, textWidth, kTitleLine);
  l.messageLines = ElidedText::lines(_payload.message, _messageFont(), textWidth, _messageLineLimit);
  l.message = QRectF(textLeft, l.title.bottom() + 2, textWidth, l.messageLines.size() * kMessageLine);
  if (_payload.dismissible)
    l.close = QRectF(cardLeft + cardWidth - kPad - kCloseSize + 6, top - 6, kCloseSize, kCloseSize);
  // The text block is 20 px plus 17 per line, so from one message line on (37 px) it reaches below
  // the 36 px badge; with no lines the badge decides.
  double bottom = std::max(l.badge.bottom(), l.message.bottom());
  if (!_payload.actions.empty()) {
    const double rowTop = bottom + kRowGap;
    // Sized up front because the primary's rectangle is written first, at its own index, whatever
    // its place in the list.
    l.actionRects.resize(_payload.actions.size());
    const int primary = primaryActionIndex(_payload.actions);
    const QFontMetricsF metrics(_buttonFont());
    const auto& pa = _payload.actions[primary];
    // The label is centred, so 32 extra pixels make 16 on each side. The primary is pinned to the
    // right edge, while the others run from the left in payload order with 24 extra.
    const double pw = metrics.horizontalAdvance(pa.label) + 32;
    l.actionRects[primary] = QRectF(cardLeft + cardWidth - kPad - pw, rowTop, pw, kActionRow);
    double x = left;
    for (size_t i = 0; i < _payload.actions.size(); ++i) {
      if (static_cast<int>(i) == primary) continue;
      const double w = metrics.horizontalAdvance(_payload.actions[i].label) + 24;
      l.actionRects[i] = QRectF(x, rowTop, w, kActionRow);
      x += w + 4;
    }
    bottom = rowTop + kActionRow;
  }
  l.card = QRectF(cardLeft, kShadowPad, cardWidth, bottom + kPad - kShadowPad);
  return l;
}

// The host calls this for several limits in a row while it looks for a fit, so an unchanged limit
// returns before any work.
void InAppNotificationBanner::setMessageLineLimit(int lines) {
  lines = std::clamp(lines, 1, kMaxMessageLines);
  if (lines == _messageLineLimit) return;
  _messageLineLimit = lines;
  // Needed before anyone asks for the height again: the limit is not part of the cache key, and
  // the old line breaks would be returned.
  _layoutCache.reset();
  setToolTip(lines < kMaxMessageLines ? _payload.message : QString());
  updateGeometry();
  update();
}

// The card starts below one shadow margin and a second is added under it. A two-line message with
// actions puts the card at 18 to 144, so the height is 162. Rounded up, so a fraction of a pixel
// is never cut off.
int InAppNotificationBanner::heightForWidth(int width) const {
  const Layout l = _layout(width);
  return static_cast<int>(std::ceil(l.card.bottom() + kShadowPad));
}

// A swipe of 100 px gives 0.5; from 120 px on it stays at 0.4, so the card never vanishes under
// the pointer.
double InAppNotificationBanner::dragOpacity() const { return 1.0 - std::min(_dragOffset / 200.0, 0.6); }

// The offset stops at zero and forgets movement above it: 30 px up and then 10 px down leaves the
// card 10 px down, not still waiting to catch up.
void InAppNotificationBanner::dragBy(double dy) {
  if (!_payload.dismissible) return;
  _dragOffset = std::max(0.0, _dragOffset + dy);
  update();
}

void InAppNotificationBanner::endDrag() {
  if (!_payload.dismissible) return;
  // Strictly greater: a swipe of exactly this distance springs back. When it dismisses, the offset
  // is kept, so the card does not jump back before the owner removes it.
  if (_dragOffset > NotificationStyles::bannerEmphasis(_payload.priority).swipeDistance) {
    _dismiss();
    return;
  }
  _dragOffset = 0.0;
  update();
}

// Does not look at `dismissible`; the callers check it first, and a new caller must too.
void InAppNotificationBanner::_dismiss() { Q_EMIT dismissRequested(_payload.id); }

void InAppNotificationBanner::executeAction(int index) {
  if (index < 0 || index >= static_cast<int>(_payload.actions.size())) return;
  Q_EMIT actionRequested(_payload.id, index);
}

void InAppNotificationBanner::mousePressEvent(QMouseEvent* event) {
  _pressed = true;
  _dragging = false;
  _pressPos = _lastPos = event->position();
  event->accept();
}

void InAppNotificationBanner::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed) return;
  const QPointF pos = event->position();
  // Up to 6 px of vertical wobble still counts as a click. Only the step that crosses the limit
  // and later ones move the card: from a press at y 100, moves to 104 and 108 shift it by 4.
  if (!_dragging && std::abs(pos.y() - _pressPos.y()) > 6) _dragging = true;
  if (_dragging) dragBy(pos.y() - _lastPos.y());
  _lastPos = pos;
  event->accept();
}

void InAppNotificationBanner::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!_pressed) return;
  _pressed = false;
  // A release that ends a drag must not also press the button under it. This holds for a banner
  // that cannot be dismissed too: it does not move, but the gesture is still no click.
  if (_dragging) {
    _dragging = false;
    endDrag();
    return;
  }
  const Layout l = _layout(width());
  const QPointF at = event->position();
  if (_payload.dismissible && l.close.contains(at)) {
    _dismiss();
    return;
  }
  for (size_t i = 0; i < l.actionRects.size(); ++i) {
    if (l.actionRects[i].contains(at)) {
      executeAction(static_cast<int>(i));
      return;
    }
  }
}

bool InAppNotificationBanner::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const Layout l = _layout(width());
    // The close button has no widget of its own, so its tooltip is found by hit test.
    if (_payload.dismissible && l.close.contains(help->pos())) {
      QToolTip::showText(help->globalPos(), kCloseLabel, this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QWidget::event(event);
}

void InAppNotificationBanner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Announced like a live region: assistive tools read the banner when it appears.
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

void InAppNotificationBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The two fadings multiply: a slot fade of 0.5 with a 100 px swipe paints at 0.25.
  p.setOpacity(_fade * dragOpacity());
  // The card does not change while it slides, fades or follows a swipe: it is painted once per
  // width and theme and copied on every frame of those.
  const QString key = QStringLiteral("%1/%2/%3").arg(_payload.id).arg(width()).arg(_theme.isDark() ? 1 : 0);
  // The offset is rounded to a whole pixel for the copy, although `_dragOffset` keeps its
  // fraction.
  _layer.paint(p, QRect(QPoint(0, int(std::lround(_dragOffset))), size()), key,
               [this](QPainter& lp) { _paintCard(lp); });
  // Back to full opacity, so the focus ring stays clear while the card under it fades.
  p.setOpacity(1.0);
  _keys->paintRing(p, DesignTokens::of(_theme).colors, _theme.isDark());
}

// Paints in the layout's own coordinates, without swipe or fade; `paintEvent` adds those. The
// order is the stacking: shadows, fill, border, then content.
void InAppNotificationBanner::_paintCard(QPainter& p) const {
  p.setRenderHint(QPainter::Antialiasing);
  const Layout l = _layout(width());
  const bool dark = _theme.isDark();
  const QColor accent = NotificationStyles::bannerAccent(_payload.type);
  const auto emphasis = NotificationStyles::bannerEmphasis(_payload.priority);
  const double radius = NotificationStyles::kBannerRadius;

  GlassPainting::paintShadow(p, l.card, radius, {withOpacity(accent, 0.14), {0, 2}, 16});
  GlassPainting::paintShadow(p, l.card, radius, {withOpacity(Qt::black, 0.22), {0, 4}, 14});
  QPainterPath shape;
  shape.addRoundedRect(l.card, radius, radius);
  p.fillPath(shape, NotificationStyles::bannerFill(dark));
  p.setPen(QPen(withOpacity(accent, emphasis.borderOpacity), emphasis.borderWidth));
  // A pen is centred on its path, so the outline moves in by half its width: a 2 px border drawn 1
  // px inside stays within the card.
  const double inset = emphasis.borderWidth / 2;
  p.drawRoundedRect(l.card.adjusted(inset, inset, -inset, -inset), radius, radius);

  // Otherwise the badge would get the card's border pen as an outline.
  p.setPen(Qt::NoPen);
  p.setBrush(withOpacity(accent, 0.14));
  p.drawEllipse(l.badge);
  const IconGlyph glyph = _payload.icon.value_or(NotificationStyles::bannerDefaultIcon(_payload.type));
  const QPointF c = l.badge.center();
  IconPainter::paint(p, glyph, QRectF(c.x() - kIconSize / 2, c.y() - kIconSize / 2, kIconSize, kIconSize), accent);

  p.setFont(_titleFont());
  p.setPen(NotificationStyles::bannerTitle(dark));
  p.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(_titleFont()).elidedText(_payload.title, Qt::ElideRight, l.title.width()));
  p.setFont(_messageFont());
  p.setPen(NotificationStyles::bannerMessage(dark));
  for (int i = 0; i < l.messageLines.size(); ++i) {
    p.drawText(QRectF(l.message.left(), l.message.top() + i * kMessageLine, l.message.width(), kMessageLine),
               Qt::AlignLeft | Qt::AlignVCenter, l.messageLines[i]);
  }
  if (_payload.dismissible) {
    // The cross is drawn 14 px wide inside the 28 px rectangle, so the area that takes clicks is
    // larger than the icon.
    IconPainter::paint(p, IconPainter::Shape::close, l.close.adjusted(7, 7, -7, -7),
                       NotificationStyles::bannerMessage(dark));
  }
  const int primary = primaryActionIndex(_payload.actions);
  p.setFont(_buttonFont());
  for (size_t i = 0; i < l.actionRects.size(); ++i) {
    const QRectF& r = l.actionRects[i];
    if (static_cast<int>(i) == primary) {
      p.setPen(Qt::NoPen);
      p.setBrush(accent);
      p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
      p.setPen(NotificationStyles::bannerOnAccent());
    } else {
      // Set for each button, because the primary, which may come first, leaves its on-accent pen
      // behind.
      p.setPen(accent);
    }
    p.drawText(r, Qt::AlignCenter, _payload.actions[i].label);
  }
}

}  // namespace tamrix
