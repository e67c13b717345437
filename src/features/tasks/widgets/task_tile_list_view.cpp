/*
 * Stacks rows of four kinds from top to bottom and paints them. `setRows` and `resizeEvent` run
 * `_layout`, which fills `_rects` with one rectangle per row at the same index; painting and the
 * accessible controls read those. `_rowHeight` measures what `paintEvent` later draws, and
 * `heightForWidth` adds up the same heights, so a change to a tile's contents has to be made in
 * both the measuring and the painting.
 */
#include "features/tasks/widgets/task_tile_list_view.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/tasks/controllers/tasks_calendar_rules.h"
#include "widgets/glass/controls/painted_control_focus.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace tamrix {
namespace {

// The tile measurements below are used by both `_rowHeight` and `paintEvent`.
constexpr double kTilePadding = 10;
constexpr double kBarWidth = 4;
constexpr double kBarHeight = 36;
constexpr double kCheckSide = 22;
constexpr double kTitleSize = 14;
constexpr double kDescriptionSize = 12;
constexpr double kDateSize = 11;

// The description's lines at `width`, at most two, the second cut with an ellipsis.
QStringList descriptionLines(const QString& text, const QFont& font, double width) {
  QStringList lines;
  if (text.isEmpty() || width <= 0) return lines;
  QTextLayout layout(text, font);
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    // An invalid line means that the text has run out, so a short description ends here with a
    // single line.
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // `text.mid` below runs to the end of the whole text, not of this layout line, so the elision
    // sees everything that is left. `simplified` turns line breaks in that rest into spaces,
    // keeping it on one line.
    if (lines.size() == 1) {
      // The second line takes the rest, elided.
      lines.append(QFontMetricsF(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width));
      break;
    }
    lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

QColor priorityColor(TasksCalendarRules::Priority priority) {
  switch (priority) {
    case TasksCalendarRules::Priority::high:
      return FixedHues::red();
    case TasksCalendarRules::Priority::low:
      return FixedHues::green();
    // Normal priority leaves the switch and takes the cyan below it.
    case TasksCalendarRules::Priority::normal:
      break;
  }
  return FixedColors::accentCyan();
}

}  // namespace

TaskTileListView::TaskTileListView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  _keys = new PaintedControlFocus(this, this);
}

void TaskTileListView::setRows(std::vector<Row> rows) {
  if (rows == _rows) return;
  _rows = std::move(rows);
  // `_rects` must be rebuilt before the next paint, because `paintEvent` indexes it by row without
  // a bounds check.
  _layout();
  _keys->refreshFocusPolicy();
  // New rows can change the height for the same width, so the parent layout has to ask again.
  updateGeometry();
  update();
}

double TaskTileListView::_rowHeight(const Row& row, double width) const {
  const GlassStyle& s = glassStyleOf(this);
  if (row.kind == Row::Kind::heading) return kHeadingHeight;
  if (row.kind == Row::Kind::free) return kFreeHeight;
  if (row.kind == Row::Kind::divider) return kDividerHeight;
  // Must equal the text width that `paintEvent` derives from the bar and the check circle, or the
  // description would wrap differently from what was measured. At a width of 420 both give 318:
  // 420 - 32 - 20 - 4 - 12 - 22 - 12 here, and 372 - 12 - 42 there.
  const double textWidth = width - 2 * kSide - 2 * kTilePadding - kBarWidth - 12 - kCheckSide - 12;
  double h = kTilePadding + QFontMetricsF(glassFont(s, kTitleSize, 700)).height();
  const QStringList lines =
      descriptionLines(TasksCalendarRules::description(row.task), glassFont(s, kDescriptionSize), textWidth);
  h += lines.size() * QFontMetricsF(glassFont(s, kDescriptionSize)).height();
  if (!TasksCalendarRules::dateText(row.task).isEmpty()) h += 2 + QFontMetricsF(glassFont(s, kDateSize)).height();
  h += kTilePadding;
  // A tile is at least 36 + 20 = 56 high, so the priority bar keeps its padding even when there is
  // only a title.
  return std::max(h, kBarHeight + 2 * kTilePadding);
}

// Only tiles are followed by a gap. A heading at y = 4 ends at 38, a tile of height 56 after it
// ends at 94, and the next row starts at 102.
void TaskTileListView::_layout() {
  _rects.clear();
  double y = 4;
  const double w = width();
  for (const Row& row : _rows) {
    const double h = _rowHeight(row, w);
    _rects.emplace_back(kSide, y, std::max(0.0, w - 2 * kSide), h);
    y += h + (row.kind == Row::Kind::tile ? kTileGap : 0);
  }
}

// Adds the heights up afresh instead of reading `_rects`, since a layout may ask about a width
// other than the current one. The starting 4 and the tile gap must match `_layout`. A heading and
// one tile of 56 give 4 + 34 + 56 + 8 + 12 = 114.
int TaskTileListView::heightForWidth(int width) const {
  double y = 4;
  for (const Row& row : _rows) y += _rowHeight(row, width) + (row.kind == Row::Kind::tile ? kTileGap : 0);
  return int(std::ceil(y + 12));
}

QRectF TaskTileListView::rowRect(int row) const {
  return row >= 0 && row < int(_rects.size()) ? _rects[row] : QRectF();
}

// A new width can rewrap descriptions, so row heights change too, not just widths.
void TaskTileListView::resizeEvent(QResizeEvent*) { _layout(); }

PaintedControl TaskTileListView::paintedControl(int index) const {
  PaintedControl c;
  // Control indices are row indices, so headings, free lines and dividers are controls as well,
  // marked as not pressable. An index out of range gets a default control.
  if (index < 0 || index >= int(_rows.size())) return c;
  const Row& row = _rows[index];
  c.rect = rowRect(index);
  c.radius = 14;
  if (row.kind == Row::Kind::divider) {
    c.role = QAccessible::Separator;
    c.pressable = false;
    return c;
  }
  if (row.kind != Row::Kind::tile) {
    c.role = row.kind == Row::Kind::heading ? QAccessible::Heading : QAccessible::StaticText;
    c.name = row.text;
    c.pressable = false;
    return c;
  }
  c.role = QAccessible::ListItem;
  QStringList parts{TasksCalendarRules::title(row.task)};
  const QString date = TasksCalendarRules::dateText(row.task);
  // Without a date the name is the title alone, with no trailing comma.
  if (!date.isEmpty()) parts << date;
  c.name = parts.join(QStringLiteral(", "));
  c.description = TasksCalendarRules::description(row.task);
  c.checkable = true;
  // Carries the done state that the painting shows by the struck title and the filled circle.
  c.checked = TasksCalendarRules::isDone(row.task);
  return c;
}

int TaskTileListView::focusedPaintedControl() const { return _keys->current(); }

void TaskTileListView::paintEvent(QPaintEvent* event) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF dirty = event->rect();
  for (size_t i = 0; i < _rows.size(); ++i) {
    const QRectF r = _rects[i];
    // Rows outside the area being repainted are skipped.
    if (!r.intersects(dirty)) continue;
    const Row& row = _rows[i];
    if (row.kind == Row::Kind::heading) {
      p.setFont(glassFont(s, 13, 700));
      p.setPen(s.scheme.onSurface);
      p.drawText(r.adjusted(2, 0, 0, -6), Qt::AlignLeft | Qt::AlignBottom, row.text);
      continue;
    }
    if (row.kind == Row::Kind::divider) {
      // The divider takes only its height from the row's rectangle; it runs across the full widget
      // width, past the side margins.
      p.fillRect(QRectF(0, r.center().y(), width(), 1), withAlpha(s.scheme.onSurface, 0.1));
      continue;
    }
    if (row.kind == Row::Kind::free) {
      p.setFont(glassFont(s, 12));
      p.setPen(s.scheme.onSurfaceVariant);
      p.drawText(r.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, row.text);
      continue;
    }
    const Json& task = row.task;
    const QPainterPath shape = roundedPath(r, 14);
    p.fillPath(shape, withAlpha(s.scheme.onSurface, s.dark ? 0.06 : 0.05));
    p.setPen(QPen(withAlpha(s.scheme.onSurface, 0.08), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    // The priority bar.
    const QRectF bar(r.left() + kTilePadding, r.center().y() - kBarHeight / 2, kBarWidth, kBarHeight);
    // This pen setting also carries over to the filled check circle below, which sets only its
    // brush and so gets no outline.
    p.setPen(Qt::NoPen);
    p.setBrush(priorityColor(TasksCalendarRules::priority(task)));
    p.drawRoundedRect(bar, 2, 2);
    // The check circle.
    const bool done = TasksCalendarRules::isDone(task);
    const QRectF check(r.right() - kTilePadding - kCheckSide, r.center().y() - kCheckSide / 2, kCheckSide, kCheckSide);
    if (done) {
      p.setBrush(FixedHues::green());
      p.drawEllipse(check.adjusted(1, 1, -1, -1));
      paintGlassIcon(p, GlassIcon::check, check.adjusted(4, 4, -4, -4), FixedColors::onAccent());
    } else {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(withAlpha(s.scheme.onSurfaceVariant, 0.7), 1.6));
      p.drawEllipse(check.adjusted(2, 2, -2, -2));
    }
    // The texts.
    const double left = bar.right() + 12;
    const double textWidth = check.left() - 12 - left;
    // From here `y` moves down in the steps that `_rowHeight` adds up: the padding, the title,
    // each description line, then 2 and the date.
    double y = r.top() + kTilePadding;
    QFont titleFont = glassFont(s, kTitleSize, 700);
    titleFont.setStrikeOut(done);
    const QFontMetricsF titleMetrics(titleFont);
    p.setFont(titleFont);
    p.setPen(done ? s.scheme.onSurfaceVariant : s.scheme.onSurface);
    p.drawText(QRectF(left, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(TasksCalendarRules::title(task), Qt::ElideRight, textWidth));
    y += titleMetrics.height();
    const QFont descriptionFont = glassFont(s, kDescriptionSize);
    const double lineHeight = QFontMetricsF(descriptionFont).height();
    p.setFont(descriptionFont);
    p.setPen(s.scheme.onSurfaceVariant);
    for (const QString& line : descriptionLines(TasksCalendarRules::description(task), descriptionFont, textWidth)) {
      p.drawText(QRectF(left, y, textWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
      y += lineHeight;
    }
    const QString date = TasksCalendarRules::dateText(task);
    if (!date.isEmpty()) {
      const QFont dateFont = glassFont(s, kDateSize, 500);
      p.setFont(dateFont);
      p.setPen(withAlpha(s.scheme.onSurfaceVariant, 0.85));
      p.drawText(QRectF(left, y + 2, textWidth, QFontMetricsF(dateFont).height()), Qt::AlignLeft | Qt::AlignVCenter,
                 date);
    }
  }
  // Painted after the rows, so no tile is drawn over the focus ring.
  _keys->paintRing(p, s.tokens, s.dark);
}

}  // namespace tamrix
