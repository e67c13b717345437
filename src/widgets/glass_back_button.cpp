#include "widgets/glass_back_button.h"

#include "design/glass_theme_host.h"

namespace tamrix {

GlassBackButton::GlassBackButton(std::function<void()> onBack, QWidget* parent)
    : HeaderIconAction(platformIcon(), QStringLiteral("Назад"), std::move(onBack), 22, std::nullopt, parent) {}

GlassIcon GlassBackButton::platformIcon() {
#if defined(Q_OS_MACOS) || defined(Q_OS_IOS)
  return GlassIcon::backIos;
#else
  return GlassIcon::back;
#endif
}

void GlassBackButton::paintEvent(QPaintEvent* event) {
  // The arrow follows the on-surface colour of whichever theme is current.
  setColor(glassStyleOf(this).scheme.onSurface);
  HeaderIconAction::paintEvent(event);
}

}  // namespace tamrix
