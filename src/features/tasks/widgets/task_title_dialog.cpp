/*
 * Shows a card with one text field holding the current title, and gives back the edited text as an
 * optional string. `open` builds the card and returns at once, "Сохранить" closes the overlay with
 * the text, and "Отмена" closes it without one. `ask` waits for that result.
 */
#include "features/tasks/widgets/task_title_dialog.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

namespace tamrix {

GlassOverlay* TaskTitleDialog::open(QWidget* window, const QString& title) {
  // Shared by both handlers; it becomes null with the overlay, so neither touches a destroyed one.
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54));
  *guard = overlay;
  GlassTextField::Options options;
  options.hint = QStringLiteral("Название задачи");
  options.maxLines = 2;
  options.autofocus = true;
  auto* field = new GlassTextField(options);
  field->setObjectName(QStringLiteral("task_title_field"));
  field->setText(title);
  QPointer<GlassTextField> fieldGuard(field);
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [guard] {
    if (*guard) (*guard)->close();
  });
  auto* save = new GlassGradientButton(GlassIcon::check, QStringLiteral("Сохранить"), [guard, fieldGuard] {
    // "  Отчёт " is returned as "Отчёт". A blank field still gives a valid variant, so `ask`
    // returns an empty string and not nullopt. If the field is gone, the invalid variant counts as
    // a cancel.
    if (*guard) (*guard)->close(fieldGuard ? QVariant(fieldGuard->text().trimmed()) : QVariant());
  });
  auto* dialog = new GlassDialog(GlassIcon::checklist, glassStyleOf(window).accent,
                                 QStringLiteral("Редактировать задачу"), field, {cancel, save});
  dialog->setObjectName(QStringLiteral("task_title_dialog"));
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(glassStyleOf(window)));
  overlay->open();
  return overlay;
}

QCoro::Task<std::optional<QString>> TaskTitleDialog::ask(QPointer<QWidget> window, QString title) {
  // The window may be destroyed before this runs, and `open` needs it.
  if (!window) co_return std::nullopt;
  QPointer<GlassOverlay> overlay = open(window, title);
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return result->toString();
}

}  // namespace tamrix
