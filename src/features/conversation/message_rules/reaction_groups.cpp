/*
 * Groups reactions with a linear search that keeps first-seen order; a repeated emoji raises its
 * group's count, and without a current user no group is marked as own.
 */
#include "features/conversation/message_rules/reaction_groups.h"

namespace tamrix {

std::vector<ReactionGroup> groupReactions(const QList<Reaction>& reactions, std::optional<int64_t> currentUserId) {
  std::vector<ReactionGroup> groups;
  for (const Reaction& r : reactions) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const ReactionGroup& g) { return g.emoji == r.emoji; });
    if (it == groups.end()) it = groups.insert(groups.end(), ReactionGroup{r.emoji, 0, false});
    ++it->count;
    if (currentUserId && r.userId == *currentUserId) it->own = true;
  }
  return groups;
}

}  // namespace tamrix
