#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <optional>

class QCalendarWidget;
class QTimeEdit;

namespace tamrix {

class GlassOverlay;

// A day and a time picked together: the calendar (days from `first` to `last`) and the time field
// in one glass dialog, "Отмена" and "Готово". Gives the local day at the picked hour and minute.
class TaskDueTimeDialog {
public:
  struct Texts {
    QString title = QStringLiteral("Перенести время");
    QString action = QStringLiteral("Готово");
  };

  static GlassOverlay* open(QWidget* window, const QDateTime& start, const QDate& first, const QDate& last,
                            const Texts& texts);
  static QCoro::Task<std::optional<QDateTime>> ask(QPointer<QWidget> window, QDateTime start, QDate first, QDate last,
                                                   Texts texts);
  // The calendar and time field of an open dialog, for tests that pick as a person would.
  static QCalendarWidget* calendarOf(GlassOverlay* overlay);
  static QTimeEdit* timeOf(GlassOverlay* overlay);
};

}  // namespace tamrix
