// The call screen in its two forms over a recording call port and history: the stand-alone
// search typed into its bar, the missed-only switch, the call side taking the page (and the
// calls tab only for video), its hang-up button from the keyboard; screenshots in both themes of
// the page with every status, its empty state, a focused row and the call side.
#include "features/calls/screens/call_screen.h"

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/calls/screens/active_call/active_call_view.h"
#include "services/media/avatar_cache_service.h"
#include "services/media/image_load_stats.h"
#include "support/event_loop.h"
#include "support/missing_ports.h"
#include "support/recording_call_screen_port.h"
#include "support/screenshot.h"
#include "support/toast_recorder.h"
#include "widgets/app_bar/derureru_nav_bar.h"
#include "widgets/app_bar/searchable_glass_app_bar.h"
#include "widgets/call_history_filter_toggle.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/call_control_button.h"

#include <QDir>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>

namespace call_screen_test {

using namespace std::chrono_literals;
using tamrix::CallHistoryScreen;
using tamrix::CallHistoryScreenPorts;
using tamrix::CallPhase;
using tamrix::CallScreen;
using tamrix::CallScreenCallState;
using tamrix::CallScreenController;
using tamrix::ImageLoadStats;
using tamrix::Json;
using tamrix::ManualClock;
using tamrix::MediaImageLoader;
using tamrix::calls::CallDirection;
using tamrix::calls::CallHistoryEntry;
using tamrix::calls::CallResult;
using tamrix::testing::expectEachMissingPortNamed;
using tamrix::testing::RecordingCallScreenPort;
using tamrix::testing::ToastRecorder;
using tamrix::testing::waitUntil;
using Form = CallScreenController::Form;

namespace {

// The times are UTC, while the fixture runs in a zone seven hours ahead. For example, utc(3, 5, 3,
// 30) is a call at 10:30 on 5 March on screen.
QDateTime utc(int month, int day, int hour, int minute) {
  return QDateTime(QDate(2026, month, day), QTime(hour, minute), Qt::UTC);
}

// The id is copied from callId before callId is moved away, and the title from name in the same
// way; swapping either pair would leave the first field empty. The result detail stays unset
// unless a case passes one.
CallHistoryEntry entry(QString callId, QString name, QDateTime startedAt, CallResult result,
                       std::optional<QString> detail = std::nullopt) {
  CallHistoryEntry e;
  e.id = callId;
  e.callId = std::move(callId);
  e.title = name;
  e.peerName = std::move(name);
  e.startedAt = std::move(startedAt);
  e.result = result;
  e.resultDetail = std::move(detail);
  e.chatId = 5;
  return e;
}

// Every status a row can show, over three local days.
std::vector<CallHistoryEntry> everyStatus() {
  // The test's "now" is noon on 5 March local time. The first five calls fall on 5 March (18:00
  // and 17:00 UTC on the 4th are 01:00 and 00:00 here), the next two on the 4th and the last three
  // on 1 March. Anna's is the sole missed one, which the missed-only test counts on.
  CallHistoryEntry anna = entry("c1", "Анна", utc(3, 5, 3, 30), CallResult::missed);
  anna.direction = CallDirection::incoming;
  CallHistoryEntry boris = entry("c2", "Борис", utc(3, 5, 2, 0), CallResult::completed);
  boris.duration = 65s;
  boris.withVideo = true;
  CallHistoryEntry long_ = entry("c3", "Вера", utc(3, 5, 1, 0), CallResult::completed);
  long_.duration = 3725s;
  return {anna,
          boris,
          long_,
          entry("c4", "Глеб", utc(3, 4, 18, 0), CallResult::cancelled),
          entry("c5", "Дарья", utc(3, 4, 17, 0), CallResult::cancelled, QStringLiteral("no_answer")),
          entry("c6", "Егор", utc(3, 4, 16, 0), CallResult::failed),
          entry("c7", "Жора", utc(3, 4, 15, 0), CallResult::declined),
          entry("c8", "Зоя", utc(3, 1, 9, 0), CallResult::completed, QStringLiteral("busy")),
          entry("c9", "Игорь", utc(3, 1, 8, 0), CallResult::failed, QStringLiteral("not_reached")),
          entry("c10", "Кира", utc(3, 1, 7, 0), CallResult::cancelled, QStringLiteral("declined"))};
}

// The window as it is on screen, focus included (the shared helper re-shows it and so drops the
// focus), written beside the other pictures.
QString pictureAsShown(QWidget* widget, const QString& name) {
  // Without TAMRIX_BUILD_DIR the pictures go under the current directory.
  const QString dir = qEnvironmentVariable("TAMRIX_BUILD_DIR", QDir::currentPath()) + "/screenshots";
  QDir().mkpath(dir);
  // Twice the pixels with a device pixel ratio of 2 keeps the painter in the widget's own
  // coordinates: a 420 by 760 window gives an 840 by 1520 picture.
  QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2.0);
  // A new QImage holds uninitialised pixels, so it is filled before the widget is drawn over it.
  image.fill(Qt::transparent);
  {
    // The painter lives in its own block so that drawing has ended before the image is saved.
    QPainter painter(&image);
    widget->render(&painter);
  }
  const QString path = dir + "/" + name + ".png";
  // An empty path means the file could not be written, which also covers a directory that could
  // not be made. The caller checks for it.
  return image.save(path) ? path : QString();
}

// Builds the screen over ports that read the fixture's own fields. A test sets entries, unviewed
// or port first, then calls make, and later sees in the same fields what the screen did.
class CallScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Whether TZ existed is kept apart from its value, because qgetenv gives an empty array for an
    // unset variable and TearDown has to tell the two apart.
    _hadTz = qEnvironmentVariableIsSet("TZ");
    _oldTz = qgetenv("TZ");
    qputenv("TZ", "Asia/Novosibirsk");
    // The C library keeps the zone it has read, so it is told to read TZ again after each change.
    // Day groups and row times depend on it.
    tzset();
  }
  void TearDown() override {
    // Puts back the zone the process had, so that later tests in the same run do not inherit this
    // one.
    if (_hadTz)
      qputenv("TZ", _oldTz);
    else
      qunsetenv("TZ");
    tzset();
  }

  // The lambdas read the fixture on each call rather than a copy taken here, so a changed list or
  // count is seen at the next read. The ports left out stay empty.
  CallHistoryScreenPorts historyPorts() {
    CallHistoryScreenPorts p;
    p.history = [this] { return entries; };
    p.unviewedMissedCount = [this] { return unviewed; };
    p.markMissedAsViewed = [this] { unviewed = 0; };
    return p;
  }

  // The screen's required services; the portrait's loader reaches no server.
  CallScreen::Options options() {
    CallScreen::Options o;
    // A plain pointer into the fixture. The screens are locals of the test bodies, so they are
    // gone before the fixture's members are.
    o.avatars = &avatars;
    o.portraits = MediaImageLoader({nullptr, nullptr, &stats});
    return o;
  }
  // The controller and the history are created bare and handed to the screen, which takes them
  // over once it is built. Both share the clock, so one advance moves every timer of the page.
  std::unique_ptr<CallScreen> make(Form form) {
    CallScreenController::Ports ports;
    ports.calls = &port;
    // The same counter stands behind the history's ports: marking from either side brings it to 0
    // for both.
    ports.unviewedMissedCount = [this] { return unviewed; };
    ports.markMissedAsViewed = [this] { unviewed = 0; };
    ports.location = [] { return QStringLiteral("/call"); };
    auto* controller = new CallScreenController(form, Json(), std::move(ports), clock);
    CallHistoryScreen::Inputs inputs;
    inputs.standalone = form == Form::standalone;
    // The embedded list starts 68 below the top, leaving room for the tab bar that lies over it;
    // the stand-alone form needs no such room.
    inputs.topInset = form == Form::standalone ? 0 : 68;
    auto* history = new CallHistoryScreen(historyPorts(), clock, toasts.service(), inputs, {});
    auto screen = std::make_unique<CallScreen>(controller, history, options(), clock);
    screen->resize(420, 760);
    return screen;
  }

  // The calls the list shows now, by title.
  static QStringList shownNames(CallScreen& screen) {
    // Reads the row model, not the painting, in list order. Day headers are rows too and are
    // skipped, so ten calls give ten names however many days they span.
    QStringList names;
    for (const auto& row : *screen.history()->rowsView()->rows())
      if (!row.isHeader()) names << row.displayName;
    return names;
  }

  // A call in progress, with a duration of 3725 s, which is 1 h 2 min 5 s, so that the hours must
  // appear. The status text is set as well, to show that the running time takes its place.
  static CallScreenCallState connectedCall(bool video) {
    CallScreenCallState s;
    s.hasActiveCall = true;
    s.callId = QStringLiteral("c1");
    s.phase = CallPhase::connected;
    s.title = QStringLiteral("Анна");
    s.statusText = QStringLiteral("На связи");
    s.duration = 3725s;
    s.videoCall = video;
    return s;
  }

  // 05:00 UTC is noon on 5 March in the fixture's zone. The clock is declared ahead of the avatar
  // cache and the toasts because both are constructed with it.
  ManualClock clock{utc(3, 5, 5, 0)};
  tamrix::AvatarCacheService avatars{QString(), clock};
  ImageLoadStats stats;
  ToastRecorder toasts{clock};
  RecordingCallScreenPort port;
  std::vector<CallHistoryEntry> entries = everyStatus();
  int unviewed = 0;

private:
  bool _hadTz = false;
  QByteArray _oldTz;
};

TEST_F(CallScreenTest, RefusesToBeBuiltWithoutThePicturesOfTheCall) {
  using Options = CallScreen::Options;
  // Each pair takes away one required service from an otherwise complete set, so a failure can be
  // tied to that service alone. The builder lambda then tries the whole construction with the
  // broken set.
  expectEachMissingPortNamed<Options>(
      {{"avatars", [](Options& o) { o.avatars = nullptr; }}, {"portraits", [](Options& o) { o.portraits.reset(); }}},
      [this] { return options(); },
      [this](Options o) {
        CallScreenController::Ports ports;
        ports.calls = &port;
        // Keeps the parts a screen that is not built does not take.
        QWidget keeper;
        auto* controller = new CallScreenController(Form::embedded, Json(), std::move(ports), clock);
        // The parent is set before the screen is tried, so the keeper deletes the controller and
        // the history if the constructor does not finish.
        controller->setParent(&keeper);
        auto* history = new CallHistoryScreen(historyPorts(), clock, toasts.service(), {}, {});
        history->setParent(&keeper);
        CallScreen built(controller, history, std::move(o), clock);
      });
}

// The search waits 220 ms after typing: at 219 ms all ten calls are still listed, and one more
// millisecond leaves Anna. The match ignores case, since the typed name is in small letters.
TEST_F(CallScreenTest, TheBarsSearchFindsCallsAfterTheLastKeyAndAllAtOnceWhenCleared) {
  auto screen = make(Form::standalone);
  screen->show();
  auto* bar = screen->appBar();
  ASSERT_NE(bar, nullptr);
  bar->openSearch();
  bar->typeText(QStringLiteral("анна"));
  clock.advance(219ms);
  EXPECT_EQ(shownNames(*screen).size(), 10);
  clock.advance(1ms);
  EXPECT_EQ(shownNames(*screen), QStringList{QStringLiteral("Анна")});

  // The clock is not advanced here: an emptied search must bring the list back without the typing
  // delay.
  bar->typeText(QString());
  EXPECT_EQ(shownNames(*screen).size(), 10);

  // Nothing found: the page shows the calls' own empty state, not the search's.
  bar->typeText(QStringLiteral("никто"));
  clock.advance(220ms);
  EXPECT_TRUE(shownNames(*screen).isEmpty());
  EXPECT_NE(screen->findChild<QWidget*>(QStringLiteral("call_history_empty")), nullptr);
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("call_history_search_empty")), nullptr);
}

TEST_F(CallScreenTest, TheMissedOnlySwitchCountsAndMarksTheMissedCalls) {
  // Set before the screen is built, so it finds one unviewed missed call from the start.
  unviewed = 1;
  auto screen = make(Form::standalone);
  screen->show();
  auto* toggle = screen->findChild<tamrix::CallHistoryFilterToggle*>(QStringLiteral("call_screen_missed_filter"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->missedCount(), 1);
  toggle->click();
  // The switch is waited for, not expected right after the click.
  ASSERT_TRUE(waitUntil([&] { return screen->controller()->missedOnly(); }));
  EXPECT_EQ(unviewed, 0);
  // Nine of the ten entries have another result, so Anna's call is what remains.
  EXPECT_EQ(shownNames(*screen), QStringList{QStringLiteral("Анна")});
  // The toggle is looked up again instead of reusing the pointer, so the test does not depend on
  // the same widget surviving the switch.
  toggle = screen->findChild<tamrix::CallHistoryFilterToggle*>(QStringLiteral("call_screen_missed_filter"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->missedOnly());
  EXPECT_EQ(toggle->missedCount(), 0);
}

TEST_F(CallScreenTest, TheCallSideTakesThePageAndItsButtonEndsTheCallFromTheKeyboard) {
  // The root is declared before the screen on purpose. Locals are destroyed in reverse order, so
  // the screen's unique_ptr deletes it first and it leaves the root's children; the other way
  // round it would be deleted twice.
  tamrix::GlassThemeHost root(tamrix::GlassStyle::forDark(true));
  root.resize(420, 760);
  auto screen = make(Form::standalone);
  screen->setParent(&root);
  root.show();
  // With no active call in the port the page starts on the history, so the next change is the
  // call's doing.
  ASSERT_FALSE(screen->showsCallView());

  CallScreenCallState ringing;
  ringing.hasActiveCall = true;
  ringing.callId = QStringLiteral("c1");
  ringing.phase = CallPhase::ringingOut;
  ringing.title = QStringLiteral("Анна");
  ringing.statusText = QStringLiteral("Звоним...");
  ringing.outgoingPending = true;
  // The port tells the screen directly, so the checks that follow need no waiting.
  port.set(ringing);
  ASSERT_TRUE(screen->showsCallView());
  EXPECT_FALSE(screen->appBar()->isVisible());
  EXPECT_FALSE(screen->navBar()->isVisible());
  auto* view = screen->callView();
  // Without the navigation the call side reaches the window's bottom edge.
  screen->layout()->activate();
  // Both bottom edges are mapped into the root's coordinates, since the two heights alone would
  // not show where the call side starts.
  EXPECT_EQ(view->mapTo(&root, QPoint(0, view->height())).y(), screen->mapTo(&root, QPoint(0, screen->height())).y());
  using Kind = tamrix::ActiveCallControlsModel::Kind;
  EXPECT_EQ(view->header()->state().title, QStringLiteral("Анна"));
  EXPECT_EQ(view->header()->statusLine(), QStringLiteral("Звоним..."));
  ASSERT_NE(view->control(Kind::hangup), nullptr);
  // While an outgoing call still rings, the hang-up button reads as a cancel; once connected it
  // reads as an end.
  EXPECT_EQ(view->control(Kind::hangup)->caption(), QStringLiteral("Отмена"));

  port.set(connectedCall(false));
  EXPECT_EQ(view->header()->statusLine(), QStringLiteral("1:02:05")) << "the running time, hours shown";
  // Fetched again after the phase change, because the controls may not be the same widgets as
  // while ringing.
  auto* hangup = view->control(Kind::hangup);
  EXPECT_EQ(hangup->caption(), QStringLiteral("Завершить"));
  EXPECT_EQ(hangup->accessibleName(), QStringLiteral("Завершить"));
  hangup->setFocus(Qt::TabFocusReason);
  // Focus comes once the window is active, which takes a turn of the event loop.
  ASSERT_TRUE(waitUntil([&] { return hangup->hasFocus(); }));
  QTest::keyClick(hangup, Qt::Key_Return);
  // The second press comes before the hang-up has finished. It must not ask again, so the count
  // stays at one and the button is left loading and disabled.
  QTest::keyClick(hangup, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return port.count(QStringLiteral("hangupCall")) == 1; }));
  EXPECT_TRUE(hangup->isLoading());
  EXPECT_FALSE(hangup->isEnabled());

  // A default state is a port without a call: the bars come back with the history.
  CallScreenCallState gone;
  port.set(gone);
  EXPECT_FALSE(screen->showsCallView());
  EXPECT_TRUE(screen->appBar()->isVisible());
  EXPECT_TRUE(screen->navBar()->isVisible());
}

// The same connected call is set twice, without and with video, so the video flag alone decides
// whether the tab gives up its list.
TEST_F(CallScreenTest, TheCallsTabShowsOnlyAVideoCallsSide) {
  auto screen = make(Form::embedded);
  screen->show();
  EXPECT_EQ(screen->appBar(), nullptr);
  EXPECT_EQ(screen->navBar(), nullptr);
  port.set(connectedCall(false));
  EXPECT_FALSE(screen->showsCallView());
  port.set(connectedCall(true));
  EXPECT_TRUE(screen->showsCallView());
  EXPECT_EQ(port.generation, 0) << "the tab leaves the call screen's visibility alone";

  // The main screen's tab bar lies over the tab: the call's status starts below it, as the list does.
  CallHistoryScreen::Inputs inputs;
  inputs.topInset = 68;
  // The inset goes in through the screen, not the history, because the call side has to receive it
  // too. Its header may start lower than 68 but not higher.
  screen->setHistoryInputs(inputs);
  EXPECT_GE(screen->callView()->header()->geometry().top(), 68);
}

// The calls tab hidden under the call page (or behind another tab) tells no phase change: the
// person sees each once.
TEST_F(CallScreenTest, APhaseChangeIsToldOnceByTheScreenOnScreen) {
  // Both screens listen to the same port and report to the same toast recorder, so a screen
  // speaking out of turn would show up as a second message.
  auto tab = make(Form::embedded);
  tab->show();
  // Shown and then hidden, so the tab has been on screen once, as it is when the call page opens
  // over it.
  tab->hide();
  auto page = make(Form::standalone);
  page->show();
  port.set(connectedCall(false));
  // Taking the messages also empties the recorder, so the second check sees just what the
  // reconnecting phase added.
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Соединение установлено")});
  page->hide();
  tab->show();
  // Starts from the same connected call, so the phase is the one thing that differs.
  CallScreenCallState unstable = connectedCall(false);
  unstable.phase = CallPhase::reconnecting;
  port.set(unstable);
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Связь нестабильна, восстанавливаем...")});
}

TEST_F(CallScreenTest, Screenshots) {
  struct Case {
    const char* name;
    std::vector<CallHistoryEntry> entries;
    std::optional<CallScreenCallState> call;
    bool focusRow = false;
  };
  // Four cases in two themes give eight pictures. The checks cover the saving, not the look.
  const std::vector<Case> cases = {
      {"call_screen_history", everyStatus(), std::nullopt, false},
      {"call_screen_empty", {}, std::nullopt, false},
      {"call_screen_focused_row", everyStatus(), std::nullopt, true},
      {"call_screen_call", everyStatus(), connectedCall(false), false},
  };
  for (const Case& c : cases) {
    for (bool dark : {false, true}) {
      entries = c.entries;
      unviewed = 1;
      // Written straight into the port because no screen is listening yet; the new one reads it
      // when built. A case without a call resets what the case before it left.
      port.state = c.call.value_or(CallScreenCallState{});
      const auto style = tamrix::GlassStyle::forDark(dark);
      // A new root for each picture, declared before the screen so that the screen is deleted
      // first.
      tamrix::GlassThemeHost root(style);
      root.resize(420, 760);
      auto screen = make(Form::standalone);
      screen->setParent(&root);
      screen->setGeometry(root.rect());
      root.show();
      if (c.focusRow) {
        auto* rows = screen->history()->rowsView();
        rows->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return rows->hasFocus(); }));
        // Focus on the list alone marks no row; one Tab moves it to painted control 0.
        QTest::keyClick(rows, Qt::Key_Tab);
        ASSERT_EQ(rows->focusedPaintedControl(), 0) << "the first row";
      }
      const QString name = QString("%1_%2").arg(c.name).arg(dark ? "dark" : "light");
      EXPECT_FALSE((c.focusRow ? pictureAsShown(&root, name) : tamrix::testing::saveScreenshot(&root, name)).isEmpty());
    }
  }
}

}  // namespace

}  // namespace call_screen_test
