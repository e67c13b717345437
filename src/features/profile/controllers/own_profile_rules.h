#pragma once

#include "core/json.h"
#include "models/avatar_item.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// The references a file upload's reply gives for an avatar.
struct AvatarUploadRefs {
  std::optional<QString> avatarUrl;
  std::optional<QString> avatarFileId;
  bool operator==(const AvatarUploadRefs&) const = default;
};

// What the own profile screen reads from the signed-in user's map and from avatar replies, and the
// texts it shares. Pure functions: no services, no widgets.
class OwnProfileRules {
public:
  OwnProfileRules() = delete;

  static constexpr int kAboutLimit = 160;
  static constexpr int kGalleryLimit = 5;

  // `display_name`, else `name`, else empty.
  static QString displayName(const std::optional<Json>& user);
  // `about`, trimmed.
  static QString about(const std::optional<Json>& user);
  // The user map's `avatar_url`, `avatar`, `avatarUrl`, the first present.
  static std::optional<QString> userAvatar(const std::optional<Json>& user);
  // The header's big letter: the name's first character upper-cased, else the slot id's.
  static QString fallbackLetter(const QString& displayName, const QString& slotId);

  // The share texts carry a name line only for a non-empty `display_name` (not `name`).
  static QString imageShareText(const QString& slotId, const std::optional<Json>& user);
  static QString textShareText(const QString& slotId, const std::optional<Json>& user);
  // The slot link that stands in for a card that could not be built.
  static QString slotLink(const QString& slotId);
  // "<dir>/tamrix-qr-<slot|unknown>-<ms>.png".
  static QString qrImagePath(const QString& dir, const QString& slotId, int64_t nowMs);

  static AvatarUploadRefs uploadRefs(const Json& reply);
  // The gallery reply's entries, sorted; a reply without `avatars` or without usable URLs gives
  // fewer or none.
  static std::vector<AvatarItem> galleryFromReply(const Json& reply, const QString& baseUrl);
  // What the header shows: the draft, else the loaded list, else the last one, else the current
  // avatar as the main one.
  static std::vector<AvatarItem> headerItems(const std::optional<QString>& draftFile,
                                             const std::optional<std::vector<AvatarItem>>& loaded,
                                             const std::vector<AvatarItem>& lastLoaded,
                                             const std::optional<QString>& currentUrl);
  // Where the viewer opens: the entry of the current URL, else the main one, else the first.
  static int initialIndex(const std::vector<AvatarItem>& items, const std::optional<QString>& currentUrl);

  // A dropped path without "file://" and percent-escapes.
  static QString normalizeFilePath(const QString& path);
  static bool isImagePath(const QString& path);
};

}  // namespace tamrix
