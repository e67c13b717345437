#pragma once

#include "features/chat/domain/entities/message.h"
#include "features/conversation/message_rules/image_message_view.h"

#include <QString>

namespace tamrix {

// The diagnosis lines of image rows: "IMG_DIAG branch=..." under "MessageBubble.ImageBranch" once
// per message and view, and "MEDIA_DECRYPT_DIAG msg=..." under "MediaDecrypt" at every choice of an
// encrypted image. The memory of logged pairs is process-wide and holds at most 3000 of them; the
// next one empties it, so a long run does not grow it without bound.
class ImageBranchDiagnostics {
public:
  static constexpr int kMaxEntries = 3000;

  static void log(const Message& message, const ImageMessageView& view);
  // Remembers "<key>|<view>"; true when it was not remembered yet (the line is written).
  static bool remember(const QString& entry);
  static void clear();
  // "uuid" when set, else the numeric id.
  static QString messageKey(const Message& message);
};

}  // namespace tamrix
