// The call screen's port over a real call service on the loopback call server: what the screen
// reads of a call, the ending the hang-up button chooses by phase, and the visibility generations
// that keep an older screen from hiding a newer one.
#include "app_shell/ports/call_service_screen_port.h"

#include "calls/core/call_core_fixture.h"
#include "calls/core/call_service.h"
#include "calls/signaling/call_signaling_service.h"
#include "features/calls/controllers/call_rating_controller.h"
#include "logging/remote_logger_service.h"
#include "platform/preferences.h"
#include "support/fake_call_feedback_server.h"
#include "support/toast_recorder.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

class CallServiceScreenPortTest : public CallCoreFixture {
protected:
  void SetUp() override {
    CallCoreFixture::SetUp();
    ApiConfig::setPinnedToBaseUrl(true);
    anna = &addParty(0);
    boris = &addParty(1);
    channel = std::make_unique<CallSignalingService>(*anna->api, channelClock);
    ApiService* api = anna->api.get();
    CallParty* p = anna;
    calls = std::make_unique<CallService>(
        CallService::Collaborators{*p->api,
                                   *p->deviceIds,
                                   probe,
                                   clock,
                                   *channel,
                                   nullptr,
                                   &remoteLogger(),
                                   CallJoinFlow::Account{[p] { return std::optional<int64_t>(p->userId); },
                                                         [p] { return std::optional<QString>(p->slot); }},
                                   [api] { return api->token(); },
                                   CallMediaPorts{},
                                   CallSignalingSender::Transport{},
                                   {},
                                   {},
                                   p->prefs.get(),
                                   {},
                                   {}});
    CallScreenPortSources sources;
    sources.api = anna->api.get();
    port = std::make_unique<CallServiceScreenPort>(
        *calls, [] { return NavigationContext{}; }, sources);
    feedback.install(service);
  }
  void TearDown() override {
    port.reset();
    calls.reset();
    channel.reset();
    CallCoreFixture::TearDown();
  }

  // Anna's call with Boris, placed and joined, in `phase`.
  QString placeCall(CallPhase phase) {
    const int64_t chatId = chats.createChat(anna->slot, {boris->slot}, QStringLiteral("direct"));
    const QString callId = callsHere.startCall(anna->slot, chatId, Json::object());
    calls->beginOutgoingCall(callId, chatId, false);
    calls->setPhase(CallPhase::connecting);
    runTask(calls->joinFlow().issueCallToken());
    runTask(calls->joinFlow().joinCall());
    calls->setPhase(phase);
    return callId;
  }

  ManualClock channelClock;
  FakeCallFeedbackServer feedback{auth};
  ToastRecorder toasts{clock};
  CallParty* anna = nullptr;
  CallParty* boris = nullptr;
  std::unique_ptr<CallSignalingService> channel;
  std::unique_ptr<CallService> calls;
  std::unique_ptr<CallServiceScreenPort> port;
};

TEST_F(CallServiceScreenPortTest, TheHangupButtonEndsTheCallAsItsPhaseAsks) {
  struct Case {
    CallPhase phase;
    bool outgoingPending;
    const char* line;  // what the call's log says the ending sent
  };
  for (const Case c : {Case{CallPhase::ringingOut, true, "📞 Cancel: отправляем REST API /cancel"},
                       Case{CallPhase::connected, false, "📞 Hangup: отправляем REST API "}}) {
    SCOPED_TRACE(callPhaseName(c.phase).toStdString());
    const QString callId = placeCall(c.phase);
    const CallScreenCallState state = port->callState();
    EXPECT_TRUE(state.hasActiveCall);
    EXPECT_EQ(state.callId, callId);
    EXPECT_EQ(state.outgoingPending, c.outgoingPending);
    EXPECT_FALSE(state.videoCall);
    runTask(port->hangup());
    EXPECT_GT(calls->log().linesWith(QString::fromUtf8(c.line)), 0);
    EXPECT_EQ(calls->state().phase, CallPhase::ended);
    EXPECT_FALSE(port->callState().hasActiveCall);
  }
}

// Back on a running call's page goes where the call was started from and marks the screen
// minimised; showing the page again clears the mark.
TEST_F(CallServiceScreenPortTest, MinimisingGoesBackToWhereTheCallBegan) {
  placeCall(CallPhase::connected);
  calls->setReturnPath(QStringLiteral("/call?x=1"));
  EXPECT_EQ(port->minimizeToApp(), QStringLiteral("/")) << "a call location is no way back";
  EXPECT_TRUE(calls->state().userMinimised);
  port->setCallScreenVisible(true);
  EXPECT_FALSE(calls->state().userMinimised);
}

TEST_F(CallServiceScreenPortTest, OnlyTheNewestGenerationHidesTheCallScreen) {
  EXPECT_FALSE(port->isCallScreenVisible());
  const int first = port->setCallScreenVisible(true);
  const int second = port->setCallScreenVisible(true);
  EXPECT_GT(second, first);
  EXPECT_FALSE(port->clearCallScreenVisibleIfGeneration(first));
  EXPECT_TRUE(port->isCallScreenVisible());
  EXPECT_TRUE(port->clearCallScreenVisibleIfGeneration(second));
  EXPECT_FALSE(port->isCallScreenVisible());
}

// The rating goes to the server as the server reads it; a failure or a stall past the time-out
// is told as such, never thanked.
TEST_F(CallServiceScreenPortTest, TheRatingReachesTheServerAndAFailureIsNotThanked) {
  const QString callId = placeCall(CallPhase::connected);
  runTask(CallRatingController::send(port.get(), callId, QStringLiteral("   "), std::chrono::seconds(61), 3));
  ASSERT_EQ(feedback.feedbackOf(callId).size(), 1u);
  EXPECT_EQ(dumpJson(feedback.feedbackOf(callId)[0]), R"({"rating":3,"duration_sec":61,"platform":"macos"})");
  EXPECT_EQ(toasts.takeAll(), QStringList{QStringLiteral("Спасибо за фидбек — оценка 3/5")});

  feedback.failWith = 503;
  runTask(CallRatingController::send(port.get(), callId, QStringLiteral("шумно"), std::chrono::seconds(61), 2));
  const QStringList failed = toasts.takeAll();
  ASSERT_EQ(failed.size(), 1);
  EXPECT_TRUE(failed[0].startsWith(QStringLiteral("Не удалось отправить оценку: "))) << failed[0].toStdString();
  EXPECT_EQ(feedback.feedbackOf(callId).size(), 1u);

  // A server that holds the answer: the 6 s time-out of the call's clock ends the wait.
  feedback.failWith = 0;
  feedback.stallMs = 20000;
  const QString path = QStringLiteral("/api/v1/calls/") + callId + QStringLiteral("/feedback");
  auto sending = CallRatingController::send(port.get(), callId, QString(), std::chrono::seconds(61), 4);
  ASSERT_TRUE(waitUntil([&] { return service.requestsTo(path).size() == 3; }));
  ASSERT_TRUE(waitUntil([&] { return apiClock.activeTimerCount() > 0; }));
  apiClock.advance(std::chrono::seconds(6));
  runTask(std::move(sending));
  const QStringList stalled = toasts.takeAll();
  ASSERT_EQ(stalled.size(), 1);
  EXPECT_TRUE(stalled[0].startsWith(QStringLiteral("Не удалось отправить оценку: "))) << stalled[0].toStdString();
}

// A call id from outside is one segment of the feedback path, whatever it holds.
TEST_F(CallServiceScreenPortTest, TheRatingsPathKeepsAnOddCallIdInOneSegment) {
  service.clearRequests();
  runTask(
      CallRatingController::send(port.get(), QStringLiteral("c/../1?x=%41"), QString(), std::chrono::seconds(5), 5));
  std::vector<QByteArray> targets;
  for (const RecordedRequest& r : service.requests())
    if (r.target.contains("/feedback")) targets.push_back(r.target);
  ASSERT_FALSE(targets.empty());
  for (const QByteArray& target : targets)
    EXPECT_EQ(target, QByteArray("/api/v1/calls/c%2F..%2F1%3Fx%3D%2541/feedback"));
  toasts.takeAll();
}

// The hang-up takes the way back once: a second read gives the application root.
TEST_F(CallServiceScreenPortTest, TheWayBackIsTakenOnce) {
  placeCall(CallPhase::connected);
  calls->setReturnPath(QStringLiteral("/call"));
  EXPECT_EQ(port->consumeReturnLocation(), QStringLiteral("/?tab=0"));
  calls->setReturnPath(QStringLiteral("/contacts"));
  const QString first = port->consumeReturnLocation();
  EXPECT_NE(first, QStringLiteral("/?tab=0"));
  EXPECT_EQ(port->consumeReturnLocation(), QStringLiteral("/?tab=0"));
  EXPECT_TRUE(port->isHost());
  const CallScreenMedia media = port->media();
  EXPECT_EQ(media.audioRouteOptions.size(), 2u);
}

}  // namespace
