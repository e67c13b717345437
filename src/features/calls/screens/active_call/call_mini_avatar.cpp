#include "features/calls/screens/active_call/call_mini_avatar.h"

#include "design/glass_style.h"

namespace tamrix {

CallMiniAvatar::CallMiniAvatar(AvatarCacheService& cache, QWidget* parent)
    : CachedAvatar(paramsFor(std::nullopt, QString(), 36), cache, parent) {
  setObjectName(QStringLiteral("call_mini_avatar"));
}

CachedAvatarParams CallMiniAvatar::paramsFor(const std::optional<QString>& avatarUrl, const QString& name,
                                             double size) {
  CachedAvatarParams params;
  params.avatarUrl = avatarUrl;
  // A ringing group call's title is its caller and the group ("Анна · Команда"): the letters are
  // the caller's.
  params.name = name.section(QStringLiteral(" · "), 0, 0);
  params.size = size;
  params.showOnlineIndicator = false;
  params.showGlow = true;
  params.borderWidth = 1.5;
  params.borderColor = withAlpha(Qt::white, 0.3);
  return params;
}

void CallMiniAvatar::setPeer(const std::optional<QString>& avatarUrl, const QString& name, double size) {
  setParams(paramsFor(avatarUrl, name, size));
}

}  // namespace tamrix
