#pragma once

#include "features/media_viewer/controllers/viewer_item_copies.h"
#include "features/media_viewer/screens/image_viewer.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// What the image viewer's buttons and menu do: save to Downloads (the current item or the group),
// save as, show in the folder, share (on Linux: the copy shown in the file manager), forward
// through the opener or as files into a chosen chat, delete and show in chat through the opener,
// the item's position, a QR code read from the picture, and the edit mode's four outcomes. Every
// file action works on a copy in the private temporary folder (0600): an end-to-end encrypted
// item is decrypted first and a failure writes nothing. Toasts and dialogs appear only while the
// viewer is still on screen.
class ImageViewerActions : public QObject {
  Q_OBJECT
public:
  enum class EditOutcome { save, sendHere, sendOther, share };

  ImageViewerActions(ImageViewer& viewer, ImageViewerState& state, const ImageViewerServices& services,
                     const ImageViewer::Callbacks& callbacks);

  // The MIME type of a copy by its name; the video or picture default when unknown.
  static QString mimeFor(const QString& fileName, bool video);

  QCoro::Task<void> saveButton();
  QCoro::Task<void> saveItems(std::vector<MediaGalleryItem> items);
  QCoro::Task<void> saveCurrentAs();
  QCoro::Task<void> revealCurrent();
  QCoro::Task<void> shareItems(std::vector<MediaGalleryItem> items);
  QCoro::Task<void> forwardButton();
  QCoro::Task<void> forwardInsideApp(std::vector<MediaGalleryItem> items);
  QCoro::Task<void> scanQr();
  QCoro::Task<void> showMenu();
  QCoro::Task<void> runEdit(EditOutcome outcome);
  // None: no current item, or the user chose nothing.
  QCoro::Task<std::optional<std::vector<MediaGalleryItem>>> pickItems(QString word);
  // The item at `index` copied (or downloaded, or decrypted) into the private temporary folder.
  QCoro::Task<QString> downloadToTemp(int index, QString prefix);

private:
  static QCoro::Task<void> _saveItems(QPointer<ImageViewerActions> self, std::vector<MediaGalleryItem> items);
  static QCoro::Task<void> _share(QPointer<ImageViewerActions> self, std::vector<MediaGalleryItem> items);
  static QCoro::Task<void> _forward(QPointer<ImageViewerActions> self, std::vector<MediaGalleryItem> items);
  static QCoro::Task<QString> _download(QPointer<ImageViewerActions> self, int index, QString prefix);
  static QCoro::Task<QString> _editedFile(QPointer<ImageViewerActions> self);
  bool _shown() const;
  int _indexOf(const MediaGalleryItem& item) const;

  QPointer<ImageViewer> _viewer;
  ImageViewerState& _state;
  const ImageViewerServices& _services;
  const ImageViewer::Callbacks& _callbacks;
  ViewerItemCopies _copies;
};

}  // namespace tamrix
