#include "widgets/call_panel/linux_call_panel_host.h"

#include "core/clock.h"
#include "core/json.h"
#include "logging/logger.h"
#include "platform/host_channel.h"
#include "utils/map_readers.h"
#include "widgets/call_panel/call_panel_window.h"

#include <QEvent>

namespace tamrix {

namespace {

const QString kChannel = QStringLiteral("call_window");
const QString kAction = QStringLiteral("callPanelAction");
const char* const kMethods[] = {"callPanelReady", "showCallWindow", "updateCallWindow"};

// The action travels on without waiting: the window stays responsive while the call acts.
QCoro::Task<void> sendAction(QPointer<platform::HostChannel> channel, QVariantMap arguments) {
  if (!channel) co_return;
  try {
    auto sending = channel->invoke(kChannel, kAction, QVariant(arguments));
    co_await sending;
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ call panel action failed: ") + QString::fromUtf8(error.what()));
  }
}

bool isOverPayload(const Json& payload) {
  return CallPanelWindow::isOverStatus(payload.is_object() ? toQString(payload.value("status", std::string()))
                                                           : QString());
}

}  // namespace

LinuxCallPanelHost::LinuxCallPanelHost(platform::HostChannel& channel, std::function<QWidget*()> parent, Clock& clock,
                                       QObject* parent_)
    : QObject(parent_), _channel(channel), _parent(std::move(parent)), _closeTimer(clock.createTimer(this)) {
  _closeTimer->setSingleShot(true);
  connect(_closeTimer, &ClockTimer::timeout, this, [this] {
    _wanted = false;
    if (_window) _window->hide();
  });
  QPointer<LinuxCallPanelHost> self(this);
  _channel.setHandler(kChannel, QString::fromLatin1(kMethods[0]),
                      [](QVariant) -> QCoro::Task<QVariant> { co_return QVariant(); });
  _channel.setHandler(kChannel, QString::fromLatin1(kMethods[1]), [self](QVariant payload) -> QCoro::Task<QVariant> {
    if (self) self->_present(payload, true);
    co_return QVariant();
  });
  _channel.setHandler(kChannel, QString::fromLatin1(kMethods[2]), [self](QVariant payload) -> QCoro::Task<QVariant> {
    if (self) self->_present(payload, false);
    co_return QVariant();
  });
}

LinuxCallPanelHost::~LinuxCallPanelHost() {
  for (const char* method : kMethods) _channel.removeHandler(kChannel, QString::fromLatin1(method));
  if (_watchedWindow) _watchedWindow->removeEventFilter(this);
  delete _window;
}

CallPanelWindow* LinuxCallPanelHost::window() const { return _window.data(); }

void LinuxCallPanelHost::_present(const QVariant& payload, bool raise) {
  const Json state = payload.value<Json>();
  if (!state.is_object()) return;
  if (!_window) {
    _window = new CallPanelWindow(_parent ? _parent() : nullptr);
    QPointer<platform::HostChannel> channel(&_channel);
    connect(_window, &CallPanelWindow::actionRequested, this,
            [channel](const QVariantMap& arguments) { sendAction(channel, arguments); });
    // Closed by the person: it stays closed until the next call.
    connect(_window, &QDialog::finished, this, [this] {
      if (!_aside) _wanted = false;
    });
  }
  const bool wasOver = _window->payload().is_object() ? isOverPayload(_window->payload()) : true;
  const bool over = isOverPayload(state);
  const bool newCall = wasOver && !over;
  _window->setPayload(state);
  // A show, or the next call after one that ended, brings the window back even when the person
  // closed it; other updates leave a closed window closed.
  if (raise || newCall) _wanted = true;
  // A call that is over leaves its window for a moment (to call back), then the window goes by
  // itself: from the end of the call, or from a first show of one that was over already.
  if (!over)
    _closeTimer->stop();
  else if (!wasOver || (raise && !_closeTimer->isActive()))
    _closeTimer->start(kCloseAfterEnd);
  _placeBesideCallScreen();
  if (_wanted && !_aside && (raise || newCall)) _window->raise();
}

bool LinuxCallPanelHost::_callScreenInSight() const {
  if (!_window || !mapread::isTrue(_window->payload(), "callScreenVisible")) return false;
  QWidget* host = _parent ? _parent() : nullptr;
  QWidget* top = host ? host->window() : nullptr;
  return top && top->isVisible() && !top->isMinimized();
}

void LinuxCallPanelHost::_placeBesideCallScreen() {
  if (!_window) return;
  // The program's window is watched for being minimised, hidden or shown again.
  QWidget* host = _parent ? _parent() : nullptr;
  QWidget* top = host ? host->window() : nullptr;
  if (top != _watchedWindow) {
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = top;
    if (top) top->installEventFilter(this);
  }
  _aside = _callScreenInSight();
  const bool visible = _wanted && !_aside;
  if (visible && !_window->isVisible()) _window->show();
  if (!visible && _window->isVisible()) _window->hide();
}

bool LinuxCallPanelHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _watchedWindow &&
      (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show || event->type() == QEvent::Hide))
    _placeBesideCallScreen();
  return QObject::eventFilter(watched, event);
}

}  // namespace tamrix
