/*
 * Builds the call-back question on a glass overlay and reports the answer through the overlay's
 * `closed` signal. Each option closes the overlay with its video flag as the result, and the
 * handler passes that flag to the caller's function. The buttons hold only a guarded pointer to
 * the overlay, so a late tap does nothing.
 */
#include "features/conversation/widgets/bubbles/call_back_dialog.h"

#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QPointer>

namespace tamrix {

GlassOverlay* CallBackDialog::open(QWidget* window, std::function<void(bool video)> onCallBack) {
  const GlassStyle& s = glassStyleOf(window);
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.38f));
  QPointer<GlassOverlay> guard(overlay);
  auto choose = [guard](bool video) {
    return [guard, video] {
      if (guard) guard->close(video);
    };
  };
  auto* options = new GlassActionList({GlassActionItem{GlassIcon::phone, QStringLiteral("Аудиозвонок"), choose(false)},
                                       GlassActionItem{GlassIcon::phone, QStringLiteral("Видеозвонок"), choose(true)}},
                                      nullptr, 12.0);
  options->setObjectName(QStringLiteral("call_back_options"));
  auto* cancel = new AppButton(
      QStringLiteral("Отмена"),
      [guard] {
        if (guard) guard->close();
      },
      AppButtonType::tertiary);
  auto* dialog =
      new GlassDialog(GlassIcon::phone, FixedHues::green(), QStringLiteral("Перезвонить?"), options, {cancel});
  dialog->setObjectName(QStringLiteral("call_back_dialog"));
  // The call starts once the dialog has closed, never from inside it.
  QObject::connect(overlay, &GlassOverlay::closed, overlay, [onCallBack](const QVariant& result) {
    // The type check tells an audio choice, a bool false, from a close without a choice: toBool()
    // gives false for an invalid QVariant as well. An empty function is skipped because calling it
    // would throw.
    if (result.typeId() == QMetaType::Bool && onCallBack) onCallBack(result.toBool());
  });
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(s));
  overlay->open();
  return overlay;
}

}  // namespace tamrix
