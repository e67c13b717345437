// The GStreamer host of the call video channels, driven through the host channel as the video
// bridge drives it: a test pattern is encoded to H.264 access units that begin with a NAL header,
// key frames come when asked, and the units decode back to the pattern's size, each sender in a
// texture of its own.
#include "platform/linux/linux_call_video_host.h"

#include "platform/host_channel.h"
#include "platform/video_texture_registry.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using tamrix::platform::HostChannel;
using tamrix::platform::LinuxCallVideoHost;
using tamrix::platform::VideoTextureRegistry;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

struct Encoded {
  QByteArray data;
  bool key = false;
};

class LinuxCallVideoHostTest : public ::testing::Test {
protected:
  LinuxCallVideoHostTest() {
    QObject::connect(channel.events(QLatin1String(LinuxCallVideoHost::kEncodedChannel)),
                     &tamrix::platform::HostEventChannel::published, &context, [this](const QVariant& payload) {
                       const QVariantMap map = payload.toMap();
                       frames.push_back({map.value(QStringLiteral("data")).toByteArray(),
                                         map.value(QStringLiteral("isKeyFrame")).toBool()});
                     });
  }

  QVariantMap call(const char* method, QVariantMap arguments = {}) {
    return runTask(channel.invoke(QLatin1String(LinuxCallVideoHost::kChannel), QLatin1String(method), arguments))
        .toMap();
  }

  QVariantMap startCapture(int width, int height) {
    return call("startCapture",
                {{"width", width}, {"height", height}, {"fps", 24}, {"bitrateKbps", 300}, {"useFrontCamera", true}});
  }

  bool framesArrive(size_t count) {
    return waitUntil([&] { return frames.size() >= count; }, 10s);
  }

  static bool nalIsKey(const QByteArray& frame) {
    if (frame.isEmpty()) return false;
    const int type = uint8_t(frame.at(0)) & 0x1f;
    return type == 5 || type == 7;
  }

  HostChannel channel;
  VideoTextureRegistry textures;
  LinuxCallVideoHost host{channel, textures, QStringLiteral("videotestsrc is-live=true pattern=ball")};
  QObject context;
  std::vector<Encoded> frames;
};

TEST_F(LinuxCallVideoHostTest, EncodedUnitsStartWithANalHeaderAndDecodeBackToTheCaptureSize) {
  const QVariantMap answer = startCapture(320, 240);
  ASSERT_TRUE(host.capturing());
  EXPECT_EQ(answer.value(QStringLiteral("actualWidth")).toInt(), 320);
  EXPECT_EQ(answer.value(QStringLiteral("actualHeight")).toInt(), 240);
  const int local = answer.value(QStringLiteral("textureId")).toInt();
  EXPECT_GT(local, 0);
  ASSERT_TRUE(framesArrive(6)) << "encoder " << host.encoderName().toStdString();

  // The first unit is a key frame, and the key-frame test of the receiving side sees it from byte
  // 0; the units after it are not.
  ASSERT_TRUE(frames[0].key);
  EXPECT_TRUE(nalIsKey(frames[0].data)) << std::hex << int(uint8_t(frames[0].data.at(0)));
  EXPECT_FALSE(frames[0].data.startsWith(QByteArray("\x00\x00", 2)));
  EXPECT_FALSE(frames[2].key);
  EXPECT_FALSE(nalIsKey(frames[2].data));
  // The camera's own picture fills the local texture.
  EXPECT_TRUE(waitUntil([&] { return textures.frameSize(local) == QSize(320, 240); }));

  const int remote = call("startDecoder", {{"width", 320}, {"height", 240}}).value(QStringLiteral("textureId")).toInt();
  ASSERT_GT(remote, 0);
  ASSERT_NE(remote, local);
  for (const Encoded& f : frames) call("decodeFrame", {{"data", f.data}, {"isKeyFrame", f.key}, {"senderId", 7}});
  EXPECT_TRUE(waitUntil([&] { return textures.frameSize(remote) == QSize(320, 240); }, 10s));
  EXPECT_EQ(host.textureOfSender(7), remote);

  call("stopCapture");
  call("stopDecoder");
  EXPECT_FALSE(host.capturing());
  EXPECT_FALSE(textures.contains(local));
  EXPECT_FALSE(textures.contains(remote));
}

TEST_F(LinuxCallVideoHostTest, AKeyFrameComesWhenAskedAndTheBitrateChangesWhileRunning) {
  startCapture(160, 120);
  ASSERT_TRUE(framesArrive(4));
  // Past the first key frame nothing but delta frames come for seconds (the key interval is long).
  const size_t asked = frames.size();
  call("requestKeyFrame");
  ASSERT_TRUE(waitUntil(
      [&] {
        for (size_t i = asked; i < frames.size(); ++i)
          if (frames[i].key) return true;
        return false;
      },
      10s));
  for (size_t i = asked; i < frames.size(); ++i) {
    if (frames[i].key) {
      EXPECT_TRUE(nalIsKey(frames[i].data));
    }
  }
  EXPECT_EQ(host.encoderBitrateKbps(), 300);
  call("setBitrate", {{"bitrateKbps", 150}});
  EXPECT_EQ(host.encoderBitrateKbps(), 150);
  const size_t before = frames.size();
  EXPECT_TRUE(framesArrive(before + 3));
}

TEST_F(LinuxCallVideoHostTest, EachSenderDecodesIntoATextureOfItsOwn) {
  // Two senders' streams interleaved, as a group call delivers them; one decoder would mix them.
  std::vector<Encoded> small;
  startCapture(160, 120);
  ASSERT_TRUE(framesArrive(5));
  small = frames;
  call("stopCapture");
  frames.clear();
  startCapture(240, 160);
  ASSERT_TRUE(framesArrive(5));
  const std::vector<Encoded> large = frames;
  call("stopCapture");

  const int first = call("startDecoder", {{"width", 640}, {"height", 480}}).value(QStringLiteral("textureId")).toInt();
  for (size_t i = 0; i < 5; ++i) {
    call("decodeFrame", {{"data", small[i].data}, {"isKeyFrame", small[i].key}, {"senderId", 1}});
    call("decodeFrame", {{"data", large[i].data}, {"isKeyFrame", large[i].key}, {"senderId", 2}});
  }
  EXPECT_EQ(host.decoderCount(), 2);
  EXPECT_EQ(host.textureOfSender(1), first);
  ASSERT_TRUE(host.textureOfSender(2).has_value());
  const int second = *host.textureOfSender(2);
  EXPECT_NE(second, first);
  // Asked for by sender id, the second sender's texture is the one it already paints.
  EXPECT_EQ(call("startDecoder", {{"width", 640}, {"height", 480}, {"senderId", 2}}).value(QStringLiteral("textureId")),
            second);
  EXPECT_TRUE(waitUntil([&] { return textures.frameSize(first) == QSize(160, 120); }, 10s));
  EXPECT_TRUE(waitUntil([&] { return textures.frameSize(second) == QSize(240, 160); }, 10s));
}

// The camera's frames go out as they come, capped by dropping: a rate that repeats frames to fill
// itself keeps each one back until the next has come, and spends bits on the copies. The gaps
// are read from the units' timestamps, which a live test pattern counts in frames. The cap holds
// from the first frame on: in the sanitized build the pattern's first frame comes some 400 ms
// after the pipeline started, and a rate counted from that start let every frame of the first
// half second through to catch up, 16.6 ms apart.
TEST_F(LinuxCallVideoHostTest, TheCameraIsSentAtItsOwnRateUpToTheCap) {
  struct Case {
    int cameraFps;
    double gapMs;
  };
  const Case cases[] = {{4, 250.0}, {12, 1000.0 / 12}, {60, 1000.0 / LinuxCallVideoHost::kFps}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cameraFps);
    HostChannel cameraChannel;
    VideoTextureRegistry cameraTextures;
    LinuxCallVideoHost camera{
        cameraChannel, cameraTextures,
        QStringLiteral("videotestsrc is-live=true pattern=ball ! video/x-raw,framerate=%1/1").arg(c.cameraFps)};
    QObject listener;
    std::vector<qint64> stamps;
    QObject::connect(cameraChannel.events(QLatin1String(LinuxCallVideoHost::kEncodedChannel)),
                     &tamrix::platform::HostEventChannel::published, &listener, [&](const QVariant& payload) {
                       stamps.push_back(payload.toMap().value(QStringLiteral("timestamp")).toLongLong());
                     });
    runTask(cameraChannel.invoke(QLatin1String(LinuxCallVideoHost::kChannel), QStringLiteral("startCapture"),
                                 QVariantMap{{"width", 160}, {"height", 120}, {"bitrateKbps", 300}}));
    ASSERT_TRUE(waitUntil([&] { return stamps.size() >= 9; }, 20s));
    const double gap = double(stamps[8] - stamps[0]) / 8;
    EXPECT_NEAR(gap, c.gapMs, c.gapMs / 10);
  }
}

TEST_F(LinuxCallVideoHostTest, AnswersThePing) {
  EXPECT_EQ(runTask(channel.invoke(QLatin1String(LinuxCallVideoHost::kChannel), QStringLiteral("ping"))).toString(),
            QStringLiteral("ok"));
}

}  // namespace
