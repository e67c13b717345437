#pragma once

#include "features/chat/domain/entities/message.h"

#include <QString>

namespace tamrix {

// What covers a picture or a video while its message is still being prepared or uploaded, and
// the full-screen badge once it is ready. Built from the message alone; the media views paint it.
struct MediaTransferOverlay {
  enum class Mode { none, transfer, fullscreenBadge };

  Mode mode = Mode::none;
  // Transfer only: the cancel button (when the bubble can cancel), a ring with the percentage
  // while an upload has progressed, else the spinner, and the status label under it.
  bool cancelButton = false;
  bool determinate = false;
  double progress = 0;
  QString percentText;
  QString statusLabel;

  bool operator==(const MediaTransferOverlay&) const = default;

  // `canCancel`: the bubble has a cancel callback; `fullscreenWhenReady`: a ready media shows the
  // badge (images), not an inline video that has its own controls.
  static MediaTransferOverlay forMessage(const Message& message, bool canCancel, bool fullscreenWhenReady = true);
};

}  // namespace tamrix
