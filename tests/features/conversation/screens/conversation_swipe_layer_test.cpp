// The conversation's swipes and selection marks over the real screen, controller and loopback
// chat server: the decision distances, the back swipe's hold and release, the reply target taken
// once, right to left, selection taps, and pictures of each in both themes.
#include "features/conversation/screens/conversation_swipe_layer.h"

#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "features/composer/widgets/compose_security_hint.h"
#include "features/conversation/screen_state/conversation_session_fixture.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/widgets/message_list_view.h"
#include "support/screenshot.h"

#include <QMouseEvent>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Sends mouse and touch input straight to the message list's viewport and reads what came of it
// from the swipe layer's offsets, the controller's reply and selection, and the count of
// navigation pops. A test stores messages and opens the conversation first, then calls show(), and
// may call it again over the same controller. Reply and selection live in that controller and
// outlast a show(), so tests that loop over themes clear them at the end of each pass.
class ConversationSwipes : public ConversationTest {
protected:
  // The swipe distances in the tests are shares of this width: 20 % is 96 px, 35 % is 168 px and
  // 62 % is 297.6 px.
  static constexpr int kWidth = 480;

  // The host goes first and takes the screen along, since the screen still refers to the session
  // until then.
  void TearDown() override {
    delete host;
    session.reset();
    ConversationTest::TearDown();
  }

  // Does not open the conversation itself, so a->openAndStart() must have run before. The returned
  // screen lives until the next show() or TearDown().
  ChatConversationScreen& show(bool dark, Qt::LayoutDirection direction = Qt::LeftToRight) {
    delete host;
    host = new GlassThemeHost(GlassStyle::forDark(dark));
    host->setLayoutDirection(direction);
    host->resize(kWidth, 640);
    ChatConversationScreenPorts ports{clock};
    ports.chatService = a->chat.get();
    ports.numericUserId = a->userId;
    ports.postgresUserId = a->userId;
    ports.slotId = a->slot;
    // Stands in for leaving the page: it only counts and reports success, so the screen stays in
    // place and can still be examined after a back swipe.
    ports.popNavigation = [this] {
      ++pops;
      return true;
    };
    ChatConversationScreenParams params;
    params.chatId = chat;
    params.title = QStringLiteral("Вера");
    params.type = QStringLiteral("direct");
    session = openSession(*a, params, ports);
    screen = new ChatConversationScreen(*session, {}, host);
    screen->setGeometry(host->rect());
    host->show();
    // Work done in one round can post events or ask for a frame that only the next round serves,
    // hence more than one.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      FrameScheduler::instance().frameRendered();
    }
    // Gives each show() the same starting position in the list, so the tests find their rows in
    // the same place.
    screen->list().scrollToPixels(0);
    return *screen;
  }

  QWidget* viewport() const { return screen->list().viewport(); }

  void send(QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = {}) {
    // At a release the button is no longer held, whereas a press and a move report it as down.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, viewport()->mapToGlobal(at), Qt::LeftButton, held, modifiers);
    // sendEvent() delivers before it returns, so a test can check the offset directly after a
    // move, without waiting.
    QCoreApplication::sendEvent(viewport(), &event);
  }
  // A drag from `from` in steps of (dx, dy), the pointer still down at the end.
  QPointF drag(QPointF from, double dx, double dy, int steps = 6) {
    // The release is left to the caller, who can then check the held state first and needs the
    // returned point to let go there. A drag of -95 px in the default six steps moves about 15.8
    // px at a time.
    send(QEvent::MouseButtonPress, from);
    QPointF at = from;
    for (int k = 0; k < steps; ++k) {
      at += QPointF(dx / steps, dy / steps);
      send(QEvent::MouseMove, at);
    }
    return at;
  }
  MessageListView::ShownRow rowOf(const QString& id) {
    for (const auto& row : screen->list().shownRows())
      if (row.id == id) return row;
    // The search covers only the rows shown at the moment. ADD_FAILURE() marks the test as failed
    // but does not end it, so the caller goes on with an empty row.
    ADD_FAILURE() << "no row " << id.toStdString();
    return {};
  }
  void store(int n) {
    // The messages come from b and are thus incoming for a, whose screen is shown. They have to be
    // stored before the conversation is opened, so that opening it loads them.
    for (int i = 0; i < n; ++i)
      chats.addMessage(chat, b->slot,
                       Json{{"text", "сообщение " + std::to_string(i)}, {"encrypted", false}, {"is_read", true}});
  }
  QString picture(const QString& name, bool dark) {
    return saveScreenshot(host, QStringLiteral("conversation_swipe_") + name + (dark ? "_dark" : "_light"));
  }
  std::unique_ptr<ConversationSession> session;

  GlassThemeHost* host = nullptr;
  ChatConversationScreen* screen = nullptr;
  // Not reset by show(), so a test that counts per case has to set it to zero itself.
  int pops = 0;
};

TEST_F(ConversationSwipes, TheBackSwipeDecidesAfter18pxHoldsAt62PercentAndLeavesFrom35Percent) {
  store(6);
  a->openAndStart(chat);
  struct Case {
    const char* name;
    Qt::LayoutDirection direction;
    double dx, dy;
    // The offset expected while the button is still down. It is positive in both directions: a
    // drag of -192 px from right to left is held at 192.
    double heldOffset;
    // Whether the release has to pop the page, once the movement that follows it has ended.
    bool leaves;
  };
  const double w = kWidth;
  // The first distance is counted over both axes: 12 + 6 = 18 px is not yet enough to decide. With
  // 10 across and 30 down the gesture is decided, but in favour of scrolling. At 34 % (163.2 px)
  // the page returns, at 35 % (168 px) it leaves, and a drag of 90 % (432 px) is held at 297.6 px.
  const Case cases[] = {
      {"18 px moves nothing", Qt::LeftToRight, 12, 6, 0, false},
      {"mostly vertical is the list's", Qt::LeftToRight, 10, 30, 0, false},
      {"leftward is not a back swipe", Qt::LeftToRight, -0.5 * w, 0, 0, false},
      {"34 % springs back", Qt::LeftToRight, 0.34 * w, 0, 0.34 * w, false},
      {"35 % slides out", Qt::LeftToRight, 0.35 * w, 0, 0.35 * w, true},
      {"held at 62 %", Qt::LeftToRight, 0.9 * w, 0, 0.62 * w, true},
      {"right to left takes a leftward drag", Qt::RightToLeft, -0.4 * w, 0, 0.4 * w, true},
      {"right to left refuses a rightward one", Qt::RightToLeft, 0.4 * w, 0, 0, false},
  };
  for (const Case& c : cases) {
    pops = 0;
    ChatConversationScreen& s = show(true, c.direction);
    // Several drags end outside the viewport, such as 60 - 240 = -180 for the leftward one. They
    // still arrive, because the events are addressed to the viewport directly.
    const QPointF end = drag(QPointF(60, viewport()->height() / 2.0), c.dx, c.dy);
    // The offset is measured from the press and not from the point where the swipe was decided.
    // The tolerance absorbs the rounding of adding up the steps.
    EXPECT_NEAR(s.swipes()->backOffset(), c.heldOffset, 0.01) << c.name;
    send(QEvent::MouseButtonRelease, end);
    // Animations are not reduced in this fixture, so the page takes time to slide out or spring
    // back, and the pop is counted only after that.
    ASSERT_TRUE(waitUntil([&] { return !s.swipes()->isSettling(); }, 2000ms)) << c.name;
    EXPECT_EQ(pops, c.leaves ? 1 : 0) << c.name;
    if (!c.leaves) {
      EXPECT_EQ(s.swipes()->backOffset(), 0) << c.name;
    }
  }
}

// Repeats a back swipe by touch, over a distance between the two thresholds, so that it is neither
// held back nor too short to leave.
TEST_F(ConversationSwipes, AFingerSwipesAsTheMouseDoes) {
  store(6);
  a->openAndStart(chat);
  ChatConversationScreen& s = show(true);
  // The test owns the touch device it makes.
  const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
  QPointingDevice* finger = device.get();
  const QPoint from(60, viewport()->height() / 2);
  QTest::touchEvent(viewport(), finger).press(0, from);
  // Each touchEvent() temporary sends its event when it is destroyed, so the moves arrive one by
  // one. Six moves of 40 px make 240 px, half of the width.
  for (int k = 1; k <= 6; ++k) QTest::touchEvent(viewport(), finger).move(0, from + QPoint(k * 40, 0));
  EXPECT_DOUBLE_EQ(s.swipes()->backOffset(), 240);
  QTest::touchEvent(viewport(), finger).release(0, from + QPoint(240, 0));
  ASSERT_TRUE(waitUntil([&] { return pops == 1; }, 2000ms));
}

TEST_F(ConversationSwipes, PicturesOfABackSwipeAtThirtyPercentAndAReplyBadge) {
  store(6);
  a->openAndStart(chat);
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark);
    // 30 % of the width is 144 px, short of the 35 % needed to leave, so the page springs back and
    // the same screen can serve for the reply picture.
    const QPointF end = drag(QPointF(60, viewport()->height() / 2.0), 0.30 * kWidth, 0);
    EXPECT_NEAR(s.swipes()->backProgress(), 0.30, 0.001);
    picture(QStringLiteral("back_30"), dark);
    send(QEvent::MouseButtonRelease, end);
    ASSERT_TRUE(waitUntil([&] { return !s.swipes()->isSettling(); }, 2000ms));

    const QString newest =
        a->controller->timeline().messages().at(a->controller->timeline().messages().size() - 1).stableMessageId();
    const MessageListView::ShownRow row = rowOf(newest);
    // At 70 px the badge is visible, while the row is still short of the 96 px at which a reply
    // swipe stops.
    const QPointF at = drag(row.band.center(), -70, 0);
    EXPECT_EQ(s.swipes()->replyRowId(), newest);
    EXPECT_LT(s.swipes()->replyOffset(), 0);
    picture(QStringLiteral("reply_badge"), dark);
    send(QEvent::MouseButtonRelease, at);
    ASSERT_TRUE(waitUntil([&] { return !s.swipes()->isSettling(); }, 2000ms));
    // Drops any reply the swipe may have left in the controller, which the next theme's show()
    // goes on using.
    a->controller->clearReply();
  }
}

TEST_F(ConversationSwipes, AReplySwipeTakesItsRowAsTheReplyTargetOnceAtItsDistance) {
  store(6);
  a->openAndStart(chat);
  ChatConversationScreen& s = show(true);
  const Message newest = a->controller->timeline().messages().at(a->controller->timeline().messages().size() - 1);
  const QPointF centre = rowOf(newest.stableMessageId()).band.center();
  // 14 px in all moves nothing.
  QPointF at = drag(centre, -10, 4, 2);
  EXPECT_EQ(s.swipes()->replyOffset(), 0);
  send(QEvent::MouseButtonRelease, at);
  EXPECT_FALSE(a->controller->replyingTo());

  // 20 % of 480 px is 96 px, the most a reply swipe goes.
  at = drag(centre, -95, 0);
  // At 95 px the drag is one short. The next move makes it 96 and takes the target at once, with
  // the button still down.
  EXPECT_FALSE(a->controller->replyingTo());
  send(QEvent::MouseMove, at + QPointF(-1, 0));
  ASSERT_TRUE(a->controller->replyingTo());
  EXPECT_EQ(a->controller->replyingTo()->stableMessageId(), newest.stableMessageId());
  EXPECT_DOUBLE_EQ(s.swipes()->replyOffset(), -96);
  // Further on and back again within the same gesture: the target is not taken a second time.
  a->controller->clearReply();
  // Measured from the start of the drag, these moves reach -135, then -35, then -125 px, so the
  // distance is passed a second time. The reply was cleared just before, so taking it again would
  // show.
  send(QEvent::MouseMove, at + QPointF(-40, 0));
  send(QEvent::MouseMove, at + QPointF(60, 0));
  send(QEvent::MouseMove, at + QPointF(-30, 0));
  EXPECT_FALSE(a->controller->replyingTo());
  send(QEvent::MouseButtonRelease, at);
  ASSERT_TRUE(waitUntil([&] { return !s.swipes()->isSettling(); }, 2000ms));
  EXPECT_EQ(s.swipes()->replyOffset(), 0);
  // No back swipe came of it.
  EXPECT_EQ(pops, 0);
}

TEST_F(ConversationSwipes, ATapOnASendersAvatarOpensTheSendersProfileAndNotInSelectionMode) {
  store(3);
  a->openAndStart(chat);
  ChatConversationScreen& s = show(false);
  const Message newest = a->controller->timeline().messages().at(a->controller->timeline().messages().size() - 1);
  const MessageListView::ShownRow row = rowOf(newest.stableMessageId());
  const MessageBubbleGeometry* geometry = s.list().bubbleGeometry(newest.stableMessageId());
  ASSERT_TRUE(geometry);
  ASSERT_FALSE(geometry->avatar.isEmpty());
  // The avatar's rectangle is relative to its row, so the row's top left corner is added to get a
  // point in the viewport.
  const QPointF at = row.band.topLeft() + geometry->avatar.center();
  // Starts with the newest message already selected, so a click that toggles it leaves it
  // unselected.
  a->controller->startSelection(newest);
  send(QEvent::MouseButtonPress, at);
  send(QEvent::MouseButtonRelease, at);
  // Gives a profile sheet that might open late the chance to appear before its absence is checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(s.profileSheet());
  // The click was the selection's: the row is out of it again.
  EXPECT_FALSE(a->controller->isMessageSelected(newest));
  a->controller->cancelSelection();
  QCoreApplication::processEvents();

  send(QEvent::MouseButtonPress, at);
  send(QEvent::MouseButtonRelease, at);
  // The same point as before now opens the profile, which shows that only the selection mode held
  // it back.
  ASSERT_TRUE(waitUntil([&] { return s.profileSheet() != nullptr; }));
}

TEST_F(ConversationSwipes, InSelectionModeAClickTogglesAndShiftClickSelectsTheRange) {
  store(6);
  a->openAndStart(chat);
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark);
    const auto& messages = a->controller->timeline().messages();
    const int n = messages.size();
    a->controller->startSelection(messages[n - 1]);
    QCoreApplication::processEvents();
    // The pill under the header gives way while selecting.
    EXPECT_FALSE(s.securityPill()->isVisible());
    // Copies, counted from the end of the list: the row at n - 3 lies between these two and is
    // never clicked itself.
    const Message second = messages[n - 2], fourth = messages[n - 4];
    QPointF at = rowOf(second.stableMessageId()).band.center();
    send(QEvent::MouseButtonPress, at);
    send(QEvent::MouseButtonRelease, at);
    EXPECT_TRUE(a->controller->isMessageSelected(second));
    at = rowOf(fourth.stableMessageId()).band.center();
    send(QEvent::MouseButtonPress, at, Qt::ShiftModifier);
    send(QEvent::MouseButtonRelease, at, Qt::ShiftModifier);
    // The selection started with n - 1, the click added n - 2, and the shift click on n - 4
    // brought in n - 3 as well, which makes four.
    EXPECT_EQ(a->controller->selectedCount(), 4);
    EXPECT_TRUE(a->controller->isMessageSelected(messages[n - 3]));
    // A second click takes one out again.
    at = rowOf(second.stableMessageId()).band.center();
    send(QEvent::MouseButtonPress, at);
    send(QEvent::MouseButtonRelease, at);
    EXPECT_FALSE(a->controller->isMessageSelected(second));
    // Has the list repainted before the picture is taken, so that it shows the row without its
    // mark.
    s.list().viewport()->update();
    QCoreApplication::processEvents();
    picture(QStringLiteral("selection"), dark);
    // The selection would otherwise carry over into the second theme, because the controller stays
    // the same.
    a->controller->cancelSelection();
  }
}

}  // namespace
