// Placing a call from a chat against the loopback call server: the requests in their order and
// form, the early ringback, and the ways a start ends without one.
#include "calls/core/flows/call_start_flow.h"

#include "calls/core/call_placing_fixture.h"
#include "calls/qos/call_qos_controller.h"

#include <QRegularExpression>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Adds nothing to CallPlacingFixture, which supplies the two parties, the loopback server, the
// host double and the call service; the name of its own groups the tests of the start.
class CallStartFlowTest : public CallPlacingFixture {};

// Matches a version 4 UUID in lower case: the third group opens with the version digit 4, the
// fourth with 8, 9, a or b for the variant. The anchors refuse braces or anything else around the
// id.
const QRegularExpression kUuid4(
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

TEST_F(CallStartFlowTest, ADirectCallIsCreatedOnItsOwnerAndRingsOutWithTheRingbackFirst) {
  const int64_t chatId = directChat();
  runTask(calls->starts().startCallFromChat(
      chatId, QStringLiteral("T"),
      Json::array({member(*anna), member(*boris, QStringLiteral("https://a.example/b.png"))}), false,
      QStringLiteral("direct")));

  EXPECT_EQ(calls->state().phase, CallPhase::ringingOut);
  EXPECT_FALSE(calls->state().preparing);
  EXPECT_EQ(calls->state().detailStatus, std::nullopt);
  // The picture is taken from boris's entry: anna's stands first in the list but belongs to the
  // caller.
  EXPECT_EQ(calls->state().peerAvatarUrl, QStringLiteral("https://a.example/b.png"));
  EXPECT_TRUE(calls->state().isHost);
  EXPECT_TRUE(calls->state().callToken.has_value());
  // Nobody answers in this test, so the one peer at the relay is the caller, who joins without
  // waiting for the callee.
  EXPECT_EQ(callsHere.relayPeers(calls->state().currentCallId()), 1);

  const auto decided = bodiesOf(service, QStringLiteral("/api/v1/routing/decide"));
  ASSERT_EQ(decided.size(), 1u);
  // The preflight asks about the callee. Anna is in the member list too, yet neither this request
  // nor the participants of the create request below name her.
  EXPECT_EQ(decided[0], (Json{{"target_user_id", boris->userId}, {"chat_id", chatId}}));

  const auto created = bodiesOf(service, QStringLiteral("/api/v1/webrtc/calls"));
  ASSERT_EQ(created.size(), 1u);
  Json body = created[0];
  EXPECT_TRUE(kUuid4.match(QString::fromStdString(body.value("client_call_id", ""))).hasMatch()) << body.dump();
  EXPECT_EQ(QString::fromStdString(body.value("device_id", "")), runTask(anna->deviceIds->getDeviceId()));
  // Both ids change from run to run. They are checked above, one by its shape and one against the
  // device store, and then overwritten with fixed words, so that the whole body can be compared
  // and a missing or surplus field fails the test.
  body["client_call_id"] = "id";
  body["device_id"] = "dev";
  EXPECT_EQ(body.dump(), Json({{"type", "direct"},
                               {"participants", Json::array({boris->userId})},
                               {"chat_id", chatId},
                               {"title", "T"},
                               {"client_call_id", "id"},
                               {"media", {{"audio", true}, {"video", false}}},
                               {"device_id", "dev"}})
                             .dump());

  // The caller hears the ringback as soon as the server holds the call, while still preparing.
  const auto ringback =
      std::find_if(tones.begin(), tones.end(), [](const auto& tone) { return tone.first == CallPhase::ringingOut; });
  // Has to be an ASSERT, since the iterator is dereferenced next. The search stops at the first
  // ringing-out tone, so one played after the phase itself had moved to ringingOut cannot hide a
  // late start of the ringback.
  ASSERT_NE(ringback, tones.end());
  EXPECT_EQ(ringback->second, CallPhase::preparing);
}

// While the call rings no key was exchanged and no media flows: its encryption is still to be
// established, whatever the settings say it will be; the call over, the settings speak again.
TEST_F(CallStartFlowTest, ACallThatRingsOutIsNotYetProtected) {
  // Read before the call is placed, so the test needs no knowledge of what the settings yield. The
  // last expectation rules out that this value is itself pending, in which case the return to it
  // would prove nothing.
  const CallEncryptionState idle = calls->encryptionStatusState();
  placeCall(directChat());
  ASSERT_EQ(calls->state().phase, CallPhase::ringingOut);
  EXPECT_EQ(calls->encryptionStatusState(), CallEncryptionState::pending);
  runTask(calls->cancelCall());
  EXPECT_EQ(calls->encryptionStatusState(), idle);
  EXPECT_NE(idle, CallEncryptionState::pending);
}

// With the caller's own id left out nobody remains to route to, so the preflight is skipped while
// the call is still created.
TEST_F(CallStartFlowTest, AChatOfOnlyTheOwnUserSendsNoParticipantAndNoPreflight) {
  const int64_t chatId = chats.createChat(anna->slot, {}, QStringLiteral("direct"));
  runTask(calls->starts().startCallFromChat(chatId, QStringLiteral("Me"),
                                            Json::array({member(*anna, QStringLiteral("https://a.example/me.png"))}),
                                            false, QStringLiteral("direct")));
  EXPECT_EQ(service.countOf("POST", "/api/v1/routing/decide"), 0);
  const auto created = bodiesOf(service, QStringLiteral("/api/v1/webrtc/calls"));
  ASSERT_EQ(created.size(), 1u);
  // An empty array has to be sent, not a missing field: reading an absent key here would give
  // null, which does not equal [].
  EXPECT_EQ(created[0]["participants"], Json::array());
  // Without a peer in the list the own entry supplies the picture, unlike in the direct call
  // above, where the peer's wins.
  EXPECT_EQ(calls->state().peerAvatarUrl, QStringLiteral("https://a.example/me.png"));
}

TEST_F(CallStartFlowTest, AJoinTheServerRefusesAsOverEndsTheStartAsEnded) {
  const int64_t chatId = directChat();
  // The handler must be in place before the start reaches the join, so the path is built from the
  // number the server will give its next call: with nextCall at 7 it is call-7. Read after
  // placeCall, the counter would no longer name this call.
  const QString next = QStringLiteral("/api/v1/webrtc/calls/call-%1/join").arg(callState.nextCall);
  service.on("POST", next, [](const RecordedRequest&) {
    // Creating the call succeeds and only the join is refused, so the start has already taken on
    // an id, its two progress flags and a routing session. The expectations below check that each
    // of them is given up again.
    return FakeResponse::json(Json{{"error", {{"message", "Call already ended"}, {"lifecycle_state", "ended"}}}}, 409);
  });
  placeCall(chatId);
  EXPECT_EQ(calls->state().phase, CallPhase::ended);
  EXPECT_TRUE(logged(QStringLiteral("ℹ️ Звонок уже завершён на сервере")));
  EXPECT_FALSE(calls->state().preparing);
  EXPECT_FALSE(calls->state().startingOutgoing);
  EXPECT_TRUE(calls->state().currentCallId().isEmpty());
  // The routing session is asked of ApiConfig, not of the call state; left active, it would
  // outlast the call that opened it.
  EXPECT_FALSE(ApiConfig::callRoutingSessionActive());
}

TEST_F(CallStartFlowTest, AStartWithoutAMicrophoneFailsWithTheTextTheUserActsOn) {
  // The source names match no element, so neither microphone nor camera can be opened, while the
  // sink stays a real GStreamer element: what fails is the capture alone.
  webrtc.setMediaSources(CallMediaSources{QStringLiteral("tamrixnosuchsrc"), QStringLiteral("tamrixnosuchsrc"),
                                          QStringLiteral("fakesink")});
  host.answer("macos_permissions", "requestMediaPermissions", QVariantMap{{"microphone", "restricted"}});
  placeCall(directChat());
  EXPECT_EQ(calls->state().phase, CallPhase::failed);
  // The expected text comes from the same function the user's message is built with, including the
  // name of the source, so a new wording needs no change here.
  EXPECT_EQ(calls->state().endText, CallMediaAccess::microphoneMissingText(QStringLiteral("tamrixnosuchsrc")));
  // The start fails before the server hears of it; otherwise the callee would be rung for a call
  // that cannot be made.
  EXPECT_EQ(service.countOf("POST", "/api/v1/webrtc/calls"), 0);
}

TEST_F(CallStartFlowTest, ASecondStartOrAStartDuringACallDoesNothing) {
  const int64_t chatId = directChat();
  // A QCoro task runs at once up to its first suspension, so this start is already under way,
  // though not finished, when the second one comes in.
  QCoro::Task<void> first = calls->starts().startCallFromChat(
      chatId, QStringLiteral("T"), Json::array({member(*boris)}), false, QStringLiteral("direct"));
  runTask(calls->starts().startCallFromChat(chatId, QStringLiteral("T"), Json::array({member(*boris)}), false,
                                            QStringLiteral("direct")));
  EXPECT_TRUE(
      logged(QStringLiteral("⚠️ startCallFromChat: уже стартуем звонок, пропускаем")));
  // The first start is completed only now. Awaited any earlier, it would have left the second
  // start facing a ringing call instead of a start in progress, which is the other refusal, tested
  // next.
  runTask(std::move(first));
  ASSERT_EQ(calls->state().phase, CallPhase::ringingOut);

  runTask(calls->starts().startCallFromChat(chatId, QStringLiteral("T"), Json::array({member(*boris)}), false,
                                            QStringLiteral("direct")));
  EXPECT_TRUE(logged(QStringLiteral("⚠️ startCallFromChat: уже есть активный звонок ")));
  // Three starts, one created call: both refusals came before the request.
  EXPECT_EQ(service.countOf("POST", "/api/v1/webrtc/calls"), 1);
}

TEST(CallStartMembers, AMemberIsReadByItsIdKeysOnly) {
  // A user id may be text, as "6" under userId shows, but a plain id counts only as a number: 8 is
  // taken, "8" is not. A user_id of 0 is no id and the search goes on, so 0 beside id 9 gives 9. A
  // slot id or a value that is no object gives nothing.
  const std::pair<Json, std::optional<int64_t>> cases[] = {
      {Json{{"user_id", 5}}, 5},
      {Json{{"userId", "6"}}, 6},
      {Json{{"linked_user_id", 7}}, 7},
      {Json{{"id", 8}}, 8},
      {Json{{"id", "8"}}, std::nullopt},
      {Json{{"user_id", 0}, {"id", 9}}, 9},
      {Json{{"slot_id", "ABC"}}, std::nullopt},
      {Json("5"), std::nullopt},
  };
  for (const auto& [member, expected] : cases)
    EXPECT_EQ(CallStartFlow::resolveParticipantUserId(member), expected) << member.dump();
}

// The host's floating call window follows the start, and its hang-up button withdraws the call
// that still rings out.
TEST_F(CallStartFlowTest, TheHostsCallWindowFollowsTheStartAndItsHangupWithdrawsTheCall) {
  const QString callId = placeCall(directChat());
  ASSERT_EQ(calls->state().phase, CallPhase::ringingOut);
  EXPECT_EQ(host.countOf("call_window", "callPanelReady"), 1);
  ASSERT_EQ(host.countOf("call_window", "showCallWindow"), 1);
  const auto updates = host.callsTo("call_window", "updateCallWindow");
  // An ASSERT because back() on an empty list is undefined.
  ASSERT_FALSE(updates.empty());
  const Json last = updates.back().arguments.value<Json>();
  EXPECT_EQ(last["status"], "ringing_out");
  EXPECT_EQ(last["callId"], toStd(callId));
  EXPECT_EQ(last["contactName"], "T");

  // The action arrives through the host channel, as a press of the window's button does, and not
  // by a direct call of the service.
  runTask(hostChannel.invoke("call_window", "callPanelAction", QVariantMap{{"action", "hangup"}}), 10s);
  // Nobody had answered yet, so the server has to hold the call as cancelled, although the window
  // below shows ended.
  EXPECT_EQ(callsHere.call(callId)->status, QStringLiteral("cancelled"));
  // The list is asked for anew, because updates is a copy made before the hang-up.
  EXPECT_EQ(host.callsTo("call_window", "updateCallWindow").back().arguments.value<Json>()["status"], "ended");
}

}  // namespace

namespace {

// The placed call fetches its QoS policy beside the join, inside the start-up window it opened
// after the permission check; a policy the server cannot give costs the call nothing.
TEST_F(CallStartFlowTest, TheStartBootstrapsTheCallsQosPolicyInItsStartupWindow) {
  const QString callId = placeCall(directChat());
  ASSERT_EQ(calls->state().phase, CallPhase::ringingOut);
  EXPECT_EQ(service.countOf("GET", QStringLiteral("/api/v1/webrtc/calls/%1/qos-policy").arg(callId)), 1);
  // The policy is kept after the start, not merely fetched; the hang-up at the end has to drop it.
  ASSERT_TRUE(calls->qos().policy());
  EXPECT_TRUE(logged(QStringLiteral("🚀 startup_window_started entry=outgoing mode=standard freeze_ms=12000")));
  EXPECT_TRUE(logged(QStringLiteral("📶 QoS policy[start]: profile=balanced, routing=mesh, relay=false, rev=1")));
  EXPECT_TRUE(calls->qos().window().isStartupWindowActive());
  EXPECT_TRUE(calls->qos().loopsRunning());
  // The start's routing diagnosis: no owner host yet, the base URL's host chosen.
  bool diagnosed = false;
  // The expectations inside the loop run only for a matching event. Without the diagnosed flag a
  // start that logs no diagnosis would pass unnoticed.
  for (const CallLog::Event& event : calls->log().events())
    if (event.name == QLatin1String("CALL_ROUTING_DIAG") && event.fields.value("stage", "") == "start_call") {
      diagnosed = true;
      EXPECT_FALSE(event.fields.contains("parsed_owner_host"));
      EXPECT_EQ(event.fields["cause"], "no_routing_host_selected");
    }
  EXPECT_TRUE(diagnosed);

  // The hang-up resets the policy and the window.
  runTask(calls->hangup(), 5s);
  EXPECT_FALSE(calls->qos().policy());
  EXPECT_FALSE(calls->qos().loopsRunning());
  // Exactly one line: the window is stopped once, even if several steps of the hang-up reset it.
  EXPECT_EQ(calls->log().linesWith(QStringLiteral("ℹ️ startup_window_stopped reason=full_reset")), 1);
}

}  // namespace

namespace {

// An authentication failure of the policy bootstrap fails the start; the loops never run.
TEST_F(CallStartFlowTest, AnAuthenticationFailureOfThePolicyBootstrapFailsTheStart) {
  // The answer has to be set before the call is placed, since the start itself fetches the policy.
  // A 401 is the exception to the rule that a missing policy costs the call nothing.
  callsHere.failQos(QStringLiteral("qos-policy"), FakeResponse::json(Json{{"detail", "Invalid or expired token"}}, 401),
                    5);
  placeCall(directChat());
  EXPECT_EQ(calls->state().phase, CallPhase::failed);
  EXPECT_TRUE(logged(QStringLiteral("🛑 QoS bootstrap aborted setup: ")));
  // The loops' stop is logged with its own reason, which tells this end apart from the full reset
  // of a hang-up.
  EXPECT_TRUE(logged(QStringLiteral("ℹ️ QoS loops stopped: bootstrap_auth_failure")));
  EXPECT_FALSE(calls->qos().loopsRunning());
}

}  // namespace
