/*
 * Builds the back control by handing a platform-dependent arrow, a fixed tooltip and the callback
 * to the base action, then selects the on-surface colour.
 */
#include "widgets/app_bar/glass_back_button.h"

#include "design/glass_theme_host.h"

namespace tamrix {

GlassBackButton::GlassBackButton(std::function<void()> onBack, QWidget* parent)
    : HeaderIconAction(platformIcon(), QStringLiteral("Назад"), std::move(onBack), 22, std::nullopt, parent) {
  setOnSurfaceColor(true);
}

GlassIcon GlassBackButton::platformIcon() {
#if defined(Q_OS_MACOS) || defined(Q_OS_IOS)
  return GlassIcon::backIos;
#else
  return GlassIcon::back;
#endif
}

}  // namespace tamrix
