// QUIC call video: the key-frame test and the quality ladder as tables; the video service against
// a scripted host on the test clock (decoder size, camera switch, ping retries, the key-frame
// timers); and a relayed call whose two sides run the Linux video host on a test pattern, so H.264
// from one side's camera decodes to the pattern's size at the other.
#include "calls/quic_video/quic_video_media_service.h"

#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "calls/quic_video/native_video_bridge.h"
#include "calls/quic_video/quic_video_quality_ladder.h"
#include "core/clock.h"
#include "core/json.h"
#include "logging/remote_logger_service.h"
#include "platform/host_channel.h"
#include "platform/linux/linux_call_video_host.h"
#include "platform/preferences.h"
#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/video_texture_registry.h"
#include "services/policy/opus_codec_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/fake_quic_service.h"
#include "support/log_capture.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::advanceWhenArmed;
using tamrix::testing::FakeQuicService;
using tamrix::testing::LogCapture;
using tamrix::testing::runTask;
using tamrix::testing::waitForTimerArmedFor;
using tamrix::testing::waitUntil;

namespace {

TEST(QuicVideoKeyFrameTest, ReadsTheNalHeaderAtByteZero) {
  struct Case {
    QByteArray frame;
    bool key;
  } cases[] = {
      {QByteArray("\x65\x88\x84", 3), true},   // IDR slice
      {QByteArray("\x67\x42\xc0", 3), true},   // sequence parameter set
      {QByteArray("\x41\x9a\x02", 3), false},  // non-IDR slice
      {QByteArray(), false},
      {QByteArray("\x00\x00\x00\x01\x65", 5), false},  // a start code is not a NAL header
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuicVideoMediaService::isLikelyKeyFrame(c.frame), c.key) << c.frame.toHex().toStdString();
  }
}

// One 3 s window of a check: what was sent and received in it, in kbps, and send errors in it.
struct Window {
  int txKbps;
  int rxKbps;
  int newErrors = 0;
};

TEST(QuicVideoQualityLadder, StepsByWhatEachWindowCarried) {
  struct Case {
    const char* name;
    std::vector<Window> windows;
    int index;
    std::vector<int> steps;  // the index after each step, in order
  } cases[] = {
      {"two thin windows at the lowest level stay there", {{300, 300}, {300, 300}}, 0, {}},
      {"five good windows step up", {{700, 630}, {700, 630}, {700, 630}, {700, 630}, {700, 630}}, 1, {1}},
      {"then two bad ones step back down",
       {{700, 630}, {700, 630}, {700, 630}, {700, 630}, {700, 630}, {1400, 200}, {1400, 200}},
       0,
       {1, 0}},
      {"a window where nothing moved keeps the streak",
       {{700, 630}, {700, 630}, {0, 0}, {700, 630}, {700, 630}, {700, 630}},
       1,
       {1}},
      {"a middling window clears both streaks",
       {{700, 630}, {700, 630}, {700, 630}, {700, 420}, {700, 630}, {700, 630}},
       0,
       {}},
      // One passing send error is one bad window, not a verdict on every window after it.
      {"an error counts in its own window only",
       {{700, 630, 1}, {700, 630}, {700, 630}, {700, 630}, {700, 630}, {700, 630}},
       1,
       {1}},
      {"errors in two windows in a row step down",
       {{700, 630}, {700, 630}, {700, 630}, {700, 630}, {700, 630}, {1400, 1300, 2}, {1400, 1300, 1}},
       0,
       {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuicVideoQualityLadder ladder;
    int64_t tx = 0;
    int64_t rx = 0;
    int errors = 0;
    std::vector<int> steps;
    for (const Window& w : c.windows) {
      tx += int64_t(w.txKbps) * QuicVideoQualityLadder::kCheckIntervalMs / 8;
      rx += int64_t(w.rxKbps) * QuicVideoQualityLadder::kCheckIntervalMs / 8;
      errors += w.newErrors;
      if (std::optional<int> step = ladder.check(tx, rx, errors)) steps.push_back(*step);
    }
    EXPECT_EQ(ladder.index(), c.index);
    EXPECT_EQ(steps, c.steps);
  }
}

class QuicVideoServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    for (const char* method :
         {"stopCapture", "stopDecoder", "requestKeyFrame", "setBitrate", "dispose", "decodeFrame", "switchCamera"})
      host.answer(QLatin1String(NativeVideoBridge::kChannel), QLatin1String(method), QVariant());
    host.answer(QLatin1String(NativeVideoBridge::kChannel), QStringLiteral("startDecoder"),
                QVariantMap{{"textureId", 9}});
    media = std::make_unique<QuicMediaService>(
        QuicMediaService::Services{audio, clock, remoteLogger(), *prefs, std::make_shared<OpusCodecService::Library>()},
        false, 7);
    video = std::make_unique<QuicVideoMediaService>(QuicVideoMediaService::Services{channel, clock, remoteLogger()},
                                                    *media);
  }

  QVariantMap argumentsOf(const char* method, size_t index = 0) const {
    const auto calls = host.callsTo(QLatin1String(NativeVideoBridge::kChannel), QLatin1String(method));
    return calls.size() > index ? calls[index].arguments.toMap() : QVariantMap();
  }
  int countOf(const char* method) const {
    return host.countOf(QLatin1String(NativeVideoBridge::kChannel), QLatin1String(method));
  }

  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  ManualClock clock;
  platform::HostChannel channel;
  tamrix::testing::FakeHost host{channel, clock};
  NativeAudioBridge audio{channel, clock};
  std::unique_ptr<QuicMediaService> media;
  std::unique_ptr<QuicVideoMediaService> video;
};

TEST_F(QuicVideoServiceTest, TheDecoderTakesTheCaptureSizeTheHostReportedOrElseTheAskedOne) {
  struct Case {
    const char* name;
    bool camera;
    QVariantMap captureAnswer;
    int width;
    int height;
  } cases[] = {
      {"capture answered without a size", true, QVariantMap{{"textureId", 3}}, 640, 480},
      {"capture answered with its size", true,
       QVariantMap{{"textureId", 3}, {"actualWidth", 320}, {"actualHeight", 240}}, 320, 240},
      {"camera off: no capture, the bridge's first size", false, QVariantMap(), 1920, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    video = std::make_unique<QuicVideoMediaService>(QuicVideoMediaService::Services{channel, clock, remoteLogger()},
                                                    *media);
    host.answer(QLatin1String(NativeVideoBridge::kChannel), QStringLiteral("startCapture"), c.captureAnswer);
    const int capturesBefore = countOf("startCapture");
    const int decodersBefore = countOf("startDecoder");
    if (!c.camera) runTask(video->setCameraEnabled(false));
    runTask(video->start());
    EXPECT_EQ(countOf("startCapture") - capturesBefore, c.camera ? 1 : 0);
    ASSERT_EQ(countOf("startDecoder") - decodersBefore, 1);
    const QVariantMap decoder = argumentsOf("startDecoder", size_t(decodersBefore));
    EXPECT_EQ(decoder.value(QStringLiteral("width")).toInt(), c.width);
    EXPECT_EQ(decoder.value(QStringLiteral("height")).toInt(), c.height);
    if (c.camera) {
      const QVariantMap capture = argumentsOf("startCapture", size_t(capturesBefore));
      EXPECT_EQ(capture.value(QStringLiteral("width")).toInt(), 640);
      EXPECT_EQ(capture.value(QStringLiteral("fps")).toInt(), 24);
      EXPECT_EQ(capture.value(QStringLiteral("bitrateKbps")).toInt(), 800);
      EXPECT_EQ(video->localTextureId(), 3);
    }
    EXPECT_EQ(video->remoteTextureId(), 9);
    runTask(video->stop());
  }
}

TEST_F(QuicVideoServiceTest, SwitchingWithTheCameraOffAnswersFalseAndAsksTheHostNothing) {
  host.answer(QLatin1String(NativeVideoBridge::kChannel), QStringLiteral("startCapture"),
              QVariantMap{{"textureId", 3}});
  runTask(video->start());
  runTask(video->setCameraEnabled(false));
  EXPECT_EQ(countOf("stopCapture"), 1);
  EXPECT_FALSE(runTask(video->switchCamera()));
  EXPECT_EQ(countOf("switchCamera"), 0);
  runTask(video->setCameraEnabled(true));
  EXPECT_TRUE(runTask(video->switchCamera()));
  EXPECT_EQ(countOf("switchCamera"), 1);
  runTask(video->stop());
}

TEST_F(QuicVideoServiceTest, WithNothingReceivedKeyFramesAreAskedAtStartupAndOnceAfterSixSeconds) {
  host.answer(QLatin1String(NativeVideoBridge::kChannel), QStringLiteral("startCapture"),
              QVariantMap{{"textureId", 3}});
  runTask(video->start());
  // The startup requests at 200, 700 and 1,500 ms; the recovery ticks at 2, 4 and 6 s, of which
  // only the third (6 s without a frame) asks, once; nothing after that while nothing arrives.
  const std::pair<std::chrono::milliseconds, int> expected[] = {
      {200ms, 1}, {700ms, 2}, {1500ms, 3}, {2000ms, 3}, {4000ms, 3}, {6000ms, 4}, {8000ms, 4}, {12000ms, 4},
  };
  std::chrono::milliseconds now{0};
  for (const auto& [at, requests] : expected) {
    ASSERT_TRUE(advanceWhenArmed(clock, at - now));
    now = at;
    EXPECT_TRUE(waitUntil([&, wanted = requests] { return countOf("requestKeyFrame") == wanted; }, 2000ms))
        << at.count();
  }
  runTask(video->stop());
  EXPECT_EQ(video->rxVideoFrames(), 0);
}

TEST_F(QuicVideoServiceTest, PingRetriesUntilTheHostAnswersOk) {
  int pings = 0;
  host.answerWith(QLatin1String(NativeVideoBridge::kChannel), QStringLiteral("ping"), [&pings](const QVariant&) {
    return QVariant(++pings == 1 ? QStringLiteral("starting") : QStringLiteral("ok"));
  });
  LogCapture logs;
  NativeVideoBridge bridge(channel, clock, remoteLogger());
  bool answered = false;
  bool ok = false;
  auto ping = [](NativeVideoBridge& b, bool* answered, bool* ok) -> QCoro::Task<void> {
    auto pinging = b.ping();
    *ok = co_await pinging;
    *answered = true;
  }(bridge, &answered, &ok);
  ASSERT_TRUE(waitForTimerArmedFor(clock, 50ms));
  clock.advance(50ms);
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(pings, 2);
  EXPECT_EQ(logs.warnings().filter(QStringLiteral("QUIC_VIDEO_PING_NON_OK attempt=1/3 result=starting")).size(), 1);
  EXPECT_EQ(logs.infos().filter(QStringLiteral("QUIC_VIDEO_PING_RETRY_OK attempt=2")).size(), 1);
}

// A member of a call on the loopback relay, joined as the call's QUIC signaling joins it.
struct RelayedCallMember {
  std::shared_ptr<QuicEndpoint> endpoint;
  QuicConnectionHandle connection;
  QuicStream stream;

  void join(FakeQuicService& quic, const char* callId, const char* token) {
    endpoint = QuicEndpoint::createClient(FakeQuicService::trustingClientConfig());
    connection = runTask(QuicEndpoint::connect(endpoint, quic.address(), QStringLiteral("localhost"), 3000ms));
    stream = runTask(connection.openBidirectionalStream(3000ms));
    runTask(stream.writeAll(dumpJson(Json{{"type", "auth"}, {"call_id", callId}, {"token", token}}) + '\n', 3000ms));
    QByteArray welcome;
    while (!welcome.contains('\n')) {
      std::optional<QByteArray> piece = runTask(stream.read(65536, 3000ms));
      ASSERT_TRUE(piece);
      welcome += *piece;
    }
  }
};

// Members of one call on the loopback relay, each with its own host shell running the Linux video
// host on a test pattern, a QUIC media service and a video service. The media read loops run on
// a clock the test pumps; the video timers on one it leaves alone.
class RelayedVideoCall {
public:
  struct Side {
    platform::HostChannel channel;
    platform::VideoTextureRegistry textures;
    std::unique_ptr<platform::LinuxCallVideoHost> host;
    std::unique_ptr<NativeAudioBridge> audio;
    RelayedCallMember member;
    std::unique_ptr<QuicMediaService> media;
    std::unique_ptr<QuicVideoMediaService> video;
  };

  // One member per camera; an empty camera joins with its camera off.
  explicit RelayedVideoCall(const std::vector<QString>& cameras) {
    EXPECT_TRUE(dir.isValid());
    prefs = platform::Preferences::open(dir.path());
    EXPECT_TRUE(quic.start());
    std::map<QString, int64_t> tokens;
    for (size_t i = 0; i < cameras.size(); ++i) tokens[QStringLiteral("token-%1").arg(7 + i)] = int64_t(7 + i);
    quic.callRelay().acceptTokens(tokens);
    for (size_t i = 0; i < cameras.size(); ++i) {
      auto side = std::make_unique<Side>();
      side->host = std::make_unique<platform::LinuxCallVideoHost>(
          side->channel, side->textures,
          cameras[i].isEmpty() ? QStringLiteral("videotestsrc is-live=true") : cameras[i]);
      side->audio = std::make_unique<NativeAudioBridge>(side->channel, mediaClock);
      const QByteArray token = QStringLiteral("token-%1").arg(7 + i).toUtf8();
      side->member.join(quic, "call-1", token.constData());
      side->media = std::make_unique<QuicMediaService>(
          QuicMediaService::Services{*side->audio, mediaClock, remoteLogger(), *prefs,
                                     std::make_shared<OpusCodecService::Library>()},
          cameras.size() > 2, uint16_t(7 + i));
      side->media->attachConnection(side->member.connection.clone());
      auto started = side->media->start(false);
      EXPECT_TRUE(advanceWhenArmed(mediaClock, QuicMediaService::kBootstrapFirstWait));
      runTask(std::move(started));
      side->video = std::make_unique<QuicVideoMediaService>(
          QuicVideoMediaService::Services{side->channel, videoClock, remoteLogger()}, *side->media);
      if (cameras[i].isEmpty()) runTask(side->video->setCameraEnabled(false));
      sides.push_back(std::move(side));
    }
    for (auto& side : sides) runTask(side->video->start());
  }

  ~RelayedVideoCall() {
    for (auto& side : sides) {
      runTask(side->video->dispose());
      runTask(side->media->stop());
    }
  }

  // Runs the event loop, moving the media clock on while its timers are armed, until `condition`.
  bool pumpUntil(const std::function<bool()>& condition) {
    return waitUntil(
        [&] {
          if (condition()) return true;
          if (mediaClock.activeTimerCount() > 0) mediaClock.advance(2ms);
          return false;
        },
        15s);
  }

  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  FakeQuicService quic;
  ManualClock mediaClock;
  ManualClock videoClock;
  std::vector<std::unique_ptr<Side>> sides;
};

TEST(QuicVideoRelayedCall, TestPatternFramesCrossTheRelayAndDecodeToTheirSize) {
  RelayedVideoCall call({QStringLiteral("videotestsrc is-live=true pattern=ball"), QString()});
  RelayedVideoCall::Side& sender = *call.sides[0];
  RelayedVideoCall::Side& receiver = *call.sides[1];
  const std::optional<int> remote = receiver.video->remoteTextureId();
  ASSERT_TRUE(remote.has_value());
  EXPECT_TRUE(call.pumpUntil([&] { return receiver.textures.frameSize(*remote) == QSize(640, 480); }))
      << "sent " << sender.video->txVideoFrames() << ", received " << receiver.video->rxVideoFrames();
  // The peer of a one-to-one call paints the one remote texture.
  EXPECT_EQ(receiver.video->remoteTextureIdForSender(7), remote);
  EXPECT_EQ(sender.media->counters().sendErrors, 0);
}

// The colour at the middle of a texture's latest frame.
QColor middleOf(const platform::VideoTextureRegistry& textures, int id) {
  const QImage frame = textures.frame(id);
  return frame.isNull() ? QColor() : frame.pixelColor(frame.width() / 2, frame.height() / 2);
}

TEST(QuicVideoRelayedCall, InAGroupCallEachSenderPaintsATextureOfItsOwn) {
  // Two senders of plain colours whose streams arrive interleaved at the third member: through one
  // decoder they would mix, each in its own they stay what was sent.
  RelayedVideoCall call({QStringLiteral("videotestsrc is-live=true pattern=red"),
                         QStringLiteral("videotestsrc is-live=true pattern=blue"), QString()});
  RelayedVideoCall::Side& receiver = *call.sides[2];
  ASSERT_TRUE(call.pumpUntil([&] {
    return receiver.video->remoteTextureIdForSender(7) && receiver.video->remoteTextureIdForSender(8) &&
           receiver.textures.frameCount(*receiver.video->remoteTextureIdForSender(7)) > 3 &&
           receiver.textures.frameCount(*receiver.video->remoteTextureIdForSender(8)) > 3;
  })) << "received "
      << receiver.video->rxVideoFrames();
  const int red = *receiver.video->remoteTextureIdForSender(7);
  const int blue = *receiver.video->remoteTextureIdForSender(8);
  EXPECT_NE(red, blue);
  const int first = *receiver.video->remoteTextureId();
  EXPECT_TRUE(red == first || blue == first);
  const QColor a = middleOf(receiver.textures, red);
  const QColor b = middleOf(receiver.textures, blue);
  EXPECT_GT(a.red(), 200) << a.name().toStdString();
  EXPECT_LT(a.blue(), 60) << a.name().toStdString();
  EXPECT_GT(b.blue(), 200) << b.name().toStdString();
  EXPECT_LT(b.red(), 60) << b.name().toStdString();
}

// A member of the relay sends a thousand made-up video frames, each under a sender field of its
// own, into a call whose two participants keep sending: the receiver's host holds decoders for
// the participants and the call's few spare places only, and both pictures keep coming.
TEST(QuicVideoRelayedCall, AThousandMadeUpSendersGetNoDecodersAndThePicturesKeepComing) {
  RelayedVideoCall call({QStringLiteral("videotestsrc is-live=true pattern=red"),
                         QStringLiteral("videotestsrc is-live=true pattern=blue"), QString()});
  RelayedVideoCall::Side& receiver = *call.sides[2];
  receiver.media->setParticipants(9, {7, 8});
  ASSERT_TRUE(call.pumpUntil([&] {
    return receiver.video->remoteTextureIdForSender(7) && receiver.video->remoteTextureIdForSender(8);
  }));
  const int red = *receiver.video->remoteTextureIdForSender(7);
  const int blue = *receiver.video->remoteTextureIdForSender(8);
  call.quic.callRelay().acceptTokens({{"token-7", 7}, {"token-8", 8}, {"token-9", 9}, {"token-66", 66}});
  RelayedCallMember flood;
  flood.join(call.quic, "call-1", "token-66");
  ManualClock forgeClock;
  constexpr int kMadeUp = 1000;
  const QByteArray garbage(200, '\x41');
  for (int i = 0; i < kMadeUp; ++i) {
    QuicFragmentSender forged(uint16_t(1000 + i), forgeClock);
    ASSERT_TRUE(flood.connection.sendDatagram(forged.buildUnfragmented(quic_media::kTypeVideo, garbage)));
  }
  const int redBefore = receiver.textures.frameCount(red);
  const int blueBefore = receiver.textures.frameCount(blue);
  // The connection's bounded queue of datagrams not yet read may give up part of the burst; the
  // spare places' few made-up frames are the only ones let in.
  const QuicConnection& in = *receiver.member.connection.connection();
  const int sparePlaces = receiver.media->remoteSenderCapacity() - 2;
  ASSERT_TRUE(call.pumpUntil([&] {
    return receiver.video->refusedVideoFrames() + int(in.datagramsOverflowed()) >= kMadeUp - sparePlaces &&
           receiver.textures.frameCount(red) > redBefore + 3 && receiver.textures.frameCount(blue) > blueBefore + 3;
  })) << "refused " << receiver.video->refusedVideoFrames();
  // Given-up datagrams count the participants' too, so the sum above may be reached with part of
  // the burst still on its way; one arriving after the clock's jump below would find a place freed
  // and stay. So the burst's whole path is drained first: the flood's queue to leave, the relay's
  // queue to the receiver and the receiver's queue to read.
  const QuicConnection* relayToReceiver = nullptr;
  for (int i = 0; i < call.quic.callRelay().memberCount(); ++i)
    if (call.quic.callRelay().member(i).token == QStringLiteral("token-9"))
      relayToReceiver = call.quic.callRelay().member(i).connection.connection();
  ASSERT_NE(relayToReceiver, nullptr);
  int quietLooks = 0;
  ASSERT_TRUE(call.pumpUntil([&] {
    const bool quiet = flood.connection.connection()->outgoingDatagramCount() == 0 &&
                       relayToReceiver->outgoingDatagramCount() == 0 && in.pendingDatagramCount() == 0;
    quietLooks = quiet ? quietLooks + 1 : 0;
    return quietLooks >= 3;
  }));
  EXPECT_GT(receiver.video->refusedVideoFrames(), 0);
  EXPECT_LE(receiver.host->decoderCount(), 2 + RemoteSenderGate::kMargin);
  EXPECT_LE(receiver.video->remoteDecoderCount(), 2 + RemoteSenderGate::kMargin);
  EXPECT_EQ(receiver.video->remoteTextureIdForSender(7), red);
  EXPECT_EQ(receiver.video->remoteTextureIdForSender(8), blue);

  // The made-up senders that found a spare place fell silent with the flood: once they were
  // silent longer than a call keeps a silent sender, the next look lets their decoders go, and
  // the participants keep theirs.
  ASSERT_GT(receiver.host->decoderCount(), 2) << "strangers held the spare places";
  call.videoClock.advance(std::chrono::milliseconds(QuicMediaService::kIdleSenderEvictUs / 1000) +
                          QuicVideoMediaService::kIdleDecoderCheckInterval);
  const int redThen = receiver.textures.frameCount(red);
  const int blueThen = receiver.textures.frameCount(blue);
  EXPECT_TRUE(call.pumpUntil([&] {
    return receiver.host->decoderCount() == 2 && receiver.textures.frameCount(red) > redThen + 3 &&
           receiver.textures.frameCount(blue) > blueThen + 3;
  })) << receiver.host->decoderCount() << " decoders, " << receiver.video->refusedVideoFrames() << " refused, "
       << in.datagramsOverflowed() << " given up, " << in.pendingDatagramCount() << " unread";
  EXPECT_EQ(receiver.video->remoteDecoderCount(), 2);
  EXPECT_EQ(receiver.video->remoteTextureIdForSender(7), red);
  EXPECT_EQ(receiver.video->remoteTextureIdForSender(8), blue);
}

}  // namespace
