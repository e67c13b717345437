#pragma once

#include "providers/session_media_caches.h"

namespace tamrix {

class LocalCacheService;

// The session's cache hooks over the local store: the signed-in user's own avatar is kept with
// the other avatars, so it shows wherever avatars are looked up by slot id. The media and avatar
// download caches take their token provider and base URL from here once they exist; until then
// the latest ones are kept for them.
class LocalCacheSessionCaches final : public SessionMediaCaches {
public:
  // `cache` none: the process-wide local store, when there is one.
  explicit LocalCacheSessionCaches(LocalCacheService* cache = nullptr) : _cache(cache) {}

  // Kept, and handed to the process-wide media cache.
  void updateMediaTokenProvider(TokenProvider provider) override;
  void updateAvatarTokenProvider(TokenProvider provider) override { _avatarToken = std::move(provider); }
  void updateAvatarBaseUrl(const QString& url) override;
  void cacheOwnAvatar(const QString& slotId, const QString& url) override;

  const TokenProvider& mediaTokenProvider() const { return _mediaToken; }
  const TokenProvider& avatarTokenProvider() const { return _avatarToken; }
  const QString& avatarBaseUrl() const { return _avatarBaseUrl; }

private:
  LocalCacheService* _cache;
  TokenProvider _mediaToken;
  TokenProvider _avatarToken;
  QString _avatarBaseUrl;
};

}  // namespace tamrix
