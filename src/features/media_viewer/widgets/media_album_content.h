#pragma once

#include "features/conversation/widgets/bubbles/message_media_content.h"
#include "features/media_viewer/controllers/media_album_groups.h"
#include "features/media_viewer/widgets/media_album_grid.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class EncryptedAlbumLoads;

// The albums of a conversation as a content piece of the message list, over the pieces it wraps:
// the first message of a run of photos draws the album grid, the run's later messages take no row,
// and every other row goes to the inner piece. Tiles show the picture on this computer (an own
// album's, or a file inside the program's folders), else the media cache's download (the token only
// for our own file URLs), else for an encrypted image its decrypted bytes (one shared load per
// image, a new load only when the URL or the key material changes); taps open or select.
class MediaAlbumContent : public MessageMediaContent {
  Q_OBJECT
public:
  struct Services {
    std::function<QList<Message>()> messages;
    std::function<bool(const Message&)> isMine;
    std::function<bool()> selectionMode;
    std::function<bool(int64_t messageId)> isSelected;
    std::function<void(std::vector<AlbumImage> images, int index)> open;
    std::function<void(const AlbumImage& image)> select;
    EncryptedAlbumLoads* encrypted = nullptr;
    std::function<std::optional<QString>(const QString& url)> cachedFile;
    std::function<QCoro::Task<std::optional<QString>>(QString url, QMap<QString, QString> headers)> download;
    std::function<std::optional<QString>()> token;
    std::function<bool(const QUrl& url)> isOwnServer;
    // Where a foreign message's local path may point (the program's own folders).
    QStringList trustedFolders;
    std::function<bool()> dark;
    double devicePixelRatio = 1;
  };

  MediaAlbumContent(MessageMediaContent* inner, Services services, QObject* parent = nullptr);

  // The messages changed: the albums are grouped again when the media hash moved.
  void refresh();
  const MediaGroupResult& groups() const { return _groups; }
  // The album drawn at a row, none for other rows.
  const AlbumGroupData* albumAt(const QString& stableId) const;
  MediaAlbumGrid::Tile tileOf(const AlbumImage& image, bool own);
  int loadsStarted() const { return _loadsStarted; }
  // The tile's local file, when it may be read.
  std::optional<QString> localPathOf(const AlbumImage& image, bool own) const;

  std::optional<MessageMediaBox> boxFor(const MessageBubbleRow& row) override;
  int layoutRevision(const QString& stableId) const override;
  void paint(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry) override;
  void setVisibleFractions(const QHash<QString, double>& fractions) override;
  bool tap(const QString& stableId, const QPointF& point) override;
  bool doubleTap(const QString& stableId, const QPointF& point) override;
  bool secondaryTap(const QString& stableId, const QPointF& point) override;
  bool takesLongPress(const QString& stableId, const QPointF& point) const override;
  void longPress(const QString& stableId, const QPointF& point) override;
  QImage heldPicture(const QString& stableId) const override;
  std::vector<Control> controls(const QString& stableId) const override;
  void activate(const QString& stableId, int index) override;
  bool hidesRow(const QString& stableId) const override;

private:
  static QCoro::Task<void> _loadPlain(QPointer<MediaAlbumContent> self, QString key, QString url,
                                      std::optional<QString> local, QMap<QString, QString> headers, int pixels);
  static QCoro::Task<void> _loadEncrypted(QPointer<MediaAlbumContent> self, QString key, Json info, QString url,
                                          int pixels);
  void _store(const QString& key, MediaAlbumGrid::Tile tile);
  std::optional<int> _tileAt(const QString& stableId, const QPointF& point) const;
  void _openOrSelect(const AlbumGroupData& album, int index);
  double _width(const QString& stableId) const;

  MessageMediaContent* _inner;
  Services _services;
  MediaGroupResult _groups;
  int64_t _hash = -1;
  uint64_t _imageIdentity = 0;
  int _revision = 0;
  QHash<QString, int> _startById;
  QSet<QString> _hiddenIds;
  QHash<QString, double> _widthById;
  QHash<QString, MediaAlbumGrid::Tile> _tiles;
  QSet<QString> _loading;
  int _loadsStarted = 0;
};

}  // namespace tamrix
