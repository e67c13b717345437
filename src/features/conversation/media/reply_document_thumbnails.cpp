#include "features/conversation/media/reply_document_thumbnails.h"

#include "services/host/native_document_thumbnail_service.h"

#include <optional>

namespace tamrix {

ReplyDocumentThumbnails::ReplyDocumentThumbnails(NativeDocumentThumbnailService* thumbnails, QObject* parent)
    : QObject(parent), _thumbnails(thumbnails) {}

ReplyDocumentThumbnails::Tile ReplyDocumentThumbnails::tile(const QString& path) {
  if (path.isEmpty() || !_thumbnails) return Tile{};
  if (auto it = _tiles.constFind(path); it != _tiles.constEnd()) return *it;
  _tiles.insert(path, Tile{QImage(), true});
  // An answer from the host service's own cache comes before the call returns: the caller reads
  // it here, and no row is laid out again for it.
  _asking = path;
  _load(QPointer<ReplyDocumentThumbnails>(this), _thumbnails, path);
  _asking.clear();
  return _tiles.value(path);
}

QCoro::Task<void> ReplyDocumentThumbnails::_load(QPointer<ReplyDocumentThumbnails> self,
                                                 NativeDocumentThumbnailService* thumbnails, QString path) {
  std::optional<QByteArray> bytes;
  try {
    auto generating = thumbnails->generate(path, kThumbnailSize);
    bytes = co_await generating;
  } catch (...) {
    bytes.reset();
  }
  if (!self) co_return;
  QImage image;
  if (bytes && !bytes->isEmpty()) image.loadFromData(*bytes);
  self->_tiles.insert(path, Tile{image, false});
  if (self->_asking != path) Q_EMIT self->tileFinished(path);
}

}  // namespace tamrix
