/*
 * Drives `BubbleMotion` with hand-picked milliseconds and checks the paint frame it returns and
 * whether it still counts as moving. No real time passes: each call brings its own time, and the
 * last argument says whether animations are on. The motion remembers what it saw in earlier frames
 * and starts a run when the next one differs, so the calls in a test depend on their order.
 * Several tests also ask the painter whether the body is at rest, since a body with something
 * running in it has to be painted live.
 */
#include "features/conversation/widgets/bubbles/bubble_motion.h"

#include "design/glass_style.h"

#include <QLineF>

#include <gtest/gtest.h>

namespace bubble_motion_test {

using namespace tamrix;

namespace {

// Everything but the status stays at its default, with no reactions, text or card, so nothing else
// can start a run.
MessageBubbleGeometry withStatus(std::optional<MessageDisplayStatus> status) {
  MessageBubbleGeometry g;
  g.displayStatus = status;
  return g;
}

// The fade takes 300 ms: it starts at 2000, is half way at 2150 and full at 2300. Taking the
// highlight away has no fade.
TEST(BubbleMotion, HighlightFadesInFromItsFirstFrameAndGoesAtOnce) {
  BubbleMotion motion(1000);
  MessageBubbleRow row;
  const auto g = withStatus(MessageDisplayStatus::sent);
  EXPECT_EQ(motion.frameAt(row, g, 1000, true).highlight, 0);
  EXPECT_FALSE(motion.isMoving());
  row.isHighlighted = true;
  // The run counts from the first frame that sees the flag, so that frame is still at 0 but
  // already moving. Otherwise the next frame would not be asked for.
  EXPECT_DOUBLE_EQ(motion.frameAt(row, g, 2000, true).highlight, 0);
  EXPECT_TRUE(motion.isMoving());
  EXPECT_DOUBLE_EQ(motion.frameAt(row, g, 2150, true).highlight, 0.5);
  EXPECT_DOUBLE_EQ(motion.frameAt(row, g, 2300, true).highlight, 1);
  // The row is still highlighted, but a finished fade needs no more frames.
  EXPECT_FALSE(motion.isMoving());
  row.isHighlighted = false;
  EXPECT_EQ(motion.frameAt(row, g, 2310, true).highlight, 0);
  // Highlighted again: a new fade.
  row.isHighlighted = true;
  EXPECT_DOUBLE_EQ(motion.frameAt(row, g, 3000, true).highlight, 0);
}

// Two runs start together at 100: the status swap, half done after 100 ms, and the slower read
// colour, a quarter done by then and full at 500.
TEST(BubbleMotion, StatusSwapAndTheReadColourRunOnce) {
  BubbleMotion motion(0);
  const MessageBubbleRow row;
  // The first status a motion sees is taken as it stands, so a bubble scrolled into view does not
  // replay a change.
  EXPECT_FALSE(motion.frameAt(row, withStatus(MessageDisplayStatus::delivered), 0, true).previousStatus);
  const auto read = withStatus(MessageDisplayStatus::read);
  auto f = motion.frameAt(row, read, 100, true);
  EXPECT_EQ(f.previousStatus, MessageDisplayStatus::delivered);
  EXPECT_DOUBLE_EQ(f.swap, 0);
  EXPECT_DOUBLE_EQ(f.readColor, 0);
  f = motion.frameAt(row, read, 200, true);
  EXPECT_DOUBLE_EQ(f.swap, 0.5);
  EXPECT_DOUBLE_EQ(f.readColor, 0.25);
  f = motion.frameAt(row, read, 500, true);
  // The old status is dropped once the swap is over, which leaves only the new tick to paint.
  EXPECT_FALSE(f.previousStatus);
  EXPECT_DOUBLE_EQ(f.readColor, 1);
  EXPECT_FALSE(motion.isMoving());
  // The same status again neither swaps nor restarts the run.
  f = motion.frameAt(row, read, 900, true);
  EXPECT_FALSE(f.previousStatus);
  EXPECT_DOUBLE_EQ(f.readColor, 1);
}

// The phase is seeded with the emoji and its count, here `👍|1`. Were it seeded again when the
// count becomes 2, the glyph would jump in the middle of its movement, so the first phase is kept
// per emoji.
TEST(BubbleMotion, GlyphPhaseStaysTheOneOfTheFirstSeedKey) {
  BubbleMotion motion(0);
  const MessageBubbleRow row;
  auto g = withStatus(std::nullopt);
  g.reactions = {ReactionGroup{QStringLiteral("👍"), 1, false}};
  const double first = motion.frameAt(row, g, 0, true).glyphPhases.value(QStringLiteral("👍"));
  EXPECT_DOUBLE_EQ(first, MessageBubblePainter::glyphPhase(QStringLiteral("👍|1")));
  EXPECT_TRUE(motion.isMoving());
  g.reactions[0].count = 2;
  const auto f = motion.frameAt(row, g, 1200, true);
  EXPECT_DOUBLE_EQ(f.glyphPhases.value(QStringLiteral("👍")), first);
  // Half way at 1200 and half way again at 3600: the two lie evenly around 2400, where the
  // movement turns.
  EXPECT_DOUBLE_EQ(f.bob, 0.5);
  EXPECT_DOUBLE_EQ(motion.frameAt(row, g, 3600, true).bob, 0.5);  // on its way back
  // Reduced animations: nothing moves.
  EXPECT_EQ(motion.frameAt(row, g, 4000, false).bob, 0);
  EXPECT_FALSE(motion.isMoving());
}

// A turning circle in the text body has two possible causes, a message being decrypted and a busy
// button. Each must keep frames coming and keep the body from being painted as a still picture.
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
    // The key is the button's row and column, the value its pressed and busy flags, in that order.
    if (c.busy) r.buttonLooks[{0, 0}] = {false, true};
    const auto g = MessageBubbleLayout::measure(r, 480, GlassStyle::darkStyle(), {}, QDateTime::currentDateTime());
    BubbleMotion motion(0);
    const BubblePaintFrame first = motion.frameAt(r, g, 100, true);
    EXPECT_EQ(first.bodySpins, c.spins) << c.name;
    EXPECT_EQ(motion.isMoving(), c.spins) << c.name;
    EXPECT_EQ(MessageBubblePainter::bodyAtRest(r, first), !c.spins) << c.name;
    if (c.spins) {
      // The exact angle is left open; it only has to differ between two frames 300 ms apart.
      EXPECT_NE(motion.frameAt(r, g, 400, true).spin, first.spin) << c.name;
    }
  }
}

// A bot message with two buttons, measured with the given button pressed.
struct Keyboard {
  MessageBubbleRow row;
  // Works on a copy, so `row` itself never has a pressed button. `pressed` is the column in the
  // only row of buttons, and none measures the keyboard at rest.
  MessageBubbleGeometry at(std::optional<int> pressed, const QString& text = QStringLiteral("Выберите")) {
    MessageBubbleRow r = row;
    r.message.content = text;
    if (pressed) r.buttonLooks[{0, *pressed}] = {true, false};
    return MessageBubbleLayout::measure(r, 480, GlassStyle::darkStyle(), {}, QDateTime::currentDateTime());
  }
  Keyboard() {
    row.maxWidth = 300;
    row.message.senderId = 2;
    const std::string keyboard =
        R"({"reply_markup":{"inline_keyboard":[[{"text":"Да","callback_data":"y"},{"text":"Нет","callback_data":"n"}]]}})";
    row.message.metadata = std::make_shared<const Json>(Json::parse(keyboard));
  }
};

TEST(BubbleMotion, AButtonFillRunsNinetyMillisecondsAndTurnsBackFromWhereItIs) {
  Keyboard k;
  BubbleMotion motion(0);
  const auto rest = k.at(std::nullopt);
  const auto pressed = k.at(0);
  // Shown at rest or shown pressed: it stands, nothing runs.
  EXPECT_TRUE(motion.frameAt(k.row, rest, 0, true).buttonFill.isEmpty());
  EXPECT_FALSE(motion.isMoving());
  BubbleMotion shownPressed(0);
  EXPECT_TRUE(shownPressed.frameAt(k.row, pressed, 0, true).buttonFill.isEmpty());

  const std::pair<int, int> yes(0, 0);
  // The steps share one motion, so each starts from what the one before left. A full run is 90 ms.
  // On the early release at 3045 the fill is 0.5, and it then takes a whole 90 ms to reach zero:
  // 0.25 at 3090, gone at 3135.
  const struct {
    int64_t at;
    bool down;
    std::optional<double> fill;  // none: standing at its state
  } frames[] = {
      {1000, true, 0.0},
      {1045, true, 0.5},
      {1090, true, std::nullopt},
      {2000, false, 1.0},
      {2090, false, std::nullopt},
      // Let go 45 ms into a new press: back from half way, again over 90 ms.
      {3000, true, 0.0},
      {3045, true, 0.5},
      {3045, false, 0.5},
      {3090, false, 0.25},
      {3135, false, std::nullopt},
  };
  for (const auto& f : frames) {
    // The row passed is the unpressed one both times, so the press is seen from the geometry
    // alone.
    const BubblePaintFrame frame = motion.frameAt(k.row, f.down ? pressed : rest, f.at, true);
    if (f.fill) {
      ASSERT_TRUE(frame.buttonFill.contains(yes)) << f.at;
      EXPECT_NEAR(frame.buttonFill.value(yes), *f.fill, 1e-9) << f.at;
      EXPECT_TRUE(motion.isMoving()) << f.at;
      EXPECT_FALSE(MessageBubblePainter::bodyAtRest(k.row, frame)) << "a running fill is painted live: " << f.at;
    } else {
      // A finished fill leaves the map, and the button is then painted by its pressed or resting
      // state.
      EXPECT_FALSE(frame.buttonFill.contains(yes)) << f.at;
      EXPECT_FALSE(motion.isMoving()) << f.at;
    }
    EXPECT_FALSE(frame.buttonFill.contains({0, 1})) << "the other button never moved: " << f.at;
  }
  // Reduced animations: the fill jumps.
  EXPECT_TRUE(motion.frameAt(k.row, pressed, 4000, false).buttonFill.isEmpty());
}

TEST(BubbleMotion, TheCardRippleSpreadsFromThePressAndFadesOnceLetGo) {
  MessageBubbleRow row;
  row.maxWidth = 300;
  row.message.senderId = 2;
  row.message.content = QStringLiteral("Смотри https://example.com/a");
  LinkPreviewData preview;
  preview.url = QStringLiteral("https://example.com/a");
  preview.title = QStringLiteral("Страница");
  row.linkPreview = preview;
  const auto g = MessageBubbleLayout::measure(row, 480, GlassStyle::darkStyle(), {}, QDateTime::currentDateTime());
  // Stops here if the link gave no card, since the next lines read through both.
  ASSERT_TRUE(g.text && g.text->card);
  const QRectF box = g.text->card->box;
  const QPointF at = box.topLeft() + QPointF(10, 10);
  // The press is near the top left, so the bottom right corner is the farthest point, and a circle
  // of this radius covers the card. For a box of 200 × 60 the distance is from (10, 10) to (200,
  // 60), about 196.5.
  const double full = QLineF(at, box.bottomRight()).length();

  BubbleMotion motion(0);
  EXPECT_FALSE(motion.frameAt(row, g, 0, true).cardRipple);
  motion.pressCard(at, 1000);
  // The spread takes 300 ms and slows down: at half time it is 1 - 0.5² = 0.75 of the way. The
  // fade takes 200 ms and counts from the release, not from the press, so holding for four seconds
  // costs nothing of it.
  const struct {
    int64_t at;
    bool release;
    std::optional<double> radius;
    double opacity;
    bool moving;
  } frames[] = {
      // clang-format off
      {1000, false, 0.0, 1, true},
      {1150, false, full * 0.75, 1, true},  // half the spread, eased out
      {1300, false, full, 1, false},        // held over the whole card: it stands still
      {5000, true, full, 1, true},          // held a long time: full, until let go
      {5100, false, full, 0.5, true},
      {5200, false, std::nullopt, 0, false},
      // clang-format on
  };
  for (const auto& f : frames) {
    // Released before the frame of the same time is taken, so the frame at 5000 already belongs to
    // the fade: still opaque, but moving.
    if (f.release) motion.releaseCard(f.at);
    const BubblePaintFrame frame = motion.frameAt(row, g, f.at, true);
    if (!f.radius) {
      EXPECT_FALSE(frame.cardRipple) << f.at;
      EXPECT_FALSE(motion.isMoving()) << f.at;
      EXPECT_TRUE(MessageBubblePainter::bodyAtRest(row, frame)) << f.at;
      continue;
    }
    ASSERT_TRUE(frame.cardRipple) << f.at;
    EXPECT_EQ(frame.cardRipple->centre, at);
    EXPECT_NEAR(frame.cardRipple->radius, *f.radius, 1e-6) << f.at;
    EXPECT_NEAR(frame.cardRipple->opacity, f.opacity, 1e-9) << f.at;
    EXPECT_EQ(motion.isMoving(), f.moving) << f.at;
    // This holds at 1300 too, where nothing moves: the held ink is still there and is not part of
    // the resting body.
    EXPECT_FALSE(MessageBubblePainter::bodyAtRest(row, frame)) << f.at;
  }

  // Reduced animations: the ink stands while held and goes when let go.
  motion.pressCard(at, 6000);
  const BubblePaintFrame held = motion.frameAt(row, g, 6000, false);
  ASSERT_TRUE(held.cardRipple);
  // At the very time of the press the radius is already full, as there is no spread to wait for.
  EXPECT_NEAR(held.cardRipple->radius, full, 1e-6);
  motion.releaseCard(6010);
  EXPECT_FALSE(motion.frameAt(row, g, 6010, false).cardRipple);

  // A card that goes away takes its ripple with it.
  motion.pressCard(at, 7000);
  MessageBubbleRow plain = row;
  plain.message.content = QStringLiteral("без ссылки");
  plain.linkPreview.reset();
  const auto noCard =
      MessageBubbleLayout::measure(plain, 480, GlassStyle::darkStyle(), {}, QDateTime::currentDateTime());
  EXPECT_FALSE(motion.frameAt(plain, noCard, 7010, true).cardRipple);
  // The card is back, but the frame without it has dropped the press, so no old ripple returns.
  EXPECT_FALSE(motion.frameAt(row, g, 7020, true).cardRipple);
}

}  // namespace

}  // namespace bubble_motion_test
