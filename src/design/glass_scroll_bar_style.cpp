/*
 * Draws slim scroll bars without arrow buttons, through one style object shared by the bars it is
 * applied to. A single geometry function works out groove, handle and page areas from the bar's
 * option, and painting asks it for the handle instead of computing its own. The colour is looked
 * up from the widget's glass style at each paint, so the shared object keeps no colours. Requests
 * about other controls and metrics go on to the proxied style.
 */
#include "design/glass_scroll_bar_style.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>

namespace tamrix {

namespace {

constexpr int kExtent = 10;
// In from the bar's edges, then in from its sides again for the handle alone.
constexpr int kMargin = 2;
constexpr int kHandleInset = 2;
constexpr int kHandleMin = 32;
constexpr int kRadius = 3;

}  // namespace

GlassScrollBarStyle::GlassScrollBarStyle() = default;

GlassScrollBarStyle* GlassScrollBarStyle::instance() {
  static GlassScrollBarStyle* style = [] {
    auto* made = new GlassScrollBarStyle;
    // Parented to the application, which deletes it at the end; the QApplication therefore has to
    // exist before the first call.
    made->setParent(qApp);
    return made;
  }();
  return style;
}

void GlassScrollBarStyle::apply(QScrollBar* bar) {
  // setStyle() does not take ownership, so many bars can share the object. The test spares a bar
  // that already has it another round of polishing.
  if (bar->style() != instance()) bar->setStyle(instance());
}

int GlassScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_ScrollBarExtent:
      return kExtent;
    case PM_ScrollBarSliderMin:
      return kHandleMin;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

// Splits the groove along the bar into page area, handle and page area. A vertical bar 204 high
// has a groove of 200; with range 0 to 300, page step 100 and position 150 the handle is 100 * 200
// / 400 = 50 long, starts at 75 and leaves 75 below it.
QRect GlassScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                          const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, sub, widget);
  const bool vertical = bar->orientation == Qt::Vertical;
  const QRect groove = bar->rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
  const int length = vertical ? groove.height() : groove.width();
  int handle = length;
  if (bar->maximum != bar->minimum) {
    // Kept in 64 bits, because maximum minus minimum and the product below can overflow an int.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    handle = int(qint64(bar->pageStep) * length / (range + bar->pageStep));
    if (handle < kHandleMin || range > INT_MAX / 2) handle = kHandleMin;
    // A groove shorter than the minimum handle is filled by it, which keeps the free length from
    // going negative.
    handle = std::min(handle, length);
  }
  const int start =
      sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle, bar->upsideDown);
  // Along the bar: [from, from + size) of the groove.
  auto along = [&](int from, int size) {
    return vertical ? QRect(groove.left(), groove.top() + from, groove.width(), size)
                    : QRect(groove.left() + from, groove.top(), size, groove.height());
  };
  QRect rect;
  switch (sub) {
    case SC_ScrollBarGroove:
      rect = groove;
      break;
    case SC_ScrollBarSlider:
      rect = vertical ? along(start, handle).adjusted(kHandleInset, 0, -kHandleInset, 0)
                      : along(start, handle).adjusted(0, kHandleInset, 0, -kHandleInset);
      break;
    case SC_ScrollBarSubPage:
      rect = along(0, start);
      break;
    case SC_ScrollBarAddPage:
      rect = along(start + handle, length - start - handle);
      break;
    default:  // no arrow buttons, no first and last
      return {};
  }
  // Mirrors the result inside the bar for right-to-left layouts.
  return visualRect(bar->direction, bar->rect, rect);
}

QSize GlassScrollBarStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                            const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (type != CT_ScrollBar || !bar) return QProxyStyle::sizeFromContents(type, option, size, widget);
  // The toolkit's length and the bar's margins at both ends twice over: the length these bars
  // have always asked for.
  constexpr int kEnds = 4 * kMargin;
  return bar->orientation == Qt::Vertical ? QSize(kExtent, size.height() + kEnds)
                                          : QSize(size.width() + kEnds, kExtent);
}

void GlassScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                             QPainter* painter, const QWidget* widget) const {
  if (control != CC_ScrollBar) return QProxyStyle::drawComplexControl(control, option, painter, widget);
  // The handle is the one part painted; groove and page areas get no drawing of their own.
  if (!(option->subControls & SC_ScrollBarSlider)) return;
  const QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
  if (handle.isEmpty()) return;
  const GlassStyle& style = glassStyleOf(widget);
  const bool active =
      (option->activeSubControls & SC_ScrollBarSlider) && (option->state & (State_MouseOver | State_Sunken));
  // Whole 8-bit channels, as a colour written in a style sheet has.
  const QColor colour = QColor::fromRgba(
      withAlpha(style.scheme.onSurface, active ? (style.dark ? 0.45 : 0.5) : (style.dark ? 0.28 : 0.32)).rgba());
  // A handle narrower than its rounding is a plain bar.
  if (std::min(handle.width(), handle.height()) < 2 * kRadius) {
    // At the standard extent the handle is 10 - 4 - 4 = 2 thick and is painted here; rounding
    // starts at a thickness of 6, which takes a bar of 14.
    painter->fillRect(handle, colour);
    return;
  }
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(colour);
  painter->drawRoundedRect(handle, kRadius, kRadius);
  painter->restore();
}

void GlassScrollBarStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  // The handle is stronger under the pointer.
  if (qobject_cast<QScrollBar*>(widget)) widget->setAttribute(Qt::WA_Hover);
}

}  // namespace tamrix
