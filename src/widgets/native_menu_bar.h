#pragma once

#include <QMenuBar>

namespace tamrix {

namespace platform {
class HostChannel;
}

// The desktop's application menu, the host side of "menu_actions": each item sends
// `menuItemSelected` with its id to the program, which navigates.
class NativeMenuBar : public QMenuBar {
  Q_OBJECT
public:
  explicit NativeMenuBar(platform::HostChannel& channel, QWidget* parent = nullptr);

  // Sends one command as the menu does.
  void select(const QString& id);

private:
  platform::HostChannel& _channel;
};

}  // namespace tamrix
