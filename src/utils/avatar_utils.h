#pragma once

#include <QString>

#include <optional>

namespace tamrix {

// Small helpers that screens use around avatars.
class AvatarUtils {
public:
  AvatarUtils() = delete;

  // `path` made absolute against the REST client's base URL (`ApiService::baseUrl()`): http(s)
  // URLs unchanged (trimmed), a blank path none. No canonical form is applied.
  static std::optional<QString> resolveUrl(const std::optional<QString>& path, const QString& baseUrl);
  // Up to two initials of a name, upper-cased; "?" for a blank name.
  static QString initials(const std::optional<QString>& name);
};

}  // namespace tamrix
