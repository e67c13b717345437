#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QList>

#include <cstdint>

namespace tamrix {

// The rules of albums and the chat's media gallery that need no window: when the album grouping
// is recomputed, how wide an album grid is, and which messages are gallery images or videos.
class ConversationMediaRules {
public:
  ConversationMediaRules() = delete;

  // Length XOR (images × 31) XOR the id of the first image with a non-zero id; 0 for no messages.
  // A change of it, and only that, recomputes the albums.
  static int64_t computeStableMediaHash(const QList<Message>& messages);
  // The ids of the images in order, folded into one number. The hash above stays put when a
  // photo being sent is replaced by the server's copy (same length, same image count, same first
  // image), so the albums also regroup when this changes.
  static uint64_t imageIdentity(const QList<Message>& messages);
  // The album grid's width for a row of `maxWidth`: clamped to 200 … 280 px.
  static double albumGridWidth(double maxWidth);
  static bool isImageGalleryMessage(const Message& message, const Json& fileInfo);
  static bool isVideoGalleryMessage(const Message& message, const Json& fileInfo);
  // The file travels end-to-end encrypted: `encrypted_payload` true, or its text "true".
  static bool isEncryptedFileInfo(const Json& fileInfo);
};

}  // namespace tamrix
