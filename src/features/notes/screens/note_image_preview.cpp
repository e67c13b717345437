/*
 * Turns a path and a title into a gallery of one item and presents it in the shared image viewer.
 * The token goes into that item only when the note rules give an authorization for the path.
 */
#include "features/notes/screens/note_image_preview.h"

#include "features/conversation/screen_state/conversation_media_gallery.h"
#include "features/media_viewer/screens/image_viewer.h"
#include "features/notes/controllers/note_file_rules.h"

namespace tamrix {

ImageViewer* NoteImagePreview::open(QWidget* window, ImageViewerServices services, const QString& path,
                                    const QString& title, const std::optional<QString>& token) {
  // Without a window or a path nothing opens and the caller gets null.
  if (!window || path.isEmpty()) return nullptr;
  MediaGalleryItem item;
  item.url = path;
  item.fileName = title;
  // The viewer adds the bearer for any of our servers; the note rules are narrower.
  if (NoteFileRules::authorization(path, token)) item.authToken = token;
  ImageViewer::Options options;
  options.items.push_back(std::move(item));
  options.fittedZoomRange = std::pair{kMinZoom, kMaxZoom};
  options.title = title;
  // Read out first: the same call moves the services, and the order in which arguments are
  // evaluated is not fixed.
  Router* router = services.router;
  return ImageViewer::present(window, router, std::move(options), std::move(services));
}

}  // namespace tamrix
