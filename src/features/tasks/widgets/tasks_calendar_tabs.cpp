/*
 * Paints three equal segments on one widget and treats them as separate controls by index. Mouse
 * releases and activation through `PaintedControlHost` both end in `setCurrent`, the one place
 * that changes the selection and emits `tabSelected`. Painting, hit testing and the reported
 * control rectangles all take their geometry from `tabRect`, so they agree at any width.
 */
#include "features/tasks/widgets/tasks_calendar_tabs.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/painted_control_focus.h"

#include <QMouseEvent>
#include <QPainter>

namespace tamrix {

namespace {
constexpr double kSide = 16;
}  // namespace

// The position in this list is the index that `tabSelected` sends out, so reordering the labels
// changes what listeners receive.
TasksCalendarTabs::TasksCalendarTabs(QWidget* parent)
    : QWidget(parent),
      _tabs{{GlassIcon::checklist, QStringLiteral("Список")},
            {GlassIcon::calendar, QStringLiteral("Месяц")},
            {GlassIcon::appGrid, QStringLiteral("Неделя")}} {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  _keys = new PaintedControlFocus(this, this);
  // Left and Right stop at the ends instead of wrapping: from index 2, Right gives -1, and so does
  // Left from index 0.
  _keys->setNeighbour([this](int from, int key) {
    if (key == Qt::Key_Left) return from > 0 ? from - 1 : -1;
    if (key == Qt::Key_Right) return from + 1 < int(_tabs.size()) ? from + 1 : -1;
    return -1;
  });
}

void TasksCalendarTabs::setCurrent(int index) {
  // An index out of range or already current is ignored, so a signal means a real change.
  // `_current` is set before the emit, so a slot that reads `current()` gets the new value.
  if (index < 0 || index >= int(_tabs.size()) || index == _current) return;
  _current = index;
  update();
  Q_EMIT tabSelected(index);
}

// At a width of 392 the segments share 360 px, 120 each, so index 1 starts at x 136.
QRectF TasksCalendarTabs::tabRect(int index) const {
  const double w = (width() - 2 * kSide) / double(_tabs.size());
  return QRectF(kSide + index * w, 4, w, kHeight - 8);
}

// `index` is used unchecked and must lie below `paintedControlCount()`.
PaintedControl TasksCalendarTabs::paintedControl(int index) const {
  PaintedControl c;
  c.role = QAccessible::PageTab;
  c.name = _tabs[index].label;
  c.rect = tabRect(index);
  c.radius = 12;
  c.selected = index == _current;
  c.checkable = true;
  c.checked = index == _current;
  return c;
}

void TasksCalendarTabs::activatePaintedControl(int index) { setCurrent(index); }

int TasksCalendarTabs::focusedPaintedControl() const { return _keys->current(); }

void TasksCalendarTabs::mouseReleaseEvent(QMouseEvent* event) {
  for (int i = 0; i < int(_tabs.size()); ++i) {
    // A release in the side margins or the strips above and below the segments hits no rectangle
    // and changes nothing.
    if (tabRect(i).contains(event->position())) setCurrent(i);
  }
}

void TasksCalendarTabs::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track(kSide, 4, width() - 2 * kSide, kHeight - 8);
  p.fillPath(roundedPath(track, 14), withAlpha(s.scheme.onSurface, s.dark ? 0.06 : 0.05));
  for (int i = 0; i < int(_tabs.size()); ++i) {
    const QRectF r = tabRect(i).adjusted(3, 3, -3, -3);
    const bool on = i == _current;
    if (on) p.fillPath(roundedPath(r, 11), withAlpha(s.accent, 0.2));
    const QColor color = on ? s.accent : s.scheme.onSurfaceVariant;
    const QFont font = glassFont(s, 13, on ? 700 : 500);
    // Measured with the font actually drawn, as the selected label is bolder and therefore wider.
    // Icon, gap and text are centred as one block: a 60 px label makes 82 px, so the icon starts
    // 41 px left of the centre.
    const double textW = QFontMetricsF(font).horizontalAdvance(_tabs[i].label);
    const double iconSide = 16, gap = 6;
    const double x = r.center().x() - (iconSide + gap + textW) / 2;
    paintGlassIcon(p, _tabs[i].icon, QRectF(x, r.center().y() - iconSide / 2, iconSide, iconSide), color);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(x + iconSide + gap, r.top(), textW + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               _tabs[i].label);
  }
  // Painted last, so the fills and labels cannot cover the focus ring.
  _keys->paintRing(p, s.tokens, s.dark);
}

}  // namespace tamrix
