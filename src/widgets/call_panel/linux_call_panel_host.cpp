#include "widgets/call_panel/linux_call_panel_host.h"

#include "core/json.h"
#include "platform/host_channel.h"
#include "logging/logger.h"
#include "widgets/call_panel/call_panel_window.h"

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

}  // namespace

LinuxCallPanelHost::LinuxCallPanelHost(platform::HostChannel& channel, std::function<QWidget*()> parent,
                                       QObject* parent_)
    : QObject(parent_), _channel(channel), _parent(std::move(parent)) {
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
  }
  const auto isOver = [](const Json& of) {
    return CallPanelWindow::isOverStatus(of.is_object() ? toQString(of.value("status", std::string())) : QString());
  };
  const bool newCall = isOver(_window->payload()) && !isOver(state);
  _window->setPayload(state);
  // A show, or the next call after one that ended, brings the window back even when the person
  // closed it; other updates leave a closed window closed.
  if (raise || newCall) {
    _window->show();
    _window->raise();
  }
}

}  // namespace tamrix
