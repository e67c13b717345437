#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QAbstractButton;
class QPushButton;
class QVBoxLayout;

namespace tamrix {

class ServerProvider;
class ServerSelectController;
class SettingsPageFrame;

// How the client picks its server: routing mode, allowed managed hosts, the preferred or locked
// host and a custom server URL. Stand-alone (the `/server` route) it has an app bar and
// "Продолжить"; embedded in a pane it has neither.
class ServerSelectScreen : public QWidget {
  Q_OBJECT
public:
  struct Options {
    bool embedded = false;
    std::function<void()> onBack;
    std::function<void()> onContinue;  // to `/login`, replacing the stack
  };

  ServerSelectScreen(ServerProvider& servers, Options options, QWidget* parent = nullptr);

  ServerSelectController& controller() const { return *_controller; }
  SettingsPageFrame* frame() const { return _frame; }

private:
  void _rebuild();
  void _refreshEditor();

  Options _options;
  ServerSelectController* _controller;
  SettingsPageFrame* _frame;
  QWidget* _body = nullptr;
  QWidget* _editorCard = nullptr;
  QPushButton* _showEditor = nullptr;
  QLineEdit* _urlField = nullptr;
  QLabel* _urlError = nullptr;
  QAbstractButton* _setUrl = nullptr;
};

}  // namespace tamrix
