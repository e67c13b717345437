/*
 * Feeds BubbleMotion times by hand and checks the frame that frameAt returns, so no timer or real
 * clock sets the pace. Within a run one motion object is kept across the calls, because a fade or
 * swap counts from the frame that first saw the change; the calls must stay in order of time.
 * isMoving is asked after a frame and speaks of that latest one. The last test joins the layout,
 * the motion and the painter's rest check on rows measured for real.
 */
#include "widgets/bubbles/bubble_motion.h"

#include "design/glass_style.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

MessageBubbleGeometry withStatus(std::optional<MessageDisplayStatus> status) {
  MessageBubbleGeometry g;
  g.displayStatus = status;
  return g;
}

TEST(BubbleMotion, HighlightFadesInFromItsFirstFrameAndGoesAtOnce) {
  BubbleMotion motion(1000);
  MessageBubbleRow row;
  const auto g = withStatus(MessageDisplayStatus::sent);
  EXPECT_EQ(motion.frameAt(row, g, 1000, true).highlight, 0);
  EXPECT_FALSE(motion.isMoving());
  row.isHighlighted = true;
  // The frame that first sees the flag starts the fade at 0, whatever time has passed since the
  // frame before. From there 150 later is half and 300 later is full: (2150 - 2000) / 300 = 0.5.
  EXPECT_DOUBLE_EQ(motion.frameAt(row, g, 2000, true).highlight, 0);
  EXPECT_TRUE(motion.isMoving());
  EXPECT_DOUBLE_EQ(motion.frameAt(row, g, 2150, true).highlight, 0.5);
  EXPECT_DOUBLE_EQ(motion.frameAt(row, g, 2300, true).highlight, 1);
  EXPECT_FALSE(motion.isMoving());
  row.isHighlighted = false;
  EXPECT_EQ(motion.frameAt(row, g, 2310, true).highlight, 0);
  // Highlighted again: a new fade.
  row.isHighlighted = true;
  EXPECT_DOUBLE_EQ(motion.frameAt(row, g, 3000, true).highlight, 0);
}

TEST(BubbleMotion, StatusSwapAndTheReadColourRunOnce) {
  BubbleMotion motion(0);
  const MessageBubbleRow row;
  // The first status seen is only remembered: nothing was shown before it, so there is nothing to
  // swap from.
  EXPECT_FALSE(motion.frameAt(row, withStatus(MessageDisplayStatus::delivered), 0, true).previousStatus);
  const auto read = withStatus(MessageDisplayStatus::read);
  auto f = motion.frameAt(row, read, 100, true);
  EXPECT_EQ(f.previousStatus, MessageDisplayStatus::delivered);
  EXPECT_DOUBLE_EQ(f.swap, 0);
  EXPECT_DOUBLE_EQ(f.readColor, 0);
  f = motion.frameAt(row, read, 200, true);
  // Both runs began at 100 but differ in length: after 100 the swap is half done and the colour a
  // quarter. By 500 both have ended and the previous status is dropped.
  EXPECT_DOUBLE_EQ(f.swap, 0.5);
  EXPECT_DOUBLE_EQ(f.readColor, 0.25);
  f = motion.frameAt(row, read, 500, true);
  EXPECT_FALSE(f.previousStatus);
  EXPECT_DOUBLE_EQ(f.readColor, 1);
  EXPECT_FALSE(motion.isMoving());
  // The same status again neither swaps nor restarts the run.
  f = motion.frameAt(row, read, 900, true);
  EXPECT_FALSE(f.previousStatus);
  EXPECT_DOUBLE_EQ(f.readColor, 1);
}

TEST(BubbleMotion, GlyphPhaseStaysTheOneOfTheFirstSeedKey) {
  BubbleMotion motion(0);
  const MessageBubbleRow row;
  auto g = withStatus(std::nullopt);
  g.reactions = {ReactionGroup{QStringLiteral("👍"), 1, false}};
  const double first = motion.frameAt(row, g, 0, true).glyphPhases.value(QStringLiteral("👍"));
  EXPECT_DOUBLE_EQ(first, MessageBubblePainter::glyphPhase(QStringLiteral("👍|1")));
  EXPECT_TRUE(motion.isMoving());
  // The seed holds the count as well as the emoji. A new count must not seed the phase again, or a
  // glyph in motion would jump.
  g.reactions[0].count = 2;
  const auto f = motion.frameAt(row, g, 1200, true);
  EXPECT_DOUBLE_EQ(f.glyphPhases.value(QStringLiteral("👍")), first);
  EXPECT_DOUBLE_EQ(f.bob, 0.5);
  EXPECT_DOUBLE_EQ(motion.frameAt(row, g, 3600, true).bob, 0.5);  // on its way back
  // Reduced animations: nothing moves.
  EXPECT_EQ(motion.frameAt(row, g, 4000, false).bob, 0);
  EXPECT_FALSE(motion.isMoving());
}

TEST(BubbleMotion, ProgressCirclesInATextBodyKeepItTurningAndLive) {
  MessageBubbleRow row;
  row.maxWidth = 300;
  row.message.senderId = 2;
  row.message.content = QStringLiteral("Выберите");
  const std::string keyboard = R"({"reply_markup":{"inline_keyboard":[[{"text":"Да","callback_data":"y"}]]}})";
  row.message.metadata = std::make_shared<const Json>(Json::parse(keyboard));
  const struct {
    const char* name;
    bool decrypting;
    bool busy;
    bool spins;
  } cases[] = {
      {"at rest", false, false, false}, {"decrypting", true, false, true}, {"a busy button", false, true, true}};
  for (const auto& c : cases) {
    MessageBubbleRow r = row;
    r.message.decryptionPending = c.decrypting;
    // The key {0, 0} matches the only button of the keyboard above; the second flag is the one
    // that marks it busy.
    if (c.busy) r.buttonLooks[{0, 0}] = {false, true};
    const auto g = MessageBubbleLayout::measure(r, 480, GlassStyle::darkStyle(), {}, QDateTime::currentDateTime());
    BubbleMotion motion(0);
    const BubblePaintFrame first = motion.frameAt(r, g, 100, true);
    EXPECT_EQ(first.bodySpins, c.spins) << c.name;
    EXPECT_EQ(motion.isMoving(), c.spins) << c.name;
    EXPECT_EQ(MessageBubblePainter::bodyAtRest(r, first), !c.spins) << c.name;
    if (c.spins) EXPECT_NE(motion.frameAt(r, g, 400, true).spin, first.spin) << c.name;
  }
}

}  // namespace
