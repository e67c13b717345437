// A three-party group call over the WebRTC mesh, each member a whole call service of its own over
// the loopback call server: every pair of members holds its own peer connection, the two guests'
// pair included (the later guest offers to the earlier one from the server's participant list,
// while its own accept still prepares), so each member hears both others; members leave one by one.
#include "calls/call_log_tally.h"
#include "calls/webrtc_session/call_two_party_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class CallGroupMeshTest : public CallTwoPartyFixture {
protected:
  void SetUp() override {
    CallTwoPartyFixture::SetUp();
    build(vera, addParty(2), 880);
  }
  void TearDown() override {
    vera.calls.reset();
    vera.signaling.reset();
    if (vera.webrtc) vera.webrtc->dispose();
    vera.webrtc.reset();
    CallTwoPartyFixture::TearDown();
  }

  // Anna places a group audio call in the chat of the three; Boris and Vera accept it.
  QString placeGroupCall() {
    const int64_t chat =
        chats.createChat(anna.party->slot, {boris.party->slot, vera.party->slot}, QStringLiteral("group"));
    Json members = Json::array();
    for (auto [side, name] : {std::pair{&anna, "Anna"}, std::pair{&boris, "Boris"}, std::pair{&vera, "Vera"}})
      members.push_back(
          Json{{"user_id", side->party->userId}, {"slot_id", toStd(side->party->slot)}, {"display_name", name}});
    runTask(
        anna.calls->starts().startCallFromChat(chat, QStringLiteral("Team"), members, false, QStringLiteral("group")),
        20s);
    const QString callId = anna.calls->state().currentCallId();
    if (callId.isEmpty()) return {};
    for (Side* side : {&boris, &vera}) {
      const Json payload{{"call_id", toStd(callId)},        {"chat_id", chat},
                         {"caller_id", anna.party->userId}, {"caller_slot_id", toStd(anna.party->slot)},
                         {"caller_name", "Anna"},           {"call_type", "group"},
                         {"owner_host", "127.0.0.1"}};
      const std::optional<CallInvite> invite =
          parseCallInvitePayload(payload, QString(), QDateTime::currentDateTimeUtc());
      if (!invite) return {};
      runTask(side->calls->acceptInvite(*invite, false), 20s);
    }
    return callId;
  }

  // `side` decodes audible audio from `peer`, and more of it keeps arriving.
  bool hears(Side& side, int64_t peer) {
    const auto first = inbound(side, peer);
    if (!first) return false;
    return waitUntil(
        [&] {
          const auto now = inbound(side, peer);
          return now && now->packetsReceived > first->packetsReceived && now->audioLevel.value_or(0) >= 0.02;
        },
        10s);
  }

  static std::string logs(std::initializer_list<Side*> sides) {
    std::string text;
    for (Side* side : sides)
      text += side->calls->log().lines().join('\n').toStdString() + "\n---\n";
    return text;
  }

  Side vera;
};

TEST_F(CallGroupMeshTest, EachMemberHearsBothOthersAndTheCallEndsWithItsLastMember) {
  const std::vector<Side*> all{&anna, &boris, &vera};
  // Counted as written: a busy call's log keeps only its last lines.
  CallLogTally written;
  for (Side* side : all) written.watch(side->calls->log());
  ASSERT_FALSE(placeGroupCall().isEmpty());
  const auto meshed = [&] {
    for (Side* side : all) {
      if (!connected(*side)) return false;
      for (Side* other : all)
        if (other != side && !side->calls->remoteStreams().count(other->party->userId)) return false;
    }
    return true;
  };
  ASSERT_TRUE(waitUntil(meshed, 40s)) << logs({&anna, &boris, &vera});
  // Every pair came up on its first offer: none needed the recovery to mend it.
  const QStringList rescues = written.with(QStringLiteral("❌ Offer[")) +
                              written.with(QStringLiteral("auto_voice_recovery[")) +
                              written.with(QStringLiteral("ICE restart["));
  EXPECT_TRUE(rescues.isEmpty()) << rescues.join('\n').toStdString();
  for (Side* side : all) {
    EXPECT_TRUE(side->calls->state().isGroupCall);
    EXPECT_EQ(side->calls->participants().size(), 3u);
    EXPECT_EQ(side->webrtc->peerUserIds().size(), 2u);
    for (Side* other : all) {
      if (other == side) continue;
      EXPECT_TRUE(hears(*side, other->party->userId))
          << side->party->userId << " does not hear " << other->party->userId;
    }
  }

  // The host leaves: the guests' own pair carries on.
  runTask(anna.calls->hangup(), 10s);
  EXPECT_EQ(anna.calls->state().phase, CallPhase::ended);
  ASSERT_TRUE(waitUntil(
      [&] {
        return !boris.calls->remoteStreams().count(anna.party->userId) &&
               !vera.calls->remoteStreams().count(anna.party->userId);
      },
      10s));
  EXPECT_TRUE(connected(boris));
  EXPECT_TRUE(connected(vera));
  EXPECT_TRUE(hears(boris, vera.party->userId));
  EXPECT_TRUE(hears(vera, boris.party->userId));

  // Boris leaves too: Vera, alone, waits for someone to come back (the wait is armed), then leaves.
  runTask(boris.calls->hangup(), 10s);
  EXPECT_EQ(boris.calls->state().phase, CallPhase::ended);
  EXPECT_TRUE(waitUntil([&] { return vera.calls->membership().groupSoloAutoLeaveArmed(); }, 10s));
  runTask(vera.calls->hangup(), 10s);
  EXPECT_EQ(vera.calls->state().phase, CallPhase::ended);
  for (Side* side : all) {
    EXPECT_TRUE(waitUntil([&] { return side->calls->history().history().size() == 1; }, 5s));
    EXPECT_TRUE(side->calls->remoteStreams().empty());
    EXPECT_TRUE(side->webrtc->peerUserIds().empty());
  }
}

}  // namespace
