#pragma once

#include "features/conversation/screen_state/conversation_media_gallery.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tamrix {

// The full-screen viewer the conversation's gallery opens. The page that holds the viewer's
// services fills it, so the conversation never reaches the media viewer itself: the viewer builds
// on the conversation's media types, and a reach back would tie the two areas both ways.
struct GalleryViewerPort {
  struct Request {
    std::vector<MediaGalleryItem> items;
    int initialIndex = 0;
    // The viewer's forward, delete and show in chat, which go back to the gallery.
    std::function<QCoro::Task<void>(std::vector<MediaGalleryItem> items)> forwardItems;
    std::function<QCoro::Task<void>(std::vector<MediaGalleryItem> items)> deleteItems;
    std::function<QCoro::Task<void>(MediaGalleryItem item)> showInChat;
    // The chat a forwarded or edited item goes to; none when the user chose none.
    std::function<QCoro::Task<std::optional<int64_t>>()> pickTargetChat;
    // Runs when the viewer closes; may be empty.
    std::function<void()> closed;
  };

  // Shows the viewer over `window`, closing the one it showed before.
  std::function<void(QWidget* window, Request request)> open;
  // Closes the viewer it showed, when it is still shown.
  std::function<void()> close;
};

}  // namespace tamrix
