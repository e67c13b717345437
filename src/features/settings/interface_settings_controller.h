#pragma once

#include "design/theme/custom_theme_config.h"
#include "design/theme/message_bubble_style.h"
#include "providers/app_icon_provider.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tamrix {

class ChatBackgroundPicker;
class Clock;
class InterfaceSettingsProvider;
class ThemeProvider;

// What a saved theme's row says about it.
struct SavedThemeRowTexts {
  QString name;
  QString styleLine;       // "<style> · С фоном" or "… · Без фона"
  QString scaleText;       // "113%"
  bool roundIcon = false;  // a circle from a corner radius of 0.3 up, a square below
  QString cornerName;
  bool operator==(const SavedThemeRowTexts&) const = default;
};

// The logic of the interface settings screen: level names, the untouched test of the save card,
// saved theme rows, the background pick and the saving and deletion of named themes, with their
// toasts. Every change goes through `ThemeProvider` and `InterfaceSettingsProvider` at once.
class InterfaceSettingsController : public QObject {
  Q_OBJECT
public:
  static constexpr qint64 kMaxBackgroundBytes = 10'485'760;
  static constexpr int kMaxBackgroundSide = 1920;

  InterfaceSettingsController(ThemeProvider& theme, InterfaceSettingsProvider& interface, Clock& clock,
                              QObject* parent = nullptr);

  static QString uiScaleLevel(double value);
  static QString cornerShapeName(double value);
  static QString iconScaleLevel(double value);
  static QString bubbleStyleLabel(MessageBubbleStyle style);
  static QString percentText(double value);  // "113%"
  // The configuration counts as the standard one; the save card then stays hidden.
  static bool isUntouched(const CustomThemeConfig& config);
  static SavedThemeRowTexts savedThemeRow(const CustomThemeConfig& config);

  ThemeProvider& theme() const { return _theme; }
  InterfaceSettingsProvider& interfaceSettings() const { return _interface; }
  bool showsSaveCard() const;
  bool canResetIconScale() const;
  // "Расширенные анимации" and its subtitle.
  bool expressiveAnimations() const;
  QString expressiveSubtitle() const;

  void chooseBubbleStyle(MessageBubbleStyle style);
  void setExpressiveAnimations(bool value);
  void setUiScale(double value);
  void setCornerRadius(double value);
  void setIconScale(double value);
  void resetIconScale();
  void clearBackground();
  void applySavedTheme(const CustomThemeConfig& config);
  // A tapped application icon variant: made current, with its toast; the current one again does
  // nothing.
  void chooseAppIcon(AppIconProvider& icons, AppIconType type);

  // Asks the picker for an image and makes it the chat background: at most 10 MiB, scaled to at
  // most 1920 × 1920 and written as JPEG into the provider's background folder.
  void pickChatBackground(ChatBackgroundPicker& picker);
  // The save dialog's result: none (cancelled) or a blank name saves nothing.
  void saveThemeAs(const std::optional<QString>& name);
  // After the deletion was confirmed; every saved theme of that name goes.
  void deleteTheme(const QString& name);

Q_SIGNALS:
  void changed();

private:
  ThemeProvider& _theme;
  InterfaceSettingsProvider& _interface;
  Clock& _clock;
};

}  // namespace tamrix
