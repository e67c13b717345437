// Remote tracks held for their participant's frame key: released at once without frame
// encryption, rebound to the participant they belong to, and the one prompt a missing key opens.
#include "calls/webrtc_session/call_remote_tracks.h"

#include "calls/webrtc_session/call_participant_registry.h"
#include "core/clock.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;

namespace {

// Runs remote tracks against a manual clock, with hooks that read this fixture's fields at each
// call. A track enqueued for a participant without a frame key is held under its track id until
// the key is there and its tracks are activated. If 10 s pass first, the missing key opens a
// prompt, or ends the call under strict encryption. Tests therefore set `frameE2ee`, `strict`,
// `keys` and `muted` before the step that should see them.
class CallRemoteTracksTest : public ::testing::Test {
protected:
  void SetUp() override {
    registry = std::make_unique<CallParticipantRegistry>(participants, joined, CallParticipantRegistry::Hooks{});
    CallRemoteTracks::Hooks h;
    h.mediaFrameE2ee = [this] { return frameE2ee; };
    h.strictE2ee = [this] { return strict; };
    h.hasKeyForParticipant = [this](int64_t id) { return keys.count(id) > 0; };
    h.locallyMuted = [this](int64_t id) { return muted.count(id) > 0; };
    h.updateParticipantIdForTrack = [this](QString track, QString participant) { bindings[track] = participant; };
    // Nothing here closes a prompt, so once opened it counts as open for the rest of the test.
    h.fallbackPromptOpen = [this] { return prompt.has_value(); };
    h.openFallbackPrompt = [this](int64_t id, QString) {
      prompt = id;
      ++prompts;
    };
    h.endCallFailed = [this]() -> QCoro::Task<void> {
      ++ended;
      co_return;
    };
    h.notify = [this] { ++notifications; };
    tracks = std::make_unique<CallRemoteTracks>(*registry, joined, clock, std::move(h));
  }
  // One audio track and no video. The stream id is the same for each track, so tests tell tracks
  // apart by track id.
  static CallRemoteStream audioStream(const QString& track) { return CallRemoteStream{QStringLiteral("s"), {{track}}, {}}; }
  bool held(const QString& key) const { return tracks->pendingRemoteTracks().count(key) > 0; }

  ManualClock clock;
  std::map<int64_t, Json> participants;
  std::set<int64_t> joined;
  std::unique_ptr<CallParticipantRegistry> registry;
  std::unique_ptr<CallRemoteTracks> tracks;
  bool frameE2ee = true;
  bool strict = false;
  std::set<int64_t> keys;
  std::set<int64_t> muted;
  std::map<QString, QString> bindings;
  std::optional<int64_t> prompt;
  int prompts = 0;
  int ended = 0;
  int notifications = 0;
};

TEST_F(CallRemoteTracksTest, WithoutFrameEncryptionATrackIsReleasedAtOnceAsSecure) {
  frameE2ee = false;
  // Set before the track arrives, because the mute is checked as the track is released.
  muted = {5};
  tracks->enqueuePendingRemoteTrack(5, audioStream("a1"), "a1");
  ASSERT_EQ(tracks->remoteStreams().count(5), 1u);
  EXPECT_FALSE(tracks->remoteStreams().at(5).audioTracks.front().enabled) << "a peer muted here arrives muted";
  EXPECT_EQ(tracks->encryptionStatus(5), CallParticipantEncryption::secure);
  EXPECT_EQ(clock.activeTimerCount(), 0);
  EXPECT_TRUE(joined.count(5));
}

TEST_F(CallRemoteTracksTest, ATrackReportedForOneParticipantAndBoundToAnotherWaitsAfreshForThatOne) {
  tracks->enqueuePendingRemoteTrack(5, audioStream("t"), "t");
  // Uses up 6 s of the 10 s wait. If binding kept the old timer, 4 s would be left; the check
  // below expects a single timer with the full 10 s.
  clock.advance(6s);
  tamrix::testing::runTask(tracks->bindParticipantToTrack("t", 7));
  EXPECT_EQ(tracks->pendingTrackIdsByParticipant().count(5), 0u);
  EXPECT_EQ(tracks->pendingTrackIdsByParticipant().at(7), std::set<QString>{"t"});
  EXPECT_EQ(tracks->pendingRemoteTracks().at("t").userId, 7);
  EXPECT_EQ(bindings["t"], "7");
  EXPECT_EQ(clock.armedTimerDelays(), std::vector<std::chrono::milliseconds>{10s}) << "the wait restarted at the binding";
  // Filling the set notifies nobody; the held track moves only when `activatePendingTracks` is
  // called.
  keys = {7};
  tracks->activatePendingTracks(7);
  EXPECT_FALSE(held("t"));
  EXPECT_EQ(tracks->remoteStreams().count(7), 1u);
  EXPECT_EQ(tracks->encryptionStatus(7), CallParticipantEncryption::secure);
}

TEST_F(CallRemoteTracksTest, AMissingKeyOpensOnePromptAndEveryTrackStaysHeld) {
  tracks->enqueuePendingRemoteTrack(5, audioStream("a"), "a");
  tracks->enqueuePendingRemoteTrack(6, audioStream("b"), "b");
  // Both waits end in this one step. Participant 5 opens the prompt, and 6 then finds it open and
  // adds none, so `prompt` stays 5.
  clock.advance(10s);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return prompts == 1; }));
  EXPECT_EQ(prompt, std::optional<int64_t>(5));
  EXPECT_TRUE(held("a"));
  EXPECT_TRUE(held("b"));
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(tracks->remoteStreams().empty());
}

TEST_F(CallRemoteTracksTest, UnderStrictEncryptionAMissingKeyEndsTheCall) {
  // Set before the wait runs out, since that is when the choice between the prompt and ending the
  // call is made.
  strict = true;
  tracks->enqueuePendingRemoteTrack(5, audioStream("a"), "a");
  clock.advance(10s);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return ended == 1; }));
  EXPECT_EQ(prompts, 0);
}

}  // namespace
