#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace tamrix {

class MiniAppsApi;
class MiniAppsManageController;
class SettingsPageFrame;

// "/settings/mini-apps": the account's installed mini apps, each with a delete button that
// uninstalls it after a confirmation. A failed list shows the error with a retry.
class MiniAppsManageScreen : public QWidget {
  Q_OBJECT
public:
  struct Options {
    std::function<void()> onBack;
  };

  MiniAppsManageScreen(std::shared_ptr<MiniAppsApi> api, Options options, QWidget* parent = nullptr);
  ~MiniAppsManageScreen() override;

  MiniAppsManageController& controller() const { return *_controller; }
  SettingsPageFrame* frame() const { return _frame; }

private:
  void _rebuild();

  std::shared_ptr<MiniAppsApi> _api;
  Options _options;
  MiniAppsManageController* _controller;
  SettingsPageFrame* _frame;
  QWidget* _body = nullptr;
};

}  // namespace tamrix
