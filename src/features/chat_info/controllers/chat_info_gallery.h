#pragma once

#include "core/json.h"
#include "features/conversation/screen_state/conversation_media_gallery.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace tamrix {

class DecryptedMediaCacheService;

// The chat info screen's image gallery, without widgets: every image of the media tab made a
// viewer item behind the loader, one after the other. A plain image keeps its URL (with the token
// only for our own file and chat URLs); an encrypted one is taken from the decrypted-media cache,
// else downloaded with a plain GET, decrypted for this device and kept in the cache, then written
// as a copy only the user can read into the private temporary folder. The copies go when the
// viewer closes, or with the gallery. One image that cannot be opened fails the whole gallery.
class ChatInfoGallery : public QObject {
  Q_OBJECT
public:
  static inline const QString kCopyPrefix = QStringLiteral("tamrix_chat_info");

  struct Download {
    int status = 0;
    QByteArray body;
  };
  using Headers = QList<QPair<QByteArray, QByteArray>>;
  struct Ports {
    std::function<std::optional<QString>()> token;
    // A GET outside the REST client; none: the gallery's own network access.
    std::function<QCoro::Task<Download>(QString url, Headers headers)> get;
    std::function<QCoro::Task<QByteArray>(QByteArray encrypted, Json keys, Json keysMeta, QString mac, QString nonce)>
        decrypt;
    DecryptedMediaCacheService* cache = nullptr;  // required
    // Where decrypted copies go; empty: the private temporary folder (0700).
    QString tempDir;
  };
  struct Presentation {
    std::vector<MediaGalleryItem> items;
    int initialIndex = 0;
  };

  // Throws when `ports.cache` is missing.
  ChatInfoGallery(int64_t chatId, Ports ports, QObject* parent = nullptr);
  ~ChatInfoGallery() override;

  // The token for `url` only when the URL is one of ours that needs it.
  static std::optional<QString> tokenFor(const QString& url, const std::optional<QString>& token);
  // The headers a media view sends for `url`: the bearer token under the same rule.
  static Headers authHeaders(const QString& url, const std::optional<QString>& token);
  // "<prefix>_<ms>_<n>_<name>", the name made safe ("image.png" when blank).
  static QString copyName(const QString& prefix, int64_t stampMs, int sequence, const std::optional<QString>& name);

  // The viewer item of a media item that is not encrypted; none without a URL.
  std::optional<MediaGalleryItem> plainItem(const Json& item) const;
  // The plain bytes of an encrypted image: the cache first, else a download and this device's
  // decryption, kept in the cache. Throws with the reason.
  QCoro::Task<QByteArray> loadEncryptedMediaBytes(Json item);
  // Every image of `mediaItems` as a viewer item, starting at `tapped`. Throws on the first image
  // that cannot be opened, having deleted the copies it wrote.
  QCoro::Task<Presentation> prepare(std::vector<Json> mediaItems, Json tapped);

  // The viewer closed: its decrypted copies are deleted.
  void viewerClosed();
  const QStringList& copies() const { return _copies; }

private:
  QCoro::Task<Download> _get(QString url, Headers headers);

  int64_t _chatId;
  Ports _ports;
  QNetworkAccessManager* _network = nullptr;
  QStringList _copies;
  int _sequence = 0;
};

}  // namespace tamrix
