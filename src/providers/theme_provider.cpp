/*
 * Loads the stored appearance and applies the user's changes in one pattern: set the member, write
 * the preference, and emit `changed()` only if the write succeeded. Configuration edits go through
 * `copyWith`, so fields not named keep their values. Whether the chat background exists is cached
 * apart from the configuration and has to be refreshed whenever its path may have changed. An old
 * background file is deleted only after the configuration has stopped naming it, because the
 * ownership check looks at the current configuration and the saved themes.
 */
#include "providers/theme_provider.h"

#include "design/theme/app_theme_catalog.h"
#include "platform/desktop/platform_brightness.h"
#include "platform/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace tamrix {

namespace {

// Keys in the preferences store; with a key renamed, the value saved under the old one would no
// longer be found.
const QString kThemeMode = QStringLiteral("themeMode");
const QString kIsDarkMode = QStringLiteral("isDarkMode");
const QString kCustomThemeConfig = QStringLiteral("customThemeConfig");
const QString kSavedThemes = QStringLiteral("savedThemes");
const QString kIconScaleMigration = QStringLiteral("_iconScaleMidpointMigration_v1_done");

constexpr double kMigratedIconScale = 1.125;

CustomThemeConfig firstRunConfig(ThemeMode mode) {
  const AppThemePresetData& preset = AppThemeCatalog::defaultPreset();
  // Only `light` takes the light palette's colour; `system` starts with the dark one.
  CustomThemeConfig c;
  c.messageBubbleStyle = MessageBubbleStyle::modern;
  c.primaryColor = mode == ThemeMode::light ? preset.lightPalette.primary : preset.darkPalette.primary;
  c.isCustomColor = false;
  c.themeName = QStringLiteral("Tamrix Standard");
  c.presetId = preset.id;
  return c;
}

bool fileExists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.isFile();
}

// Makes two spellings of one file compare equal. A missing file has no canonical path, so the
// cleaned absolute path stands in: "/a/b/../c.jpg" becomes "/a/c.jpg".
QString normalizedPath(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

ThemeProvider::ThemeProvider(platform::Preferences& prefs, platform::PlatformBrightness& platformBrightness,
                             QString backgroundDir, QObject* parent)
    : QObject(parent), _prefs(prefs), _platform(&platformBrightness), _backgroundDir(std::move(backgroundDir)) {
  _brightnessConnection = connect(_platform, &platform::PlatformBrightness::brightnessChanged, this,
                                  &ThemeProvider::_onPlatformBrightnessChanged);
  // Queued, so it runs from the event loop, when the creator can already have connected to
  // `changed()`.
  QMetaObject::invokeMethod(this, &ThemeProvider::loadTheme, Qt::QueuedConnection);
}

ThemeProvider::~ThemeProvider() = default;

// `loadTheme` reads these names back, and any other text there means `system`.
QString ThemeProvider::modeName(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light:
      return QStringLiteral("light");
    case ThemeMode::dark:
      return QStringLiteral("dark");
    case ThemeMode::system:
      break;
  }
  return QStringLiteral("system");
}

void ThemeProvider::loadTheme() {
  // Marked before reading, so a direct call and the queued one together load only once.
  if (_loaded) return;
  _loaded = true;

  const QString mode = _prefs.getString(kThemeMode).value_or(QString());
  _themeMode = mode == QLatin1String("light")  ? ThemeMode::light
               : mode == QLatin1String("dark") ? ThemeMode::dark
                                               : ThemeMode::system;

  // A missing key means a first run, whose configuration is stored at once. Text that does not
  // parse gives a default configuration in memory.
  if (!_prefs.containsKey(kCustomThemeConfig)) {
    _config = firstRunConfig(_themeMode);
    _saveConfig();
  } else {
    const auto text = _prefs.getString(kCustomThemeConfig);
    const auto parsed = text ? CustomThemeConfig::fromJsonText(*text) : std::nullopt;
    _config = parsed.value_or(CustomThemeConfig{});
  }

  // Without the stored flag each start would reset the user's icon scale to 1.125. A first run
  // passes through here too, so its new configuration also gets that value.
  if (_prefs.getBool(kIconScaleMigration) != true) {
    _config = _config.copyWith({.iconScale = kMigratedIconScale});
    _saveConfig();
    _prefs.setBool(kIconScaleMigration, true);
  }

  _savedThemes.clear();
  for (const QString& entry : _prefs.getStringList(kSavedThemes).value_or(QStringList{})) {
    // An entry that does not parse is left out, and so disappears from the store when the list is
    // next saved.
    if (auto saved = CustomThemeConfig::fromJsonText(entry)) _savedThemes.push_back(*saved);
  }

  // Has to follow the last change to `_config` and precede the signal, whose listeners may ask for
  // the background.
  _refreshChatBackgroundCache();
  Q_EMIT changed();
}

bool ThemeProvider::isDark() const {
  switch (_themeMode) {
    case ThemeMode::dark:
      return true;
    case ThemeMode::light:
      return false;
    case ThemeMode::system:
      break;
  }
  // After `dispose` there is no desktop to ask, and system mode counts as light.
  return _platform && _platform->brightness() == Brightness::dark;
}

const AppThemePresetData* ThemeProvider::currentPreset() const {
  if (!_config.presetId) return nullptr;
  return &AppThemeCatalog::byId(*_config.presetId);
}

std::optional<QString> ThemeProvider::usableChatBackgroundPath() const {
  // Answers from the last check without touching the disk, so a file removed since then is noticed
  // only at the next refresh.
  if (_backgroundExists && _cachedBackgroundPath && !_cachedBackgroundPath->isEmpty()) return _cachedBackgroundPath;
  return std::nullopt;
}

bool ThemeProvider::saveCurrentThemeAs(const QString& name) {
  // Trimming serves only the blank test: " Blue" and "Blue" are saved as two themes.
  if (name.trimmed().isEmpty()) return false;
  // Only the saved copy takes the name; the current configuration keeps its own.
  const CustomThemeConfig copy = _config.copyWith({.themeName = name});
  const auto it = std::find_if(_savedThemes.begin(), _savedThemes.end(),
                               [&](const CustomThemeConfig& c) { return c.themeName == name; });
  if (it != _savedThemes.end()) {
    *it = copy;
  } else {
    _savedThemes.push_back(copy);
  }
  if (!_saveSavedThemes()) return false;
  Q_EMIT changed();
  return true;
}

bool ThemeProvider::deleteSavedTheme(const QString& name) {
  // An unknown name removes nothing, yet the list is still written and announced.
  std::erase_if(_savedThemes, [&](const CustomThemeConfig& c) { return c.themeName == name; });
  if (!_saveSavedThemes()) return false;
  Q_EMIT changed();
  return true;
}

bool ThemeProvider::loadSavedTheme(const CustomThemeConfig& config) {
  _config = config;
  if (!_saveConfig()) return false;
  // The saved theme may name another background: check it now so the chat shows the right one.
  _refreshChatBackgroundCache();
  Q_EMIT changed();
  return true;
}

bool ThemeProvider::toggleTheme() {
  // Starts from what is shown: system mode on a dark desktop becomes `light`. Toggling never leads
  // back to `system`.
  _themeMode = isDark() ? ThemeMode::light : ThemeMode::dark;
  if (!_persistThemeMode()) return false;
  Q_EMIT changed();
  return true;
}

bool ThemeProvider::setPresetBrightness(Brightness brightness) {
  // True here means that nothing failed, not that something changed.
  if (!_config.presetId) return true;
  const ThemeMode target = brightness == Brightness::dark ? ThemeMode::dark : ThemeMode::light;
  // The mode is compared, not the brightness shown, so `system` becomes a fixed mode even if the
  // desktop already matches.
  if (target == _themeMode) return true;
  _themeMode = target;
  if (!_persistThemeMode()) return false;
  Q_EMIT changed();
  return true;
}

bool ThemeProvider::applyPreset(const AppThemePresetData& preset) {
  const AppThemePalette& palette = preset.palette(isDark());
  // A bubble style picked by hand outlasts a change of preset; otherwise the preset brings its
  // own. The colour is the one for the brightness now in force.
  return _setConfig(_config.copyWith({
      .messageBubbleStyle = _config.userBubbleStyleOverride ? _config.messageBubbleStyle : preset.bubbleStyle,
      .primaryColor = palette.primary,
      .isCustomColor = false,
      .themeName = preset.name,
      .presetId = preset.id,
  }));
}

bool ThemeProvider::setUiScale(double value) {
  // Values out of range are clamped, not refused: 2.0 is stored as 1.5 and 0.1 as 0.7.
  return _setConfig(_config.copyWith({.uiScale = std::clamp(value, 0.7, 1.5)}));
}

bool ThemeProvider::setCornerRadius(double value) {
  return _setConfig(_config.copyWith({.cornerRadius = std::clamp(value, 0.0, 1.0)}));
}

bool ThemeProvider::setIconScale(double value) {
  return _setConfig(_config.copyWith({.iconScale = std::clamp(value, 0.85, 1.4)}));
}

bool ThemeProvider::setMessageBubbleStyle(MessageBubbleStyle style) {
  // The override flag is what makes a later `applyPreset` keep this style.
  return _setConfig(_config.copyWith({.messageBubbleStyle = style, .userBubbleStyleOverride = true}));
}

bool ThemeProvider::setChatBackground(const std::optional<QString>& path) {
  const std::optional<QString> previous = _config.chatBackgroundImage;
  // Setting the same path again must not delete the file it names. An absent `path` deletes
  // nothing here; `clearChatBackground` does that itself.
  if (path && previous && !previous->isEmpty() && *previous != *path && fileExists(*previous)) {
    _config.chatBackgroundImage = path;  // so the saved-theme check below sees the new state
    _deleteBackgroundIfOurs(*previous);
  }
  _config.chatBackgroundImage = path;
  if (!_saveConfig()) return false;
  _refreshChatBackgroundCache();
  Q_EMIT changed();
  return true;
}

bool ThemeProvider::clearChatBackground() {
  const std::optional<QString> current = _config.chatBackgroundImage;
  _config.chatBackgroundImage.reset();  // so the in-use check below looks only at saved themes
  if (current && !current->isEmpty() && fileExists(*current)) _deleteBackgroundIfOurs(*current);
  // The configuration names no background by now, so this call only stores, refreshes and
  // announces.
  return setChatBackground(std::nullopt);
}

void ThemeProvider::dispose() {
  if (_brightnessConnection) disconnect(_brightnessConnection);
  // From here on `isDark` no longer reaches the brightness object, which may then be destroyed
  // before this provider.
  _platform = nullptr;
}

void ThemeProvider::_onPlatformBrightnessChanged() {
  // A fixed mode ignores the desktop. In system mode the stored flag follows it, as the flag holds
  // the brightness shown, not the mode.
  if (_themeMode != ThemeMode::system) return;
  _prefs.setBool(kIsDarkMode, isDark());
  Q_EMIT changed();
}

// Leaves the background cache alone, so it suits only changes that keep the background path.
bool ThemeProvider::_setConfig(const CustomThemeConfig& config) {
  _config = config;
  if (!_saveConfig()) return false;
  Q_EMIT changed();
  return true;
}

bool ThemeProvider::_saveConfig() {
  return _prefs.setString(kCustomThemeConfig, QString::fromUtf8(_config.toJsonText()));
}

bool ThemeProvider::_saveSavedThemes() {
  // The whole list is rewritten each time, in order, with one JSON text per theme.
  QStringList list;
  list.reserve(static_cast<qsizetype>(_savedThemes.size()));
  for (const auto& saved : _savedThemes) list.push_back(QString::fromUtf8(saved.toJsonText()));
  return _prefs.setStringList(kSavedThemes, list);
}

bool ThemeProvider::_persistThemeMode() {
  // `_themeMode` must be set before the call, since both values derive from it. If the first write
  // fails, the second is not tried.
  if (!_prefs.setString(kThemeMode, modeName(_themeMode))) return false;
  return _prefs.setBool(kIsDarkMode, isDark());
}

void ThemeProvider::_refreshChatBackgroundCache() {
  const std::optional<QString> path = _config.chatBackgroundImage;
  if (!path || path->isEmpty()) {
    _cachedBackgroundPath.reset();
    _backgroundExists = false;
    return;
  }
  _cachedBackgroundPath = path;
  _backgroundExists = fileExists(*path);
}

bool ThemeProvider::_isOwnBackgroundFile(const QString& path) const {
  // Matches "chat_background_17.jpg", but neither "chat_background_.jpg" nor
  // "chat_background_17.png".
  static const QRegularExpression ownName(QStringLiteral("^chat_background_[0-9]+\\.jpg$"));
  if (_backgroundDir.isEmpty()) return false;
  const QFileInfo info(path);
  // A symbolic link is refused even when its own name fits.
  if (!info.isFile() || info.isSymLink() || !ownName.match(info.fileName()).hasMatch()) return false;
  // Both folders are compared in canonical form, so ".." or a linked folder makes no difference. A
  // file in a subfolder fails, because its parent must be the folder itself.
  const QString ownDir = QFileInfo(_backgroundDir).canonicalFilePath();
  if (ownDir.isEmpty() || info.canonicalPath() != ownDir) return false;
  const QString target = normalizedPath(path);
  auto refersToIt = [&](const CustomThemeConfig& c) {
    return c.chatBackgroundImage && !c.chatBackgroundImage->isEmpty() &&
           normalizedPath(*c.chatBackgroundImage) == target;
  };
  // Callers change `_config` first; while it still names the file, the file counts as in use and
  // stays.
  if (refersToIt(_config)) return false;
  return std::none_of(_savedThemes.begin(), _savedThemes.end(), refersToIt);
}

void ThemeProvider::_deleteBackgroundIfOurs(const QString& path) {
  if (_isOwnBackgroundFile(path)) QFile::remove(path);
}

}  // namespace tamrix
