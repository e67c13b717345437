#pragma once

#include "widgets/avatars/cached_avatar.h"

namespace tamrix {

// The small ringed avatar of the video call's header: the peer's picture from the avatar cache,
// its initials until the picture is there, in a thin white rim with a soft glow, and no presence
// dot.
class CallMiniAvatar : public CachedAvatar {
  Q_OBJECT
public:
  explicit CallMiniAvatar(AvatarCacheService& cache, QWidget* parent = nullptr);

  void setPeer(const std::optional<QString>& avatarUrl, const QString& name, double size);
  static CachedAvatarParams paramsFor(const std::optional<QString>& avatarUrl, const QString& name, double size);
};

}  // namespace tamrix
