#pragma once

#include "core/json.h"
#include "core/single_flight.h"
#include "features/conversation/screen_state/conversation_media_gallery.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

namespace tamrix {

// The decrypted bytes of encrypted album images, shared by the album tiles and the full-screen
// path: the key maps read in their normal form (a list or a JSON text becomes a map), and loads of
// one image (the decrypted-media cache key of its id, URL, nonce and mac) running at once share
// one download and one decryption.
class EncryptedAlbumLoads : public QObject {
  Q_OBJECT
public:
  EncryptedAlbumLoads(ConversationMediaGallery::EncryptedImageLoader loader, QObject* parent = nullptr);

  // The cache key a load of `fileInfo` at `url` shares.
  static QString keyOf(const Json& fileInfo, const QString& url);
  // `fileInfo` with "encrypted_keys" and "encrypted_keys_meta" as maps (absent when they give none).
  static Json normalised(const Json& fileInfo);

  QCoro::Task<QByteArray> load(Json fileInfo, QString url);
  // A loader of the gallery's shape over this one.
  ConversationMediaGallery::EncryptedImageLoader loader();
  int started() const { return _started; }

private:
  static QCoro::Task<QByteArray> _run(ConversationMediaGallery::EncryptedImageLoader loader, Json info, QString url);

  ConversationMediaGallery::EncryptedImageLoader _loader;
  std::map<QString, std::shared_ptr<SingleFlight<QByteArray>>> _flights;
  int _started = 0;
};

}  // namespace tamrix
