#pragma once

#include "design/glass_style.h"

#include <QDateTime>
#include <QWidget>

class QPainter;

namespace tamrix {

// The centred day chip above the first message of a calendar day: "Сегодня", "Вчера", a day and
// month, or a day, month and year. The message list paints it directly; the widget is for lists
// built of widgets.
class DateSeparator : public QWidget {
  Q_OBJECT
public:
  // The chip with its free space above and below.
  static constexpr double kRowHeight = 58;

  explicit DateSeparator(QDateTime date, QWidget* parent = nullptr);

  // `date` and `now` in the times they are shown in (local); their own calendar fields are used.
  static QString formatDate(const QDateTime& date, const QDateTime& now);
  static QString formatDayMonth(const QDate& date);
  static QString formatFullDate(const QDate& date);
  static void paint(QPainter& painter, const QRectF& row, const QString& label, const GlassStyle& style);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QDateTime _date;
};

}  // namespace tamrix
