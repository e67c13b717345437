/*
 * Turns a notification's kind, its priority and the dark flag into the colours, gradients,
 * borders, shadows and icons that toasts and banners are drawn with. Each function works from its
 * arguments alone and keeps no state, so calls may come in any order. toastBorder and toastShadows
 * take a type colour, such as toastColor returns, and vary just its opacity. Toast kinds get their
 * colour from the theme's tokens, while banner accents are fixed ARGB values that stay the same in
 * both themes.
 */
#include "widgets/notifications/notification_styles.h"

#include "design/theme/color_utils.h"

namespace tamrix {

QColor NotificationStyles::toastColor(AppNotifyType type, const DesignTokens& tokens) {
  switch (type) {
    case AppNotifyType::success:
      return tokens.colors.success;
    case AppNotifyType::error:
      return tokens.colors.error;
    case AppNotifyType::warning:
      return tokens.colors.warning;
    // These kinds leave the switch for the shared return below, so a value that matches no case
    // also gets the accent.
    case AppNotifyType::info:
    case AppNotifyType::loading:
      break;
  }
  return tokens.colors.accent;
}

GradientSpec NotificationStyles::toastSurface(const AppTheme& theme) {
  GradientSpec g;
  if (theme.isDark()) {
    // The dark gradient uses two fixed near-black colours, not the theme's surface. The light one
    // repeats a single surface colour, so there the gradient is in opacity alone, from 0.92 to
    // 0.88.
    g.colors = {withOpacity(argb(0xFF12121A), 0.85), withOpacity(argb(0xFF0A0A0F), 0.80)};
  } else {
    g.colors = {withOpacity(theme.colorScheme.surface, 0.92), withOpacity(theme.colorScheme.surface, 0.88)};
  }
  return g;
}

BorderSpec NotificationStyles::toastBorder(const QColor& typeColor, bool dark) {
  return {withOpacity(typeColor, dark ? 0.35 : 0.25), 1.0};
}

std::vector<ShadowSpec> NotificationStyles::toastShadows(const QColor& typeColor, bool dark) {
  // The first shadow has no offset and surrounds the toast with its type colour. The second is
  // black and sits 4 lower, and it alone changes with the theme.
  return {{withOpacity(typeColor, 0.15), {0, 0}, 16}, {withOpacity(Qt::black, dark ? 0.35 : 0.12), {0, 4}, 12}};
}

QColor NotificationStyles::toastText(bool dark) {
  return dark ? withOpacity(Qt::white, 0.92) : withOpacity(Qt::black, 0.87);
}

QColor NotificationStyles::toastClose(bool dark) {
  return dark ? withOpacity(Qt::white, 0.50) : withOpacity(Qt::black, 0.45);
}

QColor NotificationStyles::bannerAccent(InAppNotificationType type) {
  switch (type) {
    case InAppNotificationType::info:
      return argb(0xFF3B82F6);
    case InAppNotificationType::warning:
      return argb(0xFFF59E0B);
    case InAppNotificationType::error:
      return argb(0xFFEF4444);
    case InAppNotificationType::promo:
      return argb(0xFF06B6D4);
    case InAppNotificationType::announcement:
      break;
  }
  return argb(0xFFA855F7);
}

IconGlyph NotificationStyles::bannerDefaultIcon(InAppNotificationType type) {
  switch (type) {
    case InAppNotificationType::info:
      return BannerIcons::infoOutline;
    case InAppNotificationType::warning:
      return BannerIcons::warningAmberOutlined;
    case InAppNotificationType::error:
      return BannerIcons::errorOutline;
    case InAppNotificationType::promo:
      return BannerIcons::localOfferOutlined;
    case InAppNotificationType::announcement:
      break;
  }
  return BannerIcons::campaignOutlined;
}

NotificationStyles::Emphasis NotificationStyles::bannerEmphasis(InAppNotificationPriority priority) {
  switch (priority) {
    case InAppNotificationPriority::critical:
      // The values follow the field order of Emphasis: border width, border opacity, swipe
      // distance. Critical doubles the swipe distance, 96 against 48, while high differs from the
      // default in its border alone.
      return {2.0, 0.55, 96.0};
    case InAppNotificationPriority::high:
      return {1.6, 0.42, 48.0};
    case InAppNotificationPriority::standard:
    case InAppNotificationPriority::low:
      break;
  }
  return {1.2, 0.32, 48.0};
}

QColor NotificationStyles::bannerFill(bool dark) {
  return dark ? withOpacity(argb(0xFF12121A), 0.95) : QColor(Qt::white);
}

QColor NotificationStyles::bannerTitle(bool dark) {
  return dark ? withOpacity(Qt::white, 0.95) : withOpacity(Qt::black, 0.87);
}

QColor NotificationStyles::bannerMessage(bool dark) {
  return dark ? withOpacity(Qt::white, 0.65) : withOpacity(Qt::black, 0.60);
}

QColor NotificationStyles::bannerOnAccent() { return Qt::white; }

}  // namespace tamrix
