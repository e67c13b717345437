#pragma once

#include "widgets/glass/controls/painted_control_host.h"

#include <QDate>
#include <QWidget>

#include <functional>

namespace tamrix {

class PaintedControlFocus;

// One month of days starting on Monday, with the selected range's ends and band drawn in the
// kit's accent. Days of other months are hidden and can't be tapped; so are days outside the
// offered span. A horizontal drag or the chevrons change the month. From the keyboard it is one Tab
// stop: Tab steps through the chevrons and the days that can be tapped, the arrows move between
// days, Enter or Space taps; each chevron and day is an accessible button.
class CalendarMonthGrid : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  explicit CalendarMonthGrid(const QString& languageCode, QWidget* parent = nullptr);

  void setRange(const QDate& start, const QDate& end);
  void setFocusedDay(const QDate& day);
  void setToday(const QDate& today);
  // A fixed span of days that can be tapped, in place of the one counted from today.
  void setSpan(const QDate& first, const QDate& last);
  // Dots under a day's number, one per item on it (the caller caps the count); none when unset.
  void setMarkers(std::function<int(const QDate&)> markers);
  static constexpr double kMarkerSide = 5;
  QDate shownMonth() const { return QDate(_focused.year(), _focused.month(), 1); }
  // The day under a point of the grid; invalid when none can be tapped there.
  QDate dayAt(const QPoint& pos) const;
  QRectF cellRect(const QDate& day) const;
  QString monthTitle() const;

  static constexpr int kHeaderHeight = 40;
  static constexpr int kWeekdayHeight = 20;
  static constexpr int kRowHeight = 36;

  QSize sizeHint() const override;

  // The previous and next chevrons, then each day of the shown month.
  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  int focusedPaintedControl() const override;
  QString paintedHostName() const override { return monthTitle(); }
  // The day of a control index; invalid for the chevrons.
  QDate dayOfControl(int index) const;

Q_SIGNALS:
  void dayTapped(const QDate& day);
  void monthShown(const QDate& firstOfMonth);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  bool _canStep(int delta) const;
  void _stepMonth(int delta);
  QDate _gridStart() const;
  bool _selectable(const QDate& day) const;
  QDate _firstDay() const;
  QDate _lastDay() const;

  QString _language;
  QDate _start;
  QDate _end;
  QDate _focused;
  QDate _today;
  QDate _spanFirst;
  QDate _spanLast;
  std::function<int(const QDate&)> _markers;
  QPoint _pressPos;
  PaintedControlFocus* _keys = nullptr;
};

}  // namespace tamrix
