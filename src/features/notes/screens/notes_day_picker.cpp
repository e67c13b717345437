/*
 * Shows a calendar card on a dimming overlay and waits for one day. A pick closes the overlay with
 * the date as its result, which the suspended coroutine then turns into the return value.
 */
#include "features/notes/screens/notes_day_picker.h"

#include "design/glass_style.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QCalendarWidget>
#include <QLocale>
#include <QPointer>

namespace tamrix {

QCoro::Task<std::optional<QDate>> NotesDayPicker::ask(QWidget* window, QDate first, QDate last, QDate initial) {
  if (!window) co_return std::nullopt;
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.4));
  QPointer<GlassOverlay> guard(overlay);
  auto* calendar = new QCalendarWidget;
  calendar->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
  calendar->setFirstDayOfWeek(Qt::Monday);
  calendar->setDateRange(first, last);
  calendar->setSelectedDate(initial.isValid() ? initial : last);
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  overlay->setCard(calendar, [](const QSize& size, QWidget*) {
    // An 800 px window gives a 360 px card at x 220; a 320 px window gives 288 px, leaving 16 px
    // at both sides.
    const int w = std::min(360, size.width() - 32), h = 300;
    return QRect((size.width() - w) / 2, (size.height() - h) / 2, w, h);
  });
  // Enter arrives as activated, a single mouse click as clicked, so both are connected; the guard
  // covers an overlay already gone.
  QObject::connect(calendar, &QCalendarWidget::activated, overlay, [guard](const QDate& day) {
    if (guard) guard->close(day);
  });
  QObject::connect(calendar, &QCalendarWidget::clicked, overlay, [guard](const QDate& day) {
    if (guard) guard->close(day);
  });
  overlay->open();
  const std::optional<QVariant> result = co_await GlassOverlay::result(guard);
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return result->toDate();
}

}  // namespace tamrix
