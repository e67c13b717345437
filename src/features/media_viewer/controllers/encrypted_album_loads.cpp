/*
 * Lets simultaneous requests for one encrypted image share a single run of the wrapped loader. A
 * load first brings the key maps to one form, then builds the image's key and looks up the flight
 * stored under it. That flight either starts the loader or joins the caller to the run in
 * progress. The function handed out by loader() takes the same path while this object lives and
 * calls the wrapped loader directly afterwards.
 */
#include "features/media_viewer/controllers/encrypted_album_loads.h"

#include "core/errors/app_exception.h"
#include "features/media_viewer/controllers/media_album_groups.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"

#include <QPointer>

namespace tamrix {

EncryptedAlbumLoads::EncryptedAlbumLoads(ConversationMediaGallery::EncryptedImageLoader loader, QObject* parent)
    : QObject(parent), _loader(std::move(loader)) {}

// The URL enters the key in its resolved form, and nonce and mac are trimmed, so padding around
// them does not split one image into two flights. A missing id stays nullopt.
QString EncryptedAlbumLoads::keyOf(const Json& fileInfo, const QString& url) {
  std::optional<QString> id;
  if (const Json* v = mapread::present(fileInfo, "id")) id = mapread::textOr(v);
  const QString nonce = mapread::textOr(mapread::present(fileInfo, "nonce")).trimmed();
  const QString mac = mapread::textOr(mapread::present(fileInfo, "mac")).trimmed();
  return DecryptedMediaCacheService::buildCacheKey(id, FileUrlResolver().resolveRelative(url), nonce, mac);
}

// Works on a copy. Anything but an object becomes an empty object, and a key map without a usable
// value is erased, not left as null.
Json EncryptedAlbumLoads::normalised(const Json& fileInfo) {
  Json info = fileInfo.is_object() ? fileInfo : Json::object();
  for (const char* key : {"encrypted_keys", "encrypted_keys_meta"}) {
    if (!info.contains(key)) continue;
    Json normal = MediaAlbumGroups::normalizeEncryptedMapValue(info[key]);
    if (normal.is_null())
      info.erase(key);
    else
      info[key] = std::move(normal);
  }
  return info;
}

// Static, with parameters taken by value: the coroutine frame owns all it needs across the
// suspension and never touches the object.
QCoro::Task<QByteArray> EncryptedAlbumLoads::_run(ConversationMediaGallery::EncryptedImageLoader loader, Json info,
                                                  QString url) {
  // Thrown inside a coroutine, so the error reaches the caller when it awaits the task.
  if (!loader) throw AppException(QStringLiteral("Недостаточно данных для расшифровки"));
  auto loading = loader(std::move(info), std::move(url));
  QByteArray bytes = co_await std::move(loading);
  co_return bytes;
}

QCoro::Task<QByteArray> EncryptedAlbumLoads::load(Json fileInfo, QString url) {
  const Json info = normalised(fileInfo);
  const QString key = keyOf(info, url);
  // A reference into the map: the flight created below is stored under the key for later loads to
  // find.
  std::shared_ptr<SingleFlight<QByteArray>>& flight = _flights[key];
  if (!flight) flight = std::make_shared<SingleFlight<QByteArray>>();
  // Must be asked before run(): a load that joins a running flight is not counted.
  if (!flight->inFlight()) ++_started;
  ConversationMediaGallery::EncryptedImageLoader loader = _loader;
  // Captures copies and no `this`, so the run does not depend on this object's lifetime.
  std::function<QCoro::Task<QByteArray>()> start = [loader, info, url] { return _run(loader, info, url); };
  // The flight stays alive for its waiters even when this object goes away meanwhile.
  std::shared_ptr<SingleFlight<QByteArray>> held = flight;
  return held->run(std::move(start));
}

ConversationMediaGallery::EncryptedImageLoader EncryptedAlbumLoads::loader() {
  // QPointer becomes null when the object is destroyed, which the returned function checks on each
  // call.
  QPointer<EncryptedAlbumLoads> self(this);
  ConversationMediaGallery::EncryptedImageLoader fallback = _loader;
  return [self, fallback](Json info, QString url) -> QCoro::Task<QByteArray> {
    if (self) return self->load(std::move(info), std::move(url));
    // Without the object nothing is shared, but the key maps are still normalised.
    return _run(fallback, normalised(info), std::move(url));
  };
}

}  // namespace tamrix
