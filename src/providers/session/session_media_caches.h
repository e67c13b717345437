#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

// The media and avatar caches as the session feeds them: where tokens for downloads come from,
// the base URL of relative avatar paths, and the signed-in user's own avatar.
class SessionMediaCaches {
public:
  using TokenProvider = std::function<std::optional<QString>()>;

  virtual ~SessionMediaCaches() = default;

  virtual void updateMediaTokenProvider(TokenProvider provider) = 0;
  virtual void updateAvatarTokenProvider(TokenProvider provider) = 0;
  virtual void updateAvatarBaseUrl(const QString& url) = 0;
  // Keeps `url` as the avatar of `slotId` (upper-cased) and writes the avatar cache out.
  virtual void cacheOwnAvatar(const QString& slotId, const QString& url) = 0;
};

}  // namespace tamrix
