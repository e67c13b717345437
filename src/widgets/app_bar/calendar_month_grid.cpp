/*
 * Shows one month as a grid of days and reports taps and month steps through signals, leaving the
 * choice of a range to its owner. _focused decides which month is on show: the title, the cells
 * and the indexes of the painted controls all follow from it. Mouse releases and activated
 * controls end in the same two actions, stepping the month or emitting dayTapped, each behind a
 * check of the offered span. The setters store and repaint without emitting, so an owner can call
 * them from its slots without starting a loop.
 */
#include "widgets/app_bar/calendar_month_grid.h"

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "models/date_range.h"
#include "widgets/glass/controls/painted_control_focus.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

namespace tamrix {

namespace {
constexpr double kCellMargin = 3;
const QColor kVioletEnd = FixedColors::accentViolet();
}  // namespace

CalendarMonthGrid::CalendarMonthGrid(const QString& languageCode, QWidget* parent)
    : QWidget(parent), _language(calendarLanguageCode(languageCode)), _today(QDate::currentDate()) {
  // Opens on the current month. The date is read once, at construction, and stays the same past
  // midnight until setToday is called.
  _focused = _today;
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Six week rows are reserved for every month, 40 + 20 + 6 * 36 = 276 px, so stepping to another
  // month never moves what lies below.
  setFixedHeight(sizeHint().height());
  _keys = new PaintedControlFocus(this, this);
  // Days start at index 2, so a step of 7 is one week: Down from index 4, the 3rd, leads to 11,
  // the 10th. Up from there would give -3, and targets outside the month return -1, as do the
  // chevrons.
  _keys->setNeighbour([this](int from, int key) {
    if (from < 2) return -1;
    const int step = key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : key == Qt::Key_Up ? -7 : 7;
    const int to = from + step;
    return to >= 2 && to < paintedControlCount() ? to : -1;
  });
}

int CalendarMonthGrid::paintedControlCount() const { return 2 + shownMonth().daysInMonth(); }

QDate CalendarMonthGrid::dayOfControl(int index) const {
  return index >= 2 ? shownMonth().addDays(index - 2) : QDate();
}

PaintedControl CalendarMonthGrid::paintedControl(int index) const {
  PaintedControl c;
  const bool english = _language == QLatin1String("en");
  if (index < 2) {
    c.name = index == 0 ? (english ? QStringLiteral("Previous month") : QStringLiteral("Предыдущий месяц"))
                        : (english ? QStringLiteral("Next month") : QStringLiteral("Следующий месяц"));
    // These 44 px zones match the ones that mouseReleaseEvent tests; change them together.
    c.rect = index == 0 ? QRectF(0, 0, 44, kHeaderHeight) : QRectF(width() - 44, 0, 44, kHeaderHeight);
    c.radius = 10;
    c.enabled = _canStep(index == 0 ? -1 : 1);
    return c;
  }
  const QDate day = dayOfControl(index);
  c.name = QLocale(_language).toString(day, QLocale::LongFormat);
  // The rectangle lies 1 px inside the cell and the painted box 3 px, so it surrounds the box by 2
  // px. Its radius of 12 is the box's 10 plus the same 2.
  c.rect = cellRect(day).adjusted(kCellMargin - 2, kCellMargin - 2, 2 - kCellMargin, 2 - kCellMargin);
  c.radius = 12;
  c.enabled = _selectable(day);
  c.selected = day == _start || day == _end || (_start.isValid() && _end.isValid() && day > _start && day < _end);
  return c;
}

void CalendarMonthGrid::activatePaintedControl(int index) {
  if (index == 0 || index == 1) {
    _stepMonth(index == 0 ? -1 : 1);
    return;
  }
  const QDate day = dayOfControl(index);
  // An index past the month's end yields a day of the next month, which _selectable turns down.
  if (day.isValid() && _selectable(day)) Q_EMIT dayTapped(day);
}

int CalendarMonthGrid::focusedPaintedControl() const { return _keys ? _keys->current() : -1; }

QSize CalendarMonthGrid::sizeHint() const { return QSize(300, kHeaderHeight + kWeekdayHeight + 6 * kRowHeight); }

// Expects start not to be after end: the other way round, no day would count as lying between
// them.
void CalendarMonthGrid::setRange(const QDate& start, const QDate& end) {
  _start = start;
  _end = end;
  update();
}

void CalendarMonthGrid::setFocusedDay(const QDate& day) {
  // shownMonth is built from _focused, so an invalid day here would leave the grid without a
  // month.
  if (!day.isValid()) return;
  _focused = day;
  update();
}

void CalendarMonthGrid::setToday(const QDate& today) {
  _today = today;
  update();
}

// Each bound stands alone: an invalid one falls back to the limit counted from _today, while the
// other stays fixed.
void CalendarMonthGrid::setSpan(const QDate& first, const QDate& last) {
  _spanFirst = first;
  _spanLast = last;
  update();
}

void CalendarMonthGrid::setMarkers(std::function<int(const QDate&)> markers) {
  _markers = std::move(markers);
  update();
}

QDate CalendarMonthGrid::_firstDay() const { return _spanFirst.isValid() ? _spanFirst : calendarFirstDay(_today); }

QDate CalendarMonthGrid::_lastDay() const { return _spanLast.isValid() ? _spanLast : calendarLastDay(_today); }

bool CalendarMonthGrid::_selectable(const QDate& day) const {
  if (day.year() != shownMonth().year() || day.month() != shownMonth().month()) return false;
  return day >= _firstDay() && day <= _lastDay();
}

QString CalendarMonthGrid::monthTitle() const {
  const QLocale locale(_language);
  return locale.standaloneMonthName(_focused.month(), QLocale::ShortFormat) + QLatin1Char(' ') +
         QString::number(_focused.year());
}

QDate CalendarMonthGrid::_gridStart() const {
  const QDate first = shownMonth();
  // dayOfWeek runs from 1 to 7, so a month that begins on a Wednesday goes back 3 - 1 = 2 days and
  // one that begins on a Monday none.
  return first.addDays(-(first.dayOfWeek() - 1));  // weeks start on Monday
}

// Counts days from the grid's first Monday. In a month that begins on a Wednesday the 15th has
// index 16, so row 2, column 2, with its top at 60 + 2 * 36 = 132. dayAt is the inverse and must
// use the same sizes.
QRectF CalendarMonthGrid::cellRect(const QDate& day) const {
  const qint64 index = _gridStart().daysTo(day);
  const double cellW = width() / 7.0;
  const int row = int(index / 7), col = int(index % 7);
  return QRectF(col * cellW, kHeaderHeight + kWeekdayHeight + row * kRowHeight, cellW, kRowHeight);
}

QDate CalendarMonthGrid::dayAt(const QPoint& pos) const {
  const int top = kHeaderHeight + kWeekdayHeight;
  // Must come before the divisions: they round towards zero, so a point just above or left of the
  // cells would otherwise land in row or column 0.
  if (pos.y() < top || pos.x() < 0 || pos.x() >= width()) return {};
  const int row = (pos.y() - top) / kRowHeight;
  const int col = int(pos.x() / (width() / 7.0));
  if (row > 5) return {};
  const QDate day = _gridStart().addDays(row * 7 + col);
  return _selectable(day) ? day : QDate();
}

// A month can be shown when at least one of its days is in the span. If the span ends on 10 March,
// stepping to March works, as 1 March is not after the end, but stepping on to April does not.
bool CalendarMonthGrid::_canStep(int delta) const {
  const QDate next = shownMonth().addMonths(delta);
  return !(next.addMonths(1).addDays(-1) < _firstDay() || next > _lastDay());
}

void CalendarMonthGrid::_stepMonth(int delta) {
  const QDate next = shownMonth().addMonths(delta);
  if (!_canStep(delta)) return;
  // The focus moves to the 1st before the signal goes out, so a slot that asks for shownMonth gets
  // the new month.
  _focused = next;
  Q_EMIT monthShown(next);
  update();
}

void CalendarMonthGrid::mousePressEvent(QMouseEvent* event) {
  _pressPos = event->position().toPoint();
  event->accept();
}

void CalendarMonthGrid::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  event->accept();
  const int dx = pos.x() - _pressPos.x();
  // The swipe is tested first, so a drag that ends over a day does not tap it. A move of -60
  // across and 10 down steps forward; one of 30 across is still a tap, judged by where it was
  // released.
  if (std::abs(dx) > 40 && std::abs(dx) > std::abs(pos.y() - _pressPos.y())) {
    _stepMonth(dx < 0 ? 1 : -1);  // a swipe to the left shows the next month
    return;
  }
  if (pos.y() < kHeaderHeight) {
    if (pos.x() < 44) _stepMonth(-1);
    if (pos.x() > width() - 44) _stepMonth(1);
    return;
  }
  const QDate day = dayAt(pos);
  if (day.isValid()) Q_EMIT dayTapped(day);
}

void CalendarMonthGrid::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Header: chevrons and the month title.
  paintGlassIcon(p, GlassIcon::chevronLeft, QRectF(11, (kHeaderHeight - 22) / 2.0, 22, 22), s.accent);
  paintGlassIcon(p, GlassIcon::chevronRight, QRectF(width() - 33, (kHeaderHeight - 22) / 2.0, 22, 22), s.accent);
  p.setFont(glassFont(s, 14, 700));
  p.setPen(s.scheme.onSurface);
  p.drawText(QRectF(0, 0, width(), kHeaderHeight), Qt::AlignCenter, monthTitle());
  // Weekday labels.
  const QLocale locale(_language);
  const double cellW = width() / 7.0;
  p.setFont(glassFont(s, 11, 600));
  for (int i = 0; i < 7; ++i) {
    const bool weekend = i >= 5;
    p.setPen(withAlpha(s.scheme.onSurfaceVariant, weekend ? 0.62 : 0.78));
    p.drawText(QRectF(i * cellW, kHeaderHeight, cellW, kWeekdayHeight), Qt::AlignCenter,
               locale.standaloneDayName(i + 1, QLocale::ShortFormat));
  }
  const QDate first = shownMonth();
  const QDate gridStart = _gridStart();
  // Six rows are enough: a 31-day month that begins on a Sunday has 6 cells before it and fills 37
  // of the 42.
  for (int i = 0; i < 42; ++i) {
    const QDate day = gridStart.addDays(i);
    if (day.month() != first.month()) continue;  // other months are hidden
    const QRectF cell = cellRect(day);
    const QRectF box = cell.adjusted(kCellMargin, kCellMargin, -kCellMargin, -kCellMargin);
    const bool selectable = _selectable(day);
    const bool isStart = day == _start, isEnd = day == _end;
    // An invalid QDate compares as earlier than any valid one, so without the checks a missing
    // start would mark each day before the end.
    const bool within = _start.isValid() && _end.isValid() && day > _start && day < _end;
    const bool weekend = day.dayOfWeek() >= 6;
    double size = 13;
    int weight = 500;
    QColor color = weekend ? withAlpha(s.scheme.onSurface, 0.9) : s.scheme.onSurface;
    // A range of one day gets no band, just its box.
    if (within || ((isStart || isEnd) && _start != _end)) {
      // The band joins the range's days, starting and ending under its two ends.
      QRectF band(cell.left(), box.top(), cell.width(), box.height());
      // Half the cell is cut off so that the band does not stick out past the rounded box on the
      // outer side.
      if (isStart) band.setLeft(cell.center().x());
      if (isEnd) band.setRight(cell.center().x());
      p.fillRect(band, withAlpha(s.accent, 0.16));
    }
    if (isStart || isEnd) {
      const QPainterPath path = roundedPath(box, 10);
      paintShadows(p, box, 10, {{withAlpha(s.accent, isStart ? 0.28 : 0.24), {0, 0}, 12}});
      // The two ends mirror each other, with violet on the side that faces the range. When one day
      // is both ends, it is drawn as the start.
      const QColor a = isStart ? s.accent : kVioletEnd;
      const QColor b = isStart ? kVioletEnd : s.accent;
      p.fillPath(path, horizontalGradient(box, a, b));
      color = FixedColors::onAccent();
      size = 16;
    } else if (day == _today) {
      const QPainterPath path = roundedPath(box, 10);
      p.fillPath(path, withAlpha(Qt::white, 0.08));
      p.setPen(QPen(withAlpha(s.accent, 0.32), 1));
      p.drawPath(path);
      weight = 700;
    } else if (within) {
      weight = 600;
    }
    // Comes after the colour has been chosen, so range ends outside the span are faded as well.
    if (!selectable) color = withAlpha(color, 0.3);
    p.setFont(glassFont(s, size, weight));
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, QString::number(day.day()));
    // Runs for each day of the month on every repaint, so the callback should be quick.
    const int dots = _markers ? _markers(day) : 0;
    if (dots > 0) {
      const double gap = 2;
      // Three dots take 3 * 5 + 2 * 2 = 19 px, so the first begins 9.5 px left of the centre.
      const double span = dots * kMarkerSide + (dots - 1) * gap;
      double x = box.center().x() - span / 2;
      const double y = box.bottom() - kMarkerSide - 1;
      p.setPen(Qt::NoPen);
      p.setBrush(FixedColors::accentCyan());
      for (int i = 0; i < dots; ++i, x += kMarkerSide + gap) p.drawEllipse(QRectF(x, y, kMarkerSide, kMarkerSide));
    }
  }
  _keys->paintRing(p, s.tokens, s.dark);
}

}  // namespace tamrix
