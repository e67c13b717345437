// The details sheet and the quick call opened from the calls tab: which buttons an entry gets,
// the full status words, focus in and Escape out, and the call back each of them asks for;
// screenshots in both themes.
#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/calls/screens/history/call_details_sheet.h"
#include "features/calls/screens/history/call_history_screen.h"
#include "features/calls/screens/history/floating_circle_button.h"
#include "features/calls/screens/history/quick_call_modal.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QTest>

#include <gtest/gtest.h>

namespace call_history_sheets_test {

using tamrix::AppNotificationService;
using tamrix::CallDetailsSheet;
using tamrix::CallHistoryCallRequest;
using tamrix::CallHistoryScreen;
using tamrix::CallHistoryScreenPorts;
using tamrix::GlassOverlay;
using tamrix::ManualClock;
using tamrix::calls::CallDirection;
using tamrix::calls::CallHistoryEntry;
using tamrix::calls::CallResult;
using tamrix::testing::waitUntil;

namespace {

// The start is given in local time, with seconds, so the sheet reads 10:30:15 in whatever zone the
// tests run. The chat and the peer are the caller's choice, because they decide which actions an
// entry gets.
CallHistoryEntry entry(std::optional<int64_t> chatId, std::optional<int64_t> peer) {
  CallHistoryEntry e;
  e.id = e.callId = QStringLiteral("c-1");
  e.title = QStringLiteral("Анна");
  e.peerName = QStringLiteral("Анна");
  e.startedAt = QDateTime(QDate(2026, 3, 5), QTime(10, 30, 15), Qt::LocalTime);
  e.direction = CallDirection::outgoing;
  e.result = CallResult::cancelled;
  e.chatId = chatId;
  e.peerUserId = peer;
  return e;
}

// Without motion, so that a sheet stands in its place as soon as it opens.
tamrix::GlassStyle still(bool dark) {
  tamrix::GlassStyle style = tamrix::GlassStyle::forDark(dark);
  style.reduceAnimations = true;
  return style;
}

// The layer deletes itself once it has closed.
bool closed(QPointer<QWidget>& surface) {
  // Widgets deleted later wait for a posted event, so each turn delivers those events itself. The
  // pointer becomes null when the widget is destroyed; closing without deletion would not pass.
  return waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return surface.isNull();
  });
}

// A window for the sheets to open over. It has to be declared before anything on the stack that
// takes its host as a parent.
struct Root {
  explicit Root(bool dark) : host(still(dark)) {
    const auto style = tamrix::GlassStyle::forDark(dark);
    // Filled with the theme's background, so the translucent surfaces are pictured over a known
    // colour.
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, style.scheme.background);
    host.setPalette(pal);
    host.resize(480, 860);
    // The host is already visible when children are added, and Qt does not show those by itself,
    // so the screen made later has to be shown explicitly.
    host.show();
  }
  tamrix::GlassThemeHost host;
};

TEST(CallDetailsSheet, ButtonsFollowWhatTheEntryCanReach) {
  struct Case {
    const char* label;
    // A peer is enough for the call back button, while opening the chat needs the chat itself.
    std::optional<int64_t> chatId, peer;
    bool callBack, openChat;
  };
  const std::vector<Case> cases = {
      {"neither", std::nullopt, std::nullopt, false, false},
      {"peer only", std::nullopt, 42, true, false},
      {"chat and peer", 5, 42, true, true},
  };
  for (const Case& c : cases) {
    Root root(true);
    const CallHistoryEntry e = entry(c.chatId, c.peer);
    std::function<void()> openChat;
    // The action is passed just for an entry with a chat, so the sheet of a peer alone gets an
    // empty one.
    if (e.chatId) openChat = [] {};
    // The sheet is on the stack and also a child of the root. Being declared later it is destroyed
    // first and leaves the parent, which then does not delete it.
    CallDetailsSheet sheet(
        e, QStringLiteral("Анна"), std::nullopt, [] {}, openChat, &root.host);
    EXPECT_EQ(sheet.findChild<tamrix::GlassGradientButton*>("call_details_call_back") != nullptr, c.callBack)
        << c.label;
    EXPECT_EQ(sheet.findChild<tamrix::GlassOutlineButton*>("call_details_open_chat") != nullptr, c.openChat) << c.label;
  }
}

TEST(CallDetailsSheet, StatusInFullWords) {
  Root root(false);
  // A cancelled call. The same entry is changed step by step below, and a new sheet is built for
  // each state.
  CallHistoryEntry e = entry(5, 42);
  e.resultDetail = QStringLiteral("no_answer");
  CallDetailsSheet answered(
      e, QStringLiteral("Анна"), std::nullopt, [] {}, {}, &root.host);
  // The status is the last row, and the detail takes precedence over the result: this call is
  // cancelled but reads as not answered.
  EXPECT_EQ(answered.detailRows().back().second, "Звонок дошел, но трубку не сняли");
  e.resultDetail.reset();
  CallDetailsSheet plain(
      e, QStringLiteral("Анна"), std::nullopt, [] {}, {}, &root.host);
  // With the detail gone the result itself gives the words.
  EXPECT_EQ(plain.detailRows().back().second, "Отменён");
  EXPECT_EQ(plain.detailRows()[1].second, "10:30:15");
  e.result = CallResult::completed;
  e.duration = std::chrono::seconds(3725);
  CallDetailsSheet hour(
      e, QStringLiteral("Анна"), std::nullopt, [] {}, {}, &root.host);
  // A completed call with a duration gets it as the third row: 3725 s is 1 h, 2 min and 5 s.
  EXPECT_EQ(hour.detailRows()[2].second, "1:02:05");
}

class CallHistorySheetsTest : public ::testing::Test {
protected:
  // The shared instance is this fixture's queue for the length of the test and is cleared before
  // the queue is destroyed.
  void SetUp() override { AppNotificationService::setInstance(&toasts); }
  void TearDown() override { AppNotificationService::setInstance(nullptr); }

  // The screen belongs to the root's host, so the returned pointer is good while the root lives.
  // Requests are recorded in the fixture and outlast both.
  CallHistoryScreen* make(Root& root, std::vector<CallHistoryEntry> entries) {
    CallHistoryScreenPorts ports;
    // A fixed copy: deleting records the id but the list stays the same, and with no subscription
    // the screen is not told of changes.
    ports.history = [entries] { return entries; };
    ports.unviewedMissedCount = [] { return 0; };
    ports.startCall = [this](CallHistoryCallRequest request) { started.push_back(std::move(request)); };
    ports.openChat = [this](int64_t chatId, QString) { openedChats.push_back(chatId); };
    ports.deleteEntry = [this](QString callId) { deleted.push_back(callId); };
    auto* screen = new CallHistoryScreen(ports, clock, toasts, {}, {}, &root.host);
    screen->setGeometry(root.host.rect());
    screen->show();
    return screen;
  }

  // Noon on the entry's own day, taken in local time and handed over as UTC, so the call is from
  // today in any zone.
  ManualClock clock{QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::LocalTime).toUTC()};
  AppNotificationService toasts{clock};
  std::vector<CallHistoryCallRequest> started;
  std::vector<int64_t> openedChats;
  std::vector<QString> deleted;
};

TEST_F(CallHistorySheetsTest, ARowOpensItsDetailsWithFocusInsideAndEscapeCloses) {
  Root root(true);
  CallHistoryScreen* screen = make(root, {entry(5, 42)});
  // Control 0 is the row itself, which opens the details; control 1, the avatar, opens the quick
  // call.
  screen->rowsView()->activatePaintedControl(0);
  // A guarded pointer, because the layer deletes itself after closing and a plain one would be
  // left dangling.
  QPointer<QWidget> surface = screen->openSurface();
  ASSERT_TRUE(surface);
  auto* callBack = surface->findChild<tamrix::GlassGradientButton*>("call_details_call_back");
  ASSERT_TRUE(callBack);
  // Focus moves in after the layer has opened, so it is waited for. While nothing has focus the
  // check is simply false.
  ASSERT_TRUE(waitUntil([&] { return surface->isAncestorOf(QApplication::focusWidget()); }));
  EXPECT_FALSE(tamrix::testing::saveScreenshot(&root.host, "calls_details_dark").isEmpty());
  // Sent to whatever has focus inside, so the key travels up through the layer as it does for a
  // person.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(closed(surface));
  EXPECT_TRUE(started.empty());

  // Again, and this time the call back: the sheet closes and the call is asked for.
  screen->rowsView()->activatePaintedControl(0);
  surface = screen->openSurface();
  ASSERT_TRUE(surface);
  surface->findChild<tamrix::GlassGradientButton*>("call_details_call_back")->click();
  // The request is there as soon as the click returns; the sheet may go later.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started.front().chatId, 5);
  ASSERT_TRUE(closed(surface));
  screen->rowsView()->activatePaintedControl(0);
  surface = screen->openSurface();
  ASSERT_TRUE(surface);
  // Opening the chat is reached from a third, fresh sheet, since the first two have deleted
  // themselves.
  surface->findChild<tamrix::GlassOutlineButton*>("call_details_open_chat")->click();
  EXPECT_EQ(openedChats, std::vector<int64_t>{5});
}

TEST_F(CallHistorySheetsTest, TheAvatarOpensTheQuickCall) {
  for (bool video : {false, true}) {
    // One flag drives both the theme and the kind of call, so two rounds give a light picture of
    // an audio call and a dark one of a video call.
    Root root(video);
    // The fixture lasts through both rounds, so the request of the first is removed before the
    // second is counted.
    started.clear();
    CallHistoryEntry e = entry(5, 42);
    e.withVideo = video;
    CallHistoryScreen* screen = make(root, {e});
    screen->rowsView()->activatePaintedControl(1);
    QPointer<QWidget> surface = screen->openSurface();
    ASSERT_TRUE(surface);
    auto* call = surface->findChild<tamrix::FloatingCircleButton*>("quick_call_call");
    ASSERT_TRUE(call);
    // The button follows the recorded call: a video call offers video again, and the request below
    // carries the same choice.
    EXPECT_EQ(call->icon(), video ? tamrix::GlassIcon::videocam : tamrix::GlassIcon::phone);
    ASSERT_TRUE(waitUntil([&] { return surface->isAncestorOf(QApplication::focusWidget()); }));
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&root.host, video ? "calls_quick_call_dark" : "calls_quick_call_light")
                     .isEmpty());
    call->click();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front().withVideo, video);
    ASSERT_TRUE(closed(surface));
  }
}

TEST_F(CallHistorySheetsTest, TheActionsMenuOffersWhatTheEntryAllows) {
  for (bool dark : {false, true}) {
    Root root(dark);
    deleted.clear();
    CallHistoryScreen* screen = make(root, {entry(std::nullopt, 42)});
    auto* view = screen->rowsView();
    // Row 0 is the day header, so the single entry is row 1.
    const QPoint at = view->cardRect(1).center().toPoint();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
    QApplication::sendEvent(view, &menu);
    QPointer<QWidget> surface = screen->openSurface();
    ASSERT_TRUE(surface);
    auto* list = surface->findChild<tamrix::GlassActionList*>("call_history_actions");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rowCount(), 5);
    // Without a chat there is none to go to.
    EXPECT_FALSE(list->row(1)->isEnabled());
    // Deleting needs neither a chat nor a peer, so this row stays enabled beside the disabled one
    // above.
    EXPECT_TRUE(list->row(3)->isEnabled());
    EXPECT_FALSE(
        tamrix::testing::saveScreenshot(&root.host, dark ? "calls_actions_dark" : "calls_actions_light").isEmpty());
    QTest::mouseClick(list->row(3), Qt::LeftButton);
    // The menu passes on the call's id, which is also how the history finds the entry.
    EXPECT_EQ(deleted, std::vector<QString>{"c-1"});
    ASSERT_TRUE(closed(surface));
  }
}

TEST_F(CallHistorySheetsTest, DetailsScreenshotLight) {
  Root root(false);
  // A peer without a chat still gets the call back button, so this picture also sets up the
  // warning checked at the end.
  CallHistoryEntry e = entry(std::nullopt, 42);
  e.encrypted = true;
  e.resultDetail = QStringLiteral("no_answer");
  CallHistoryScreen* screen = make(root, {e});
  screen->rowsView()->activatePaintedControl(0);
  ASSERT_TRUE(screen->openSurface());
  // Waiting for the focus first puts the focused button in the picture.
  ASSERT_TRUE(waitUntil([&] { return screen->openSurface()->isAncestorOf(QApplication::focusWidget()); }));
  EXPECT_FALSE(tamrix::testing::saveScreenshot(&root.host, "calls_details_light").isEmpty());
  // A peer with no chat: the call back warns and places nothing.
  screen->openSurface()->findChild<tamrix::GlassGradientButton*>("call_details_call_back")->click();
  EXPECT_TRUE(started.empty());
  // The button being there is no promise of a call: the chat is checked when it is pressed, and
  // the warning comes through the toast queue a moment later.
  ASSERT_TRUE(waitUntil([&] { return toasts.current() != nullptr; }));
  EXPECT_EQ(toasts.current()->message, "Для перезвона требуется ID чата");
}

}  // namespace

}  // namespace call_history_sheets_test
