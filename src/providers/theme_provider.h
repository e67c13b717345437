#pragma once

#include "design/theme/app_theme.h"
#include "design/theme/app_theme_preset.h"
#include "design/theme/custom_theme_config.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace tamrix::platform {
class Preferences;
class PlatformBrightness;
}  // namespace tamrix::platform

namespace tamrix {

enum class ThemeMode { system, light, dark };

// The appearance the user chose, kept per installation in the preferences store: the theme mode,
// the current configuration, the themes saved by name and whether the chat background file still
// exists. Every change is stored first and then announced once through `changed()`, on which the
// application rebuilds its themes.
//
// Setters return false when the preference write failed; memory then already holds the new value
// and no change is announced by that call.
class ThemeProvider : public QObject {
  Q_OBJECT
public:
  // `backgroundDir` is the folder into which the settings screen copies chosen chat backgrounds;
  // only files of ours inside it are ever deleted.
  ThemeProvider(platform::Preferences& prefs, platform::PlatformBrightness& platformBrightness, QString backgroundDir,
                QObject* parent = nullptr);
  ~ThemeProvider() override;

  // Reads the stored appearance (once; the constructor queues it), runs the one-time migrations
  // and announces the result. Until then the provider reports its initial values.
  void loadTheme();
  bool isLoaded() const { return _loaded; }

  ThemeMode themeMode() const { return _themeMode; }
  const CustomThemeConfig& config() const { return _config; }
  const std::vector<CustomThemeConfig>& savedThemes() const { return _savedThemes; }
  // Dark mode, light mode, or in system mode the desktop's brightness.
  bool isDark() const;
  // The preset of the configuration (unknown ids give the default preset); nullptr when none.
  const AppThemePresetData* currentPreset() const;
  // The chat background to draw: the path when its file existed at the last check.
  std::optional<QString> usableChatBackgroundPath() const;
  // The folder chosen chat backgrounds are copied into.
  const QString& backgroundDir() const { return _backgroundDir; }

  AppTheme getLightTheme() const { return AppTheme::build(_config, Brightness::light); }
  AppTheme getDarkTheme() const { return AppTheme::build(_config, Brightness::dark); }
  AppTheme currentTheme() const { return isDark() ? getDarkTheme() : getLightTheme(); }

  // Saves the current configuration under `name`, replacing a saved theme of the same name in
  // its place; false for a blank name.
  bool saveCurrentThemeAs(const QString& name);
  bool deleteSavedTheme(const QString& name);
  bool loadSavedTheme(const CustomThemeConfig& config);

  bool toggleTheme();
  bool setPresetBrightness(Brightness brightness);
  bool applyPreset(const AppThemePresetData& preset);
  bool setUiScale(double value);
  bool setCornerRadius(double value);
  bool setIconScale(double value);
  bool setMessageBubbleStyle(MessageBubbleStyle style);
  bool setChatBackground(const std::optional<QString>& path);
  bool clearChatBackground();

  // Stops following the desktop's brightness.
  void dispose();

  static QString modeName(ThemeMode mode);

Q_SIGNALS:
  void changed();

private:
  void _onPlatformBrightnessChanged();
  bool _saveConfig();
  bool _saveSavedThemes();
  bool _persistThemeMode();
  bool _setConfig(const CustomThemeConfig& config);
  void _refreshChatBackgroundCache();
  // Deletes a background file only when it is one the program copied into its own folder and no
  // saved theme still shows it; paths from elsewhere are never touched.
  void _deleteBackgroundIfOurs(const QString& path);
  bool _isOwnBackgroundFile(const QString& path) const;

  platform::Preferences& _prefs;
  platform::PlatformBrightness* _platform;
  QString _backgroundDir;
  QMetaObject::Connection _brightnessConnection;
  bool _loaded = false;

  ThemeMode _themeMode = ThemeMode::system;
  CustomThemeConfig _config;
  std::vector<CustomThemeConfig> _savedThemes;
  std::optional<QString> _cachedBackgroundPath;
  bool _backgroundExists = false;
};

}  // namespace tamrix
