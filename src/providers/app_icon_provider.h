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

// The application icon variant the user chose, kept in the preferences; the window's and the
// launcher's icon follow it (AppIconFollower).
class AppIconProvider : public QObject {
  Q_OBJECT
public:
  explicit AppIconProvider(platform::Preferences& prefs, QObject* parent = nullptr);

  // Reads the stored variant once (the constructor queues it) and announces it.
  void initialize();

  AppIconType current() const { return _current; }
  // Makes `type` current, stores it and announces it. False when storing failed: the choice then
  // holds for this run only.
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
