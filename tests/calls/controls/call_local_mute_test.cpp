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

#include <cstring>
#include <optional>
#include <vector>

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

  qint64 recorded() const { return QFileInfo(recording).size(); }
  // The newest half second Boris's speaker played, if that much came after `from` (bytes).
  std::optional<std::vector<int16_t>> newestHalfSecond(qint64 from) const {
    constexpr qint64 kBytes = kRate / 2 * 2;
    QFile file(recording);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 end = file.size() / 2 * 2;
    if (end - kBytes < from) return std::nullopt;
    file.seek(end - kBytes);
    const QByteArray bytes = file.read(kBytes);
    std::vector<int16_t> samples(size_t(bytes.size() / 2));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
  }
  // Anna's pitch in the newest half second played after `from`: heard, or gone.
  bool annaHeard(qint64 from, bool heard) const {
    const auto samples = newestHalfSecond(from);
    if (!samples) return false;
    const double pitch = toneStrength(*samples, kAnnaPitch);
    return heard ? pitch > 300 : pitch < 30;
  }

  TempDir dir;
  QString recording;
};

TEST_F(CallLocalMuteTest, AMutedPeerLeavesThisSpeakerWithinASecondAndAHalfAndComesBackUnmuted) {
  ASSERT_FALSE(callAndAccept().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return connected(anna) && connected(boris); }, 30s))
      << boris.calls->log().lines().join('\n').toStdString();
  const int64_t annaId = anna.party->userId;
  ASSERT_TRUE(waitUntil([&] { return annaHeard(0, true); }, 20s))
      << "Anna was never heard on Boris's speaker: " << recorded() << " bytes recorded";

  boris.calls->controls().setPeerLocallyMuted(annaId, true);
  qint64 at = recorded();
  EXPECT_TRUE(waitUntil([&] { return annaHeard(at, false); }, 1500ms))
      << "Anna is still on Boris's speaker 1.5 s after the mute";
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
  at = recorded();
  EXPECT_TRUE(waitUntil([&] { return annaHeard(at, false) && recorded() > at + kRate; }, 5s))
      << "a muted peer stays out of the speaker";

  boris.calls->controls().setPeerLocallyMuted(annaId, false);
  at = recorded();
  EXPECT_TRUE(waitUntil([&] { return annaHeard(at, true); }, 1500ms)) << "Anna is not heard again after the unmute";
  for (const CallRemoteTrack& track : boris.calls->remoteStreams().at(annaId).audioTracks) EXPECT_TRUE(track.enabled);
  runTask(anna.calls->hangup(), 10s);
}

}  // namespace
}  // namespace call_local_mute_test
