#pragma once

#include <QWidget>

class QProgressBar;
class QVBoxLayout;

namespace tamrix {

class OemSetupController;
class SettingsPageFrame;

// How to keep the system's power management from blocking notifications, and whether that is
// already so. On the desktop it always shows its completed state.
class OemSetupScreen : public QWidget {
  Q_OBJECT
public:
  explicit OemSetupScreen(OemSetupController& controller, QWidget* parent = nullptr);

  OemSetupController& controller() const { return _controller; }

private:
  void _rebuild();

  OemSetupController& _controller;
  QProgressBar* _loading;
  SettingsPageFrame* _frame = nullptr;
  QWidget* _body = nullptr;
};

}  // namespace tamrix
