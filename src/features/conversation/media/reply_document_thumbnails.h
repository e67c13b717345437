#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>

namespace tamrix {

class NativeDocumentThumbnailService;

// The host's thumbnails of the files that reply previews quote, kept outside the painter and
// keyed by path: the first read of a path asks the host once for 96 × 128, and the rows quoting
// it are laid out again when the answer comes. An empty path, or no host service, asks nothing and
// stands for the document icon.
class ReplyDocumentThumbnails : public QObject {
  Q_OBJECT
public:
  static constexpr QSizeF kThumbnailSize{96, 128};

  struct Tile {
    QImage image;  // null: none (yet)
    bool loading = false;
  };

  explicit ReplyDocumentThumbnails(NativeDocumentThumbnailService* thumbnails, QObject* parent = nullptr);

  // The tile of `path`, asking the host when the path is read for the first time.
  Tile tile(const QString& path);

Q_SIGNALS:
  // The host answered for `path` (with a picture or without one) after `tile` returned.
  void tileFinished(const QString& path);

private:
  static QCoro::Task<void> _load(QPointer<ReplyDocumentThumbnails> self, NativeDocumentThumbnailService* thumbnails,
                                 QString path);

  NativeDocumentThumbnailService* _thumbnails;
  QHash<QString, Tile> _tiles;
  QString _asking;  // the path whose request is being started
};

}  // namespace tamrix
