/*
 * Checks how BotTextSlices::slice turns a text and its entities into consecutive slices, cut where
 * an entity starts or ends. The small helpers build entities and reduce the result to positions
 * and two styles, so that boundary cases read as tables. Further tests look at single slices for
 * the remaining styles, for what a tap does and for hiding under a spoiler. Positions are UTF-16
 * units of the QString, with the end of a slice exclusive.
 */
#include "features/conversation/message_rules/bot_text_slices.h"

#include <gtest/gtest.h>

namespace bot_text_slices_test {

using namespace tamrix;

namespace {

// A text_link made without a url gets link styling but nothing to tap, which the type test relies
// on.
MessageEntity entity(const char* type, int64_t offset, int64_t length, std::optional<QString> url = std::nullopt) {
  return MessageEntity{QString::fromLatin1(type), offset, length, std::move(url)};
}

struct Cut {
  int start, end;
  bool bold, italic;
  bool operator==(const Cut&) const = default;
};

std::vector<Cut> cuts(const QList<BotTextSlice>& slices) {
  std::vector<Cut> out;
  for (const auto& s : slices) out.push_back({s.start, s.end, s.bold, s.italic});
  return out;
}

TEST(BotTextSlices, BoundariesAndStyles) {
  const QString ten = QStringLiteral("0123456789");
  // With bold over [0,5) and italic over [3,8) the cut points are 0, 3, 5, 8 and 10, and the slice
  // [3,5) carries both styles. In the "ignored" row the entity at the text's end, the empty one
  // and the negative offset add no cut, while the unknown type still cuts at 4 without styling
  // anything.
  const struct {
    const char* name;
    QList<MessageEntity> entities;
    std::vector<Cut> expected;
  } cases[] = {
      {"overlap",
       {entity("bold", 0, 5), entity("italic", 3, 5)},
       {{0, 3, true, false}, {3, 5, true, true}, {5, 8, false, true}, {8, 10, false, false}}},
      {"past the end is cut", {entity("bold", 8, 20)}, {{0, 8, false, false}, {8, 10, true, false}}},
      {"ignored",
       {entity("bold", 10, 1), entity("bold", 2, 0), entity("bold", -1, 3), entity("unknown", 0, 4)},
       {{0, 4, false, false}, {4, 10, false, false}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cuts(BotTextSlices::slice(ten, c.entities)), c.expected) << c.name;
  }
  // An empty text has no slices at all, so callers must not assume a first one.
  EXPECT_TRUE(BotTextSlices::slice(QString(), {entity("bold", 0, 1)}).isEmpty());
}

TEST(BotTextSlices, EveryTypeStylesItsSlice) {
  const QString text = QStringLiteral("abcdefghij");
  // The entity spans all ten characters, so the result is a single slice and at(0) covers the
  // whole text.
  const auto one = [&](const char* type) { return BotTextSlices::slice(text, {entity(type, 0, 10)}).at(0); };
  EXPECT_TRUE(one("underline").underline);
  EXPECT_TRUE(one("strikethrough").strikethrough);
  EXPECT_TRUE(one("code").monospace);
  EXPECT_TRUE(one("pre").monospace);
  for (const char* type : {"mention", "hashtag", "email", "url", "text_link"}) {
    const auto s = one(type);
    EXPECT_TRUE(s.linkColour && s.underline) << type;
    EXPECT_FALSE(s.tappable()) << type;  // a link without a URL is styled but not tappable
  }
  const auto both = BotTextSlices::slice(text, {entity("underline", 0, 10), entity("strikethrough", 0, 10)}).at(0);
  EXPECT_TRUE(both.underline && both.strikethrough);
}

TEST(BotTextSlices, TapsAndSpoilers) {
  const QString text = QStringLiteral("0123456789");
  // A spoiler under a link stays hidden and the tap opens the link.
  const auto linked =
      BotTextSlices::slice(text, {entity("spoiler", 0, 10), entity("text_link", 0, 4, QStringLiteral("https://a.b"))});
  EXPECT_EQ(linked[0].tapUrl, std::optional<QString>("https://a.b"));
  EXPECT_EQ(linked[0].tapSpoiler, std::nullopt);
  EXPECT_TRUE(linked[0].hidden({}));
  // Past the link, [4,10) has the spoiler alone, so a tap reveals it. The set given to hidden()
  // holds the numbers of the revealed spoilers.
  EXPECT_EQ(linked[1].tapSpoiler, std::optional<int>(0));
  EXPECT_FALSE(linked[1].hidden({0}));  // one tap reveals the whole spoiler, every slice of it

  // Two overlapping spoilers: the shared slice reveals the first and stays hidden until both are.
  const auto two = BotTextSlices::slice(text, {entity("spoiler", 0, 6), entity("spoiler", 4, 6)});
  // Spoilers over [0,6) and [4,10) give [0,4), [4,6) and [6,10); the middle slice belongs to both.
  // The assert guards the indexing below.
  ASSERT_EQ(two.size(), 3);
  EXPECT_EQ(two[1].start, 4);
  EXPECT_EQ(two[1].tapSpoiler, std::optional<int>(0));
  EXPECT_TRUE(two[1].hidden({0}));
  EXPECT_EQ(two[2].tapSpoiler, std::optional<int>(1));
  EXPECT_FALSE(two[1].hidden({0, 1}));
}

TEST(BotTextSlices, ASurrogatePairIsTwoPositions) {
  // The emoji fills units 0 and 1, so bold at offset 2 falls on "a" and the slices are [0,2),
  // [2,3) and [3,4). Counting code points instead would style "b".
  const auto slices = BotTextSlices::slice(QStringLiteral("😀ab"), {entity("bold", 2, 1)});
  ASSERT_EQ(slices.size(), 3);
  EXPECT_EQ(slices[0].end, 2);
  EXPECT_TRUE(slices[1].bold);
  EXPECT_EQ(QStringLiteral("😀ab").mid(slices[1].start, slices[1].end - slices[1].start), QStringLiteral("a"));
}

}  // namespace

}  // namespace bot_text_slices_test
