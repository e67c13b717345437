#pragma once

#include <QObject>

namespace tamrix::platform {
class Preferences;
}

namespace tamrix {

// Two interface switches: the fluid (expressive) interface with richer transitions in chats and
// calls, and the pointer parallax of the main screen.
class InterfaceSettingsProvider : public QObject {
  Q_OBJECT
public:
  explicit InterfaceSettingsProvider(platform::Preferences& prefs, QObject* parent = nullptr);

  // Reads both switches once (the constructor queues it); a value stored with another type ends
  // the load quietly, without an announcement.
  void loadSettings();

  bool useFluidUI() const { return _useFluidUI; }
  bool parallaxEnabled() const { return _parallaxEnabled; }

  // Changes the flag only when it differs: memory at once, the write in the background (a failed
  // write keeps the new value in memory), then the announcement.
  void setUseFluidUI(bool value);

Q_SIGNALS:
  void changed();

private:
  void _saveBool(bool value);

  platform::Preferences& _prefs;
  bool _loaded = false;
  bool _useFluidUI = true;
  bool _parallaxEnabled = true;
};

}  // namespace tamrix
