#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>

namespace tamrix {

namespace platform {
class HostChannel;
}
class CallPanelWindow;

// Answers "com.tamrix.app/call_window" on the Linux desktop: the call service's show and update
// messages go to one `CallPanelWindow`, made on the first show over the window that `parent`
// gives (its theme is the window's), and the window's presses go back as "callPanelAction".
// Nothing hides the window: after a call it shows the ended state until its close button.
class LinuxCallPanelHost : public QObject {
  Q_OBJECT
public:
  LinuxCallPanelHost(platform::HostChannel& channel, std::function<QWidget*()> parent, QObject* parent_ = nullptr);
  ~LinuxCallPanelHost() override;

  // The window once a show made it; null before.
  CallPanelWindow* window() const;

private:
  void _present(const QVariant& payload, bool raise);

  platform::HostChannel& _channel;
  std::function<QWidget*()> _parent;
  QPointer<CallPanelWindow> _window;
};

}  // namespace tamrix
