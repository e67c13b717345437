#pragma once

#include "features/chat/domain/entities/reaction.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// A message's reactions by emoji, in the order each emoji first occurs.
struct ReactionGroup {
  QString emoji;
  int count = 0;
  // The signed-in user is among those who reacted with it.
  bool own = false;

  // "👍|2": what a glyph's bobbing phase is seeded with.
  QString seedKey() const { return emoji + QLatin1Char('|') + QString::number(count); }
  bool operator==(const ReactionGroup&) const = default;
};

std::vector<ReactionGroup> groupReactions(const QList<Reaction>& reactions, std::optional<int64_t> currentUserId);

}  // namespace tamrix
