#pragma once

#include "core/json.h"

#include <QDialog>
#include <QVariantMap>

#include <functional>

namespace tamrix {

class CallControlButton;
class CallPanelHeadButton;
class CallPanelSecurityButton;
enum class CallIcon;

// The small floating call window of the Linux desktop: a tool window above the others, on the
// glass of the call screen, that shows what the call service last sent (who, the state, the time,
// the sound output, the line quality and the call's encryption as the call screen's chips say
// it) and offers, as the call screen's round controls, the actions that fit the state. A press
// becomes one `callPanelAction` argument map; the head (avatar and name) and the encryption line
// open the call screen. Its own
// close control in the corner closes it, as a window manager's title bar would (a desktop may
// give it none). It repaints only when a payload differs from the one it shows.
class CallPanelWindow : public QDialog {
  Q_OBJECT
public:
  explicit CallPanelWindow(QWidget* parent = nullptr);

  // Takes the call's full state; false when it equals the one shown (nothing is repainted).
  bool setPayload(const Json& payload);
  const Json& payload() const { return _payload; }
  // The caption shown for a status of the call service.
  static QString statusText(const QString& status, int64_t durationSec, int64_t ringWaitSec);
  // Whether a status is one of a call that is over (the window offers a redial then).
  static bool isOverStatus(const QString& status);

Q_SIGNALS:
  void actionRequested(const QVariantMap& arguments);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  CallControlButton* _button(const char* name, int look, CallIcon icon, const QString& caption,
                             std::function<void()> press);
  void _arrangeButtons();
  QString _nextRouteId() const;

  Json _payload;
  CallPanelHeadButton* _head;
  CallPanelSecurityButton* _security;
  CallControlButton* _accept;
  CallControlButton* _decline;
  CallControlButton* _mute;
  CallControlButton* _output;
  CallControlButton* _camera;
  CallControlButton* _add;
  CallControlButton* _hangup;
  CallControlButton* _redial;
  CallControlButton* _close;
};

}  // namespace tamrix
