#pragma once

#include <QObject>
#include <QString>

#include <vector>

namespace tamrix::platform {
class Preferences;
}

namespace tamrix {

enum class AppIconType { defaultIcon = 0, lavenderIcon = 1, mintIcon = 2, blueIcon = 3 };

QString toString(AppIconType type);

struct AppIconInfo {
  AppIconType type;
  QString label;
  QString assetPath;
  QString iconName;
};

// The application icon variant the user chose. The desktop cannot switch the icon, so the
// variant is shown but never changed here.
class AppIconProvider : public QObject {
  Q_OBJECT
public:
  explicit AppIconProvider(platform::Preferences& prefs, QObject* parent = nullptr);

  // Reads the stored variant once (the constructor queues it) and announces it.
  void initialize();

  AppIconType current() const { return _current; }
  // True when `type` is already current; any other variant is refused.
  bool setIcon(AppIconType type);
  QString currentIconAsset() const;

  static std::vector<AppIconInfo> availableIcons();

Q_SIGNALS:
  void changed();

private:
  const AppIconInfo& _currentInfo() const;

  platform::Preferences& _prefs;
  bool _initialized = false;
  AppIconType _current = AppIconType::defaultIcon;
};

}  // namespace tamrix
