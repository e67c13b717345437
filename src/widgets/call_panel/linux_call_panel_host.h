#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <chrono>
#include <functional>

namespace tamrix {

namespace platform {
class HostChannel;
}
class CallPanelWindow;
class Clock;
class ClockTimer;

// Answers "com.tamrix.app/call_window" on the Linux desktop: the call service's show and update
// messages go to one `CallPanelWindow`, made on the first show over the window that `parent`
// gives (its theme is the window's), and the window's presses go back as "callPanelAction". A
// call that is over closes its window by itself after `kCloseAfterEnd`; the next call brings it
// back. While the program's window shows the call screen (and is neither hidden nor minimised),
// the call window steps aside and comes back when the screen goes.
class LinuxCallPanelHost : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kCloseAfterEnd{6000};

  LinuxCallPanelHost(platform::HostChannel& channel, std::function<QWidget*()> parent, Clock& clock,
                     QObject* parent_ = nullptr);
  ~LinuxCallPanelHost() override;

  // The window once a show made it; null before.
  CallPanelWindow* window() const;
  // Whether the window keeps out of the call screen's way now.
  bool steppedAside() const { return _aside; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void _present(const QVariant& payload, bool raise);
  // Hides the window while the call screen is in sight, shows it again when it is not.
  void _placeBesideCallScreen();
  bool _callScreenInSight() const;

  platform::HostChannel& _channel;
  std::function<QWidget*()> _parent;
  QPointer<CallPanelWindow> _window;
  ClockTimer* _closeTimer;
  QPointer<QWidget> _watchedWindow;
  // The window should be on screen (shown for the call, not closed by the person or by itself).
  bool _wanted = false;
  bool _aside = false;
};

}  // namespace tamrix
