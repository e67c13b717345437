#pragma once

#include "providers/session/session_media_caches.h"

#include <functional>

namespace tamrix {

class AvatarCacheService;
class LocalCacheService;

// The session's cache hooks over the local store: the signed-in user's own avatar is kept with
// the other avatars, so it shows wherever avatars are looked up by slot id. The media and avatar
// download caches take their token provider and base URL from here once they exist; until then
// the latest ones are kept for them.
class LocalCacheSessionCaches final : public SessionMediaCaches {
public:
  // The local store as it is at each call: it opens after the session may have signed in, and
  // until it does the own avatar is not kept. Throws when `localCache` is empty.
  using LocalCacheSource = std::function<LocalCacheService*()>;
  explicit LocalCacheSessionCaches(LocalCacheSource localCache);

  // Kept, and handed to the process-wide media cache.
  void updateMediaTokenProvider(TokenProvider provider) override;
  // Kept, and handed to the avatar cache when there is one.
  void updateAvatarTokenProvider(TokenProvider provider) override;
  void updateAvatarBaseUrl(const QString& url) override;
  // The avatar cache from now on (none: nothing forwarded); it gets the values kept so far.
  void attachAvatarCache(AvatarCacheService* avatars);
  void cacheOwnAvatar(const QString& slotId, const QString& url) override;

  const TokenProvider& mediaTokenProvider() const { return _mediaToken; }
  const TokenProvider& avatarTokenProvider() const { return _avatarToken; }
  const QString& avatarBaseUrl() const { return _avatarBaseUrl; }

private:
  LocalCacheSource _localCache;
  AvatarCacheService* _avatars = nullptr;
  TokenProvider _mediaToken;
  TokenProvider _avatarToken;
  QString _avatarBaseUrl;
};

}  // namespace tamrix
