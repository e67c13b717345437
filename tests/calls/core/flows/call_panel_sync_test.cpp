/*
 * Drives a `CallPanelSync` from both ends: a test sets the session state, calls `sync` and reads
 * what the fake host was sent, or it sends a `callPanelAction` over the channel and reads which
 * call controls ran. Most controls are recorders that append a string to `done`, while chat reads
 * and messages go on to the loopback server. State, routes and counters belong to the fixture and
 * are read live, so a test changes them between syncs. The panel is built on first use and kept,
 * so what it remembers, such as having shown the window, carries over within a test.
 */
#include "calls/core/flows/call_panel_sync.h"

#include "calls/core/call_core_fixture.h"
#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_readout.h"
#include "platform/host_channel.h"
#include "services/chat/chat_api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "support/fake_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tamrix::testing {
namespace {

const QString kWindow = QStringLiteral("call_window");

// The controls here act at once: their task is done when it is handed back.
QCoro::Task<void> finished() { co_return; }

// The panel of one call held in a plain session state, its host a `FakeHost` on a real channel;
// the chat reads and quick replies go to the loopback chat server through A's REST client.
class CallPanelSyncTest : public CallCoreFixture {
protected:
  // The base set-up runs first because the parties added next come from it. Pointers to both are
  // kept while more parties may be added, as the last test does, so the references `addParty`
  // returns have to stay valid.
  void SetUp() override {
    CallCoreFixture::SetUp();
    a = &addParty(0);
    b = &addParty(1);
    log = std::make_unique<CallLog>(clock, nullptr);
    // These lambdas read the fixture's fields at the time of the call, so a test can change
    // `routes` or `selected` after the readout has been built.
    media.audioRouteOptions = [this] { return routes; };
    media.selectedAudioOutput = [this] { return selected; };
    media.audioRoute = [] { return CallAudioRoute::speaker; };
    readout =
        std::make_unique<CallSessionReadout>(state, media, *log, [this] { return std::optional<int64_t>(a->userId); });
    sent = std::make_unique<IdempotentPayloadMemory>(clock);
    chatApi = std::make_unique<ChatApiService>(*a->api, a->identity, *a->messages, clock, *sent);
    // The three window calls get an empty reply. A test that needs another outcome scripts it over
    // this one, as the refused `callPanelReady` does.
    for (const char* method : {"callPanelReady", "showCallWindow", "updateCallWindow"})
      host.answer(kWindow, QString::fromLatin1(method), QVariant());
    // The order counts: tests take the headset as `routes[1]` and expect it second in the
    // payload's `audioRoutes`.
    routes = {CallAudioDevice{.id = QStringLiteral("spk"), .label = QStringLiteral("Динамики"), .isOutput = true},
              CallAudioDevice{.id = QStringLiteral("hs"), .label = QStringLiteral("Гарнитура"), .isOutput = true}};
  }

  // Builds the panel once and hands back the same object afterwards. The ports hold pointers into
  // the fixture, so state may be set before or after the first call; a control is replaced later
  // through `panel().controls()`.
  CallPanelSync& panel() {
    if (_panel) return *_panel;
    CallPanelSync::Ports ports;
    ports.host = &channel;
    ports.state = &state;
    ports.readout = readout.get();
    ports.log = log.get();
    ports.clock = &clock;
    // Returns a copy of the map at the time of asking, so counts set after the panel was built
    // still reach the payload.
    ports.controlCounters = [this] { return counters; };
    CallPanelSync::Controls& c = ports.controls;
    // Records the wanted state, which keeps an explicit mute or unmute apart from the plain
    // `toggleMute` below.
    c.setMicrophoneMuted = [this](bool muted) {
      done.push_back(muted ? "mute" : "unmute");
      return finished();
    };
    c.toggleMute = [this]() {
      done.push_back("toggleMute");
      return finished();
    };
    c.setAudioRouteOption = [this](CallAudioDevice output) {
      done.push_back("output:" + output.id.toStdString());
      return finished();
    };
    // The video choice becomes a suffix: invite `c5` gives `accept:c5`, or `accept:c5:video` with
    // video.
    c.acceptInvite = [this](CallInvite invite, bool withVideo) {
      done.push_back("accept:" + invite.callId.toStdString() + (withVideo ? ":video" : ""));
      return finished();
    };
    c.declineInviteById = [this](QString callId) {
      done.push_back("decline:" + callId.toStdString());
      return finished();
    };
    c.hangup = [this]() {
      done.push_back("hangup");
      return finished();
    };
    c.cancelCall = [this]() {
      done.push_back("cancel");
      return finished();
    };
    // Besides recording, this flips the session flag as a real toggle would, so whatever runs
    // after it sees video on. Rows that expect a surface to open after `toggleVideo` start with
    // the flag off.
    c.toggleVideo = [this]() {
      done.push_back("toggleVideo");
      state.localVideoEnabled = !state.localVideoEnabled;
      return finished();
    };
    c.switchCamera = [this]() {
      done.push_back("switchCamera");
      return finished();
    };
    c.openVideoSurface = [this](QString reason) { done.push_back("surface:" + reason.toStdString()); };
    // Folds the list into one number: `{42}` is recorded as `invite:42`, and a list of any other
    // size as `invite:-1`, so a wrong count cannot pass for a single invite.
    c.inviteParticipants = [this](std::vector<int64_t> ids) {
      done.push_back("invite:" + std::to_string(ids.size() == 1 ? ids[0] : -1));
      return finished();
    };
    c.showInviteSheet = [this]() { done.push_back("inviteSheet"); };
    c.openCallScreen = [this]() { done.push_back("callScreen"); };
    c.removeParticipant = [this](int64_t id) {
      done.push_back("remove:" + std::to_string(id));
      return finished();
    };
    // Reads go through A's own REST client, with the caller's timeout passed on in the options, so
    // a redial meets real server answers and failures.
    ApiService* api = a->api.get();
    c.get = [api](QString endpoint, std::chrono::milliseconds timeout) {
      ApiService::GetOptions options;
      options.timeout = timeout;
      return api->get(std::move(endpoint), std::move(options));
    };
    // A redial is recorded with its full arguments and no call is placed.
    c.startCallFromChat = [this](int64_t chatId, QString title, Json members, bool withVideo, QString type) {
      redials.push_back({chatId, title, members, withVideo, type});
    };
    // The lambda holds a plain pointer; the fixture owns the chat service and declares it before
    // the panel, so it outlives the panel.
    ChatApiService* chatApiPtr = chatApi.get();
    c.sendMessage = [chatApiPtr](int64_t chatId, QString text, ChatSendOptions options) {
      return chatApiPtr->sendMessage(chatId, std::move(text), std::move(options));
    };
    _panel = std::make_unique<CallPanelSync>(std::move(ports));
    return *_panel;
  }

  // The host sends actions only from a window a sync set up.
  void act(QVariantMap arguments) {
    // Syncs with the phase now in the state, so a test sets `state.phase` before calling `act`.
    panel().sync(state.phase);
    // Comes in over the channel as a call from the host would. `runTask` waits for the handler to
    // finish, up to 20 seconds, so `done` and the log can be checked right after.
    runTask(channel.invoke(kWindow, QStringLiteral("callPanelAction"), QVariant(arguments)), 20s);
  }

  // Gives a null `Json` when the method was not called. Tests that index into the result count the
  // calls first or know that a sync has sent one.
  Json lastPayload(const QString& method) {
    const auto calls = host.callsTo(kWindow, method);
    return calls.empty() ? Json() : calls.back().arguments.value<Json>();
  }

  // The chat id is fixed at 7; `raw` carries the fields that reach the payload as epoch, sequence
  // number and source.
  static CallInvite invite(const QString& callId, Json raw = Json::object()) {
    CallInvite offer;
    offer.callId = callId;
    offer.chatId = 7;
    offer.rawPayload = std::move(raw);
    return offer;
  }

  struct Redial {
    int64_t chatId;
    QString title;
    Json members;
    bool withVideo;
    QString type;
  };

  // Both are borrowed pointers, set in `SetUp`.
  CallParty* a = nullptr;
  CallParty* b = nullptr;
  // The panel, the host and the readout are given references or pointers to members here, so the
  // order of declaration is also the order of lifetimes.
  platform::HostChannel channel;
  FakeHost host{channel, clock};
  CallSessionState state;
  CallMediaPorts media;
  std::vector<CallAudioDevice> routes;
  std::optional<CallAudioDevice> selected;
  std::unique_ptr<CallLog> log;
  std::unique_ptr<CallSessionReadout> readout;
  std::unique_ptr<IdempotentPayloadMemory> sent;
  std::unique_ptr<ChatApiService> chatApi;
  // Kept sorted by key, so iteration does not follow insertion: a test that sets `toggleMute`
  // before `hangup` still finds `hangup` first.
  std::map<QString, CallPanelSync::ControlCounts> counters;
  std::vector<std::string> done;
  std::vector<Redial> redials;

private:
  // Declared last so that it is destroyed first, while the channel, state, log, readout and chat
  // service it points to still exist.
  std::unique_ptr<CallPanelSync> _panel;
};

// The status depends on more than the phase. With the same reason, `ring_timeout`, an idle panel
// whose window was shown reads `ended`, while a failed call reads `missed`. An ended call takes
// `declined` or `no_answer` from `endedDetail`, but `busy` stays `ended`.
TEST_F(CallPanelSyncTest, StatusFollowsPhaseReasonAndWhetherTheWindowWasShown) {
  struct Case {
    CallPhase phase;
    const char* reason;
    bool shownBefore;
    const char* callId;
    // No value means there is no status at all, which is different from a status of `ended`.
    std::optional<QString> status;
    std::optional<QString> endedDetail = std::nullopt;
  };
  const std::vector<Case> cases{
      {CallPhase::idle, "", false, "", std::nullopt},
      {CallPhase::idle, "invite_timeout", false, "", QStringLiteral("missed")},
      // The caller withdrew the invite unanswered; the user refused it here.
      {CallPhase::idle, "remote_cancel", true, "", QStringLiteral("missed")},
      {CallPhase::idle, "invite_declined", true, "", QStringLiteral("rejected")},
      {CallPhase::idle, "ring_timeout", true, "", QStringLiteral("ended")},
      // An own call that ended without connecting says the peer's answer.
      {CallPhase::ended, "cleanupInternal", true, "", QStringLiteral("declined"), QStringLiteral("declined")},
      {CallPhase::ended, "cleanupInternal", true, "", QStringLiteral("no_answer"), QStringLiteral("no_answer")},
      {CallPhase::ended, "cleanupInternal", true, "", QStringLiteral("ended"), QStringLiteral("busy")},
      {CallPhase::ended, "cleanupInternal", true, "", QStringLiteral("ended")},
      {CallPhase::failed, "ring_timeout", false, "c1", QStringLiteral("missed")},
      {CallPhase::failed, "server_error", false, "c1", QStringLiteral("failed")},
      {CallPhase::preparing, "", false, "", QStringLiteral("ringing_out")},
      {CallPhase::preparing, "", false, "c1", QStringLiteral("connecting")},
      {CallPhase::ringingIn, "", false, "c1", QStringLiteral("ringing_in")},
      {CallPhase::reconnecting, "", false, "c1", QStringLiteral("reconnecting")},
  };
  for (const Case& c : cases) {
    // Every row gets its own panel, because having shown the window is remembered by the object
    // and would leak into the next row. No controls are set: neither syncing nor deriving a status
    // needs them here.
    CallPanelSync::Ports ports;
    ports.state = &state;
    ports.readout = readout.get();
    ports.log = log.get();
    ports.clock = &clock;
    ports.host = &channel;
    CallPanelSync fresh(std::move(ports));
    state.lastPhaseReason = QString::fromLatin1(c.reason);
    state.callId = QString::fromLatin1(c.callId);
    state.endedDetail = c.endedDetail;
    // One sync while connected is what makes the window count as shown before the phase under
    // test.
    if (c.shownBefore) {
      state.phase = CallPhase::connected;
      fresh.sync(CallPhase::connected);
    }
    // The phase goes in as an argument and `state.phase` is not set to it: after a row with
    // `shownBefore` the state still says connected.
    EXPECT_EQ(fresh.deriveStatus(c.phase), c.status) << callPhaseName(c.phase).toStdString() << " " << c.reason;
  }
}

// Accepting can pass through idle for a moment, and the mark keeps the window from showing that as
// the end of the call. The mark runs out by the clock or is cleared by call id.
TEST_F(CallPanelSyncTest, AcceptThroughIdleShowsConnectingForTwelveSecondsOnly) {
  // Shows the window first, so that once the mark has expired, idle reads `ended`.
  panel().sync(CallPhase::connected);
  panel().markAcceptTransition(QStringLiteral(" c9 "));
  EXPECT_EQ(panel().deriveStatus(CallPhase::idle), QStringLiteral("connecting"));
  // One millisecond past the limit, so the mark must be over; what happens exactly at the limit is
  // not pinned here.
  clock.advance(std::chrono::milliseconds(CallPanelSync::kAcceptTransitionMs + 1));
  EXPECT_EQ(panel().deriveStatus(CallPhase::idle), QStringLiteral("ended"));
  panel().markAcceptTransition(QStringLiteral("c9"));
  // A clear for another call must leave the mark alone: `other` changes nothing and `preparing`
  // still reads `connecting`. The clear for `c9` removes it, and with no call id in the state the
  // same phase reads `ringing_out`.
  panel().clearAcceptTransition(QStringLiteral("other"));
  EXPECT_EQ(panel().deriveStatus(CallPhase::preparing), QStringLiteral("connecting"));
  panel().clearAcceptTransition(QStringLiteral("c9"));
  EXPECT_EQ(panel().deriveStatus(CallPhase::preparing), QStringLiteral("ringing_out"));
}

// Follows one window through its life. An idle sync announces readiness but shows nothing, the
// first status shows the window, and later syncs update it, including the idle one after the end.
// The exact key order is part of what is checked.
TEST_F(CallPanelSyncTest, FirstStatusShowsTheWindowThenEveryChangeUpdatesItWithKeysInOrder) {
  panel().sync(CallPhase::idle);
  EXPECT_EQ(host.countOf(kWindow, QStringLiteral("showCallWindow")), 0);
  EXPECT_EQ(host.countOf(kWindow, QStringLiteral("callPanelReady")), 1);

  state.phase = CallPhase::ringingIn;
  state.callTitle = QStringLiteral("Алиса");
  // Untidy on purpose: the payload must carry the trimmed `c7`, `e1` and `push`, and the text `5`
  // as a number. The state has no call id at this point, so `callId` comes from the invite.
  state.pendingInvite =
      invite(QStringLiteral(" c7 "), Json{{"sessionEpoch", " e1 "}, {"seq", "5"}, {"source", " push "}});
  selected = routes[1];
  state.participants[b->userId] = Json{{"display_name", "Боб"}, {"slot_id", toStd(b->slot)}};
  state.allowedParticipantIds.insert(b->userId);
  // The last number is divided by the first to give the average latency: 100 / 3 is reported as
  // 33.
  counters[QStringLiteral("toggleMute")] = {3, 1, 0, 100};
  // Failures without a completed press: the divisor is 0 and the average has to come out as 0,
  // while the third number, 2, is reported as `failed`.
  counters[QStringLiteral("hangup")] = {0, 0, 2, 0};
  panel().sync(CallPhase::ringingIn);

  // Fatal if it fails, because the lines below index into the payload.
  ASSERT_EQ(host.countOf(kWindow, QStringLiteral("showCallWindow")), 1);
  const Json shown = lastPayload(QStringLiteral("showCallWindow"));
  std::vector<std::string> keys;
  // Walks the keys in the order the payload holds them, so the comparison below catches a moved,
  // missing or extra key alike.
  for (const auto& item : shown.items()) keys.push_back(item.key());
  std::vector<std::string> expected{"callId",           "callSessionEpoch",
                                    "eventSeq",         "deliverySource",
                                    "status",           "canAccept",
                                    "contactName",      "callTypeLabel",
                                    "deviceSource",     "ringWaitSeconds",
                                    "durationSec",      "isMuted",
                                    "isVideo",          "isVideoCall",
                                    "isSpeaker",        "avatarUrl",
                                    "avatarLocalPath",  "connectionQuality",
                                    "diagnosticsShort", "outgoingStatusHint",
                                    "audioRoutes",      "logsBrief",
                                    "logsDetailed",     "logs",
                                    "isGroupCall",      "isHost",
                                    "participants"};
  // This key may be absent, so it joins the expected list only if the payload has it; its place,
  // straight after `participants`, is still checked.
  const bool hasSpeaker = shown.contains("activeSpeakerUserId");
  if (hasSpeaker) expected.push_back("activeSpeakerUserId");
  for (const char* key :
       {"activeSpeakerName", "isRemoteSpeaking", "remoteAudioLevel", "controlsTelemetry", "callScreenVisible"})
    expected.push_back(key);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(shown["callId"], "c7");
  EXPECT_EQ(shown["callSessionEpoch"], "e1");
  EXPECT_EQ(shown["eventSeq"], 5);
  EXPECT_EQ(shown["deliverySource"], "push");
  EXPECT_EQ(shown["status"], "ringing_in");
  EXPECT_EQ(shown["canAccept"], true);
  EXPECT_EQ(shown["contactName"], "Алиса");
  EXPECT_EQ(shown["deviceSource"], "Гарнитура");
  // Whole objects are compared, so a route entry may not gain a field unnoticed.
  EXPECT_EQ(shown["audioRoutes"][1], (Json{{"id", "hs"}, {"label", "Гарнитура"}, {"selected", true}}));
  EXPECT_EQ(shown["audioRoutes"][0]["selected"], false);
  const Json& actions = shown["controlsTelemetry"]["actions"];
  EXPECT_EQ(actions.begin().key(), "hangup");  // sorted by name
  EXPECT_EQ(actions["toggleMute"]["avg_latency_ms"], 33);
  EXPECT_EQ(actions["hangup"]["avg_latency_ms"], 0);
  EXPECT_EQ(actions["hangup"]["failed"], 2);

  // The call ends and the process goes back to idle: the window keeps getting updates.
  state.pendingInvite.reset();
  // With both the invite and the id gone there is nothing to name the call by, and the payload
  // leaves `callId` out instead of sending it empty.
  state.callId.reset();
  state.phase = CallPhase::ended;
  panel().sync(CallPhase::ended);
  state.phase = CallPhase::idle;
  // Idle now reads `ended` because the window was shown earlier; the idle sync at the top of the
  // test had no window and sent nothing to show.
  panel().sync(CallPhase::idle);
  EXPECT_EQ(host.countOf(kWindow, QStringLiteral("showCallWindow")), 1);
  ASSERT_EQ(host.countOf(kWindow, QStringLiteral("updateCallWindow")), 2);
  const Json last = lastPayload(QStringLiteral("updateCallWindow"));
  EXPECT_EQ(last["status"], "ended");
  EXPECT_FALSE(last.contains("callId"));
  EXPECT_EQ(last["canAccept"], false);
  // Four syncs have run by now and readiness was announced once.
  EXPECT_EQ(host.countOf(kWindow, QStringLiteral("callPanelReady")), 1);
}

// A desktop has no earpiece: with no real output chosen the window names the sound server's own
// output, says that there is none only when the server has none, and a phone's word never; the
// server is asked again as each call begins. The call screen's chips and whether it shows the call
// ride along.
TEST_F(CallPanelSyncTest, TheOutputIsTheSoundServersOwnOrNoneAndTheServerIsAskedAsACallBegins) {
  // Copied, so the table keeps its own headset whatever `selected` becomes.
  const CallAudioDevice headset = routes[1];
  struct Case {
    const char* what;
    std::optional<CallAudioDevice> chosen;
    // Three cases in one field: a name is the server's output, an empty name means that it has
    // none, and no value means that it has not answered yet. The last two must read differently in
    // the window.
    std::optional<QString> server;
    // False removes the control itself, and the panel has to cope with an empty function.
    bool asksServer;
    const char* shown;
  };
  const std::vector<Case> cases{
      {"the server's default output", std::nullopt, QStringLiteral("Встроенное аудио Аналоговый стерео"), true,
       "Встроенное аудио Аналоговый стерео"},
      {"an output the person chose", headset, QStringLiteral("Встроенное аудио"), true, "Гарнитура"},
      {"the built-in route stands for no device", CallAudioDevice::defaultEarpiece(), QStringLiteral("HDMI"), true,
       "HDMI"},
      {"a server with no output", std::nullopt, QString(), true, "Нет устройства вывода"},
      {"a server not asked yet", std::nullopt, std::nullopt, true, "Системный вывод"},
      {"no sound server to ask", std::nullopt, std::nullopt, false, "Системный вывод"},
  };
  // The route a call takes without a chosen device.
  media.audioRoute = [] { return CallAudioRoute::earpiece; };
  // One call stays connected through the whole table, so the rows differ in the output alone.
  state.phase = CallPhase::connected;
  state.callId = QStringLiteral("c1");
  // The controls hold this variable and `screenShown` by reference while the panel outlives the
  // test body, so syncs that use them must stay inside this function.
  std::optional<QString> server;
  panel().controls().securityChips = [] { return Json::array({Json{{"text", "Проверка ключей"}}}); };
  bool screenShown = false;
  panel().controls().callScreenShown = [&screenShown] { return screenShown; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    selected = c.chosen;
    server = c.server;
    if (c.asksServer) {
      panel().controls().systemOutputName = [&server] { return server; };
    } else {
      panel().controls().systemOutputName = nullptr;
    }
    panel().sync(CallPhase::connected);
    // The first row's sync shows the window and the following ones update it, so the payload is
    // taken from the show call until there is an update.
    const Json shown =
        lastPayload(host.countOf(kWindow, QStringLiteral("updateCallWindow")) > 0 ? QStringLiteral("updateCallWindow")
                                                                                  : QStringLiteral("showCallWindow"));
    EXPECT_EQ(shown["deviceSource"], c.shown);
    EXPECT_EQ(shown["securityChips"], Json::array({Json{{"text", "Проверка ключей"}}}));
    EXPECT_EQ(shown["callScreenVisible"], false);
  }
  screenShown = true;
  panel().sync(CallPhase::connected);
  EXPECT_EQ(lastPayload(QStringLiteral("updateCallWindow"))["callScreenVisible"], true);

  // The server is asked once per call, as it begins.
  int asked = 0;
  panel().controls().refreshSystemOutput = [&asked] { ++asked; };
  // Ends the call the table was running. Without this step the next phase would carry on that call
  // instead of beginning one.
  state.phase = CallPhase::ended;
  panel().sync(CallPhase::ended);
  EXPECT_EQ(asked, 0);
  // Three phases of one call add one request in total; it comes with the first of them and the
  // later two must not repeat it.
  for (CallPhase phase : {CallPhase::ringingOut, CallPhase::connecting, CallPhase::connected}) {
    state.phase = phase;
    panel().sync(phase);
  }
  EXPECT_EQ(asked, 1);
  state.phase = CallPhase::ended;
  panel().sync(CallPhase::ended);
  // An incoming call counts as a beginning just like an outgoing one, so the count rises to 2.
  state.phase = CallPhase::ringingIn;
  panel().sync(CallPhase::ringingIn);
  EXPECT_EQ(asked, 2);
}

// The window is titled with the call's name, and a call of more than two with who is in it,
// unless the call has a group's own name: never with the first callee alone, nor with "Звонок"
// where names are known.
TEST_F(CallPanelSyncTest, TheWindowNamesTheGroupCallsParticipantsOrTheGroup) {
  // Two rows differ by the title alone: `Боб` is also a participant's name, so the window lists
  // everyone, while `Команда` matches nobody and is kept as the group's own name. Two participants
  // are enough for a list, even when `isGroupCall` is false.
  struct Case {
    const char* what;
    bool group;
    std::optional<QString> title;
    std::vector<QString> names;
    const char* shown;
  };
  const std::vector<Case> cases{
      {"a direct call", false, QStringLiteral("Алиса"), {QStringLiteral("Алиса")}, "Алиса"},
      {"a direct call grown into a group",
       true,
       QStringLiteral("Боб"),
       {QStringLiteral("Боб"), QStringLiteral("Вера")},
       "Боб, Вера"},
      {"two callees placed at once",
       false,
       QStringLiteral("Боб"),
       {QStringLiteral("Боб"), QStringLiteral("Вера")},
       "Боб, Вера"},
      {"a group chat's call",
       true,
       QStringLiteral("Команда"),
       {QStringLiteral("Боб"), QStringLiteral("Вера")},
       "Команда"},
      {"the third person's invite", true, std::nullopt, {QStringLiteral("Алиса"), QStringLiteral("Боб")}, "Алиса, Боб"},
      {"an invite titled with a placeholder", true, QStringLiteral("Звонок"), {QStringLiteral("Алиса")}, "Алиса"},
      {"many people",
       true,
       std::nullopt,
       {QStringLiteral("А1"), QStringLiteral("Б2"), QStringLiteral("В3"), QStringLiteral("Г4"), QStringLiteral("Д5")},
       "А1, Б2 и ещё 3"},
      {"nobody known", true, std::nullopt, {}, "Звонок"},
  };
  state.phase = CallPhase::connected;
  state.callId = QStringLiteral("c1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state.isGroupCall = c.group;
    state.callTitle = c.title;
    // Cleared for each row, as the state is shared and the names of the row before would join the
    // list.
    state.participants.clear();
    int64_t id = 900;
    // Ids count up from 900, so every name is its own participant, and the expected texts list
    // them in that order. Of five names two are written out and the rest counted: 5 - 2 gives `и
    // ещё 3`.
    for (const QString& name : c.names) state.participants[id++] = Json{{"display_name", toStd(name)}};
    // Builds the payload directly, with no sync and so no window; the name needs only the state.
    EXPECT_EQ(panel().buildPayload(CallPhase::connected, QStringLiteral("connected"))["contactName"], c.shown);
  }
}

TEST_F(CallPanelSyncTest, ReadyThatTheHostRefusesIsLoggedAsAWarning) {
  // Replaces the reply from `SetUp`, so it has to come before the first sync, which is when
  // readiness is announced.
  host.fail(kWindow, QStringLiteral("callPanelReady"), QStringLiteral("E"), QStringLiteral("no window"));
  state.phase = CallPhase::ringingOut;
  panel().sync(CallPhase::ringingOut);
  // The refusal is handled apart from the sync itself, so the test lets events run until the line
  // is in the log, for at most 5 seconds.
  ASSERT_TRUE(waitUntil([&] { return log->linesWith(QStringLiteral("macOS call panel ready failed")) > 0; }, 5s));
  // A refused announcement does not hold the window back.
  EXPECT_EQ(host.countOf(kWindow, QStringLiteral("showCallWindow")), 1);
}

TEST_F(CallPanelSyncTest, BriefLogsAndDiagnosticsPickTheTellingLines) {
  QStringList plain;
  for (int i = 0; i < 25; ++i) plain.append(QStringLiteral("[10:00:%1] шаг %1").arg(i));
  // With nothing telling among the 25 lines, the last 20 are kept: `mid(5)` drops numbers 0 to 4.
  EXPECT_EQ(CallPanelSync::briefLogs(plain), plain.mid(5));
  QStringList warned = plain;
  warned[3] = QStringLiteral("⚠️ первый");
  warned[10] = QStringLiteral("❌ второй");
  warned[20] = QStringLiteral("Audio device changed");  // "ice" inside a word still selects it
  // As soon as some lines stand out, only those are returned, in their old order, and the plain
  // ones are left out. The line at index 3 is older than the last 20 and is still picked, so the
  // search covers the full log.
  EXPECT_EQ(CallPanelSync::briefLogs(warned),
            (QStringList{QStringLiteral("⚠️ первый"), QStringLiteral("❌ второй"),
                         QStringLiteral("Audio device changed")}));
  EXPECT_TRUE(CallPanelSync::briefLogs({}).isEmpty());

  // Each value is gathered from whichever line has it. `connected` is reported rather than the
  // earlier `checking`, and the final `rtt=ms`, which has no number, must not displace the 40ms
  // found before it.
  const QStringList lines{QStringLiteral("ICE state: checking"), QStringLiteral("stats codec=opus, rtt=40ms"),
                          QStringLiteral("ICE connection: connected jitter=0.02s"), QStringLiteral("rtt=ms")};
  EXPECT_EQ(CallPanelSync::diagnosticsFromLogs(lines),
            QStringLiteral("ICE: connected • codec: opus • RTT: 40ms • jitter: 0.02s"));
  EXPECT_EQ(CallPanelSync::diagnosticsFromLogs({QStringLiteral("nothing here")}), QString());
}

TEST_F(CallPanelSyncTest, QualityTextAveragesTheScores) {
  struct Case {
    std::vector<double> scores;
    QString text;
  };
  // The word is chosen from the mean, not from single scores: 4.0 and 3.0 give 3.50 and `Хорошо`,
  // 1.0 and 2.0 give 1.50 and `Плохо`. No scores give a dash, so nothing is divided by zero.
  const std::vector<Case> cases{{{4.0, 3.0}, QStringLiteral("Качество: Хорошо (3.50)")},
                                {{4.5}, QStringLiteral("Качество: Отлично (4.50)")},
                                {{3.0}, QStringLiteral("Качество: Средне (3.00)")},
                                {{1.0, 2.0}, QStringLiteral("Качество: Плохо (1.50)")},
                                {{}, QStringLiteral("Качество: —")}};
  for (const Case& c : cases) EXPECT_EQ(CallPanelSync::qualityText(c.scores), c.text);
}

// Each row sends one action and names every control that may run, in order; an empty list means
// that the action must be dropped. So `bt-9`, which is not among the routes, selects nothing, and
// accepting without an invite does nothing.
TEST_F(CallPanelSyncTest, HostActionsReachTheCallControls) {
  struct Case {
    CallPhase phase;
    bool invitePending;
    QVariantMap arguments;
    // The phase decides what hanging up means: `hangup` while reconnecting, `cancel` while still
    // ringing out. A participant id is taken as text or as a number, but 0 is refused.
    std::vector<std::string> done;
  };
  const std::vector<Case> cases{
      {CallPhase::connected, false, {{"action", "toggleMute"}, {"isMuted", true}}, {"mute"}},
      {CallPhase::connected, false, {{"action", "toggleMute"}}, {"toggleMute"}},
      {CallPhase::connected, false, {{"action", "selectOutput"}, {"routeId", "hs"}}, {"output:hs"}},
      {CallPhase::connected, false, {{"action", "selectOutput"}, {"routeId", "bt-9"}}, {}},
      {CallPhase::idle, false, {{"action", "accept"}, {"withVideo", true}}, {}},
      {CallPhase::ringingIn,
       true,
       {{"action", "accept"}, {"withVideo", true}},
       {"accept:c5:video", "surface:mac_panel_accept_video"}},
      {CallPhase::ringingIn, true, {{"action", "decline"}}, {"decline:c5"}},
      {CallPhase::reconnecting, false, {{"action", "hangup"}}, {"hangup"}},
      {CallPhase::ringingOut, false, {{"action", "hangup"}}, {"cancel"}},
      {CallPhase::connected, false, {{"action", "replyAndDecline"}, {"message", "  "}}, {"cancel"}},
      {CallPhase::connected, false, {{"action", "unknownThing"}}, {}},
      // Video on from an audio call opens the video screen; the state it asks for already held
      // changes nothing, and off in an audio call opens nothing.
      {CallPhase::connected,
       false,
       {{"action", "toggleVideo"}, {"isVideo", true}},
       {"toggleVideo", "surface:mac_panel_toggle_video"}},
      {CallPhase::connected, false, {{"action", "toggleVideo"}, {"isVideo", false}}, {}},
      {CallPhase::connected, false, {{"action", "toggleVideo"}}, {"toggleVideo", "surface:mac_panel_toggle_video"}},
      {CallPhase::connected, false, {{"action", "switchCamera"}}, {"switchCamera"}},
      {CallPhase::ringingIn, true, {{"action", "accept"}, {"withVideo", false}}, {"accept:c5"}},
      {CallPhase::connected, false, {{"action", "addParticipant"}, {"userId", "42"}}, {"invite:42"}},
      {CallPhase::connected, false, {{"action", "addParticipant"}}, {"inviteSheet"}},
      {CallPhase::connected, false, {{"action", "openCallScreen"}}, {"callScreen"}},
      {CallPhase::connected, false, {{"action", "removeParticipant"}, {"userId", 42}}, {"remove:42"}},
      {CallPhase::connected, false, {{"action", "removeParticipant"}, {"userId", 0}}, {}},
  };
  // The rows share one panel and one state, so everything an action can change is put back first;
  // the video flag matters most, since the `toggleVideo` recorder flips it.
  for (const Case& c : cases) {
    done.clear();
    state.localVideoEnabled = false;
    state.withVideo = false;
    state.phase = c.phase;
    state.pendingInvite = c.invitePending ? std::optional<CallInvite>(invite(QStringLiteral("c5"))) : std::nullopt;
    act(c.arguments);
    // Compares the whole list, so an extra control fails the row as surely as a missing one.
    EXPECT_EQ(done, c.done) << c.arguments.value("action").toString().toStdString();
  }
}

// The chat is read from the server at the moment of the redial, and its answer decides: the title
// `С Бобом` replaces the call's own `Боб`, and the two members come from the chat. The video
// choice is the one from the call that ended.
TEST_F(CallPanelSyncTest, RedialReadsTheChatAndStartsAnewOnlyWithMembers) {
  const int64_t chatId = chats.createChat(a->slot, {b->slot}, QStringLiteral("direct"), QStringLiteral("С Бобом"));
  state.chatId = chatId;
  state.callTitle = QStringLiteral("Боб");
  state.withVideo = true;
  state.phase = CallPhase::ended;
  act({{"action", "redial"}});
  // Fatal if it fails, as the following lines read the first entry.
  ASSERT_EQ(redials.size(), 1u);
  EXPECT_EQ(redials[0].chatId, chatId);
  EXPECT_EQ(redials[0].title, QStringLiteral("С Бобом"));
  EXPECT_EQ(redials[0].members.size(), 2u);
  EXPECT_TRUE(redials[0].withVideo);
  EXPECT_EQ(redials[0].type, QStringLiteral("direct"));

  // The chat now answers with no members, so the redial stops with a log line and the count stays
  // at 1.
  chats.scriptBody("GET", QStringLiteral("/chat/%1").arg(chatId), Json{{"id", chatId}, {"members", Json::array()}});
  act({{"action", "redial"}});
  EXPECT_EQ(redials.size(), 1u);
  EXPECT_EQ(log->linesWith(QStringLiteral("⚠️ redial: участники чата не найдены")), 1);

  // A server error must end in the log: the exception may not escape through the channel into
  // `act`.
  chats.script("GET", QStringLiteral("/chat/%1").arg(chatId), {500});
  act({{"action", "redial"}});
  EXPECT_EQ(log->linesWith(QStringLiteral("⚠️ redial failed: ")), 1);

  // With no chat id there is nothing to read, and this has its own line in the log, apart from the
  // failed request above.
  state.chatId.reset();
  act({{"action", "redial"}});
  EXPECT_EQ(log->linesWith(QStringLiteral("⚠️ redial: chatId отсутствует")), 1);
  EXPECT_EQ(redials.size(), 1u);
}

// The reply takes the real path through the chat service to the loopback server, so the test can
// look at what the server stored instead of at what the panel meant to send.
TEST_F(CallPanelSyncTest, QuickReplyIsEncryptedAndNeverSentInTheClearWherePolicyForbidsIt) {
  const int64_t chatId = chats.createChat(a->slot, {b->slot}, QStringLiteral("direct"));
  state.chatId = chatId;
  state.phase = CallPhase::ringingIn;
  state.pendingInvite = invite(QStringLiteral("c5"));
  act({{"action", "replyAndDecline"}, {"message", "  Перезвоню позже  "}});
  // The message itself leaves no entry in `done`, because `sendMessage` is not one of the
  // recorders; only the decline does.
  EXPECT_EQ(done, (std::vector<std::string>{"decline:c5"}));
  EXPECT_EQ(log->linesWith(QStringLiteral("💬 Быстрый ответ отправлен в чат")), 1);
  // Fatal if it fails, since `back()` on an empty list is undefined.
  ASSERT_EQ(chats.chat(chatId)->messages.size(), 1u);
  const Json stored = chats.chat(chatId)->messages.back();
  // Searches the stored JSON for the reply's first word as UTF-8 bytes; -1 means that it is not
  // there in readable form.
  EXPECT_EQ(dumpJson(stored).indexOf(QStringLiteral("Перезвоню").toUtf8()), -1);
  // The id starts with the chat it belongs to, and the rest is left open by checking the prefix
  // alone.
  const QString clientId = toQString(stored.value("client_message_id", std::string()));
  EXPECT_TRUE(clientId.startsWith(QStringLiteral("call-quick-reply-%1-").arg(chatId))) << clientId.toStdString();

  // A peer without a registered key: the chat's policy forbids the clear text, so nothing goes.
  CallParty& keyless = addParty(2, false);
  const int64_t other = chats.createChat(a->slot, {keyless.slot}, QStringLiteral("direct"));
  state.chatId = other;
  // This action sends without answering the call. The refusal shows up as one warning, and the
  // server must have received no post for that chat, not even a rejected one.
  act({{"action", "sendMessageOnly"}, {"message", "Перезвоню позже"}});
  EXPECT_EQ(log->linesWith(QStringLiteral("⚠️ Не удалось отправить быстрый ответ: ")),
            1);
  EXPECT_EQ(chats.postsTo(other), 0);
}

}  // namespace
}  // namespace tamrix::testing
