#pragma once

#include "design/design_tokens.h"
#include "design/theme/app_theme.h"
#include "design/theme/decoration_specs.h"
#include "services/notifications/app_notification.h"
#include "services/notifications/in_app_notification_payload.h"

#include <QColor>

namespace tamrix {

// The look of toasts and in-app banners, declared once here and read by their views.
class NotificationStyles {
public:
  NotificationStyles() = delete;

  // Toasts: the kind's colour from the theme's tokens (info and loading take the accent).
  static QColor toastColor(AppNotifyType type, const DesignTokens& tokens);
  static GradientSpec toastSurface(const AppTheme& theme);
  static BorderSpec toastBorder(const QColor& typeColor, bool dark);
  static std::vector<ShadowSpec> toastShadows(const QColor& typeColor, bool dark);
  static QColor toastText(bool dark);
  static QColor toastClose(bool dark);
  static constexpr double kToastBlurSigma = 18.0;
  static constexpr double kToastRadius = 12.0;

  // In-app banners.
  static QColor bannerAccent(InAppNotificationType type);
  static IconGlyph bannerDefaultIcon(InAppNotificationType type);
  struct Emphasis {
    double borderWidth;
    double borderOpacity;
    double swipeDistance;
  };
  static Emphasis bannerEmphasis(InAppNotificationPriority priority);
  static QColor bannerFill(bool dark);
  static QColor bannerTitle(bool dark);
  static QColor bannerMessage(bool dark);
  static QColor bannerOnAccent();
  static constexpr double kBannerRadius = 18.0;
};

}  // namespace tamrix
