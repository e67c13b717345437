#pragma once

#include "core/json.h"

#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

// What the account sheet shows of the signed-in account, read once when it opens.
class AccountSheetRules {
public:
  // "display_name" when present and not null, else "name" on the same terms, else empty.
  static QString displayName(const std::optional<Json>& user);
  // "avatar_url", else "avatar", else "avatarUrl", else the cached avatar of the slot (only with
  // a slot); made absolute on the API host; none for a blank value.
  static std::optional<QString> avatarUrl(const std::optional<Json>& user, const std::optional<QString>& slotId,
                                          const std::function<std::optional<QString>(const QString&)>& cachedAvatar,
                                          const QString& apiBaseUrl);
  static QString slotText(const std::optional<QString>& slotId);
};

}  // namespace tamrix
