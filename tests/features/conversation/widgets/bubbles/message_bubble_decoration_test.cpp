#include "features/conversation/widgets/bubbles/message_bubble_decoration.h"

#include <gtest/gtest.h>

namespace message_bubble_decoration_test {

using namespace tamrix;

namespace {

TEST(MessageBubbleDecoration, KeyAndShapeByStyle) {
  EXPECT_EQ(MessageBubbleDecoration::key(true, false, false, MessageBubbleStyle::modern, 0.5),
            "true_false_false_1_10.0");
  EXPECT_EQ(MessageBubbleDecoration::key(false, true, true, MessageBubbleStyle::minimal, 0.75),
            "false_true_true_3_15.0");

  const BubbleDecoration& modern = MessageBubbleDecoration::of(true, false, false, MessageBubbleStyle::modern, 0.5);
  EXPECT_EQ(modern.topLeft, 10);
  EXPECT_EQ(modern.topRight, 10);
  EXPECT_EQ(modern.bottomLeft, 2);  // the sender's side
  EXPECT_EQ(modern.bottomRight, 10);
  ASSERT_TRUE(modern.gradient);
  EXPECT_FALSE(modern.fill);
  ASSERT_TRUE(modern.shadow);
  const BubbleDecoration& ownModern = MessageBubbleDecoration::of(true, true, false, MessageBubbleStyle::modern, 0.5);
  EXPECT_EQ(ownModern.bottomRight, 2);
  EXPECT_EQ(ownModern.bottomLeft, 10);

  const struct {
    MessageBubbleStyle style;
    double corner;
    bool shadow;
  } shapes[] = {
      {MessageBubbleStyle::classic, 8, true},
      {MessageBubbleStyle::bubble, 12, true},
      {MessageBubbleStyle::minimal, 4, false},
  };
  for (const auto& s : shapes) {
    const BubbleDecoration& d = MessageBubbleDecoration::of(true, false, false, s.style, 0.5);
    for (double c : {d.topLeft, d.topRight, d.bottomLeft, d.bottomRight}) EXPECT_DOUBLE_EQ(c, s.corner) << int(s.style);
    EXPECT_EQ(d.shadow.has_value(), s.shadow) << int(s.style);
  }
}

TEST(MessageBubbleDecoration, ColoursByThemeSideAndFlatness) {
  const BubbleDecoration& flatOwn = MessageBubbleDecoration::of(true, true, true, MessageBubbleStyle::classic, 0.5);
  EXPECT_FALSE(flatOwn.gradient);
  EXPECT_FALSE(flatOwn.shadow);
  EXPECT_EQ(flatOwn.fill, QColor::fromRgb(0x004D40));
  const BubbleDecoration& lightOther =
      MessageBubbleDecoration::of(false, false, false, MessageBubbleStyle::classic, 0.5);
  EXPECT_FALSE(lightOther.gradient);
  EXPECT_EQ(lightOther.fill, QColor(Qt::white));
  ASSERT_TRUE(lightOther.shadow);
  EXPECT_EQ(lightOther.shadow->blur, 8);
  // Minimal without a gradient keeps the fill at half its opacity.
  const BubbleDecoration& lightMinimal =
      MessageBubbleDecoration::of(false, false, false, MessageBubbleStyle::minimal, 0.5);
  ASSERT_TRUE(lightMinimal.fill);
  EXPECT_NEAR(lightMinimal.fill->alphaF(), 0.5, 1e-3);  // QColor keeps 16 bits of alpha
  const BubbleDecoration& darkMinimal =
      MessageBubbleDecoration::of(true, true, false, MessageBubbleStyle::minimal, 0.5);
  EXPECT_TRUE(darkMinimal.gradient);
  EXPECT_FALSE(darkMinimal.fill);
}

TEST(MessageBubbleDecoration, AnotherFactorIsAnotherEntryAndTheOldOneStays) {
  const BubbleDecoration* first = &MessageBubbleDecoration::of(true, false, false, MessageBubbleStyle::modern, 0.5);
  const int before = MessageBubbleDecoration::cachedCount();
  const BubbleDecoration& wider = MessageBubbleDecoration::of(true, false, false, MessageBubbleStyle::modern, 0.75);
  EXPECT_EQ(wider.topLeft, 15);
  EXPECT_EQ(MessageBubbleDecoration::cachedCount(), before + 1);
  EXPECT_EQ(&MessageBubbleDecoration::of(true, false, false, MessageBubbleStyle::modern, 0.5), first);
  EXPECT_EQ(MessageBubbleDecoration::cachedCount(), before + 1);
}

}  // namespace

}  // namespace message_bubble_decoration_test
