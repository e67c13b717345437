#include "features/conversation/widgets/message_list_view.h"

#include "features/conversation/widgets/bubbles/bubble_list_fixture.h"
#include "features/conversation/widgets/date_separator.h"
#include "support/clock_waits.h"
#include "support/image_difference.h"
#include "support/screenshot.h"

#include <QAccessible>
#include <QDate>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::largestChannelDifference;

namespace {

// Pointer handling of the bubbles, through the list's hit tests and on the test clock.
class BubblePointer : public ::testing::Test {
protected:
  void SetUp() override {
    shown = std::make_unique<tamrix::testing::Shown>(true);
    tamrix::testing::saveScreenshot(&shown->host, QStringLiteral("message_list_pointer"));
  }

  // A viewport point of a message row, from its row-local point.
  QPoint at(int k, const QPointF& local) {
    const MessageListView& list = *shown->list;
    const Message& m = shown->source.messages[size_t(k)];
    const MessageBubbleGeometry* g = list.bubbleGeometry(m.stableMessageId());
    EXPECT_NE(g, nullptr);
    // Rows are stacked from the bottom: the row's bottom is the viewport bottom less the heights
    // of the newer rows.
    double bottom = shown->list->viewport()->height();
    for (int j = shown->source.count() - 1; j > k; --j) {
      bottom -= list.bubbleGeometry(shown->source.messages[size_t(j)].stableMessageId())->height;
    }
    return QPointF(local.x(), bottom - g->height + local.y()).toPoint();
  }
  const MessageBubbleGeometry& geometry(int k) {
    return *shown->list->bubbleGeometry(shown->source.messages[size_t(k)].stableMessageId());
  }
  QString id(int k) { return shown->source.messages[size_t(k)].stableMessageId(); }
  void tap(const QPoint& p) {
    QTest::mousePress(shown->list->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseRelease(shown->list->viewport(), Qt::LeftButton, {}, p);
  }

  std::unique_ptr<tamrix::testing::Shown> shown;
};

TEST_F(BubblePointer, TapsReachTheirControlsOnlyWhenTheActionIsOffered) {
  const int failed = int(shown->source.messages.size()) - 2;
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
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(shown->clock, 350ms));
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
  shown->clock.advance(400ms);
  EXPECT_EQ(longPress.count(), 1);
  EXPECT_EQ(callCard.count(), 1);
}

TEST_F(BubblePointer, ARightClickAsksForTheMenuAtThePointer) {
  const int text = shown->source.indexOf(MessageType::text, false);
  QSignalSpy menu(shown->list, &MessageListView::bubbleMenuRequested);
  const QPoint p = at(text, geometry(text).content.center());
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
  shown->list->viewport()->repaint();
  ASSERT_NE(shown->list->bubbleFrame(id(text)), nullptr);
  EXPECT_DOUBLE_EQ(shown->list->bubbleFrame(id(text))->highlight, 0);
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(shown->clock, 16ms));
  shown->clock.advance(150ms);
  shown->list->viewport()->repaint();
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
  EXPECT_EQ(newest->text(QAccessible::Name), QStringLiteral("Вера Лебедева, Сообщение незнакомого вида, в ") +
                                                 last.timestamp.toLocalTime().toString(QStringLiteral("HH:mm")));
  const int voice = shown->source.indexOf(MessageType::voice, true);
  QAccessibleInterface* voiceNode = list->child(shown->source.count() - 1 - voice);
  ASSERT_NE(voiceNode, nullptr);
  EXPECT_TRUE(voiceNode->text(QAccessible::Name).startsWith(QStringLiteral("Вы, голосовое сообщение, в ")));
}

// The list's nodes named `name`, with their indexes.
std::vector<QAccessibleInterface*> nodesNamed(QAccessibleInterface* list, const QString& name) {
  std::vector<QAccessibleInterface*> out;
  for (int i = 0; i < list->childCount(); ++i) {
    QAccessibleInterface* node = list->child(i);
    if (node && node->text(QAccessible::Name) == name) out.push_back(node);
  }
  return out;
}

TEST_F(BubblePointer, ReactionChipsAndTheSendersAvatarAreNodesOfTheirOwnThatPressTaps) {
  MessageListView& list = *shown->list;
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&list);
  ASSERT_NE(node, nullptr);
  const int reply = 2;  // the own text with 👍 ×2 (one of them the user's) and ❤
  const int missed = shown->source.indexOf(MessageType::call, false);
  const int file = shown->source.indexOf(MessageType::file, false);

  // Without the actions: the chips are read, never pressed, and the avatar is no button.
  EXPECT_TRUE(nodesNamed(node, MessageListView::kAvatarLabel).empty());
  auto thumbs = nodesNamed(node, QStringLiteral("👍 ×2"));
  ASSERT_EQ(thumbs.size(), 1u);
  EXPECT_TRUE(thumbs[0]->state().checkable);
  EXPECT_TRUE(thumbs[0]->state().checked) << "the user's own reaction";
  EXPECT_TRUE(thumbs[0]->actionInterface()->actionNames().isEmpty());
  auto hearts = nodesNamed(node, QStringLiteral("❤"));
  ASSERT_EQ(hearts.size(), 1u);
  EXPECT_FALSE(hearts[0]->state().checked);

  shown->source.actions.hasReaction = true;
  shown->source.actions.hasAvatarTap = true;
  for (const Message& m : shown->source.messages) ++shown->source.revisions[m.stableMessageId()];
  list.viewport()->repaint();

  // Each chip sits on its glyph, and Press is the tap on it.
  QSignalSpy reactions(&list, &MessageListView::bubbleReactionTapped);
  const struct {
    int k;
    size_t glyph;
    const char* name;
  } chips[] = {{reply, 0, "👍 ×2"}, {reply, 1, "❤"}, {missed, 0, "😢"}};
  for (const auto& c : chips) {
    SCOPED_TRACE(c.name);
    auto found = nodesNamed(node, QString::fromUtf8(c.name));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->role(), QAccessible::Button);
    const QRect glyph(list.viewport()->mapToGlobal(at(c.k, geometry(c.k).reactionRects[c.glyph].topLeft())),
                      geometry(c.k).reactionRects[c.glyph].size().toSize());
    EXPECT_LE((found[0]->rect().center() - glyph.center()).manhattanLength(), 2);
    EXPECT_EQ(node->childAt(glyph.center().x(), glyph.center().y()), found[0]) << "the chip, not its row";
    ASSERT_TRUE(found[0]->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    found[0]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(reactions.count(), 1);
    EXPECT_EQ(reactions.at(0).at(0).toString(), id(c.k));
    EXPECT_EQ(reactions.at(0).at(1).toString(), QString::fromUtf8(c.name).section(QLatin1Char(' '), 0, 0));
    reactions.clear();
  }

  // One avatar button per shown message of someone else; Press opens that sender's profile.
  int others = 0;
  for (const MessageListView::ShownRow& r : list.shownRows()) others += r.mine ? 0 : 1;
  auto avatars = nodesNamed(node, MessageListView::kAvatarLabel);
  EXPECT_EQ(int(avatars.size()), others);
  const QPoint centre = list.viewport()->mapToGlobal(at(file, geometry(file).avatar.center()));
  QAccessibleInterface* avatar = node->childAt(centre.x(), centre.y());
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->text(QAccessible::Name), MessageListView::kAvatarLabel);
  EXPECT_EQ(avatar->role(), QAccessible::Button);
  QSignalSpy profile(&list, &MessageListView::bubbleAvatarTapped);
  avatar->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_EQ(profile.count(), 1);
  EXPECT_EQ(profile.at(0).at(0).toString(), id(file));
}

// A long two-person chat: texts of one to five lines, a new day every 40 messages.
class LongChat final : public MessageListSource {
public:
  explicit LongChat(int n) {
    for (int i = 0; i < n; ++i) add(i);
  }
  void add(int i) {
    Message m;
    m.id = 1 + int64_t(messages.size());
    m.senderId = i % 3 == 0 ? 1 : 2;
    m.content = QStringLiteral("слово ").repeated(1 + (i * 7) % 60);
    m.timestamp = QDateTime(QDate(2026, 3, 1).addDays(i / 40), QTime(9, 0), Qt::UTC).addSecs(i);
    messages.push_back(std::move(m));
  }
  int count() const override { return int(messages.size()); }
  const Message& at(int k) const override { return messages[size_t(k)]; }
  int rowRevision(const QString& id) const override { return revisions.value(id); }
  bool isMine(const Message& m) const override { return m.senderId == 1; }
  bool needsDateSeparator(int k) const override {
    return k < 1 || messages[size_t(k)].timestamp.date() != messages[size_t(k - 1)].timestamp.date();
  }
  std::optional<QString> firstUnreadId() override { return unread; }
  QString unreadDividerText() override { return QStringLiteral("2 новых сообщения"); }

  std::vector<Message> messages;
  QHash<QString, int> revisions;
  std::optional<QString> unread;
};

class MessageListWindow : public ::testing::Test {
protected:
  void SetUp() override {
    host.resize(480, 600);
    list = new MessageListView(clock, &host);
    list->setGeometry(host.rect());
    list->setContentInsets(96, 128);
    list->setSource(&chat);
    list->layoutWindow();
  }
  // The window as a walk from the newest row up places it, from the measured heights.
  std::vector<MessageListView::Placed> linearWalk() {
    std::vector<MessageListView::Placed> placed;
    const double low = list->pixels() - MessageListView::kPrepareBeyond;
    const double high = list->pixels() + list->viewport()->height() + MessageListView::kPrepareBeyond;
    const int n = chat.count();
    const int rows = n + (loading ? 1 : 0);
    double bottom = 128;
    for (int row = 0; row < rows && bottom < high; ++row) {
      double height = MessageListView::kLoaderHeight;
      if (row < n) {
        const int k = n - 1 - row;
        const QString id = chat.messages[size_t(k)].stableMessageId();
        const MessageBubbleGeometry* g = list->bubbleGeometry(id);
        if (!g) {
          ADD_FAILURE() << "row " << row << " below the window was never measured";
          return placed;
        }
        height = g->height + (chat.needsDateSeparator(k) ? DateSeparator::kRowHeight : 0) +
                 (chat.unread == id ? MessageListView::kUnreadDividerHeight : 0);
      }
      if (bottom + height >= low) placed.push_back({row, bottom, height});
      bottom += height;
    }
    return placed;
  }
  void expectSameWindow(const char* when) {
    const std::vector<MessageListView::Placed> window = list->layoutWindow();
    const std::vector<MessageListView::Placed> expected = linearWalk();
    ASSERT_FALSE(window.empty()) << when;
    ASSERT_EQ(window.size(), expected.size()) << when << " at " << list->pixels();
    for (size_t i = 0; i < window.size(); ++i) {
      EXPECT_EQ(window[i].row, expected[i].row) << when << " at " << list->pixels();
      EXPECT_DOUBLE_EQ(window[i].bottom, expected[i].bottom) << when << " row " << window[i].row;
      EXPECT_DOUBLE_EQ(window[i].height, expected[i].height) << when << " row " << window[i].row;
    }
  }

  ManualClock clock;
  LongChat chat{400};
  bool loading = false;
  GlassThemeHost host{GlassStyle::darkStyle()};
  MessageListView* list = nullptr;
};

TEST_F(MessageListWindow, TheWindowIsTheOneAWalkFromTheNewestRowFinds) {
  expectSameWindow("first frame");
  // A jump far up, then wheel steps to the oldest end and back down.
  list->scrollToPixels(list->maxExtent() / 2);
  expectSameWindow("jump");
  for (int step = 0; step < 5000 && list->pixels() < list->maxExtent(); ++step) {
    list->scrollToPixels(list->pixels() + 120);
    expectSameWindow("up");
  }
  ASSERT_EQ(list->pixels(), list->maxExtent());
  const int measured = list->measuredRows();
  for (int step = 0; step < 5000 && list->pixels() > 0; ++step) {
    list->scrollToPixels(list->pixels() - 330);
    expectSameWindow("down");
  }
  // Every row was measured on the way up; the way down measured none again.
  EXPECT_EQ(list->measuredRows(), measured);
}

// A content piece that draws some rows inside another row's box, as an album draws its later
// images in its first row.
class RowTakingContent final : public MessageMediaContent {
public:
  QSet<QString> taken;
  std::optional<MessageMediaBox> boxFor(const MessageBubbleRow&) override { return std::nullopt; }
  int layoutRevision(const QString&) const override { return 0; }
  void paint(QPainter&, const MessageBubbleRow&, const MessageBubbleGeometry&) override {}
  void setVisibleFractions(const QHash<QString, double>&) override {}
  bool tap(const QString&, const QPointF&) override { return false; }
  bool doubleTap(const QString&, const QPointF&) override { return false; }
  bool hidesRow(const QString& id) const override { return taken.contains(id); }
};

TEST_F(MessageListWindow, RowsAnotherRowDrawsTakeNoHeightAndNoPaint) {
  list->scrollToPixels(6000);
  const std::vector<MessageListView::Placed> before = list->layoutWindow();
  ASSERT_GE(before.size(), 2u);
  RowTakingContent content;
  content.taken.insert(chat.messages[size_t(chat.count() - 1 - before[0].row)].stableMessageId());
  list->setMediaContent(&content);
  list->scrollToPixels(6000);
  const std::vector<MessageListView::Placed> after = list->layoutWindow();
  auto placedRow = [&](int row) -> std::optional<MessageListView::Placed> {
    for (const auto& p : after)
      if (p.row == row) return p;
    return std::nullopt;
  };
  const auto taken = placedRow(before[0].row);
  const auto above = placedRow(before[1].row);
  ASSERT_TRUE(above);
  // Zero high, the taken row may fall just outside the window's edge; inside it, it has no height.
  if (taken) {
    EXPECT_EQ(taken->height, 0);
  }
  // The row above the taken one sits where the taken one stood.
  EXPECT_DOUBLE_EQ(above->bottom, before[0].bottom);
  EXPECT_DOUBLE_EQ(above->height, before[1].height);
  list->viewport()->grab();
  list->setMediaContent(nullptr);
}

// A content piece whose media start loading once their row is measured again (a new revision of
// the message) and say so at once, as a row's encrypted picture does: the list is asked where that
// row is from inside its own measure.
class LoadsWhenMeasured final : public MessageMediaContent {
public:
  QHash<QString, int> measures;
  std::optional<MessageMediaBox> boxFor(const MessageBubbleRow& row) override {
    const QString id = row.message.stableMessageId();
    if (measures[id]++ == 1) Q_EMIT rowChanged(id);
    return MessageMediaBox{QSizeF(200, 120)};
  }
  int layoutRevision(const QString&) const override { return 0; }
  void paint(QPainter&, const MessageBubbleRow&, const MessageBubbleGeometry&) override {}
  void setVisibleFractions(const QHash<QString, double>&) override {}
  bool tap(const QString&, const QPointF&) override { return false; }
  bool doubleTap(const QString&, const QPointF&) override { return false; }
};

// Each row is placed once: a row whose media spoke up while it was measured took a second place
// above itself, which in a short chat stood past the oldest message as a history loader that no
// load ever took away.
TEST_F(MessageListWindow, ARowWhoseMediaChangeWhileItIsMeasuredIsPlacedOnce) {
  chat.messages.resize(2);
  LoadsWhenMeasured content;
  list->setMediaContent(&content);
  list->viewport()->grab();
  // A new revision of both messages (a receipt), and the frame that lays the list out after it.
  for (const Message& m : chat.messages) ++chat.revisions[m.stableMessageId()];
  list->timelineChanged();
  list->viewport()->grab();
  expectSameWindow("after the frame");
  ASSERT_FALSE(list->layoutWindow().empty());
  EXPECT_EQ(list->layoutWindow().back().row, chat.count() - 1) << "no row past the oldest message";
  list->setMediaContent(nullptr);
}

TEST_F(MessageListWindow, ARowBelowTheWindowThatGrowsMovesEveryRowAboveIt) {
  list->scrollToPixels(6000);
  const std::vector<MessageListView::Placed> before = list->layoutWindow();
  ASSERT_FALSE(before.empty());
  // A row near the newest end, far below the window, gets a longer text in a new revision; the
  // list is only laid out again, as for the frame after a row's own change.
  Message& grown = chat.messages[size_t(chat.count() - 3)];
  const double oldHeight = list->bubbleGeometry(grown.stableMessageId())->height;
  grown.content = QStringLiteral("длинная строка ").repeated(200);
  chat.revisions[grown.stableMessageId()] = 1;
  list->layoutWindow();
  const double newHeight = list->bubbleGeometry(grown.stableMessageId())->height;
  ASSERT_GT(newHeight, oldHeight);
  expectSameWindow("after the row grew");
  // The rows that were on screen are as far above as the row grew.
  list->scrollToPixels(list->pixels() + newHeight - oldHeight);
  const std::vector<MessageListView::Placed> after = list->layoutWindow();
  ASSERT_EQ(after.front().row, before.front().row);
  EXPECT_DOUBLE_EQ(after.front().bottom, before.front().bottom + newHeight - oldHeight);
}

TEST_F(MessageListWindow, NewRowsTheDividerAndTheLoaderPlaceTheWindowAgain) {
  list->scrollToPixels(3000);
  expectSameWindow("before");
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"a new message at the newest end", [&] { chat.add(chat.count()); }},
      {"the unread divider below the window",
       [&] { chat.unread = chat.messages[size_t(chat.count() - 5)].stableMessageId(); }},
      {"the history loader on top", [&] { loading = true, list->setLoadingMore(true); }},
  };
  for (const auto& c : changes) {
    c.change();
    list->timelineChanged();
    expectSameWindow(c.what);
  }
  // A message that came in before the list said so is placed as well: the newest row moved.
  chat.add(chat.count());
  chat.messages.erase(chat.messages.begin());
  expectSameWindow("a message in, the oldest out, not yet told");
  // The extent grows as the rows on the way are measured.
  for (int jump = 0; jump < 200 && list->pixels() < list->maxExtent(); ++jump) {
    list->scrollToPixels(list->maxExtent());
    list->layoutWindow();
  }
  expectSameWindow("the loader at the oldest end");
  EXPECT_EQ(list->layoutWindow().back().row, chat.count());
}

TEST_F(MessageListWindow, AnAnimatedScrollEasesOutToItsEndOnTheTicker) {
  list->scrollToPixels(5000);
  ASSERT_EQ(list->pixels(), 5000);
  QSignalSpy scrolled(list, &MessageListView::scrolled);
  list->animateToPixels(0, 300ms);
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(clock, 16ms));
  EXPECT_EQ(list->pixels(), 5000);
  clock.advance(150ms);
  // Half the time covers more than half the way, but not all of it.
  EXPECT_LT(list->pixels(), 2500);
  EXPECT_GT(list->pixels(), 0);
  // The first tick of the 16 ms ticker at or past the end lands it.
  clock.advance(150ms + 16ms);
  EXPECT_EQ(list->pixels(), 0);
  EXPECT_FALSE(list->isScrollAnimating());
  // Every step reported its position, ending at the newest end.
  ASSERT_GT(scrolled.count(), 2);
  EXPECT_EQ(scrolled.last().at(0).toDouble(), 0);

  // A wheel step during a run takes over from it.
  list->scrollToPixels(5000);
  list->animateToPixels(0, 300ms);
  clock.advance(32ms);
  const double reached = list->pixels();
  QWheelEvent wheel(QPointF(100, 100), list->mapToGlobal(QPointF(100, 100)), QPoint(0, 120), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(list->viewport(), &wheel);
  EXPECT_EQ(list->pixels(), reached + 120);
  clock.advance(300ms);
  EXPECT_EQ(list->pixels(), reached + 120);
}

TEST_F(MessageListWindow, ATouchpadScrollEndsWithTheVelocityOfItsLastSteps) {
  QSignalSpy fling(list, &MessageListView::flingEnded);
  auto wheel = [&](Qt::ScrollPhase phase, int dy) {
    QWheelEvent event(QPointF(100, 100), list->mapToGlobal(QPointF(100, 100)), QPoint(0, dy), QPoint(0, dy * 8 / 3),
                      Qt::NoButton, Qt::NoModifier, phase, false);
    QCoreApplication::sendEvent(list->viewport(), &event);
  };
  list->scrollToPixels(2000);
  const struct {
    const char* gesture;
    std::vector<std::pair<int, std::chrono::milliseconds>> steps;  // pixels, then the pause after
    std::chrono::milliseconds rest;
    std::optional<double> velocity;
  } gestures[] = {
      // Towards the newest end: 3 × 30 px after the first step, over 30 ms.
      {"a quick flick down the list", {{-30, 10ms}, {-30, 10ms}, {-30, 10ms}, {-30, 0ms}}, 0ms, -3000},
      {"a slow one up", {{5, 40ms}, {5, 40ms}, {5, 0ms}}, 0ms, 125},
      {"one that rested before lifting", {{-30, 10ms}, {-30, 10ms}, {-30, 0ms}}, 120ms, 0},
  };
  for (const auto& g : gestures) {
    fling.clear();
    wheel(Qt::ScrollBegin, 0);
    for (const auto& [dy, pause] : g.steps) {
      wheel(Qt::ScrollUpdate, dy);
      clock.advance(pause);
    }
    clock.advance(g.rest);
    wheel(Qt::ScrollEnd, 0);
    ASSERT_EQ(fling.count(), 1) << g.gesture;
    EXPECT_DOUBLE_EQ(fling.at(0).at(0).toDouble(), *g.velocity) << g.gesture;
  }
  // A mouse wheel has no phases and flings nothing.
  fling.clear();
  wheel(Qt::NoScrollPhase, -120);
  EXPECT_EQ(fling.count(), 0);
}

TEST(MessageListLinks, APointerOverALinkShowsTheHandAndATapEmitsIt) {
  tamrix::testing::Shown shown(true);
  Message& m = shown.source.messages.back();
  const QString id = m.stableMessageId();
  m.type = MessageType::text;
  m.content = QStringLiteral("Ссылка https://example.com/a и id: ab12cd");
  shown.list->setSource(&shown.source);
  shown.host.show();
  shown.list->layoutWindow();
  QSignalSpy links(shown.list, &MessageListView::bubbleLinkTapped);
  QSignalSpy ids(shown.list, &MessageListView::bubbleContactIdTapped);
  auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, shown.list->viewport()->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(shown.list->viewport(), &event);
  };
  // Walk the pointer down the view until it shows the hand: the first link box it meets.
  std::optional<QPointF> found;
  const QSize size = shown.list->viewport()->size();
  for (int y = size.height() - 1; y >= 0 && !found; y -= 2) {
    for (int x = 0; x < size.width() && !found; x += 4) {
      send(QEvent::MouseMove, QPointF(x, y), Qt::NoButton, Qt::NoButton);
      if (shown.list->viewport()->cursor().shape() == Qt::PointingHandCursor) found = QPointF(x, y);
    }
  }
  ASSERT_TRUE(found);
  send(QEvent::MouseButtonPress, *found, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, *found, Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(links.count() + ids.count(), 1);
  if (links.count() == 1) {
    EXPECT_EQ(links.at(0).at(0).toString(), id);
    EXPECT_EQ(links.at(0).at(1).toString(), QStringLiteral("https://example.com/a"));
  } else {
    EXPECT_EQ(ids.at(0).at(1).toString(), QStringLiteral("AB12CD"));
  }
  send(QEvent::MouseMove, QPointF(1, 1), Qt::NoButton, Qt::NoButton);
  EXPECT_NE(shown.list->viewport()->cursor().shape(), Qt::PointingHandCursor);
}

// What the list puts down for the fixture rows, as the window composes it.
QImage frameOf(tamrix::testing::Shown& shown, int scale = 1) {
  QImage image(shown.host.size() * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  shown.host.render(&painter);
  return image;
}

TEST(MessageListPictures, BlittedRowsPutDownThePixelsOfADirectPaint) {
  // Both themes, on a plain screen and rendered at twice the pixels (as a HiDPI screen or a
  // picture of the window is).
  for (const auto& [dark, scale] : {std::pair{true, 1}, std::pair{false, 1}, std::pair{true, 2}}) {
    tamrix::testing::Shown shown(dark);
    // Rows off whole pixels too: the list scrolled by a fraction.
    shown.list->setContentInsets(0, 0.4);
    frameOf(shown, scale);
    const int painted = shown.list->paintedPictures();
    ASSERT_GT(painted, 0) << dark << scale;
    const QImage kept = frameOf(shown, scale);
    EXPECT_EQ(shown.list->paintedPictures(), painted) << dark << scale;
    shown.list->setKeepsRowPictures(false);
    const QImage direct = frameOf(shown, scale);
    EXPECT_EQ(shown.list->paintedPictures(), painted) << dark << scale;
    // A picture rounds translucent paint once more than a direct paint does: a few levels of 255,
    // never an edge moved.
    EXPECT_LE(largestChannelDifference(kept, direct), 3) << dark << scale;
  }
}

TEST(MessageListPictures, ARowIsPaintedAgainOnlyWhenWhatItShowsChanges) {
  tamrix::testing::Shown shown(true);
  frameOf(shown);
  const int first = shown.list->paintedPictures();
  const QString text = shown.source.messages[1].stableMessageId();
  const struct {
    const char* change;
    std::function<void()> apply;
    bool every;  // every row at rest, else one
  } cases[] = {
      {"a new revision of one row", [&] { shown.source.revisions[text] = 1; }, false},
      {"the row highlighted, once its fade-in ended",
       [&] {
         shown.source.highlighted = text;
         frameOf(shown);
         shown.clock.advance(std::chrono::milliseconds(BubbleMotion::kHighlightMs));
       },
       false},
      {"a new list", [&] { shown.list->timelineChanged(); }, true},
      {"another width", [&] { shown.host.resize(440, 1500); }, true},
      {"another theme", [&] { shown.host.setGlassStyle(GlassStyle::forDark(false)); }, true},
      {"half a pixel further", [&] { shown.list->setContentInsets(0, 0.5); }, true},
  };
  for (const auto& c : cases) {
    const int before = shown.list->paintedPictures();
    c.apply();
    frameOf(shown);
    EXPECT_EQ(shown.list->paintedPictures() - before, c.every ? first : 1) << c.change;
    // The frame after it blits.
    const int after = shown.list->paintedPictures();
    frameOf(shown);
    EXPECT_EQ(shown.list->paintedPictures(), after) << c.change;
  }
}

}  // namespace
