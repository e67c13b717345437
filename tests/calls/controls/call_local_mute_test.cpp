// Muting the other party on this device, in a direct WebRTC call between two whole call services:
// Boris's speaker is a recording, and Anna's pitch is measured in the newest half second of it.
// Muted, her pitch leaves his speaker within 1.5 s while her packets still arrive and nothing
// changes on her side; unmuted, it comes back.
#include "calls/controls/call_controls.h"
#include "calls/webrtc_session/call_two_party_fixture.h"
#include "support/temp_dir.h"
#include "support/tone_strength.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace call_local_mute_test {
namespace {

constexpr int kRate = 48000;
constexpr double kAnnaPitch = 440;

class CallLocalMuteTest : public CallTwoPartyFixture {
protected:
  void SetUp() override {
    recording = dir.path() + QStringLiteral("/boris-speaker.raw");
    borisSpeaker = QStringLiteral(
                       "audioconvert ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                       "filesink location=%1 buffer-mode=unbuffered sync=false async=false")
                       .arg(recording);
    CallTwoPartyFixture::SetUp();
  }

  static constexpr qint64 kBytesPerSecond = kRate * 2;
  qint64 recorded() const { return QFileInfo(recording).size(); }
  // Anna's pitch in what Boris's speaker played from 1 s to 1.5 s after byte `from` of the
  // recording: what he hears a second and a half after a change made when it stood there. The
  // speaker's own timeline, so a loaded machine that writes late does not move the bound. None
  // until that much has played (waited for as long as a loaded machine needs).
  std::optional<double> pitchPlayedAfter(qint64 from) const {
    const qint64 start = std::max<qint64>(0, (from + kBytesPerSecond) / 2 * 2);
    const qint64 length = kBytesPerSecond / 2;
    std::optional<double> pitch;
    waitUntil(
        [&] {
          QFile file(recording);
          if (!file.open(QIODevice::ReadOnly) || file.size() < start + length) return false;
          file.seek(start);
          pitch = toneStrength(file.read(length), kAnnaPitch);
          return true;
        },
        10s);
    return pitch;
  }
  static constexpr double kHeard = 300;
  static constexpr double kGone = 30;

  TempDir dir;
  QString recording;
};

TEST_F(CallLocalMuteTest, AMutedPeerLeavesThisSpeakerWithinASecondAndAHalfAndComesBackUnmuted) {
  ASSERT_FALSE(callAndAccept().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return connected(anna) && connected(boris); }, 30s))
      << boris.calls->log().lines().join('\n').toStdString();
  const int64_t annaId = anna.party->userId;
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::optional<double> newest = pitchPlayedAfter(recorded() - kBytesPerSecond * 3 / 2);
        return newest && *newest > kHeard;
      },
      20s))
      << "Anna was never heard on Boris's speaker: " << recorded() << " bytes recorded";

  boris.calls->controls().setPeerLocallyMuted(annaId, true);
  const std::optional<double> muted = pitchPlayedAfter(recorded());
  ASSERT_TRUE(muted);
  EXPECT_LT(*muted, kGone) << "Anna is still on Boris's speaker 1.5 s after the mute";
  // Only this device holds her out: her stream says so, her packets still come, she sends on.
  ASSERT_EQ(boris.calls->remoteStreams().count(annaId), 1u);
  for (const CallRemoteTrack& track : boris.calls->remoteStreams().at(annaId).audioTracks) EXPECT_FALSE(track.enabled);
  const auto before = inbound(boris, annaId);
  ASSERT_TRUE(before);
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto now = inbound(boris, annaId);
        return now && now->packetsReceived > before->packetsReceived;
      },
      5s));
  EXPECT_TRUE(anna.webrtc->remoteAudioEnabledForPeer(int(boris.party->userId))) << "Anna's side mutes nobody";
  EXPECT_LT(pitchPlayedAfter(recorded()).value_or(kHeard), kGone) << "a muted peer stays out of the speaker";

  boris.calls->controls().setPeerLocallyMuted(annaId, false);
  EXPECT_GT(pitchPlayedAfter(recorded()).value_or(0), kHeard) << "Anna is not heard again 1.5 s after the unmute";
  for (const CallRemoteTrack& track : boris.calls->remoteStreams().at(annaId).audioTracks) EXPECT_TRUE(track.enabled);
  runTask(anna.calls->hangup(), 10s);
}

}  // namespace
}  // namespace call_local_mute_test
