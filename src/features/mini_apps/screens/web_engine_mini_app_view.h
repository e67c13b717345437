#pragma once

#include "features/mini_apps/screens/mini_app_web_view.h"

#include <QPointer>
#include <QWebEngineView>

class QWebEnginePage;

namespace tamrix {

// The mini app page over Qt's web engine, built into the web view module with it.
class WebEngineMiniAppView : public QWebEngineView, public MiniAppWebView {
  Q_OBJECT
public:
  WebEngineMiniAppView(MiniAppBridge* bridge, Events events, QWidget* parent);

  QWidget* widget() override { return this; }
  void load(const QUrl& url, const QByteArray& header, const QByteArray& value) override;
  QUrl url() const override;
  void run(const QString& script, std::function<void(const QVariant&)> done) override;

private:
  QWebEnginePage* _page = nullptr;
  Events _events;
};

}  // namespace tamrix
