// The hang-up button's flow over a recording port: cancel or leave by phase and role, one end
// and one navigation for two taps, the flag freed for the next call, the summary's texts and its
// offer to rate, the rating dialog's state and what reaches the server, and the decline.
#include "core/clock.h"
#include "features/calls/controllers/call_hangup_summary.h"
#include "features/calls/controllers/call_rating_controller.h"
#include "features/calls/controllers/call_screen_controller.h"
#include "services/notifications/app_notification.h"
#include "support/event_loop.h"
#include "support/recording_call_screen_port.h"
#include "support/toast_recorder.h"

#include <gtest/gtest.h>

namespace call_screen_hangup_test {

using namespace std::chrono_literals;
using tamrix::CallHangupSummary;
using tamrix::CallPhase;
using tamrix::CallRatingController;
using tamrix::CallScreenCallState;
using tamrix::CallScreenController;
using tamrix::Json;
using tamrix::ManualClock;
using tamrix::testing::RecordingCallScreenPort;
using tamrix::testing::runTask;
using tamrix::testing::ToastRecorder;
using tamrix::testing::waitUntil;

namespace {

// The fixture stands in for the app around the screen: go() calls land in went, rating offers in
// ratings, and the call commands in port. A test puts the call's state into port, runs a
// controller method and then reads these records.
class CallScreenHangupTest : public ::testing::Test {
protected:
  std::unique_ptr<CallScreenController> make() {
    CallScreenController::Ports ports;
    ports.calls = &port;
    ports.go = [this](QString to) { went.push_back(to); };
    ports.openRating = [this](QString callId, std::chrono::seconds duration) {
      ratings.emplace_back(callId, duration);
    };
    // The controller holds a pointer to port and lambdas that capture the fixture, so it must not
    // outlive the test object. A screen held in a local of the test body meets that.
    auto screen =
        std::make_unique<CallScreenController>(CallScreenController::Form::embedded, Json(), std::move(ports), clock);
    // Off screen: the phase toasts stay out of the summary's way.
    screen->setOnScreen(false);
    return screen;
  }
  static CallScreenCallState call(CallPhase phase, std::chrono::seconds duration = 0s,
                                  std::optional<QString> callId = QStringLiteral("c1"), QString title = {}) {
    CallScreenCallState s;
    s.phase = phase;
    // Derived from the phase so that a test cannot set the two apart: preparing, ringing and
    // reconnecting count as active, idle and ended do not, even while a call id is still given.
    s.hasActiveCall = phase != CallPhase::idle && phase != CallPhase::ended;
    s.callId = std::move(callId);
    s.duration = duration;
    s.title = std::move(title);
    s.videoCall = true;
    return s;
  }

  // Must stay above toasts, whose initialiser takes the clock; members are built in the order they
  // are declared.
  ManualClock clock;
  ToastRecorder toasts{clock};
  RecordingCallScreenPort port;
  std::vector<QString> went;
  std::vector<std::pair<QString, std::chrono::seconds>> ratings;
};

TEST_F(CallScreenHangupTest, EndsByPhaseAndRoleThenGoesBack) {
  struct Case {
    CallPhase phase;
    bool host;
    const char* expected;
  };
  // The role changes the outcome in the preparing rows: the host cancels, the other side hangs up.
  // The connected host hangs up as well, so being host is not enough to cancel.
  const Case cases[] = {
      {CallPhase::ringingOut, false, "cancelCall"},   {CallPhase::preparing, true, "cancelCall"},
      {CallPhase::preparing, false, "hangupCall"},    {CallPhase::connected, true, "hangupCall"},
      {CallPhase::reconnecting, false, "hangupCall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.phase));
    // A new port for each row, so that the counts below start from nothing and one row's end
    // cannot pass for another's.
    RecordingCallScreenPort fresh;
    fresh.state = call(c.phase);
    fresh.host = c.host;
    fresh.returnLocation = QStringLiteral("/chat/5");
    port.state = fresh.state;
    CallScreenController::Ports ports;
    ports.calls = &fresh;
    std::vector<QString> to;
    ports.go = [&to](QString location) { to.push_back(location); };
    CallScreenController screen(CallScreenController::Form::embedded, Json(), std::move(ports), clock);
    runTask(screen.hangup());
    EXPECT_EQ(fresh.count(QString::fromLatin1(c.expected)), 1);
    // With the check above this rules out the other command: the expected one ran once and the two
    // together ran once.
    EXPECT_EQ(fresh.count(QStringLiteral("cancelCall")) + fresh.count(QStringLiteral("hangupCall")), 1);
    EXPECT_EQ(to, std::vector<QString>{QStringLiteral("/chat/5")});
  }
}

TEST_F(CallScreenHangupTest, TwoTapsEndOnceAndNavigateOnceAndTheNextCallIsFreeAgain) {
  port.state = call(CallPhase::ringingOut);
  port.held.insert(QStringLiteral("cancelCall"));
  auto screen = make();
  // The task is kept instead of run, so the first tap stays waiting inside the held cancelCall.
  // The flag has to be taken before that wait, or the second tap would go through as well.
  auto first = screen->hangup();
  // Runs to its end while cancelCall is still held, since release() comes later. A second tap that
  // waited for the first would never finish here.
  runTask(screen->hangup());
  EXPECT_TRUE(screen->hangingUp());
  port.release();
  runTask(std::move(first));
  EXPECT_EQ(port.count(QStringLiteral("cancelCall")), 1);
  EXPECT_EQ(port.count(QStringLiteral("consumeReturnLocation")), 1);
  EXPECT_EQ(went.size(), 1u);
  // The calls tab outlives the call: still set while the ended call lingers, free once it goes,
  // and free for a new call id at once.
  port.set(call(CallPhase::ended));
  EXPECT_TRUE(screen->hangingUp());
  // Both the phase and the id go: idle with no call id is what frees the flag.
  port.set(call(CallPhase::idle, 0s, std::nullopt));
  EXPECT_FALSE(screen->hangingUp());
  port.set(call(CallPhase::connected, 5s, QStringLiteral("c2")));
  runTask(screen->hangup());
  // The id changes from c2 to c3 with no ended or idle between, and that alone frees the flag
  // taken by the hang-up of c2.
  port.set(call(CallPhase::connected, 5s, QStringLiteral("c3")));
  EXPECT_FALSE(screen->hangingUp());
  runTask(screen->hangup());
  // One for c2 and one for c3; the call c1 was ringing out and ended through cancelCall.
  EXPECT_EQ(port.count(QStringLiteral("hangupCall")), 2);
}

TEST_F(CallScreenHangupTest, AFailedEndStillNavigatesAndSummarises) {
  // The 30 seconds matter: a call of one second or less would give no summary and leave nothing to
  // check.
  port.state = call(CallPhase::ringingOut, 30s, QStringLiteral("c1"), QStringLiteral("Анна"));
  port.failures[QStringLiteral("cancelCall")] = QStringLiteral("offline");
  auto screen = make();
  runTask(screen->hangup());
  EXPECT_EQ(went.size(), 1u);
  // The whole list is compared, so the port's "offline" must not show up as a toast of its own.
  EXPECT_EQ(toasts.takeAll(), QStringList{QStringLiteral("Звонок завершён с Анна · 30 сек")});
}

TEST_F(CallScreenHangupTest, SummaryTexts) {
  struct Case {
    int seconds;
    std::optional<QString> title;
    const char* text;
  };
  // Under a minute the text counts seconds, then it turns to minutes and seconds, then to hours:
  // 3725 is 3600 + 2 × 60 + 5, so 1:02:05. A title of nothing but spaces counts as none and drops
  // the "с" part too.
  const Case cases[] = {
      {59, QStringLiteral("Анна"), "Звонок завершён с Анна · 59 сек"},
      {61, QStringLiteral("Анна"), "Звонок завершён с Анна · 1:01"},
      {3725, QStringLiteral("Анна"), "Звонок завершён с Анна · 1:02:05"},
      {600, std::nullopt, "Звонок завершён · 10:00"},
      {2, QStringLiteral("  "), "Звонок завершён · 2 сек"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallHangupSummary::summaryText(std::chrono::seconds(c.seconds), c.title), QString::fromUtf8(c.text));
}

TEST_F(CallScreenHangupTest, OnlyACallOfMoreThanASecondIsSummarisedAndOnlyOneWithAnIdOffersRating) {
  auto screen = make();
  port.state = call(CallPhase::connected, 1s);
  runTask(screen->hangup());
  EXPECT_TRUE(toasts.takeAll().isEmpty());

  // The new id does more than rename the call: it frees the flag left by the hang-up of c1,
  // without which the next hangup() would do nothing.
  port.set(call(CallPhase::connected, 61s, QStringLiteral("c2"), QStringLiteral("Анна")));
  runTask(screen->hangup());
  const auto& shown = toasts.service().current();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->message, QStringLiteral("Звонок завершён с Анна · 1:01"));
  EXPECT_EQ(shown->actionLabel, QStringLiteral("Оценить"));
  // Pressing the toast's action is what reaches openRating, with the id and duration of the call
  // that ended.
  shown->action();
  ASSERT_EQ(ratings.size(), 1u);
  EXPECT_EQ(ratings[0], std::make_pair(QStringLiteral("c2"), 61s));
  toasts.takeAll();

  // Long enough for a summary at 61 seconds but with an empty id, so the toast comes without its
  // action.
  screen->showPostCallSummary(QString(), 61s, std::nullopt);
  ASSERT_TRUE(toasts.service().current());
  EXPECT_FALSE(toasts.service().current()->actionLabel);
}

TEST_F(CallScreenHangupTest, RatingNeedsAStarAndSendsTheBodyAsTheServerReadsIt) {
  CallRatingController rating(&port, QStringLiteral("c1"), 61s);
  EXPECT_FALSE(rating.canSend());
  EXPECT_EQ(rating.durationLine(), QStringLiteral("Длительность: 61 сек"));
  rating.setRating(3);
  EXPECT_TRUE(rating.canSend());
  // A lower star replaces a higher one; the rating is the last one set, not the highest.
  rating.setRating(1);
  EXPECT_EQ(rating.rating(), 1);
  rating.setRating(3);
  rating.setComment(QStringLiteral("   "));
  runTask(CallRatingController::send(rating.calls(), rating.callId(), rating.comment(), rating.duration(),
                                     rating.rating()));
  ASSERT_EQ(port.feedback.size(), 1u);
  EXPECT_EQ(port.feedback[0].first, QStringLiteral("c1"));
  // The text is compared as a whole, so the order of the keys counts, and a comment of spaces
  // leaves no comment key at all.
  EXPECT_EQ(tamrix::dumpJson(port.feedback[0].second), R"({"rating":3,"duration_sec":61,"platform":"macos"})");
  EXPECT_EQ(toasts.takeAll(), QStringList{QStringLiteral("Спасибо за фидбек — оценка 3/5")});

  EXPECT_EQ(tamrix::dumpJson(CallHangupSummary::feedbackBody(5, QStringLiteral(" ok "), 3s)),
            R"({"rating":5,"comment":"ok","duration_sec":3,"platform":"macos"})");
}

TEST_F(CallScreenHangupTest, AFailedRatingIsNotThanked) {
  port.failures[QStringLiteral("sendCallFeedback")] = QStringLiteral("Таймаут");
  runTask(CallRatingController::send(&port, QStringLiteral("c1"), {}, 61s, 4));
  EXPECT_EQ(toasts.takeAll(), QStringList{QStringLiteral("Не удалось отправить оценку: Таймаут")});
  // Nothing to rate without a call id: nothing sent, nobody thanked.
  runTask(CallRatingController::send(&port, QStringLiteral(" "), {}, 61s, 4));
  // The one entry is the failed attempt above, which the port records before it reports the
  // failure; the blank id added none.
  EXPECT_EQ(port.feedback.size(), 1u);
  EXPECT_TRUE(toasts.takeAll().isEmpty());
}

TEST_F(CallScreenHangupTest, DeclineSharesTheFlagAndFreesItWhenDone) {
  port.state = call(CallPhase::ringingIn);
  port.held.insert(QStringLiteral("declineInviteById"));
  // Held and failing at once: the decline first waits, then fails when released.
  port.failures[QStringLiteral("declineInviteById")] = QStringLiteral("offline");
  auto screen = make();
  auto first = screen->declineIncoming(QStringLiteral("c1"));
  EXPECT_TRUE(screen->hangingUp());
  runTask(screen->declineIncoming(QStringLiteral("c1")));
  runTask(screen->hangup());
  port.release();
  runTask(std::move(first));
  EXPECT_EQ(port.count(QStringLiteral("declineInviteById")), 1);
  EXPECT_EQ(port.count(QStringLiteral("hangupCall")) + port.count(QStringLiteral("cancelCall")), 0);
  // Free although the decline failed and the call still rings in. A hang-up, by contrast, keeps
  // the flag until its call goes.
  EXPECT_FALSE(screen->hangingUp());
  EXPECT_TRUE(toasts.takeAll().isEmpty());
}

}  // namespace

}  // namespace call_screen_hangup_test
