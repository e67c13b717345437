/*
 * Holds the current icon variant in memory and mirrors it in two preference keys, one with a name
 * and one with an index. The constructor queues initialize, which prefers the name, falls back to
 * the index and emits changed; until the event loop runs it, the default variant is current.
 * Choosing a different variant through setIcon writes both keys and makes a load that is still
 * queued do nothing.
 */
#include "providers/app_icon_provider.h"

#include "logging/logger.h"
#include "platform/preferences.h"

#include <algorithm>
#include <map>

namespace tamrix {

using platform::Preferences;

namespace {

const char* enumName(AppIconType type) {
  switch (type) {
    case AppIconType::defaultIcon:
      return "defaultIcon";
    case AppIconType::lavenderIcon:
      return "lavenderIcon";
    case AppIconType::mintIcon:
      return "mintIcon";
    case AppIconType::blueIcon:
      return "blueIcon";
  }
  return "defaultIcon";
}

// Built on first use and kept until the program ends, which lets _currentInfo return a reference
// into it. availableIcons returns a new vector on each call, so a reference into that would
// dangle.
const std::map<AppIconType, AppIconInfo>& iconInfoByType() {
  static const std::map<AppIconType, AppIconInfo> byType = [] {
    std::map<AppIconType, AppIconInfo> m;
    for (const auto& info : AppIconProvider::availableIcons()) m.emplace(info.type, info);
    return m;
  }();
  return byType;
}

}  // namespace

QString toString(AppIconType type) { return QStringLiteral("AppIconType.") + QLatin1String(enumName(type)); }

AppIconProvider::AppIconProvider(platform::Preferences& prefs, QObject* parent) : QObject(parent), _prefs(prefs) {
  // Queued so that changed is emitted from the event loop, when the code that created the provider
  // has had the chance to connect to it.
  QMetaObject::invokeMethod(this, &AppIconProvider::initialize, Qt::QueuedConnection);
}

std::vector<AppIconInfo> AppIconProvider::availableIcons() {
  return {
      {AppIconType::defaultIcon, QStringLiteral("Классика"), QStringLiteral("assets/images/icon_default.png"),
       QStringLiteral("DefaultIcon")},
      {AppIconType::lavenderIcon, QStringLiteral("Лаванда"), QStringLiteral("assets/images/icon_lavender.png"),
       QStringLiteral("LavenderIcon")},
      {AppIconType::mintIcon, QStringLiteral("Мята"), QStringLiteral("assets/images/icon_mint.png"),
       QStringLiteral("MintIcon")},
      {AppIconType::blueIcon, QStringLiteral("Синий"), QStringLiteral("assets/images/icon_blue.png"),
       QStringLiteral("BlueIcon")},
  };
}

void AppIconProvider::initialize() {
  if (_initialized) return;
  _initialized = true;
  const QString v2 = QStringLiteral("app_icon_type_v2");
  const QString legacy = QStringLiteral("app_icon_type");
  const auto v2Type = _prefs.typeOf(v2);
  if (v2Type != Preferences::Type::absent) {
    // A name key of the wrong type ends the load: the default stays, changed is not emitted and
    // the index key is not consulted.
    if (v2Type != Preferences::Type::string) {
      AppLogger::instance().d(QStringLiteral("AppIconProvider: ошибка загрузки: ") + v2 +
                              QStringLiteral(" is not a text"));
      return;
    }
    const QString name = *_prefs.getString(v2);
    // A stored name that matches no icon leaves the default in place.
    AppIconType found = AppIconType::defaultIcon;
    for (const auto& info : availableIcons()) {
      if (QLatin1String(enumName(info.type)) == name) found = info.type;
    }
    _current = found;
  } else {
    const auto legacyType = _prefs.typeOf(legacy);
    if (legacyType != Preferences::Type::absent && legacyType != Preferences::Type::integer) {
      AppLogger::instance().d(QStringLiteral("AppIconProvider: ошибка загрузки: ") + legacy +
                              QStringLiteral(" is not an integer"));
      return;
    }
    // Clamped before the cast because the enum runs from 0 to 3: a stored 7 becomes 3 (blueIcon),
    // -1 becomes 0, and a missing value counts as 0.
    const int64_t index = std::clamp<int64_t>(_prefs.getInt(legacy).value_or(0), 0, 3);
    _current = static_cast<AppIconType>(index);
  }
  Q_EMIT changed();
}

bool AppIconProvider::setIcon(AppIconType type) {
  if (type == _current) return true;
  _current = type;
  _initialized = true;  // a stored value read later must not take the choice back
  // Both keys, as the stored choice is read: the name, and the index an older reader takes.
  const bool named = _prefs.setString(QStringLiteral("app_icon_type_v2"), QLatin1String(enumName(type)));
  // Written even when the name failed to store; the two results are combined only at the end.
  const bool indexed = _prefs.setInt(QStringLiteral("app_icon_type"), static_cast<int64_t>(type));
  AppLogger::instance().d(QStringLiteral("AppIconProvider: иконка ") + toString(type));
  Q_EMIT changed();
  return named && indexed;
}

QString AppIconProvider::currentIconAsset() const { return _currentInfo().assetPath; }

// at() throws for a type missing from the table, so a new AppIconType value also needs an entry in
// availableIcons.
const AppIconInfo& AppIconProvider::_currentInfo() const { return iconInfoByType().at(_current); }

}  // namespace tamrix
