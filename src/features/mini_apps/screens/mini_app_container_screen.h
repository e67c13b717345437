#pragma once

#include "features/mini_apps/controllers/mini_app_bridge.h"
#include "features/mini_apps/data/mini_app_launch_session.h"

#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace tamrix {

class MiniAppWebView;

// One launched mini app: an app bar with the app's badge, name and close button over the web
// page, which loads the launch URL once with the session header, in a profile that keeps nothing
// on disk, so nothing survives the launch. The page talks to the host through `TamrixHost`; a
// thin line over the page shows the load progress until it reaches 100. The page is the web view
// module's (`MiniAppWebView`); without that module the container shows its error state.
class MiniAppContainerScreen : public QWidget {
  Q_OBJECT
public:
  MiniAppContainerScreen(MiniAppLaunchSession session, MiniAppBridge::Ports ports, QWidget* parent = nullptr);
  ~MiniAppContainerScreen() override;

  // The launch URL is one the container loads: http or https with a host.
  static bool loadable(const QString& launchUrl);

  MiniAppBridge& bridge() const { return *_bridge; }
  int progress() const { return _progress; }
  bool failed() const { return _failed; }
  QUrl currentUrl() const;
  // Runs `script` in the page's main frame; `done` gets its result.
  void evaluate(const QString& script, std::function<void(const QVariant&)> done);

protected:
  void paintEvent(QPaintEvent* event) override;

Q_SIGNALS:
  // The close button, "close", or a draft with text: the owner pops the page.
  void closeRequested();
  void progressChanged(int progress);
  void loadFinished(bool ok);

private:
  void _onProgress(int value);

  MiniAppBridge* _bridge;
  MiniAppWebView* _view = nullptr;
  QPointer<QWidget> _viewWidget;  // the view's widget, which owns `_view`
  QWidget* _progressLine = nullptr;
  int _progress = 0;
  bool _failed = false;
};

}  // namespace tamrix
