#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace tamrix {

// The invite sheet's pick: the chosen contacts' slot ids (trimmed, upper-case, never empty) and
// the user ids known for them (each at least 1, no duplicates; may be shorter or empty).
struct InviteParticipantsSelection {
  std::vector<QString> slotIds;
  std::vector<int64_t> userIds;
  bool operator==(const InviteParticipantsSelection&) const = default;
};

}  // namespace tamrix
