#include "features/mini_apps/screens/mini_app_container_screen.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/mini_apps/screens/mini_app_avatar.h"
#include "screens/settings/frame/settings_page_frame.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/states/error_state.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace tamrix {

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

namespace {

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

// The thin load line over the top of the page; painted only while the page loads.
class ProgressLine : public QWidget {
public:
  explicit ProgressLine(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(3);
  }
  void setValue(int value) {
    if (value == _value) return;
    _value = value;
    setVisible(value < 100);
    if (value < 100) update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& style = glassStyleOf(this);
    QPainter painter(this);
    painter.fillRect(rect(), withAlpha(style.scheme.primary, 0.2));
    painter.fillRect(QRect(0, 0, width() * _value / 100, height()), style.scheme.primary);
  }

private:
  int _value = -1;
};

}  // namespace

bool MiniAppContainerScreen::loadable(const QString& launchUrl) {
  const QUrl url(launchUrl.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
         !url.host().isEmpty();
}

MiniAppContainerScreen::MiniAppContainerScreen(MiniAppLaunchSession session, MiniAppBridge::Ports ports,
                                               QWidget* parent)
    : QWidget(parent), _bridge(new MiniAppBridge(session, ports, this)) {
  setObjectName(QStringLiteral("miniAppContainer"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new QWidget(this);
  auto* line = new QHBoxLayout(bar);
  line->setContentsMargins(12, 8, 12, 8);
  line->setSpacing(10);
  line->addWidget(new MiniAppAvatar(session.app.name, 32, bar));
  QLabel* title = SettingsPageFrame::text(session.app.name, 16, bar, true);
  title->setWordWrap(false);
  title->setObjectName(QStringLiteral("miniAppTitle"));
  title->setText(title->fontMetrics().elidedText(session.app.name, Qt::ElideRight, 360));
  line->addWidget(title, 1);
  auto* close = new AppButton(QString(), [this] { Q_EMIT closeRequested(); }, AppButtonType::tertiary,
                              AppButtonSize::small, bar);
  close->setIcon(GlassIcon::close);
  close->setToolTip(QStringLiteral("Закрыть"));
  close->setAccessibleName(QStringLiteral("Закрыть"));
  close->setObjectName(QStringLiteral("miniAppClose"));
  SettingsPageFrame::keyboard(close);
  line->addWidget(close);
  column->addWidget(bar);
  connect(_bridge, &MiniAppBridge::closeRequested, this, &MiniAppContainerScreen::closeRequested);

  if (!loadable(session.launchUrl)) {
    _failed = true;
    column->addWidget(ErrorState::generic(QStringLiteral("Не удалось открыть MiniApp"), {}), 1);
    return;
  }

  auto* holder = new QWidget(this);
  auto* stack = new QVBoxLayout(holder);
  stack->setContentsMargins(0, 0, 0, 0);
  auto* view = new QWebEngineView(holder);
  // An off-the-record profile of this launch alone: no cookies, storage or cache outlive it.
  auto* profile = new QWebEngineProfile(view);
  _page = new MiniAppContainerPage(profile, _bridge, view);
  _page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  auto* channel = new QWebChannel(_page);
  channel->registerObject(QStringLiteral("TamrixHost"), new MiniAppHostObject(_bridge, _page, channel));
  _page->setWebChannel(channel, QWebEngineScript::MainWorld);
  QWebEngineScript bootstrap;
  bootstrap.setName(QStringLiteral("tamrix-host-channel"));
  bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bootstrap.setWorldId(QWebEngineScript::MainWorld);
  bootstrap.setRunsOnSubFrames(false);
  bootstrap.setSourceCode(bootstrapScript());
  _page->scripts().insert(bootstrap);
  view->setPage(_page);
  stack->addWidget(view);
  _progressLine = new ProgressLine(holder);
  _progressLine->raise();
  column->addWidget(holder, 1);

  QPointer<MiniAppContainerScreen> self(this);
  connect(_page, &QWebEnginePage::loadProgress, this, [this](int value) {
    _progress = qBound(0, value, 100);
    static_cast<ProgressLine*>(_progressLine)->setValue(_progress);
    _progressLine->setGeometry(0, 0, _progressLine->parentWidget()->width(), 3);
    Q_EMIT progressChanged(_progress);
  });
  connect(_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    _page->runJavaScript(_bridge->injectionScript(), QWebEngineScript::MainWorld);
    Q_EMIT loadFinished(ok);
  });
  connect(_bridge, &MiniAppBridge::runScript, this,
          [this](const QString& script) { _page->runJavaScript(script, QWebEngineScript::MainWorld); });
  static_cast<ProgressLine*>(_progressLine)->setValue(0);
  // Only this first request carries the session header.
  QWebEngineHttpRequest request(QUrl(session.launchUrl.trimmed()));
  request.setHeader(QByteArrayLiteral("X-Tamrix-Mini-App-Session"), session.sessionToken.toUtf8());
  _page->load(request);
}

MiniAppContainerScreen::~MiniAppContainerScreen() { _bridge->stop(); }

void MiniAppContainerScreen::paintEvent(QPaintEvent*) {
  // A page of its own: the theme's surface behind the app bar and the page.
  QPainter painter(this);
  painter.fillRect(rect(), glassStyleOf(this).scheme.surface);
}

QUrl MiniAppContainerScreen::currentUrl() const { return _page ? _page->url() : QUrl(); }

void MiniAppContainerScreen::evaluate(const QString& script, std::function<void(const QVariant&)> done) {
  if (!_page) return;
  _page->runJavaScript(script, QWebEngineScript::MainWorld, [done](const QVariant& value) {
    if (done) done(value);
  });
}

}  // namespace tamrix

#include "mini_app_container_screen.moc"
