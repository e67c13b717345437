// The call screen's frame logic over a recording port: the call the route's arguments start, the
// stand-alone search on the test clock, which side shows in each form and when the call side goes
// back to the history, the phase toasts, the visibility generations, back and the navigation bar.
#include "features/calls/controllers/call_screen_controller.h"

#include "core/clock.h"
#include "core/frame_scheduler.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/recording_call_screen_port.h"
#include "support/toast_recorder.h"

#include <gtest/gtest.h>

namespace call_screen_controller_test {

using namespace std::chrono_literals;
using tamrix::CallPhase;
using tamrix::CallScreenCallState;
using tamrix::CallScreenController;
using tamrix::Contact;
using tamrix::Json;
using tamrix::ManualClock;
using tamrix::testing::RecordingCallScreenPort;
using tamrix::testing::runTask;
using tamrix::testing::ToastRecorder;
using tamrix::testing::waitUntil;
using Form = CallScreenController::Form;

namespace {

// Supplies the controller with ports that record into the fixture's own members. The callbacks
// capture the fixture, so a controller must not outlive it; the tests keep theirs in locals, which
// are destroyed first.
class CallScreenControllerTest : public ::testing::Test {
protected:
  std::unique_ptr<CallScreenController> make(Form form, Json routeArgs = Json()) {
    CallScreenController::Ports ports;
    ports.calls = &port;
    ports.unviewedMissedCount = [this] { return unviewed; };
    // Marking also clears the count, so a later read through unviewedMissedCount sees the effect,
    // as it would with a real store.
    ports.markMissedAsViewed = [this] {
      ++markings;
      unviewed = 0;
    };
    // The lambda is itself a coroutine, and its captured pointer lives in the lambda object, not
    // in the coroutine frame. The stored callback therefore has to stay alive while the task runs.
    ports.loadContacts = [this]() -> QCoro::Task<std::vector<Contact>> {
      auto copied = contacts;
      co_return copied;
    };
    ports.location = [this] { return location; };
    ports.go = [this](QString to) { went.push_back(to); };
    ports.canPop = [this] { return canPop; };
    ports.pop = [this] { ++pops; };
    // Because this is a coroutine, the exception is kept in the task and surfaces where the task
    // is awaited, not at the call. The final co_return is what makes the lambda a coroutine when
    // it has nothing to await.
    ports.moveToBackground = [this]() -> QCoro::Task<void> {
      ++backgrounds;
      if (backgroundFails) throw std::runtime_error("host has no lifecycle");
      co_return;
    };
    return std::make_unique<CallScreenController>(form, std::move(routeArgs), std::move(ports), clock);
  }

  // The call id is independent of the active flag: an ended call may still carry "c1". Passing
  // std::nullopt describes a service that has let go of the call.
  static CallScreenCallState call(CallPhase phase, bool active, std::optional<QString> callId = QStringLiteral("c1")) {
    CallScreenCallState s;
    s.phase = phase;
    s.hasActiveCall = active;
    s.callId = std::move(callId);
    return s;
  }

  // Must be declared before toasts, which is constructed from it.
  ManualClock clock;
  ToastRecorder toasts{clock};
  RecordingCallScreenPort port;
  std::vector<Contact> contacts;
  int unviewed = 0;
  int markings = 0;
  QString location = QStringLiteral("/call");
  std::vector<QString> went;
  bool canPop = false;
  int pops = 0;
  int backgrounds = 0;
  bool backgroundFails = false;
};

TEST_F(CallScreenControllerTest, TheRoutesStartCallBecomesADirectAudioCall) {
  Contact anna;
  anna.id = QStringLiteral("AB12CD");
  anna.userId = 42;
  anna.displayName = QStringLiteral("Анна Смирнова");
  contacts = {anna};
  struct Case {
    const char* name;
    Json args;
    std::optional<std::string> members;  // none: no call starts
    int64_t chatId = 0;
    QString title;
  };
  // The expected members are compared as JSON text, so key order counts and a surplus key fails. A
  // user id sent as the text "42" becomes the number 42, while "abc" leaves the key out and the
  // call still starts. The contact book supplies the name in the first case; the chat title does
  // so in the second, where the book has no such slot.
  const std::vector<Case> cases = {
      {"the contact's name from the book",
       Json{{"action", "start_call"}, {"chatId", 5}, {"contactSlotId", "AB12CD"}, {"contactUserId", "42"}},
       R"([{"slot_id":"AB12CD","user_id":42,"display_name":"Анна Смирнова","name":"Анна Смирнова"}])", 5,
       QStringLiteral("Анна Смирнова")},
      {"a chat id as text, an unreadable user id left out, the avatar kept",
       Json{{"action", "start_call"},
            {"chatId", "7"},
            {"chatTitle", "Борис"},
            {"contactSlotId", "ZZ99ZZ"},
            {"contactUserId", "abc"},
            {"contactAvatarUrl", "/a.png"}},
       R"([{"slot_id":"ZZ99ZZ","avatar_url":"/a.png","display_name":"Борис","name":"Борис"}])", 7,
       QStringLiteral("Борис")},
      {"no contact: nobody named, the default title", Json{{"action", "start_call"}, {"chatId", 9}}, "[]", 9,
       QStringLiteral("Звонок")},
      {"another action", Json{{"action", "open_call"}, {"chatId", 5}}, std::nullopt, 0, {}},
      {"no arguments", Json(), std::nullopt, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The port is shared by all cases, so starts left from the previous one would be counted
    // again.
    port.starts.clear();
    auto screen = make(Form::standalone, c.args);
    runTask(screen->checkAutoStartCall());
    if (!c.members) {
      EXPECT_TRUE(port.starts.empty());
      continue;
    }
    ASSERT_EQ(port.starts.size(), 1u);
    const RecordingCallScreenPort::Start& start = port.starts[0];
    EXPECT_EQ(start.chatId, c.chatId);
    EXPECT_EQ(start.title, c.title);
    EXPECT_EQ(start.members.dump(), *c.members);
    EXPECT_FALSE(start.withVideo);
    EXPECT_EQ(start.chatType, QStringLiteral("direct"));
    // Once per screen.
    runTask(screen->checkAutoStartCall());
    // The same controller is asked a second time and the count stays at one; otherwise a repeated
    // check would ring the contact again.
    EXPECT_EQ(port.starts.size(), 1u);
  }
  EXPECT_TRUE(toasts.take().isEmpty());

  // A start request without a chat id is reported to the user, unlike a different action or empty
  // arguments, which pass silently above.
  auto missing = make(Form::standalone, Json{{"action", "start_call"}, {"contactSlotId", "AB12CD"}});
  port.starts.clear();
  runTask(missing->checkAutoStartCall());
  EXPECT_TRUE(port.starts.empty());
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Ошибка: отсутствует ID чата для звонка")});
}

TEST_F(CallScreenControllerTest, TheSearchAppliesAfterTheLastKeyAndAtOnceWhenCleared) {
  auto screen = make(Form::standalone);
  int rebuilds = 0;
  QObject::connect(screen.get(), &CallScreenController::changed, [&] { ++rebuilds; });

  screen->searchEdited(QStringLiteral("  Ан"));
  clock.advance(150ms);
  // The second edit comes 150 ms after the first and restarts the wait. After another 219 ms the
  // first edit is 369 ms old, yet no query has been applied, so its timer must have been dropped.
  // One more millisecond completes the 220 ms counted from the last key.
  screen->searchEdited(QStringLiteral("  АННА "));
  clock.advance(219ms);
  EXPECT_EQ(screen->historyQuery(), QString());
  EXPECT_EQ(rebuilds, 0);
  clock.advance(1ms);
  // The query is stored trimmed and in lower case, and the two edits cause a single rebuild.
  EXPECT_EQ(screen->historyQuery(), QStringLiteral("анна"));
  EXPECT_EQ(rebuilds, 1);

  // Emptied: at once, and the pending query never lands.
  screen->searchEdited(QStringLiteral("бор"));
  // Spaces alone count as an emptied field, because the text is trimmed before the decision.
  screen->searchEdited(QStringLiteral("   "));
  EXPECT_EQ(screen->historyQuery(), QString());
  clock.advance(500ms);
  EXPECT_EQ(screen->historyQuery(), QString());

  screen->searchEdited(QStringLiteral("вера"));
  // Closing the search discards the text still waiting; without that "вера" would filter the
  // history after its field is gone.
  screen->searchClosed();
  clock.advance(500ms);
  EXPECT_EQ(screen->historyQuery(), QString());
  // Checks that the timers are really cancelled, not merely ignored when they fire.
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(CallScreenControllerTest, EachFormShowsTheCallSideForItsOwnCalls) {
  struct Case {
    const char* name;
    CallScreenCallState call;
    bool standalone;
    bool embedded;
  };
  CallScreenCallState audio = call(CallPhase::connected, true);
  CallScreenCallState video = audio;
  video.videoCall = true;
  // A ringing invite is not an active call yet, so it has to bring up the call side through its
  // own flag. Whether it is a video invite is also a separate field from videoCall.
  CallScreenCallState audioInvite = call(CallPhase::ringingIn, false);
  audioInvite.hasIncomingInvite = true;
  CallScreenCallState videoInvite = audioInvite;
  videoInvite.incomingVideoInvite = true;
  const std::vector<Case> cases = {
      {"no call", call(CallPhase::idle, false, std::nullopt), false, false},
      {"a voice call", audio, true, false},
      {"a video call", video, true, true},
      {"a ringing voice invite", audioInvite, true, false},
      {"a ringing video invite", videoInvite, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.state = c.call;
    // Each check builds a new controller after port.state is set, so the answer comes from the
    // state found at creation, without a notification.
    EXPECT_EQ(make(Form::standalone)->showsCallView(), c.standalone);
    EXPECT_EQ(make(Form::embedded)->showsCallView(), c.embedded);
    EXPECT_FALSE(make(Form::listPane)->showsCallView());
  }
}

TEST_F(CallScreenControllerTest, TheCallSideStaysUntilTheServiceLetsGoOfTheCall) {
  // The state is assigned directly, without notifying, so that the controller is created in the
  // middle of a call.
  port.state = call(CallPhase::connected, true);
  auto screen = make(Form::standalone);
  ASSERT_TRUE(screen->showsCallView());
  // The first notification counts as a change of phase: the call's own toast.
  port.set(call(CallPhase::connected, true));
  QStringList seen = toasts.take();
  EXPECT_EQ(seen, QStringList{QStringLiteral("Соединение установлено")});

  port.set(call(CallPhase::reconnecting, true));
  seen += toasts.take();
  // The phase is over and the active flag is off, but the call id "c1" remains, and that alone
  // keeps the call side up.
  port.set(call(CallPhase::ended, false));
  EXPECT_TRUE(screen->showsCallView()) << "the service still holds the call id";
  port.set(call(CallPhase::ended, false, std::nullopt));
  EXPECT_FALSE(screen->showsCallView());
  port.set(call(CallPhase::failed, false, std::nullopt));
  // This take also covers the two ended states, so the exact list below proves that ending adds no
  // toast of its own.
  seen += toasts.take();
  EXPECT_EQ(seen, (QStringList{QStringLiteral("Соединение установлено"),
                               QStringLiteral("Связь нестабильна, восстанавливаем..."),
                               QStringLiteral("Не удалось установить соединение")}));
}

// A call that ends on the stand-alone page without its hang-up button (the peer hung up, or the
// call window did) takes the window back where the call was started from, once; the calls tab
// and a page under another go nowhere.
TEST_F(CallScreenControllerTest, ACallThatEndsElsewhereGoesBackWhereItWasStarted) {
  for (const Form form : {Form::standalone, Form::embedded}) {
    SCOPED_TRACE(int(form));
    went.clear();
    port.returnLocation = QStringLiteral("/?tab=0&chatId=5&split=1");
    port.state = call(CallPhase::connected, true);
    // The embedded form shows its call side for video calls alone. With a voice call it would have
    // no call to leave, and its empty result would prove little.
    port.state.videoCall = true;
    auto screen = make(form);
    // Notifies with the unchanged state so that the controller has seen the running call before it
    // ends.
    port.set(port.state);
    CallScreenCallState over = call(CallPhase::ended, false);
    over.videoCall = true;
    port.set(over);
    EXPECT_TRUE(went.empty()) << "the service still holds the call id";
    over.callId.reset();
    port.set(over);
    // The call was already released by the state before. Going idle afterwards must not navigate a
    // second time, which the exact one-element list checks.
    port.set(call(CallPhase::idle, false, std::nullopt));
    if (form == Form::standalone)
      EXPECT_EQ(went, std::vector<QString>{QStringLiteral("/?tab=0&chatId=5&split=1")});
    else
      EXPECT_TRUE(went.empty());
  }
  // An accept goes from the ringing invite through idle without a call id to the call: no end.
  went.clear();
  port.state = call(CallPhase::ringingIn, true);
  port.state.hasIncomingInvite = true;
  auto accepting = make(Form::standalone);
  port.set(port.state);
  port.set(call(CallPhase::idle, false, std::nullopt));
  port.set(call(CallPhase::preparing, true));
  EXPECT_TRUE(went.empty());
  // Removes this controller before the next part. It would otherwise still listen to the port and
  // could add its own navigation to went when the next call ends.
  accepting.reset();

  went.clear();
  port.state = call(CallPhase::connected, true);
  auto hidden = make(Form::standalone);
  // The same ending now happens on a page that is covered by another. Navigating from there would
  // pull the user away from the page on top.
  hidden->setOnScreen(false);
  port.set(call(CallPhase::ended, false, std::nullopt));
  EXPECT_TRUE(went.empty());
}

TEST_F(CallScreenControllerTest, OnlyTheNewestStandaloneScreenHidesTheCallScreen) {
  auto embedded = make(Form::embedded);
  EXPECT_EQ(port.generation, 0) << "the calls tab is not the call screen";
  embedded.reset();

  // The router has left the call page, so a screen that is destroyed from here on asks for the
  // call screen to be hidden.
  location = QStringLiteral("/?tab=1");
  auto first = make(Form::standalone);
  auto second = make(Form::standalone);
  ASSERT_EQ(port.generation, 2);
  first.reset();
  // The request does not arrive inside the destructor but later through the event loop, hence the
  // wait. It carries generation 1 while the port is at 2, so the visible flag stays set.
  ASSERT_TRUE(waitUntil([&] { return port.clears.size() == 1; }));
  EXPECT_EQ(port.clears[0], 1);
  EXPECT_TRUE(port.visible) << "a newer screen registered since";

  // A screen that goes while the router already shows another call page leaves it visible.
  location = QStringLiteral("/call?x=1");
  second.reset();
  // There is no event to wait for when a request is left out, so the test waits until the frame
  // scheduler has no work pending. Checking straight after the reset would pass even if a request
  // were still on its way.
  ASSERT_TRUE(waitUntil([] { return tamrix::FrameScheduler::instance().pendingCount() == 0; }));
  EXPECT_EQ(port.clears.size(), 1u);
  EXPECT_TRUE(port.visible);

  location = QStringLiteral("/?tab=1");
  auto last = make(Form::standalone);
  last.reset();
  ASSERT_TRUE(waitUntil([&] { return !port.visible; }));
  // Generation 2 is missing from the list because that screen went while a call page was showing.
  // The last screen holds generation 3, the newest, so its request does hide the call screen.
  EXPECT_EQ(port.clears, (std::vector<int>{1, 3}));
}

TEST_F(CallScreenControllerTest, BackMinimisesACallElseStepsBackElseLeavesTheProgram) {
  auto screen = make(Form::standalone);
  port.set(call(CallPhase::connected, true));
  // With a call running, back goes to the place the port names for the minimised call, and the
  // call itself is not ended.
  port.minimizeTarget = QStringLiteral("/chat/5");
  runTask(screen->backRequested());
  EXPECT_EQ(went, std::vector<QString>{QStringLiteral("/chat/5")});

  port.set(call(CallPhase::idle, false, std::nullopt));
  canPop = true;
  runTask(screen->backRequested());
  EXPECT_EQ(pops, 1);

  // With no call and no page to pop, the program is sent to the background. The host's failure
  // must be caught and logged; if it escaped the task, back would raise an error instead of doing
  // nothing.
  canPop = false;
  backgroundFails = true;
  tamrix::testing::LogCapture logs;
  runTask(screen->backRequested());
  EXPECT_EQ(backgrounds, 1);
  // A fatal check, because last() on an empty list is not allowed.
  ASSERT_FALSE(logs.warnings().isEmpty());
  EXPECT_TRUE(
      logs.warnings().last().startsWith(QStringLiteral("⚠️ moveToBackground failed: host has no lifecycle")));
}

TEST_F(CallScreenControllerTest, TheNavigationBarAndTheMissedOnlySwitch) {
  unviewed = 3;
  auto screen = make(Form::standalone);
  EXPECT_EQ(screen->unviewedMissedCount(), 3);
  // Index 1 is the tab this page belongs to, so the tap leads nowhere. The second tap on 0 is
  // dropped as well, although the fixture's location stays "/call", so the repeat is recognised
  // without the route having changed.
  screen->navTapped(1);
  screen->navTapped(3);
  screen->navTapped(0);
  screen->navTapped(0);
  screen->navTapped(2);
  EXPECT_EQ(went, (std::vector<QString>{"/?tab=3", "/?tab=0", "/?tab=2"}));

  // Turning the filter on counts as having looked at the missed calls, so they are marked and the
  // badge count drops from 3 to 0. Turning it off shows nothing new and must not mark again.
  screen->setMissedOnly(true);
  EXPECT_EQ(markings, 1);
  EXPECT_EQ(screen->unviewedMissedCount(), 0);
  screen->setMissedOnly(false);
  EXPECT_EQ(markings, 1);
}

}  // namespace

}  // namespace call_screen_controller_test
