/*
 * Assembles a warning dialog with two buttons on a dimming overlay and turns the way it closes
 * into an answer. Each button closes the overlay with a boolean, which show awaits and unwraps;
 * open returns at once and leaves the result with the overlay.
 */
#include "widgets/glass/surfaces/confirm_dialog.h"

#include "design/glass_theme_host.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/states/glass_warning_box.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

namespace tamrix {

GlassOverlay* ConfirmDialog::open(QWidget* window, const Options& options) {
  const GlassStyle& s = glassStyleOf(window);
  auto* overlay = new GlassOverlay(window, QColor::fromRgbF(0, 0, 0, 0.54f));
  QPointer<GlassOverlay> guard(overlay);
  const QString cancel = options.cancelLabel.isEmpty() ? QStringLiteral("Отмена") : options.cancelLabel;
  const QString confirm = options.confirmLabel.isEmpty() ? QStringLiteral("Удалить") : options.confirmLabel;
  // Both buttons hold the overlay weakly, so a click after it is gone has no effect.
  auto* cancelButton = new GlassOutlineButton(cancel, [guard] {
    // Cancelling passes an explicit false, which keeps it distinct from a dismissal without a
    // value.
    if (guard) guard->close(false);
  });
  auto* confirmButton = new GlassGradientButton(options.titleIcon, confirm, [guard] {
    if (guard) guard->close(true);
  });
  confirmButton->setGradientColors({s.destructive, s.destructiveEnd});
  auto* box = new GlassWarningBox(GlassIcon::warning, s.destructive, options.message);
  auto* dialog = new GlassDialog(options.titleIcon, s.destructive, options.title, box, {cancelButton, confirmButton});
  dialog->setObjectName(QStringLiteral("confirm_dialog"));
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(s));
  overlay->open();
  return overlay;
}

QCoro::Task<std::optional<bool>> ConfirmDialog::show(QWidget* window, Options options) {
  QPointer<GlassOverlay> overlay = open(window, options);
  const auto result = co_await GlassOverlay::result(overlay);
  // Checked before the conversion, so that a dismissal stays none instead of being read as an
  // answer.
  if (!result) co_return std::nullopt;
  co_return result->toBool();
}

}  // namespace tamrix
