/*
 * Pins how groupReactions folds a flat reaction list into one group per emoji, in order of first
 * appearance, with a count and a mark for the given user's own reaction.
 */
#include "features/conversation/message_rules/reaction_groups.h"

#include <gtest/gtest.h>

namespace reaction_groups_test {

using namespace tamrix;

namespace {

Reaction r(int64_t user, const char* emoji) {
  return Reaction{QStringLiteral("1"), user, QString::fromUtf8(emoji), {}};
}

TEST(ReactionGroups, ByFirstOccurrenceWithOwnMark) {
  const QList<Reaction> reactions = {r(5, "👍"), r(5, "❤"), r(7, "👍")};
  const auto seen = groupReactions(reactions, 7);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (ReactionGroup{QString::fromUtf8("👍"), 2, true}));
  EXPECT_EQ(seen[1], (ReactionGroup{QString::fromUtf8("❤"), 1, false}));
  EXPECT_EQ(seen[0].seedKey(), QString::fromUtf8("👍|2"));
  // Without a user id no group can be the user's own, so even 👍, marked for user 7 above, comes
  // back unmarked.
  for (const ReactionGroup& g : groupReactions(reactions, std::nullopt))
    EXPECT_FALSE(g.own) << g.seedKey().toStdString();
  EXPECT_TRUE(groupReactions({}, 7).empty());
}

}  // namespace

}  // namespace reaction_groups_test
