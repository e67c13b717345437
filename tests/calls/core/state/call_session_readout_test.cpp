/*
 * Checks what the screen is told about a call: peer presence, names, audio routes, participant
 * lists and the audio route snapshot. The tests write straight into CallSessionState and the
 * callbacks of CallMediaPorts, then ask CallSessionReadout, which sees the changes at the next
 * query because it works on the same objects. Callbacks left unset are part of the contract and
 * must lead to fallback answers. Table tests reset the state before each row, so one row's peers
 * and names cannot decide the next.
 */
#include "calls/core/state/call_session_readout.h"

#include "calls/core/state/call_log.h"
#include "core/clock.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

constexpr int64_t kOwn = 1;
// The names test depends on these digits: "User-42" is a placeholder for this peer only because
// the number is its id.
constexpr int64_t kPeer = 42;

// ICE states reach the readout as text with the enum name in front, so the tests pass the full
// form.
const QString kIceConnected = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateConnected");
const QString kIceCompleted = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateCompleted");
const QString kIceDisconnected = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateDisconnected");
const QString kIceFailed = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateFailed");
const QString kIceChecking = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateChecking");
const QString kIceNew = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateNew");
const QString kIceClosed = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateClosed");

class CallSessionReadoutTest : public ::testing::Test {
protected:
  ManualClock clock;
  // There is no remote logger here; the snapshot test reads the entries back through log.events().
  CallLog log{clock, nullptr};
  CallSessionState state;
  CallMediaPorts media;
  // Must stay below state, media and log, which it is built on. The own id is asked for through a
  // callback that may also answer with nothing.
  CallSessionReadout readout{state, media, log, [] { return std::optional<int64_t>(kOwn); }};
};

// The evidence is ranked. A remote stream means connected even when ICE has failed, and so does
// being listed as joined with no ICE state at all. After that the ICE state decides, and for an
// unfinished or broken link the earlier connection matters: disconnected reads as offline for a
// peer that was in the call but as connecting for one that never was, and checking reads as
// reconnecting or connecting in the same way.
TEST_F(CallSessionReadoutTest, PeerPresenceFollowsMediaIceAndWhetherThePeerWasConnectedBefore) {
  struct Case {
    const char* name;
    QString ice;
    bool remoteStream;
    bool joined;
    bool connectedBefore;
    CallPeerPresence expected;
  };
  const std::vector<Case> cases{
      {"a remote stream", kIceFailed, true, false, true, CallPeerPresence::connected},
      {"listed as joined", QString(), false, true, false, CallPeerPresence::connected},
      {"ice connected", kIceConnected, false, false, false, CallPeerPresence::connected},
      {"ice completed", kIceCompleted, false, false, false, CallPeerPresence::connected},
      {"dropped after being in the call", kIceDisconnected, false, false, true, CallPeerPresence::offline},
      {"dropped before ever connecting", kIceDisconnected, false, false, false, CallPeerPresence::connecting},
      {"failed after being in the call", kIceFailed, false, false, true, CallPeerPresence::offline},
      {"failed before ever connecting", kIceFailed, false, false, false, CallPeerPresence::connecting},
      {"checking again after being in the call", kIceChecking, false, false, true, CallPeerPresence::reconnecting},
      {"checking for the first time", kIceChecking, false, false, false, CallPeerPresence::connecting},
      {"new after being in the call", kIceNew, false, false, true, CallPeerPresence::reconnecting},
      {"closed", kIceClosed, false, false, true, CallPeerPresence::offline},
      {"nothing known", QString(), false, false, false, CallPeerPresence::offline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the peer joined in the second row would stay joined and make every later row
    // read as connected.
    state.resetCall();
    if (c.joined) state.joinedPeers.insert(kPeer);
    if (c.connectedBefore) state.peersConnectedOnce.insert(kPeer);
    // These lambdas hold a reference to the current row, so they are replaced on each pass, and
    // the ports are emptied after the loop.
    media.peerIceState = [&c](int64_t userId) { return userId == kPeer ? c.ice : QString(); };
    media.hasRemoteStream = [&c](int64_t userId) { return userId == kPeer && c.remoteStream; };
    // Compared by name so that a failure prints a readable state.
    EXPECT_EQ(callPeerPresenceName(readout.getPeerPresence(kPeer)), callPeerPresenceName(c.expected));
  }
  media = CallMediaPorts{};
  state.resetCall();
  EXPECT_EQ(readout.getPeerPresence(kPeer), CallPeerPresence::offline) << "without a WebRTC side nothing is known";
}

// The participant's own name comes first, then the directory, then "Пользователь", and each is
// trimmed and skipped when it is no real name. For peer 42, "User-42" with directory entry " Борис
// " gives "Борис"; with a blank entry it gives the fallback. "user 7" is kept, because the number
// belongs to someone else.
TEST_F(CallSessionReadoutTest, DisplayNamesSkipPlaceholdersForTheDirectoryThenTheFallback) {
  struct Case {
    const char* name;
    std::optional<QString> participant;
    std::optional<QString> directory;
    QString expected;
  };
  const std::vector<Case> cases{
      {"a real name, trimmed", QStringLiteral("  Анна  "), QStringLiteral("Борис"), QStringLiteral("Анна")},
      {"the peer's own id as a name", QStringLiteral("User-42"), QStringLiteral(" Борис "), QStringLiteral("Борис")},
      {"nothing better anywhere", QStringLiteral("User-42"), std::nullopt, QStringLiteral("Пользователь")},
      {"a blank directory entry", QStringLiteral("user_42"), QStringLiteral("   "), QStringLiteral("Пользователь")},
      {"the caller's own word for itself", QStringLiteral("Я"), QStringLiteral("Борис"), QStringLiteral("Борис")},
      {"an incoming call title", QStringLiteral("Входящий вызов"), QStringLiteral("Борис"), QStringLiteral("Борис")},
      {"no participant entry", std::nullopt, QStringLiteral("Борис"), QStringLiteral("Борис")},
      {"another user's id is a name", QStringLiteral("user 7"), QStringLiteral("Борис"), QStringLiteral("user 7")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.resetCall();
    // A row without a participant leaves no entry at all, which is a different case from an entry
    // holding a useless name.
    if (c.participant) state.participants[kPeer] = Json{{"user_id", kPeer}, {"display_name", toStd(*c.participant)}};
    if (c.directory) state.participantDirectory[kPeer] = *c.directory;
    EXPECT_EQ(readout.getPeerDisplayNameForUi(kPeer), c.expected);
  }
  // Case is ignored, and a space, hyphen or underscore may stand between the word and the id.
  for (const char* placeholder :
       {"", "  ", "пользователь", "ЗВОНОК", "я", "неизвестный", "входящий звонок", "user 42", "USER-42", "user_42"})
    EXPECT_TRUE(CallSessionReadout::isPlaceholderDisplayName(QString::fromUtf8(placeholder), kPeer)) << placeholder;
  // The match covers the whole name: "user-4" and "user 420" only share digits with 42, and
  // "Звонок Анне" only begins with a placeholder word.
  for (const char* name : {"Анна", "user-4", "user 420", "Звонок Анне"})
    EXPECT_FALSE(CallSessionReadout::isPlaceholderDisplayName(QString::fromUtf8(name), kPeer)) << name;
}

TEST_F(CallSessionReadoutTest, SafeIntTakesIntegersAndIntegerTextsOnly) {
  struct Case {
    Json value;
    std::optional<int64_t> expected;
  };
  const std::vector<Case> cases{
      {Json(42), 42},
      {Json(-7), -7},
      {Json(" 42 "), 42},
      {Json("+5"), 5},
      {Json("-12"), -12},
      {Json("0x1F"), 31},
      {Json("-0x10"), -16},
      {Json("4.5"), std::nullopt},
      {Json(4.0), std::nullopt},
      {Json("12a"), std::nullopt},
      {Json("0x"), std::nullopt},
      {Json(""), std::nullopt},
      {Json(true), std::nullopt},
      {Json(), std::nullopt},
      {Json::array({1}), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallSessionReadout::safeInt(c.value), c.expected) << dumpJson(c.value).toStdString();
}

TEST_F(CallSessionReadoutTest, AudioRouteAndParticipantQueriesReadTheManagerAndTheCall) {
  // No devices known: the two routes every call has, the earpiece route, no speaker.
  const std::vector<CallAudioDevice> fallback = readout.audioRouteOptions();
  // Stops the test on a wrong size, since the lines below index into the list.
  ASSERT_EQ(fallback.size(), 2u);
  EXPECT_EQ(fallback[0].id, QStringLiteral("earpiece"));
  EXPECT_EQ(fallback[0].label, QStringLiteral("Системный вывод"));
  EXPECT_EQ(fallback[1].id, QStringLiteral("speaker"));
  EXPECT_EQ(fallback[1].label, QStringLiteral("Громкая связь"));
  EXPECT_FALSE(readout.speakerOn());

  // Both locals are captured by reference, so assigning to them later changes what the ports
  // answer without setting the ports again.
  CallAudioRoute route = CallAudioRoute::speaker;
  std::optional<CallAudioDevice> selected;
  media.audioRoute = [&route] { return route; };
  media.selectedAudioOutput = [&selected] { return selected; };
  media.audioRouteOptions = [] { return std::vector<CallAudioDevice>{CallAudioDevice::bluetoothFallback()}; };
  EXPECT_TRUE(readout.speakerOn()) << "with no chosen output the route decides";
  selected = CallAudioDevice::defaultEarpiece();
  EXPECT_FALSE(readout.speakerOn()) << "a chosen output wins over the route";
  // A list from the port is passed on as it is; the two fallback routes are not added to it.
  EXPECT_EQ(readout.audioRouteOptions(), std::vector<CallAudioDevice>{CallAudioDevice::bluetoothFallback()});

  // Allowed ids and participant entries are merged, sorted and freed of duplicates: {9, 1, 3} with
  // {1, 5, 3} gives 1, 3, 5, 9, and without the own id 3, 5, 9.
  state.allowedParticipantIds = {9, kOwn, 3};
  state.participants[kOwn] = Json{{"user_id", kOwn}, {"is_local", true}};
  state.participants[5] = Json{{"user_id", 5}};
  state.participants[3] = Json{{"user_id", 3}};
  EXPECT_EQ(readout.groupRemoteParticipantIdsForUi(), (std::vector<int64_t>{3, 5, 9}));
  // Counts participant entries only: 3 and 5. User 9 is allowed but has no entry yet, so the list
  // above is longer than this count.
  EXPECT_EQ(readout.remoteParticipantCount(), 2);

  // User 9 is left out on purpose: a peer with no voice entry must read as silent.
  state.voiceActivity = {{3, true}, {5, false}};
  EXPECT_TRUE(readout.isPeerSpeaking(3));
  EXPECT_FALSE(readout.isPeerSpeaking(5));
  EXPECT_FALSE(readout.isPeerSpeaking(9));

  EXPECT_FALSE(readout.hasActiveCall());
  state.callId = QStringLiteral("c-1");
  state.phase = CallPhase::ringingOut;
  EXPECT_TRUE(readout.hasActiveCall());
  // The id is still set, so this shows that an id alone does not keep a call active.
  state.phase = CallPhase::ended;
  EXPECT_FALSE(readout.hasActiveCall());
  state.callId.reset();
  // The phase is still ended and the id is gone, so this flag alone has to make the call active.
  state.startingOutgoing = true;
  EXPECT_TRUE(readout.hasActiveCall()) << "an outgoing call being started counts before it has an id";
}

TEST_F(CallSessionReadoutTest, AudioRouteSnapshotWritesTheUiLineAndTheRemoteEntry) {
  std::vector<bool> refreshes;
  // The coroutine reaches its captures through the lambda object, so that object has to outlive
  // the task; media holds it while runTask drives the task.
  media.collectAudioRouteSnapshot = [&refreshes](bool refresh) -> QCoro::Task<Json> {
    refreshes.push_back(refresh);
    co_return Json{{"audio_route", "speaker"}, {"selected_output_type", "bluetooth"}, {"outputs_count", 2}};
  };
  state.callId = QStringLiteral("c-9");
  state.phase = CallPhase::connected;
  runTask(readout.logAudioRouteSnapshot(QStringLiteral("remote_track"), kPeer));
  EXPECT_EQ(refreshes, std::vector<bool>{true}) << "the native devices are read afresh first";
  ASSERT_FALSE(log.lines().isEmpty());
  // The line takes route from audio_route and selected from selected_output_type; native reads
  // unknown because this snapshot carries nothing for it.
  EXPECT_TRUE(log.lines().back().endsWith(
      QStringLiteral("] 🔊 audio_route_snapshot reason=remote_track route=speaker selected=bluetooth native=unknown")))
      << log.lines().back().toStdString();
  ASSERT_EQ(log.events().size(), 1u);
  EXPECT_EQ(log.events()[0].name, QStringLiteral("Call audio route snapshot"));
  EXPECT_FALSE(log.events()[0].warning);
  // Compared as a whole, so an extra field would fail too. The call's own fields and the
  // snapshot's fields end up side by side at one level.
  EXPECT_EQ(log.events()[0].fields, (Json{{"call_id", "c-9"},
                                          {"phase", "connected"},
                                          {"reason", "remote_track"},
                                          {"peerUserId", kPeer},
                                          {"audio_route", "speaker"},
                                          {"selected_output_type", "bluetooth"},
                                          {"outputs_count", 2}}));

  // An empty snapshot still gives a full line, with "none" for the selected output and "unknown"
  // for the other two.
  media.collectAudioRouteSnapshot = [](bool) -> QCoro::Task<Json> { co_return Json::object(); };
  runTask(readout.logAudioRouteSnapshot(QStringLiteral("manual")));
  EXPECT_TRUE(log.lines().back().endsWith(
      QStringLiteral("] 🔊 audio_route_snapshot reason=manual route=unknown selected=none native=unknown")));
  ASSERT_EQ(log.events().size(), 2u);
  EXPECT_TRUE(log.events()[1].fields.contains("peerUserId")) << "an absent peer is still named";
  EXPECT_TRUE(log.events()[1].fields["peerUserId"].is_null());

  media.collectAudioRouteSnapshot = [](bool) -> QCoro::Task<Json> {
    throw std::runtime_error("routes gone");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself instead of surfacing when the task is awaited.
    co_return Json::object();
  };
  // The exception must not get out of the readout: it becomes a warning line with the exception's
  // text, and the two events from the earlier runs stay the only ones.
  runTask(readout.logAudioRouteSnapshot(QStringLiteral("manual")));
  EXPECT_TRUE(log.lines().back().endsWith(
      QStringLiteral("] ⚠️ audio_route_snapshot_failed reason=manual error=routes gone")))
      << log.lines().back().toStdString();
  EXPECT_EQ(log.events().size(), 2u) << "a failed snapshot sends nothing";
}

}  // namespace
