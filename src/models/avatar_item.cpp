/*
 * Sorts its own copy of the avatar list by a three-part key.
 */
#include "models/avatar_item.h"

#include <algorithm>
#include <tuple>

namespace tamrix {

std::vector<AvatarItem> sortedAvatarItems(std::vector<AvatarItem> items) {
  auto rank = [](const AvatarItem& item) {
    const int64_t created = item.createdAt ? item.createdAt->toMSecsSinceEpoch() : 0;
    // Tuples compare left to right, so a main photo with order 9 (0, 9, …) still precedes (1, 0,
    // …).
    return std::make_tuple(item.isMain ? 0 : 1, item.displayOrder.value_or(0), created);
  };
  std::stable_sort(items.begin(), items.end(),
                   [&](const AvatarItem& a, const AvatarItem& b) { return rank(a) < rank(b); });
  return items;
}

}  // namespace tamrix
