#pragma once

#include "core/json.h"

#include <QDialog>
#include <QVariantMap>

#include <functional>

namespace tamrix {

class GlassOutlineButton;

// The small floating call window of the Linux desktop: a tool window above the others that shows
// what the call service last sent (who, the state, the time, the sound output and the line
// quality) and offers the actions that fit the state. A press becomes one `callPanelAction`
// argument map. It repaints only when a payload differs from the one it shows.
class CallPanelWindow : public QDialog {
  Q_OBJECT
public:
  explicit CallPanelWindow(QWidget* parent = nullptr);

  // Takes the call's full state; false when it equals the one shown (nothing is repainted).
  bool setPayload(const Json& payload);
  const Json& payload() const { return _payload; }
  // The caption shown for a status of the call service.
  static QString statusText(const QString& status, int64_t durationSec, int64_t ringWaitSec);

Q_SIGNALS:
  void actionRequested(const QVariantMap& arguments);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  GlassOutlineButton* _button(const char* name, const QString& caption, std::function<void()> press);
  void _arrangeButtons();
  QString _nextRouteId() const;

  Json _payload;
  GlassOutlineButton* _accept;
  GlassOutlineButton* _decline;
  GlassOutlineButton* _mute;
  GlassOutlineButton* _output;
  GlassOutlineButton* _camera;
  GlassOutlineButton* _hangup;
  GlassOutlineButton* _redial;
};

}  // namespace tamrix
