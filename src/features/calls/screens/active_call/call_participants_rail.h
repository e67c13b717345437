#pragma once

#include "features/calls/controllers/call_screen_port.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QWidget>

#include <vector>

namespace tamrix {

class CallPulse;

// The floating rail of a group voice call: one marker per other participant (ascending ids), an
// avatar ringed in its presence colour with a soft glow while it speaks, dimmed while offline,
// named "<name> • <presence>". A tap on a marker asks for that participant's actions.
class CallParticipantsRail : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  struct Marker {
    int64_t userId = 0;
    QString name;
    CallScreenPresence presence = CallScreenPresence::connecting;
    bool speaking = false;
    bool operator==(const Marker&) const = default;
  };

  explicit CallParticipantsRail(QWidget* parent = nullptr);
  // The pulse the speaking markers' waves follow.
  void setPulse(CallPulse* pulse);

  // The markers of a call: a locally muted peer never shows speaking.
  static std::vector<Marker> markersOf(const CallScreenMedia& media);
  void setMarkers(std::vector<Marker> markers, bool compact);
  const std::vector<Marker>& markers() const { return _markers; }
  QRectF markerRect(int index) const;

  int paintedControlCount() const override { return int(_markers.size()); }
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  QSize sizeHint() const override;

Q_SIGNALS:
  void markerTapped(int64_t userId, QRect anchor);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  std::vector<Marker> _markers;
  bool _compact = false;
  CallPulse* _pulse = nullptr;
};

}  // namespace tamrix
