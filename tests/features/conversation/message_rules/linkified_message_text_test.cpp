/*
 * Checks how message text is scanned for links and contact ids, giving the text to show and a list
 * of tappable ranges. It also checks the lookup from a text position back to its target.
 */
#include "features/conversation/message_rules/linkified_message_text.h"

#include <gtest/gtest.h>

namespace linkified_message_text_test {

using namespace tamrix;

namespace {

using K = LinkifiedTarget::Kind;

TEST(LinkifiedMessageText, TargetsOfLinksAndIds) {
  const struct {
    const char* input;
    const char* shown;
    QList<LinkifiedTarget> targets;
  } cases[] = {
      {"id: ab12cd please", "id: AB12CD please", {{K::slotId, 4, 6, "AB12CD"}}},
      {"ID:XY98ZQ", "ID:XY98ZQ", {{K::slotId, 3, 6, "XY98ZQ"}}},
      {"ID: ABCDEFG", "ID: ABCDEFG", {}},    // seven characters stay plain
      {"myID: ABC123", "myID: ABC123", {}},  // "ID:" must start a word
      {"https://a.example/ID:ABC123 and ID: QQ11WW",
       "https://a.example/ID:ABC123 and ID: QQ11WW",
       {{K::link, 0, 27, "https://a.example/ID:ABC123"}, {K::slotId, 36, 6, "QQ11WW"}}},
      {"tamrix://contact/AB12CD.", "tamrix://contact/AB12CD.", {{K::link, 0, 23, "tamrix://contact/AB12CD"}}},
      // A surrogate pair before a target moves it by two positions.
      {"😀 www.b.example", "😀 www.b.example", {{K::link, 3, 13, "https://www.b.example"}}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    const auto built = LinkifiedMessageText::build(QString::fromUtf8(c.input));
    EXPECT_EQ(built.text, QString::fromUtf8(c.shown)) << c.input;
    EXPECT_EQ(built.targets, c.targets) << c.input;
  }
}

TEST(LinkifiedMessageText, TargetAtCoversExactlyTheTarget) {
  // The link starts at 3 and is 17 long, so 3 to 19 hit it and 20, the space after it, does not.
  const auto built = LinkifiedMessageText::build(QStringLiteral("go https://a.example now"));
  EXPECT_FALSE(built.targetAt(2));
  ASSERT_TRUE(built.targetAt(3));
  EXPECT_EQ(built.targetAt(3)->target, QStringLiteral("https://a.example"));
  EXPECT_TRUE(built.targetAt(19));
  EXPECT_FALSE(built.targetAt(20));
}

}  // namespace

}  // namespace linkified_message_text_test
