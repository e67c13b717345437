/*
 * Remembers the latest token providers and avatar base URL and forwards them to the download
 * caches, while the user's own avatar goes straight to the local store. The avatar cache may be
 * attached before or after these values arrive, so both the setters and the attach step forward
 * them.
 */
#include "providers/session/local_cache_session_caches.h"

#include "core/errors/app_exception.h"
#include "services/media/avatar_cache_service.h"
#include "services/media/media_cache_service.h"
#include "services/storage/local_cache_service.h"

namespace tamrix {

LocalCacheSessionCaches::LocalCacheSessionCaches(LocalCacheSource localCache) : _localCache(std::move(localCache)) {
  if (!_localCache) throw AppException(QStringLiteral("LocalCacheSessionCaches: не передан localCache"));
}

void LocalCacheSessionCaches::updateMediaTokenProvider(TokenProvider provider) {
  // Copied first, since the next line moves `provider` away.
  _mediaToken = provider;
  MediaCacheService::instance().updateTokenProvider(std::move(provider));
}

void LocalCacheSessionCaches::updateAvatarTokenProvider(TokenProvider provider) {
  _avatarToken = std::move(provider);
  if (_avatars && _avatarToken) _avatars->updateTokenProvider(_avatarToken);
}

void LocalCacheSessionCaches::updateAvatarBaseUrl(const QString& url) {
  // Blanks at the ends and trailing slashes go: " /files// " is kept as "/files".
  QString base = url.trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  _avatarBaseUrl = base;
  if (_avatars) _avatars->updateBaseUrl(base);
}

void LocalCacheSessionCaches::attachAvatarCache(AvatarCacheService* avatars) {
  _avatars = avatars;
  if (!_avatars) return;
  // The session may have signed in before the cache was there: it must not miss the token.
  if (_avatarToken) _avatars->updateTokenProvider(_avatarToken);
  if (!_avatarBaseUrl.isEmpty()) _avatars->updateBaseUrl(_avatarBaseUrl);
}

void LocalCacheSessionCaches::cacheOwnAvatar(const QString& slotId, const QString& url) {
  LocalCacheService* cache = _localCache();
  if (!cache || slotId.trimmed().isEmpty() || url.trimmed().isEmpty()) return;
  // The slot id is the key and is normalised, so " ab12cd " is stored under "AB12CD"; the URL
  // passes unchanged.
  cache->cacheAvatarUrl(slotId.trimmed().toUpper(), url);
  cache->persistAvatarsCache();
}

}  // namespace tamrix
