#pragma once

#include "navigation/navigation_context.h"

#include <functional>

class QWidget;

namespace tamrix {

class ServiceGraph;

// The media library over a window's media cache: its items and statistics, clearing a kind, the
// actions sheet of one file with the host's saving, the image viewer and the jump into a chat.
class MediaLibraryPages {
public:
  MediaLibraryPages() = delete;

  // `embedded`: the split view's detail pane; else the full page, whose back button runs `back`.
  static QWidget* create(ServiceGraph& graph, std::function<NavigationContext()> navigation, bool embedded,
                         std::function<void()> back, QWidget* parent);
};

}  // namespace tamrix
