/*
 * Builds the page around one launch session and joins the bridge, the web view and the widget's
 * own signals. The app bar comes first, then the launch URL is tested, then the view is made; a
 * failure at either of the last two leaves an error state under the close button and no view.
 * While the page runs, progress and finish events come in from the view, scripts from the bridge
 * go out to it, and close requests from the bar and the bridge leave through one signal.
 */
#include "features/mini_apps/screens/mini_app_container_screen.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/mini_apps/screens/mini_app_avatar.h"
#include "features/mini_apps/screens/mini_app_web_view.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "logging/logger.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/states/error_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

namespace {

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
    // Multiplying before dividing matters in integers: 360 wide at 50 fills 180, while 50 / 100
    // first would give 0.
    painter.fillRect(QRect(0, 0, width() * _value / 100, height()), style.scheme.primary);
  }

private:
  // Outside the 0 to 100 range, so the first `setValue(0)` is not taken for a repeat and skipped.
  int _value = -1;
};

}  // namespace

bool MiniAppContainerScreen::loadable(const QString& launchUrl) {
  // Strict mode rejects what tolerant parsing would repair, such as a space inside the URL; only
  // outer spaces are trimmed, as the constructor does again before loading.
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
  auto* close = new AppButton(
      QString(), [this] { Q_EMIT closeRequested(); }, AppButtonType::tertiary, AppButtonSize::small, bar);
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

  // The view holds these callbacks, so they go through a guarded pointer that turns null when the
  // screen is destroyed.
  QPointer<MiniAppContainerScreen> self(this);
  MiniAppWebView::Events events;
  events.progress = [self](int value) {
    if (self) self->_onProgress(value);
  };
  events.finished = [self](bool ok) {
    if (!self) return;
    // The bridge's script goes in after each finish, a failed one included, and before
    // `loadFinished`, so scripts that listeners run are sent after it.
    self->_view->run(self->_bridge->injectionScript(), {});
    Q_EMIT self->loadFinished(ok);
  };
  auto* holder = new QWidget(this);
  QString error;
  _view = MiniAppWebView::create(_bridge, std::move(events), holder, &error);
  if (!_view) {
    // Not in the layout yet, so the error state can take its place with nothing left behind.
    delete holder;
    _failed = true;
    AppLogger::instance().e(QStringLiteral("❌ MiniApp web view unavailable"), error);
    column->addWidget(ErrorState::generic(QStringLiteral("Не удалось открыть MiniApp"), {}), 1);
    return;
  }
  _viewWidget = _view->widget();
  auto* stack = new QVBoxLayout(holder);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(_viewWidget);
  // Kept out of the layout so it can lie over the page; `_onProgress` gives it its width instead.
  _progressLine = new ProgressLine(holder);
  _progressLine->raise();
  column->addWidget(holder, 1);

  // `_view` is a bare pointer that dies with its widget, so the guarded `_viewWidget` is tested
  // before a late script is passed on.
  connect(_bridge, &MiniAppBridge::runScript, this, [this](const QString& script) {
    if (_viewWidget) _view->run(script, {});
  });
  static_cast<ProgressLine*>(_progressLine)->setValue(0);
  // Only this first request carries the session header.
  _view->load(QUrl(session.launchUrl.trimmed()), QByteArrayLiteral("X-Tamrix-Mini-App-Session"),
              session.sessionToken.toUtf8());
}

void MiniAppContainerScreen::_onProgress(int value) {
  _progress = qBound(0, value, 100);
  static_cast<ProgressLine*>(_progressLine)->setValue(_progress);
  _progressLine->setGeometry(0, 0, _progressLine->parentWidget()->width(), 3);
  Q_EMIT progressChanged(_progress);
}

// Runs while the bridge, a child of this widget, still exists; children are deleted only after
// this body.
MiniAppContainerScreen::~MiniAppContainerScreen() { _bridge->stop(); }

void MiniAppContainerScreen::paintEvent(QPaintEvent*) {
  // A page of its own: the theme's surface behind the app bar and the page.
  QPainter painter(this);
  painter.fillRect(rect(), glassStyleOf(this).scheme.surface);
}

QUrl MiniAppContainerScreen::currentUrl() const { return _viewWidget ? _view->url() : QUrl(); }

void MiniAppContainerScreen::evaluate(const QString& script, std::function<void(const QVariant&)> done) {
  // Without a view `done` is never called, so a caller must not wait for it.
  if (!_viewWidget) return;
  _view->run(script, [done](const QVariant& value) {
    if (done) done(value);
  });
}

}  // namespace tamrix
