/*
 * Turns a message's transfer state into what covers its picture or video: the badge or nothing
 * when no transfer runs, otherwise a spinner or a percentage ring with a status label. File info
 * that is missing or not an object leaves progress at 0, which means the spinner.
 */
#include "features/conversation/message_rules/media_transfer_overlay.h"

#include "features/chat/data/mappers/message_file_facts.h"
#include "utils/type_helpers.h"

#include <cmath>

namespace tamrix {

MediaTransferOverlay MediaTransferOverlay::forMessage(const Message& message, bool canCancel,
                                                      bool fullscreenWhenReady) {
  MediaTransferOverlay overlay;
  if (!MessageFileFacts::isTransferInProgress(message)) {
    if (fullscreenWhenReady) overlay.mode = Mode::fullscreenBadge;
    return overlay;
  }
  overlay.mode = Mode::transfer;
  overlay.cancelButton = canCancel;
  const std::optional<Json> info = MessageFileFacts::fileInfo(message);
  double progress = 0;
  bool uploading = false;
  if (info && info->is_object()) {
    if (const auto it = info->find("upload_progress"); it != info->end()) {
      const std::optional<double> p = safeDouble(*it);
      if (p && std::isfinite(*p)) progress = *p;
    }
    if (const auto it = info->find("uploading"); it != info->end()) uploading = safeBool(*it);
  }
  // A fraction strictly between 0 and 1 counts as uploading even without the flag. At exactly 1
  // the flag alone decides: with it the ring stays and shows 100%, without it the spinner returns.
  uploading = uploading || (progress > 0 && progress < 1);
  if (uploading && progress > 0) {
    overlay.determinate = true;
    overlay.progress = progress;
    // Cut, not rounded: 99.9 % is not done yet.
    overlay.percentText = QString::number(int64_t(std::floor(progress * 100))) + QLatin1Char('%');
  }
  overlay.statusLabel = MessageFileFacts::transferStatusLabel(message).value_or(QString());
  return overlay;
}

}  // namespace tamrix
