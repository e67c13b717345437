#pragma once

#include "features/media_viewer/screens/image_viewer_services.h"

#include <QString>

#include <optional>

class QWidget;

namespace tamrix {

class ImageViewer;

// A note's picture full screen in the program's own image viewer: the one picture under its file
// name, zoomable from 0.7 to 4 times its fitted size; the token goes only where the note rules
// send it (our managed hosts, the files route).
class NoteImagePreview {
public:
  static constexpr double kMinZoom = 0.7;
  static constexpr double kMaxZoom = 4.0;

  NoteImagePreview() = delete;

  // `path` is resolved (a local path or a URL).
  static ImageViewer* open(QWidget* window, ImageViewerServices services, const QString& path, const QString& title,
                           const std::optional<QString>& token);
};

}  // namespace tamrix
