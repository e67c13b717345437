// The call panel's presses as the window wires them: the host sends "callPanelAction" over the
// call window channel, and the call itself changes. Anna's call service runs over the loopback
// call server with the media side the window builds (GStreamer test sources, the one call audio
// manager over the Linux audio route host, here with two outputs) and her chat service's send.
#include "app_shell/ports/call_panel_controls.h"

#include "app_shell/ports/call_service_screen_port.h"
#include "calls/audio/call_audio_manager.h"
#include "calls/audio/voice_persona_service.h"
#include "calls/core/call_media_assembly.h"
#include "calls/core/call_placing_fixture.h"
#include "features/calls/controllers/call_badges_model.h"
#include "platform/linux/linux_audio_route_host.h"
#include "services/chat/chat_api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/host/native_audio_route_service.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

const QString kWindow = QStringLiteral("call_window");

class SilentPlayer : public CallTonePlayer {
public:
  void load(const QString&, const QByteArray&) override {}
  void setVolume(double) override {}
  void setLooping(bool) override {}
  QCoro::Task<void> play() override { co_return; }
  void stop() override {}
};

class CallPanelControlsTest : public CallPlacingFixture {
protected:
  void SetUp() override {
    CallPlacingFixture::SetUp();
    sent = std::make_unique<IdempotentPayloadMemory>(clock);
    chatApi = std::make_unique<ChatApiService>(*anna->api, anna->identity, *anna->messages, clock, *sent);
    wire();
  }
  void TearDown() override {
    screen.reset();
    calls.reset();
    media.reset();
    CallPlacingFixture::TearDown();
  }

  // Anna's call service with the window's media side and panel controls.
  void wire() {
    screen.reset();
    calls.reset();
    media = std::make_unique<CallMediaAssembly>(CallMediaAssembly::Services{
        hostChannel, routes, remoteLogger(), clock,
        CallMediaSources{QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.2"),
                         QStringLiteral("videotestsrc is-live=true"), QStringLiteral("fakesink sync=false")},
        [] { return std::unique_ptr<CallTonePlayer>(std::make_unique<SilentPlayer>()); }, personas});
    CallParty* p = anna;
    ApiService* api = p->api.get();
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
                                   media->ports(),
                                   CallSignalingSender::Transport{},
                                   {},
                                   {},
                                   p->prefs.get(),
                                   {},
                                   CallMediaAccess::webRtcPorts(media->webrtc(), *permissions, &media->audioManager()),
                                   &hostChannel});
    written = std::make_unique<CallLogTally>(calls->log());
    media->bindCall(calls.get());
    screen = std::make_unique<CallServiceScreenPort>(
        *calls, [] { return NavigationContext{}; },
        CallServiceScreenPort::Sources{anna->api.get(), nullptr, &media->audioManager(), &media->webrtc()});
    fillCallPanelControls(
        CallPanelReach{*calls, *chatApi, *screen, &media->webrtc(), [] { return NavigationContext{}; }});
  }

  // A press on the window; the handler runs it to its end before it answers.
  void press(QVariantMap arguments) {
    runTask(hostChannel.invoke(kWindow, QStringLiteral("callPanelAction"), QVariant(arguments)), 20s);
  }
  Json lastPayload() const {
    const auto sent = host.callsTo(kWindow, QStringLiteral("updateCallWindow"));
    return sent.empty() ? Json() : sent.back().arguments.value<Json>();
  }
  bool audioTrackEnabled() const {
    const Json tracks = media->webrtc().getAudioTrackState()["tracks"];
    return !tracks.empty() && tracks[0]["enabled"].get<bool>();
  }
  QString selectedOutput() const {
    const auto& selected = media->audioManager().selectedDevice();
    return selected ? selected->id : QString();
  }

  // The desktop's outputs: the built-in speakers (the default) and a headset.
  platform::LinuxAudioRouteHost audioHost{
      hostChannel, [] {
        return std::vector<platform::LinuxAudioRouteHost::Output>{
            {QStringLiteral("builtin"), QStringLiteral("Встроенные динамики"), true},
            {QStringLiteral("hs"), QStringLiteral("Headset"), false}};
      }};
  NativeAudioRouteService routes{hostChannel};
  VoicePersonaService personas;
  std::unique_ptr<CallMediaAssembly> media;
  std::unique_ptr<IdempotentPayloadMemory> sent;
  std::unique_ptr<ChatApiService> chatApi;
  std::unique_ptr<CallServiceScreenPort> screen;
};

TEST_F(CallPanelControlsTest, MuteSpeakerAndOutputReachTheCallAndThePanelShowsThem) {
  placeCall(directChat());
  ASSERT_EQ(calls->state().phase, CallPhase::ringingOut);
  // The outputs are read once the call's audio needs them.
  ASSERT_TRUE(waitUntil([&] { return media->audioManager().outputs().size() == 2; }));

  struct Step {
    const char* name;
    QVariantMap press;
    bool microphone;
    QString output;    // the selected output afterwards, on the desktop too; empty: as the call set it up
    const char* line;  // a line the press writes into the call's log
  };
  const Step steps[] = {
      {"mute", {{"action", "toggleMute"}, {"isMuted", true}}, false, QString(), "🎙️ Микрофон: ВЫКЛ"},
      {"mute again stays muted",
       {{"action", "toggleMute"}, {"isMuted", true}},
       false,
       QString(),
       "🎙️ Микрофон уже ВЫКЛ (set_microphone_muted)"},
      {"toggle unmutes", {{"action", "toggleMute"}}, true, QString(), "🎙️ Микрофон: ВКЛ"},
      {"headset by its id", {{"action", "selectOutput"}, {"routeId", "hs"}}, true, QStringLiteral("hs"), nullptr},
      {"an unknown output changes nothing",
       {{"action", "selectOutput"}, {"routeId", "bt-9"}},
       true,
       QStringLiteral("hs"),
       nullptr},
      {"no output id changes nothing", {{"action", "selectOutput"}}, true, QStringLiteral("hs"), nullptr},
      {"toggle goes to the speakers", {{"action", "toggleSpeaker"}}, true, QStringLiteral("builtin"), nullptr},
      {"speaker on keeps them",
       {{"action", "toggleSpeaker"}, {"isSpeaker", true}},
       true,
       QStringLiteral("builtin"),
       nullptr},
  };
  const QString initial = selectedOutput();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    press(s.press);
    EXPECT_EQ(calls->state().microphoneEnabled, s.microphone);
    EXPECT_EQ(audioTrackEnabled(), s.microphone);
    EXPECT_EQ(selectedOutput(), s.output.isEmpty() ? initial : s.output);
    if (!s.output.isEmpty()) {
      EXPECT_EQ(audioHost.currentDevice().value_or(QVariantMap()).value("id"), s.output);
    }
    if (s.line) {
      EXPECT_EQ(calls->log().lines().filter(QString::fromUtf8(s.line)).size(), 1) << s.line;
    }
    const Json payload = lastPayload();
    EXPECT_EQ(payload.value("isMuted", !s.microphone), !s.microphone);
    if (!s.output.isEmpty()) {
      EXPECT_EQ(payload.value("isSpeaker", false), s.output == QLatin1String("builtin"));
      for (const Json& route : payload["audioRoutes"])
        EXPECT_EQ(route["selected"].get<bool>(), toQString(route["id"].get<std::string>()) == s.output);
    }
  }
  EXPECT_EQ(calls->state().phase, CallPhase::ringingOut);
}

// The window says the call's encryption as the call screen's header does, from the same state.
TEST_F(CallPanelControlsTest, ThePanelCarriesTheCallScreensEncryptionChips) {
  placeCall(directChat());
  press({{"action", "toggleMute"}, {"isMuted", true}});
  const CallScreenMedia media = screen->media();
  const Json chips = lastPayload().value("securityChips", Json());
  ASSERT_EQ(chips.size(), 2u) << chips.dump();
  EXPECT_EQ(chips[0], CallBadgesModel::chipJson(CallBadgesModel::encryption(media)));
  EXPECT_EQ(chips[1], CallBadgesModel::chipJson(CallBadgesModel::mediaProtection(media)));
  EXPECT_EQ(chips[0].value("text", std::string()), CallBadgesModel::encryption(media).text.toStdString());
}

TEST_F(CallPanelControlsTest, TheEndButtonsEndTheCallAsItsPhaseAsks) {
  struct Case {
    const char* name;
    const char* action;
    bool answered;  // the callee has joined: the call is under way
    const char* serverStatus;
  };
  const Case cases[] = {
      {"hang-up while ringing out withdraws the call", "hangup", false, "cancelled"},
      {"decline while ringing out withdraws the call", "decline", false, "cancelled"},
      {"hang-up of a call under way leaves it", "hangup", true, "ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString callId = placeCall(directChat());
    ASSERT_EQ(calls->state().phase, CallPhase::ringingOut);
    if (c.answered) calls->setPhase(CallPhase::connecting, QStringLiteral("test_answered"));
    press({{"action", QString::fromLatin1(c.action)}});
    EXPECT_EQ(calls->state().phase, CallPhase::ended);
    EXPECT_EQ(callsHere.call(callId)->status, QString::fromLatin1(c.serverStatus));
    EXPECT_EQ(lastPayload().value("status", std::string()), "ended");
    wire();
  }
}

// What the window reads after a call rang out unanswered: "missed" while it failed by its ring
// time-out, "ended" once the service is back at idle (only an invite's time-out is missed there).
TEST_F(CallPanelControlsTest, ARingTimeoutShowsMissedAndTheIdleAfterItEnded) {
  placeCall(directChat());
  calls->setPhase(CallPhase::failed, QStringLiteral("ring_timeout"));
  EXPECT_EQ(lastPayload().value("status", std::string()), "missed");
  runTask(calls->cleanupInternal(CallPhase::idle));
  EXPECT_EQ(calls->state().phase, CallPhase::idle);
  EXPECT_EQ(lastPayload().value("status", std::string()), "ended");
  EXPECT_EQ(host.countOf(kWindow, QStringLiteral("showCallWindow")), 1) << "the window is shown once and kept";
}

TEST_F(CallPanelControlsTest, RedialFromTheEndedPanelCallsTheChatAgainOnlyWithMembers) {
  const int64_t chatId = directChat();
  const QString first = placeCall(chatId);
  press({{"action", "hangup"}});
  ASSERT_EQ(calls->state().phase, CallPhase::ended);

  const QString path = QStringLiteral("/chat/%1").arg(chatId);
  chats.scriptBody("GET", path, Json{{"id", chatId}, {"type", "direct"}, {"members", Json::array()}});
  press({{"action", "redial"}});
  EXPECT_EQ(calls->log().linesWith(QStringLiteral("⚠️ redial: участники чата не найдены")),
            1);
  EXPECT_EQ(calls->state().phase, CallPhase::ended);
  EXPECT_EQ(service.countOf("POST", "/api/v1/webrtc/calls"), 1);

  chats.scriptBody("GET", path,
                   Json{{"id", chatId},
                        {"type", "direct"},
                        {"title", "С Борисом"},
                        {"members", Json::array({member(*anna), member(*boris)})}});
  press({{"action", "redial"}});
  ASSERT_TRUE(waitUntil([&] { return calls->state().phase == CallPhase::ringingOut; }, 20s));
  EXPECT_NE(calls->state().currentCallId(), first);
  EXPECT_EQ(calls->state().callTitle, QStringLiteral("С Борисом"));
  EXPECT_EQ(service.countOf("POST", "/api/v1/webrtc/calls"), 2);
}

TEST_F(CallPanelControlsTest, AQuickReplyGoesEncryptedAndNeverInTheClearWherePolicyForbidsIt) {
  const int64_t chatId = directChat();
  placeCall(chatId);
  press({{"action", "sendMessageOnly"}, {"message", "  Перезвоню позже  "}});
  EXPECT_EQ(calls->log().linesWith(QStringLiteral("💬 Быстрый ответ отправлен в чат")), 1);
  ASSERT_EQ(chats.chat(chatId)->messages.size(), 1u);
  const Json stored = chats.chat(chatId)->messages.back();
  EXPECT_EQ(dumpJson(stored).indexOf(QStringLiteral("Перезвоню").toUtf8()), -1) << "the server holds ciphertext only";
  EXPECT_TRUE(toQString(stored.value("client_message_id", std::string()))
                  .startsWith(QStringLiteral("call-quick-reply-%1-").arg(chatId)));
  EXPECT_EQ(calls->state().phase, CallPhase::ringingOut) << "a reply alone leaves the call as it is";

  // A peer without a registered key: the chat's policy forbids the clear text, so nothing goes,
  // and a reply-and-decline still withdraws the call.
  press({{"action", "hangup"}});
  CallParty& keyless = addParty(2, false);
  const int64_t other = chats.createChat(anna->slot, {keyless.slot}, QStringLiteral("direct"));
  runTask(calls->starts().startCallFromChat(other, QStringLiteral("K"), Json::array({member(*anna), member(keyless)}),
                                            false, QStringLiteral("direct")));
  ASSERT_EQ(calls->state().phase, CallPhase::ringingOut);
  press({{"action", "replyAndDecline"}, {"message", "Перезвоню позже"}});
  EXPECT_EQ(calls->log().linesWith(
                QStringLiteral("⚠️ Не удалось отправить быстрый ответ: ")),
            1);
  EXPECT_EQ(calls->state().phase, CallPhase::ended);
  // Only the call's own summary (plain by design: it holds no words of the user's) reaches the
  // chat; the reply never does.
  const auto posted = service.requestsTo(QStringLiteral("/api/v1/chat/%1/messages").arg(other));
  for (const auto& request : posted) {
    const Json body = request.json().value_or(Json());
    EXPECT_EQ(body.value("message_subtype", std::string()), "call_summary");
    EXPECT_EQ(QString::fromUtf8(request.body).indexOf(QStringLiteral("Перезвоню")), -1);
  }
}

// The panel's sends (its quick replies, the call summary's attempts) post as every send does: a
// reply whose answer was lost, sent again under its client message id, is one message, in the same
// run through the account's memory of first bodies and in a new run through the server's refusal
// of the new body (409), which is the message it already holds.
TEST_F(CallPanelControlsTest, APanelSendRepeatedUnderItsClientMessageIdIsOneMessage) {
  chats.setStrictClientMessageIds(true);
  const int64_t chatId = directChat();
  placeCall(chatId);
  const QString path = QStringLiteral("/chat/%1/messages").arg(chatId);
  chats.script(QStringLiteral("POST"), path, {.status = 504, .detail = "gateway timeout", .actedOn = true});
  press({{"action", "sendMessageOnly"}, {"message", "Перезвоню позже"}});
  EXPECT_EQ(calls->log().linesWith(
                QStringLiteral("⚠️ Не удалось отправить быстрый ответ: ")),
            1);
  ASSERT_EQ(chats.chat(chatId)->messages.size(), 1u) << "the server took it, its answer was lost";

  ChatSendOptions again;
  again.extraFields["client_message_id"] = chats.chat(chatId)->messages[0]["client_message_id"];
  struct Step {
    const char* name;
    bool newRun;  // the memory of first bodies went with the program
  };
  for (const Step& step : {Step{"the same run", false}, Step{"a new run", true}}) {
    SCOPED_TRACE(step.name);
    if (step.newRun) sent->clear();
    const Json message =
        runTask(calls->panel().controls().sendMessage(chatId, QStringLiteral("Перезвоню позже"), again));
    EXPECT_EQ(message.value("client_message_id", Json()), again.extraFields["client_message_id"]);
    EXPECT_EQ(chats.chat(chatId)->messages.size(), 1u);
  }
  std::vector<std::string> bodies;
  for (const auto& r : service.requestsTo(QStringLiteral("/api/v1") + path))
    if (r.method == QLatin1String("POST")) bodies.push_back(r.body.toStdString());
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[1], bodies[0]) << "the first body went again";
  EXPECT_NE(bodies[2], bodies[0]) << "built anew once the memory had gone";
}

}  // namespace
