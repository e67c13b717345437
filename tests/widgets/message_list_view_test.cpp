/*
 * Drives a message list with simulated mouse input and a hand-advanced clock, then reads the
 * outcome from its signals, bubble frames and accessibility tree. The fixture holds one shown list
 * together with its message source and clock. Tests take a rectangle from a row's geometry, turn
 * it into a viewport point and press there, so a tap goes through the list's own hit testing.
 * Timed behaviour moves only when a test advances the clock, and a test that depends on a timer
 * first waits until it is armed.
 */
#include "widgets/message_list_view.h"

#include "support/clock_waits.h"
#include "support/screenshot.h"
#include "widgets/bubbles/bubble_list_fixture.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

// Pointer handling of the bubbles, through the list's hit tests and on the test clock.
class BubblePointer : public ::testing::Test {
protected:
  // A new list, source and clock for each test, so offered actions, a highlight or elapsed time
  // set in one test cannot reach the next.
  void SetUp() override {
    shown = std::make_unique<tamrix::testing::Shown>(true);
    tamrix::testing::saveScreenshot(&shown->host, QStringLiteral("message_list_pointer"));
  }

  // A viewport point of a message row, from its row-local point.
  QPoint at(int k, const QPointF& local) {
    // Takes no scroll offset into account, so the result holds only while the list stands at its
    // newest end. In a 600 px viewport with newer rows of 50 and 70 px, a 100 px row has its
    // bottom at 480 and its top at 380, so local y 10 becomes 390.
    const MessageListView& list = *shown->list;
    const Message& m = shown->source.messages[size_t(k)];
    const MessageBubbleGeometry* g = list.bubbleGeometry(m.stableMessageId());
    EXPECT_NE(g, nullptr);
    // Rows are stacked from the bottom: the row's bottom is the viewport bottom less the heights
    // of the newer rows.
    double bottom = shown->list->viewport()->height();
    // Messages are stored oldest first, so the rows below row k are those with a higher index.
    for (int j = shown->source.count() - 1; j > k; --j) {
      bottom -= list.bubbleGeometry(shown->source.messages[size_t(j)].stableMessageId())->height;
    }
    return QPointF(local.x(), bottom - g->height + local.y()).toPoint();
  }
  const MessageBubbleGeometry& geometry(int k) {
    return *shown->list->bubbleGeometry(shown->source.messages[size_t(k)].stableMessageId());
  }
  QString id(int k) { return shown->source.messages[size_t(k)].stableMessageId(); }
  // The clock does not move between press and release, so a tap can never grow into a long press.
  void tap(const QPoint& p) {
    QTest::mousePress(shown->list->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseRelease(shown->list->viewport(), Qt::LeftButton, {}, p);
  }

  std::unique_ptr<tamrix::testing::Shown> shown;
};

TEST_F(BubblePointer, TapsReachTheirControlsOnlyWhenTheActionIsOffered) {
  const int failed = int(shown->source.messages.size()) - 2;
  // The index relies on the fixture's order; this stops the test if the failed message is no
  // longer the last but one.
  ASSERT_EQ(shown->source.messages[size_t(failed)].sendStatus, MessageSendStatus::failed);
  const int call = shown->source.indexOf(MessageType::call, true);
  const int other = shown->source.indexOf(MessageType::file, false);
  QSignalSpy retry(shown->list, &MessageListView::bubbleRetryRequested);
  QSignalSpy callCard(shown->list, &MessageListView::bubbleCallCardTapped);
  QSignalSpy avatar(shown->list, &MessageListView::bubbleAvatarTapped);

  // No actions offered: "Повторить" is there, a tap on it does nothing.
  tap(at(failed, geometry(failed).retry.center()));
  tap(at(call, geometry(call).content.center()));
  tap(at(other, geometry(other).avatar.center()));
  EXPECT_EQ(retry.count(), 0);
  EXPECT_EQ(callCard.count(), 0);
  EXPECT_EQ(avatar.count(), 0);

  // The flags change in the source after the list was built, and the same points now answer: the
  // offer is looked up at the tap.
  shown->source.actions.hasRetry = true;
  shown->source.actions.hasCallBack = true;
  shown->source.actions.hasAvatarTap = true;
  tap(at(failed, geometry(failed).retry.center()));
  tap(at(call, geometry(call).content.center()));
  tap(at(other, geometry(other).avatar.center()));
  ASSERT_EQ(retry.count(), 1);
  EXPECT_EQ(retry.at(0).at(0).toString(), id(failed));
  ASSERT_EQ(callCard.count(), 1);
  EXPECT_EQ(callCard.at(0).at(0).toString(), id(call));
  ASSERT_EQ(avatar.count(), 1);
  EXPECT_EQ(avatar.at(0).at(0).toString(), id(other));
}

TEST_F(BubblePointer, AReactionTapCarriesItsEmoji) {
  const int missed = shown->source.indexOf(MessageType::call, false);
  // An empty vector would make the [0] below undefined, so the test stops here instead.
  ASSERT_FALSE(geometry(missed).reactionRects.empty());
  QSignalSpy reaction(shown->list, &MessageListView::bubbleReactionTapped);
  tap(at(missed, geometry(missed).reactionRects[0].center()));
  EXPECT_EQ(reaction.count(), 0);
  shown->source.actions.hasReaction = true;
  tap(at(missed, geometry(missed).reactionRects[0].center()));
  ASSERT_EQ(reaction.count(), 1);
  EXPECT_EQ(reaction.at(0).at(1).toString(), QStringLiteral("😢"));
}

TEST_F(BubblePointer, AHeldPressIsALongPressAndSwallowsTheTap) {
  shown->source.actions.hasCallBack = true;
  const int call = shown->source.indexOf(MessageType::call, true);
  QSignalSpy longPress(shown->list, &MessageListView::bubbleLongPressed);
  QSignalSpy callCard(shown->list, &MessageListView::bubbleCallCardTapped);
  const QPoint p = at(call, geometry(call).content.center());
  QTest::mousePress(shown->list->viewport(), Qt::LeftButton, {}, p);
  // The hold is measured by a timer on the test clock; time advanced before it is armed would not
  // count towards the 350 ms.
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(shown->clock, 350ms));
  // 349 ms and then 1 ms more pin the threshold to exactly 350 ms.
  shown->clock.advance(349ms);
  EXPECT_EQ(longPress.count(), 0);
  shown->clock.advance(1ms);
  ASSERT_EQ(longPress.count(), 1);
  EXPECT_EQ(longPress.at(0).at(0).toString(), id(call));
  QTest::mouseRelease(shown->list->viewport(), Qt::LeftButton, {}, p);
  EXPECT_EQ(callCard.count(), 0);

  // A short press is a tap, and no long press follows it.
  QTest::mousePress(shown->list->viewport(), Qt::LeftButton, {}, p);
  shown->clock.advance(100ms);
  QTest::mouseRelease(shown->list->viewport(), Qt::LeftButton, {}, p);
  // Brings the time since the press to 500 ms, past the 350 ms threshold, so a timer left running
  // by the release would have fired. The long press count of 1 is still the one from the first
  // half.
  shown->clock.advance(400ms);
  EXPECT_EQ(longPress.count(), 1);
  EXPECT_EQ(callCard.count(), 1);
}

TEST_F(BubblePointer, ARightClickAsksForTheMenuAtThePointer) {
  const int text = shown->source.indexOf(MessageType::text, false);
  QSignalSpy menu(shown->list, &MessageListView::bubbleMenuRequested);
  const QPoint p = at(text, geometry(text).content.center());
  // There is no release: the request must come on the press itself.
  QTest::mousePress(shown->list->viewport(), Qt::RightButton, {}, p);
  ASSERT_EQ(menu.count(), 1);
  EXPECT_EQ(menu.at(0).at(0).toString(), id(text));
  EXPECT_EQ(menu.at(0).at(1).toPoint(), shown->list->viewport()->mapToGlobal(p));
  // Beside the bubble, in the empty part of the row, nothing opens.
  QTest::mousePress(shown->list->viewport(), Qt::RightButton, {}, at(text, QPointF(470, 4)));
  EXPECT_EQ(menu.count(), 1);
}

TEST_F(BubblePointer, TheSharedTickerFadesTheHighlightInOnTheTestClock) {
  const int text = shown->source.indexOf(MessageType::text, false);
  shown->source.highlighted = id(text);
  // Painting is what picks up the new highlight; the fade starts at 0 and needs this paint before
  // the clock moves.
  shown->list->viewport()->repaint();
  ASSERT_NE(shown->list->bubbleFrame(id(text)), nullptr);
  EXPECT_DOUBLE_EQ(shown->list->bubbleFrame(id(text))->highlight, 0);
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(shown->clock, 16ms));
  shown->clock.advance(150ms);
  shown->list->viewport()->repaint();
  // 150 ms is half of a 300 ms fade; the next 150 ms complete it.
  EXPECT_DOUBLE_EQ(shown->list->bubbleFrame(id(text))->highlight, 0.5);
  shown->clock.advance(150ms);
  shown->list->viewport()->repaint();
  EXPECT_DOUBLE_EQ(shown->list->bubbleFrame(id(text))->highlight, 1);
  // Rows out of the highlight never started one.
  EXPECT_DOUBLE_EQ(shown->list->bubbleFrame(id(text - 1))->highlight, 0);
}

TEST_F(BubblePointer, EachRowOnScreenIsOneAccessibleChildNamedByItsLabel) {
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(shown->list);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  ASSERT_GE(list->childCount(), shown->list->paintedRows());
  // Newest first: the last fixture message is the first child.
  QAccessibleInterface* newest = list->child(0);
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->role(), QAccessible::ListItem);
  const Message& last = shown->source.messages.back();
  // The expected time goes through local time as well, so the check does not depend on the
  // machine's time zone.
  EXPECT_EQ(newest->text(QAccessible::Name), QStringLiteral("Вера Лебедева, Сообщение незнакомого вида, в ") +
                                                 last.timestamp.toLocalTime().toString(QStringLiteral("HH:mm")));
  const int voice = shown->source.indexOf(MessageType::voice, true);
  // Children run opposite to the source: with 10 messages, message 9 is child 0 and message 7 is
  // child 2.
  QAccessibleInterface* voiceNode = list->child(shown->source.count() - 1 - voice);
  ASSERT_NE(voiceNode, nullptr);
  EXPECT_TRUE(voiceNode->text(QAccessible::Name).startsWith(QStringLiteral("Вы, голосовое сообщение, в ")));
}

}  // namespace
