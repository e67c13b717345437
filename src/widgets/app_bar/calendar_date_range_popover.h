#pragma once

#include "design/backdrop_blur_cache.h"
#include "design/glass_theme_host.h"
#include "models/date_range.h"
#include "models/date_range_selection.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

namespace tamrix {

class CalendarMonthGrid;
class GlassOverlay;
class GlassText;

// The compact date-range popover: a near-black glass card with the title, the chosen range as
// a chip, one month to tap the first and last day on, and Reset and Apply. Its pointer arrow
// sticks out 6 px towards the button that opened it. The card is dark in both themes, so its
// texts always take the dark theme's text colours (the light theme's dark text would vanish on it).
class CalendarDateRangePopover : public GlassThemeHost, public PaintedControlHost {
  Q_OBJECT
public:
  CalendarDateRangePopover(const DateRange& initial, const QString& languageCode, double maxHeight,
                           QWidget* parent = nullptr);

  const DateRangeSelection& selection() const { return _selection; }
  CalendarMonthGrid* grid() const { return _grid; }
  QString chipText() const;

  // For assistive tools a dialog named by its title whose painted range chip reads as text.
  int paintedControlCount() const override { return 1; }
  PaintedControl paintedControl(int index) const override;
  QAccessible::Role paintedHostRole() const override { return QAccessible::Dialog; }
  QString paintedHostName() const override;
  void setArrow(double left, bool pointsDown);
  // Height of the card alone, without the arrow's overhang.
  int cardHeight() const;
  // The window's style with the dark theme's text colours.
  static GlassStyle popoverStyle(const GlassStyle& windowStyle);

  void tapDay(const QDate& day);
  void apply();
  void reset();

  QSize sizeHint() const override;

Q_SIGNALS:
  void finished(const std::optional<DateRange>& range);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _refresh();
  QRectF _cardRect() const;
  QRectF _chipRect() const;

  DateRangeSelection _selection;
  QString _language;
  double _maxHeight;
  CalendarMonthGrid* _grid;
  double _arrowLeft = 20;
  bool _arrowDown = false;
  BackdropBlurCache _blur;
};

// Opens the popover over `window` next to `anchor` (window coordinates; the default anchor at
// the top right when none). Dismissing it (tap outside, Escape) gives none, like Reset.
GlassOverlay* openCompactDateRangePicker(QWidget* window, std::optional<QRect> anchor, const DateRange& initialRange,
                                         const QString& languageCode);
// The picked range from midnight of its first day to 23:59:59.999 of its last, or none.
QCoro::Task<std::optional<DateRange>> showCompactDateRangePicker(QWidget* window, std::optional<QRect> anchor,
                                                                 DateRange initialRange, QString languageCode);
// The range an overlay result stands for.
std::optional<DateRange> dateRangeFromResult(const std::optional<QVariant>& result);

}  // namespace tamrix
