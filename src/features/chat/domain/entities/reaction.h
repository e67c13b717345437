#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <cstdint>

namespace tamrix {

// One reaction on a message. Two reactions are equal only when all four fields are, the time
// included: the same emoji by the same user at another moment is another reaction.
struct Reaction {
  QString messageId;
  int64_t userId = 0;
  QString emoji;
  QDateTime createdAt;

  bool operator==(const Reaction& other) const {
    return messageId == other.messageId && userId == other.userId && emoji == other.emoji &&
           createdAt == other.createdAt;
  }
};

inline size_t qHash(const Reaction& r, size_t seed = 0) {
  return qHashMulti(seed, r.messageId, r.userId, r.emoji, r.createdAt, QStringLiteral("Reaction"));
}

}  // namespace tamrix
