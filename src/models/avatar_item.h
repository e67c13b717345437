#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// One profile photo as the profile screens, the avatar viewer and the gallery sheet share it.
struct AvatarItem {
  std::optional<int64_t> id;  // the server's avatar id; none for one not (yet) in the gallery
  std::optional<QString> url;
  std::optional<QString> file;  // a local picture of it (one just chosen)
  std::optional<QDateTime> createdAt;
  bool isMain = false;
  std::optional<int> displayOrder;
  bool operator==(const AvatarItem&) const = default;
};

// The order every avatar list is shown in: the main one first, then by display order (none
// counts as 0), then by creation time (none counts as the start of 1970). Stable.
std::vector<AvatarItem> sortedAvatarItems(std::vector<AvatarItem> items);

}  // namespace tamrix
