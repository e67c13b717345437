#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

class VideoCircleRecorderOverlay;

// How a video circle recording ended: the file to send (none when cancelled or failed), how long
// the camera recorded (zero when it never did) and whether there is nothing to send.
struct VideoCircleRecorderResult {
  std::optional<QString> file;
  std::chrono::milliseconds duration{0};
  bool cancelled = true;
  bool operator==(const VideoCircleRecorderResult&) const = default;
};

// The composer's handle on the overlay it opened: it forwards the held finger's movement and its
// release, and tells whether the recording was locked (then the release is not forwarded).
class VideoCircleRecorderController : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  void fingerReleased();
  // The finger's offset from where the long press began, in global coordinates.
  void updateDragOffset(const QPointF& offset);
  bool isLocked() const;
  bool isAttached() const { return _overlay != nullptr; }

private:
  friend class VideoCircleRecorderOverlay;
  QPointer<VideoCircleRecorderOverlay> _overlay;
};

}  // namespace tamrix
