/*
 * Lets the user pick a range of days in a dark card that floats over a window and points at its
 * anchor. openCompactDateRangePicker puts the popover into a GlassOverlay and ties its finished
 * signal to closing that overlay; the coroutine at the end waits for the overlay's result and
 * turns it back into a range. Taps in the month grid go to _selection, and _refresh then feeds the
 * grid and the chip from it. Geometry is worked out in steps, because the height limit is needed
 * to build the popover and the popover's height to place it.
 */
#include "widgets/app_bar/calendar_date_range_popover.h"

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "layout/calendar_popover_geometry.h"
#include "strings/tr.h"
#include "widgets/app_bar/calendar_month_grid.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tamrix {

namespace {

const QColor kCardFill = FixedColors::darkSurface();
const QColor kCardFillEnd = FixedColors::darkBase();
const QColor kAccent = FixedColors::accentCyan();
// The layout margins, sizeHint and the painted header share these sizes, so the painted icon and
// chip line up with the laid-out title only while they change together.
constexpr int kPad = 14;
constexpr int kHeader = 30;
constexpr int kButtons = 44;

// Reset (outlined) and Apply (filled accent), both with corners of 14.
class PopoverButton : public QAbstractButton {
public:
  PopoverButton(const QString& label, bool filled) : _filled(filled) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kButtons);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    GlassKeyActivation::install(this);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, the 1 px outline covers whole pixels instead of straddling two
    // rows and looking soft.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (_filled) {
      p.fillPath(roundedPath(r, 14), kAccent);
      p.setPen(FixedColors::darkBase());
    } else {
      p.setPen(QPen(withAlpha(kAccent, 0.2), 1));
      p.drawPath(roundedPath(r, 14));
      p.setPen(s.scheme.onSurface);
    }
    p.setFont(glassFont(s, 14, 600));
    p.drawText(r, Qt::AlignCenter, text());
    GlassFocusRing::paintFor(p, this, QRectF(rect()), 14);
  }

private:
  bool _filled;
};

// Puts day and short month in the order of the language: 5 March is month then day in English, day
// then month otherwise. The year is left out.
QString chipDate(const QDate& d, const QString& language) {
  const QLocale locale(language);
  const QString month = locale.monthName(d.month(), QLocale::ShortFormat);
  return language == QLatin1String("en") ? month + QLatin1Char(' ') + QString::number(d.day())
                                         : QString::number(d.day()) + QLatin1Char(' ') + month;
}

}  // namespace

// _grid is built from _language, so _language must stay declared before _grid in the class. The
// grid, title and buttons start without a parent; the layouts hand them to this widget, which then
// owns them.
CalendarDateRangePopover::CalendarDateRangePopover(const DateRange& initial, const QString& languageCode,
                                                   double maxHeight, QWidget* parent)
    : GlassThemeHost(GlassStyle::darkStyle(), parent),
      _selection(initial),
      _language(calendarLanguageCode(languageCode)),
      _maxHeight(maxHeight),
      _grid(new CalendarMonthGrid(_language)) {
  installGlassAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  // The overhang is kept free at the top and at the bottom, whichever way the arrow points, so
  // setArrow can flip it with a repaint and no new layout.
  column->setContentsMargins(kPad, kPad + int(kCalendarArrowOverhang), kPad, kPad + int(kCalendarArrowOverhang));
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  // Room for the painted 18 px icon and a gap of 8: the icon ends at 14 + 18 = 32 and the title
  // starts at 14 + 26 = 40.
  header->setContentsMargins(18 + 8, 0, 0, 0);
  auto* title = new GlassText(tamrix::tr("header_date_range_title"), 16, 700,
                              [](const GlassStyle& s) { return s.scheme.onSurface; });
  title->setSingleLine(true);
  header->addWidget(title, 1);
  header->addSpacing(128);  // the chip is painted over this room
  column->addLayout(header);
  column->addWidget(_grid, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  auto* resetButton = new PopoverButton(tamrix::tr("header_date_range_reset"), false);
  auto* applyButton = new PopoverButton(tamrix::tr("header_date_range_apply"), true);
  buttons->addWidget(resetButton, 1);
  buttons->addWidget(applyButton, 1);
  column->addLayout(buttons);
  connect(resetButton, &QAbstractButton::clicked, this, &CalendarDateRangePopover::reset);
  connect(applyButton, &QAbstractButton::clicked, this, &CalendarDateRangePopover::apply);
  connect(_grid, &CalendarMonthGrid::dayTapped, this, &CalendarDateRangePopover::tapDay);
  // The grid has already moved to the new month by itself. The selection must hear of it too,
  // because _refresh later sets the grid's focused day from the selection.
  connect(_grid, &CalendarMonthGrid::monthShown, this, [this](const QDate& d) { _selection.showMonth(d); });
  _refresh();
}

// With the grid's 276 px the card wants 14 + 30 + 10 + 276 + 10 + 44 + 14 = 398 px, and the widget
// adds the arrow's overhang above and below. A smaller _maxHeight caps the card before the
// overhang is added.
QSize CalendarDateRangePopover::sizeHint() const {
  const int card = kPad + kHeader + 10 + _grid->sizeHint().height() + 10 + kButtons + kPad;
  return QSize(328, int(std::min(double(card), _maxHeight)) + 2 * int(kCalendarArrowOverhang));
}

// Taken from sizeHint and not from height(), so it includes the cap and is right before the
// popover has been laid out, which is when the opener first asks.
int CalendarDateRangePopover::cardHeight() const { return sizeHint().height() - 2 * int(kCalendarArrowOverhang); }

QString CalendarDateRangePopover::chipText() const {
  return chipDate(_selection.rangeStart(), _language) + QStringLiteral(" - ") +
         chipDate(_selection.rangeEnd(), _language);
}

// The left value is the left edge of the arrow's square before it is turned, in this widget's
// coordinates. pointsDown means that the card sits above its anchor.
void CalendarDateRangePopover::setArrow(double left, bool pointsDown) {
  _arrowLeft = left;
  _arrowDown = pointsDown;
  update();
}

// The grid reports just the days that can be tapped; a direct call skips that check and goes
// straight to the selection.
void CalendarDateRangePopover::tapDay(const QDate& day) {
  _selection.tap(day);
  _refresh();
}

// Sends the range out but closes nothing itself; closing is up to the receiver of finished.
void CalendarDateRangePopover::apply() { Q_EMIT finished(_selection.appliedRange()); }

void CalendarDateRangePopover::reset() { Q_EMIT finished(std::nullopt); }

void CalendarDateRangePopover::_refresh() {
  _grid->setRange(_selection.rangeStart(), _selection.rangeEnd());
  _grid->setFocusedDay(_selection.focusedDay());
  // The chip is painted by this widget and not by a child, so it needs its own repaint.
  update();
}

QRectF CalendarDateRangePopover::_cardRect() const {
  return QRectF(0, kCalendarArrowOverhang, width(), height() - 2 * kCalendarArrowOverhang);
}

// The chip keeps its right edge at the padding and grows to the left, with 10 px on either side of
// the text. The font must be the one paintEvent draws with, or the width no longer fits. At 22 px
// high and 4 px down it is centred in the 30 px header.
QRectF CalendarDateRangePopover::_chipRect() const {
  const QRectF card = _cardRect();
  const double chipW = QFontMetricsF(glassFont(glassStyleOf(this), 11, 600)).horizontalAdvance(chipText()) + 20;
  return QRectF(card.right() - kPad - chipW, card.top() + kPad + 4, chipW, kHeader - 8);
}

// The index is ignored because there is one control. Name and place come from the same helpers as
// the painting, so what is read out matches what is drawn.
PaintedControl CalendarDateRangePopover::paintedControl(int) const {
  PaintedControl c;
  c.role = QAccessible::StaticText;
  c.name = chipText();
  c.rect = _chipRect();
  c.pressable = false;
  return c;
}

QString CalendarDateRangePopover::paintedHostName() const { return tamrix::tr("header_date_range_title"); }

void CalendarDateRangePopover::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = _cardRect();
  // The arrow sits under the card, half of it showing.
  {
    const double arrowTop =
        _arrowDown ? card.bottom() + kCalendarArrowOverhang - kCalendarArrowSize : card.top() - kCalendarArrowOverhang;
    const QRectF sq(_arrowLeft, arrowTop, kCalendarArrowSize, kCalendarArrowSize);
    // The turn must end at restore, or the card and header painted next would be rotated as well.
    p.save();
    p.translate(sq.center());
    p.rotate(45);
    const QRectF local(-kCalendarArrowSize / 2, -kCalendarArrowSize / 2, kCalendarArrowSize, kCalendarArrowSize);
    p.fillPath(roundedPath(local, 5), withAlpha(kCardFill, 0.92));
    p.setPen(QPen(withAlpha(kAccent, 0.22), 1));
    p.drawPath(roundedPath(local, 5));
    p.restore();
  }
  const QPainterPath path = roundedPath(card, 22);
  // Blur and fill come after the arrow, so the card covers the arrow's inner part; the blur goes
  // first because the fill over it is slightly translucent.
  _blur.paint(p, this, path, 18, s);
  p.fillPath(path, diagonalGradient(card, withAlpha(kCardFill, 0.96), withAlpha(kCardFillEnd, 0.92)));
  p.setPen(QPen(withAlpha(kAccent, 0.22), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(roundedPath(card.adjusted(0.5, 0.5, -0.5, -0.5), 22));
  // Header: calendar icon and the range chip.
  const double headerTop = card.top() + kPad;
  paintGlassIcon(p, GlassIcon::calendar, QRectF(kPad, headerTop + (kHeader - 18) / 2.0, 18, 18), kAccent);
  const QFont chipFont = glassFont(s, 11, 600);
  const QString chip = chipText();
  const QRectF chipRect = _chipRect();
  p.fillPath(roundedPath(chipRect, 999), withAlpha(Qt::white, 0.06));
  p.setPen(QPen(withAlpha(kAccent, 0.18), 1));
  p.drawPath(roundedPath(chipRect, 999));
  p.setFont(chipFont);
  p.setPen(s.scheme.onSurfaceVariant);
  p.drawText(chipRect, Qt::AlignCenter, chip);
}

// Everything but the two text colours stays as in the window's style.
GlassStyle CalendarDateRangePopover::popoverStyle(const GlassStyle& windowStyle) {
  GlassStyle s = windowStyle;
  const GlassStyle dark = GlassStyle::darkStyle();
  s.scheme.onSurface = dark.scheme.onSurface;
  s.scheme.onSurfaceVariant = dark.scheme.onSurfaceVariant;
  return s;
}

// Reads the format that the opener's finished handler writes: a list of start and end. An unset
// result and an invalid QVariant, which converts to an empty list, both give none.
std::optional<DateRange> dateRangeFromResult(const std::optional<QVariant>& result) {
  if (!result) return std::nullopt;
  const QVariantList list = result->toList();
  if (list.size() != 2) return std::nullopt;
  return DateRange{list[0].toDateTime(), list[1].toDateTime()};
}

GlassOverlay* openCompactDateRangePicker(QWidget* window, std::optional<QRect> anchor, const DateRange& initialRange,
                                         const QString& languageCode) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.1f));
  const QRect a = anchor.value_or(defaultCalendarAnchorRect(window->width(), 0).toRect());
  // No card height is passed yet: this call is for maxHeight, which the popover's constructor
  // needs.
  const auto first = calendarPopoverGeometry(QSizeF(window->size()), 0, 0, QRectF(a));
  auto* popover = new CalendarDateRangePopover(normalizeRange(initialRange), languageCode, first.maxHeight);
  popover->setGlassStyle(CalendarDateRangePopover::popoverStyle(glassStyleOf(window)));
  QPointer<GlassOverlay> guard(overlay);
  // The QPointer turns null with the overlay, so a late signal does nothing. The list of two
  // written here must stay in step with dateRangeFromResult.
  QObject::connect(popover, &CalendarDateRangePopover::finished, overlay,
                   [guard](const std::optional<DateRange>& range) {
                     if (!guard) return;
                     guard->close(range ? QVariant(QVariantList{range->start, range->end}) : QVariant());
                   });
  // g.y is the top of the card, while the widget starts one overhang higher and is two overhangs
  // taller. The arrow is set here too, since the same geometry decides on which side of the anchor
  // the card lands.
  overlay->setCard(popover, [a, popover](const QSize& window, QWidget*) {
    const auto g = calendarPopoverGeometry(QSizeF(window), 0, 0, QRectF(a), popover->cardHeight());
    popover->setArrow(g.arrowLeft, g.above);
    const int h = popover->cardHeight() + 2 * int(kCalendarArrowOverhang);
    return QRect(int(g.x), int(g.y - kCalendarArrowOverhang), int(g.width), h);
  });
  const auto g = calendarPopoverGeometry(QSizeF(window->size()), 0, 0, QRectF(a), popover->cardHeight());
  GlassOverlay::Transition t;
  t.enterMs = glassStyleOf(window).duration(220);
  t.exitMs = glassStyleOf(window).duration(140);
  t.fromScale = 0.92;
  // The card grows out of the edge that faces the anchor: its bottom when it sits above, its top
  // otherwise.
  t.scaleOrigin = QPointF(g.scaleOriginX, g.above ? 1.0 : 0.0);
  overlay->setTransition(t);
  overlay->setCardShadows(22, {{withAlpha(kAccent, 0.12), {0, 10}, 24}, {withAlpha(Qt::black, 0.3), {0, 12}, 24}},
                          QMargins(0, int(kCalendarArrowOverhang), 0, int(kCalendarArrowOverhang)));
  overlay->open();
  return overlay;
}

// The range and the language are taken by value so that they live in the coroutine's frame while
// it is suspended; references could outlast the caller's objects.
QCoro::Task<std::optional<DateRange>> showCompactDateRangePicker(QWidget* window, std::optional<QRect> anchor,
                                                                 DateRange initialRange, QString languageCode) {
  QPointer<QWidget> guard(window);
  if (!guard) co_return std::nullopt;
  QPointer<GlassOverlay> overlay = openCompactDateRangePicker(window, anchor, initialRange, languageCode);
  auto answering = GlassOverlay::result(overlay);
  const std::optional<QVariant> answer = co_await answering;
  co_return dateRangeFromResult(answer);
}

}  // namespace tamrix
