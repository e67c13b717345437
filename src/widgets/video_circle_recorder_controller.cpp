/*
 * Forwards each call to the attached overlay; once that overlay is destroyed the QPointer is null,
 * calls do nothing and isLocked() answers false.
 */
#include "widgets/video_circle_recorder_controller.h"

#include "widgets/video_circle_recorder_overlay.h"

namespace tamrix {

void VideoCircleRecorderController::fingerReleased() {
  if (_overlay) _overlay->fingerReleased();
}

void VideoCircleRecorderController::updateDragOffset(const QPointF& offset) {
  if (_overlay) _overlay->updateDragOffset(offset);
}

bool VideoCircleRecorderController::isLocked() const { return _overlay && _overlay->isLocked(); }

}  // namespace tamrix
