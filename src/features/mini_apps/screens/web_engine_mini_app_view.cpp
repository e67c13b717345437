#include "features/mini_apps/screens/web_engine_mini_app_view.h"

#include "features/mini_apps/controllers/mini_app_bridge.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace tamrix {

namespace {

// The page of one launch: every navigation, of the main frame or a sub-frame, passes the origin
// test; a refused one leaves the page where it was.
class MiniAppContainerPage : public QWebEnginePage {
public:
  MiniAppContainerPage(QWebEngineProfile* profile, MiniAppBridge* bridge, QObject* parent)
      : QWebEnginePage(profile, parent), _bridge(bridge) {}

protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    return _bridge && _bridge->allows(url);
  }

private:
  QPointer<MiniAppBridge> _bridge;
};

// The object the page reaches as `TamrixHost` over the web channel.
class MiniAppHostObject : public QObject {
  Q_OBJECT
public:
  MiniAppHostObject(MiniAppBridge* bridge, QWebEnginePage* page, QObject* parent)
      : QObject(parent), _bridge(bridge), _page(page) {}
  Q_INVOKABLE void postMessage(const QString& text) {
    if (_bridge && _page) _bridge->handleMessage(text, _page->url());
  }

private:
  QPointer<MiniAppBridge> _bridge;
  QPointer<QWebEnginePage> _page;
};

// qwebchannel.js from the WebChannel module, then `window.TamrixHost.postMessage`, which queues
// until the channel is up.
QString bootstrapScript() {
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString source;
  if (channel.open(QIODevice::ReadOnly)) source = QString::fromUtf8(channel.readAll());
  source += QStringLiteral(R"JS(
(function () {
  var queue = [];
  var host = null;
  window.TamrixHost = {
    postMessage: function (text) {
      if (host) host.postMessage(String(text)); else queue.push(String(text));
    }
  };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.TamrixHost;
    var waiting = queue;
    queue = [];
    waiting.forEach(function (text) { host.postMessage(text); });
  });
})();
)JS");
  return source;
}

}  // namespace

WebEngineMiniAppView::WebEngineMiniAppView(MiniAppBridge* bridge, Events events, QWidget* parent)
    : QWebEngineView(parent), _events(std::move(events)) {
  // An off-the-record profile of this launch alone: no cookies, storage or cache outlive it.
  // Owned by the page, so it goes after the page's web contents: a profile released while its
  // page still lives leaves the engine tearing that page down over freed state.
  auto* profile = new QWebEngineProfile();
  _page = new MiniAppContainerPage(profile, bridge, this);
  profile->setParent(_page);
  _page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  auto* channel = new QWebChannel(_page);
  channel->registerObject(QStringLiteral("TamrixHost"), new MiniAppHostObject(bridge, _page, channel));
  _page->setWebChannel(channel, QWebEngineScript::MainWorld);
  QWebEngineScript bootstrap;
  bootstrap.setName(QStringLiteral("tamrix-host-channel"));
  bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bootstrap.setWorldId(QWebEngineScript::MainWorld);
  bootstrap.setRunsOnSubFrames(false);
  bootstrap.setSourceCode(bootstrapScript());
  _page->scripts().insert(bootstrap);
  setPage(_page);
  connect(_page, &QWebEnginePage::loadProgress, this, [this](int value) {
    if (_events.progress) _events.progress(value);
  });
  connect(_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (_events.finished) _events.finished(ok);
  });
}

void WebEngineMiniAppView::load(const QUrl& url, const QByteArray& header, const QByteArray& value) {
  QWebEngineHttpRequest request(url);
  request.setHeader(header, value);
  _page->load(request);
}

QUrl WebEngineMiniAppView::url() const { return _page->url(); }

void WebEngineMiniAppView::run(const QString& script, std::function<void(const QVariant&)> done) {
  if (!done) {
    _page->runJavaScript(script, QWebEngineScript::MainWorld);
    return;
  }
  _page->runJavaScript(script, QWebEngineScript::MainWorld, [done](const QVariant& value) { done(value); });
}

}  // namespace tamrix

// The web view module's entry: a new view under `parent`, which owns it.
extern "C" __attribute__((visibility("default"))) tamrix::MiniAppWebView* tamrix_web_view_create(
    tamrix::MiniAppBridge* bridge, tamrix::MiniAppWebView::Events events, QWidget* parent) {
  return new tamrix::WebEngineMiniAppView(bridge, std::move(events), parent);
}

#include "web_engine_mini_app_view.moc"
