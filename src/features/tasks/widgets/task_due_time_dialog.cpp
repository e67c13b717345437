/*
 * Shows a calendar above a time field in a card over the window, and turns the way the card is
 * closed into an optional date-time. `open` builds the card and returns at once; its "done" button
 * closes the overlay with a QDateTime, while "Отмена" closes it without a value. `ask` calls
 * `open`, waits for the overlay's result and unpacks it.
 */
#include "features/tasks/widgets/task_due_time_dialog.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QCalendarWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace tamrix {

GlassOverlay* TaskDueTimeDialog::open(QWidget* window, const QDateTime& start, const QDate& first, const QDate& last,
                                      const Texts& texts) {
  // The button handlers share this one QPointer. It turns null once the overlay is destroyed, so a
  // handler that runs later does nothing.
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54));
  *guard = overlay;
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* calendar = new QCalendarWidget;
  calendar->setObjectName(QStringLiteral("task_due_calendar"));
  calendar->setGridVisible(false);
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  // `first` must not lie after `last`, because the std::clamp below is undefined for a reversed
  // range. A start after `last` opens on `last`.
  calendar->setDateRange(first, last);
  // A start before the first day opens on the first day.
  calendar->setSelectedDate(std::clamp(start.date(), first, last));
  calendar->setMinimumSize(300, 220);
  // Seconds are dropped here and again when the result is built: 09:07:45 opens as 09:07 and comes
  // back as 09:07:00.
  auto* time = new QTimeEdit(QTime(start.time().hour(), start.time().minute()));
  time->setObjectName(QStringLiteral("task_due_time"));
  time->setDisplayFormat(QStringLiteral("HH:mm"));
  column->addWidget(calendar);
  column->addWidget(time);
  QPointer<QCalendarWidget> pickedDay(calendar);
  QPointer<QTimeEdit> pickedTime(time);
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [guard] {
    if (*guard) (*guard)->close();
  });
  auto* done = new GlassGradientButton(GlassIcon::check, texts.action, [guard, pickedDay, pickedTime] {
    if (!*guard || !pickedDay || !pickedTime) return;
    const QTime t = pickedTime->time();
    (*guard)->close(QDateTime(pickedDay->selectedDate(), QTime(t.hour(), t.minute()), Qt::LocalTime));
  });
  auto* dialog =
      new GlassDialog(GlassIcon::calendar, glassStyleOf(window).accent, texts.title, content, {cancel, done});
  dialog->setObjectName(QStringLiteral("task_due_dialog"));
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(glassStyleOf(window)));
  overlay->open();
  return overlay;
}

// Found by object name, so the name must stay equal to the one set in `open`. Null without an
// overlay.
QCalendarWidget* TaskDueTimeDialog::calendarOf(GlassOverlay* overlay) {
  return overlay ? overlay->findChild<QCalendarWidget*>(QStringLiteral("task_due_calendar")) : nullptr;
}

QTimeEdit* TaskDueTimeDialog::timeOf(GlassOverlay* overlay) {
  return overlay ? overlay->findChild<QTimeEdit*>(QStringLiteral("task_due_time")) : nullptr;
}

// The parameters are taken by value because the coroutine's frame then owns them while it is
// suspended; references could dangle.
QCoro::Task<std::optional<QDateTime>> TaskDueTimeDialog::ask(QPointer<QWidget> window, QDateTime start, QDate first,
                                                             QDate last, Texts texts) {
  if (!window) co_return std::nullopt;
  QPointer<GlassOverlay> overlay = open(window, start, first, last, texts);
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  // Both an absent result and an invalid variant mean that nothing was picked.
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return result->toDateTime();
}

}  // namespace tamrix
