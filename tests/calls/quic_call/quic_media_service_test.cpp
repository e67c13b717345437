// The QUIC media service over real UDP on the test clock: its staged start and stop, the
// datagram bootstrap against a peer that takes no datagrams, the raw PCM that does not fit, the
// audio-first dispatcher, and a connection that goes away mid-call. The far side of each call is
// the loopback QUIC listener's end of the same connection, which collects what arrives.
#include "calls/quic_call/quic_media_service.h"

#include "calls/audio/native_audio_bridge.h"
#include "calls/quic_call/quic_media_fixture.h"
#include "calls/quic_call/quic_media_stage_exception.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_fragment_assembler.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "core/clock.h"
#include "core/json.h"
#include "logging/leveled_logger.h"
#include "logging/remote_logger_service.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_endpoint.h"
#include "services/crypto/crypto_primitives.h"
#include "services/policy/opus_codec_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/fake_quic_service.h"
#include "support/log_capture.h"
#include "support/test_certificate.h"
#include "support/udp_hold_proxy.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

namespace quic_media_service_test {

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::advanceWhenArmedFor;
using tamrix::testing::FakeQuicService;
using tamrix::testing::LogCapture;
using tamrix::testing::runTask;
using tamrix::testing::scaled;
using tamrix::testing::waitUntil;

using namespace tamrix::testing::quic_media_fixture;

namespace {

using QuicMediaServiceTest = QuicMediaFixture;

TEST_F(QuicMediaServiceTest, StartRunsItsStagesInOrderOnceAndStopUndoesItOnce) {
  struct Case {
    bool startNativeAudio;
    const char* audioStage;
  } cases[] = {{true, "native_audio"}, {false, "native_audio_deferred"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audioStage);
    auto media = service();
    LogCapture remote;
    LocalLines local(QStringLiteral("QuicMediaService"));

    runTask(media->start(c.startNativeAudio));
    EXPECT_EQ(local.warnings, QStringList{"Cannot start: active=false, conn=false"});
    EXPECT_FALSE(media->isActive());
    EXPECT_TRUE(remote.infosStartingWith("QUIC_MEDIA_STAGE").isEmpty());

    media->attachConnection(call->near);
    startThroughBootstrap(*media, c.startNativeAudio);
    ASSERT_TRUE(media->isActive());
    EXPECT_EQ(remote.infosStartingWith("QUIC_MEDIA_STAGE"),
              (QStringList{"QUIC_MEDIA_STAGE datagram_handles", "QUIC_MEDIA_STAGE datagram_bootstrap",
                           "QUIC_MEDIA_STAGE opus_init", QStringLiteral("QUIC_MEDIA_STAGE ") + c.audioStage,
                           "QUIC_MEDIA_STAGE datagram_read_loop", "QUIC_MEDIA_STAGE jitter_playback_loop",
                           "QUIC_MEDIA_STAGE stats_timer",
                           "QUIC_MEDIA_STAGE active opus=true jitter=true init_ms=300 opus_init_ms=0"}));
    EXPECT_EQ(remote.infosStartingWith("QUIC_NATIVE_AUDIO_DEFERRED").size(), c.startNativeAudio ? 0 : 1);
    EXPECT_TRUE(
        local.all.contains("Datagram bootstrap OK at attempt 1/16 (max=" + QString::number(media->maxDatagramSize()) +
                           " buffer=" + QString::number(media->sendBufferSpace()) + ")"));
    EXPECT_GT(media->maxDatagramSize(), 1000);
    EXPECT_EQ(media->initQuicMediaMs(), 300);
    EXPECT_TRUE(media->opusEnabled());

    media->handleCapturedFrame(speech(0));
    ASSERT_TRUE(waitUntil([&] { return call->received.size() == 1; }));
    EXPECT_EQ(typeOf(call->received[0]), quic_media::kTypeOpus);
    EXPECT_EQ(media->counters().txCount, 1);

    // A second start changes nothing and says so.
    remote.clear();
    local.warnings.clear();
    runTask(media->start(c.startNativeAudio));
    EXPECT_EQ(local.warnings, QStringList{"Cannot start: active=true, conn=true"});
    EXPECT_TRUE(remote.infosStartingWith("QUIC_MEDIA_STAGE").isEmpty());
    EXPECT_EQ(media->counters().txCount, 1);

    runTask(media->stop());
    runTask(media->stop());
    EXPECT_FALSE(media->isActive());
    EXPECT_FALSE(media->opusEnabled());
    EXPECT_EQ(local.all.filter("Stopping QUIC media pipeline (").size(), 1);
    media->handleCapturedFrame(speech(1));
    EXPECT_EQ(media->counters().captureCount, 1);

    // The connection survives the stop; a new start counts from zero and codes Opus again.
    startThroughBootstrap(*media, c.startNativeAudio);
    EXPECT_EQ(media->counters().txCount, 0);
    EXPECT_EQ(media->counters().audioSentTotal, 1);
    EXPECT_TRUE(media->opusEnabled());
    runTask(media->stop());
    call->received.clear();
  }
}

TEST_F(QuicMediaServiceTest, APeerThatTakesNoDatagramsFailsTheBootstrapAfterSixteenAttempts) {
  QuicServerConfig config;
  config.alpn = FakeQuicService::alpn();
  config.certificatePem = tamrix::testing::TestCertificate::loopback().certificatePem;
  config.privateKeyPem = tamrix::testing::TestCertificate::loopback().privateKeyPem;
  config.maxDatagramFrameSize = 0;
  std::shared_ptr<QuicEndpoint> server = QuicEndpoint::createServer(config, QHostAddress::LocalHost);
  std::vector<QuicConnectionHandle> accepted;
  QObject::connect(server.get(), &QuicEndpoint::incomingConnection,
                   [&](QuicConnectionHandle connection) { accepted.push_back(connection); });
  std::shared_ptr<QuicEndpoint> client = QuicEndpoint::createClient(FakeQuicService::trustingClientConfig());
  QuicConnectionHandle connection = runTask(QuicEndpoint::connect(
      client, QStringLiteral("127.0.0.1:%1").arg(server->localPort()), QStringLiteral("localhost"), 3000ms));

  auto media = service();
  media->attachConnection(connection);
  LogCapture remote;
  LocalLines local(QStringLiteral("QuicMediaService"));
  auto started = begin(media->start(true));
  ASSERT_TRUE(advanceWhenArmedFor(clock, 300ms));
  for (int wait = 1; wait < QuicMediaService::kBootstrapAttempts; ++wait) {
    ASSERT_FALSE(started->done) << "gave up after " << wait << " attempts";
    ASSERT_TRUE(advanceWhenArmedFor(clock, 500ms)) << "wait " << wait;
  }
  ASSERT_TRUE(waitUntil([&] { return started->done; }));
  EXPECT_EQ(clock.monotonicMs(), 300 + 15 * 500);
  ASSERT_TRUE(started->error);
  try {
    std::rethrow_exception(started->error);
  } catch (const QuicMediaStageException& failure) {
    EXPECT_EQ(failure.stage(), "datagram_bootstrap");
    EXPECT_EQ(failure.message(),
              "QUIC media stage datagram_bootstrap failed: QUIC datagram capabilities unavailable after bootstrap "
              "(max=-1 buffer=262144 errors=0)");
  }
  EXPECT_EQ(remote.errors(), QStringList{"QUIC_MEDIA_STAGE_FAILED"});
  EXPECT_EQ(remote.infosStartingWith("QUIC_MEDIA_STAGE").last(), "QUIC_MEDIA_STAGE datagram_bootstrap");
  EXPECT_EQ(local.warnings, QStringList{"Datagram capabilities not ready after bootstrap (max=-1 buffer=262144 "
                                        "errors=0 conn=true capConn=true)"});
  // The caller stops a failed start.
  EXPECT_TRUE(media->isActive());
  runTask(media->stop());
  EXPECT_FALSE(media->isActive());
}

TEST_F(QuicMediaServiceTest, WithoutOpusRawPcmThatCannotFitFailsTheStartAndIsNeverSent) {
  auto missing = std::make_shared<OpusCodecService::Library>(
      OpusCodecService::Loader::dynamic(QStringLiteral("libopus-missing.so.0")));
  auto media = service(missing);
  media->attachConnection(call->near);
  LogCapture remote;
  LocalLines local(QStringLiteral("QuicMediaService"));
  try {
    startThroughBootstrap(*media);
    ADD_FAILURE() << "the start went through";
  } catch (const QuicMediaStageException& failure) {
    EXPECT_EQ(failure.stage(), "opus_init");
    EXPECT_EQ(failure.message(), QStringLiteral("QUIC media stage opus_init failed: QUIC media cannot carry raw PCM "
                                                "(max=%1)")
                                     .arg(media->maxDatagramSize()));
  }
  ASSERT_LT(media->maxDatagramSize(), quic_media::kHeaderSize + OpusCodecService::kFrameBytes);
  EXPECT_EQ(remote.errors(), QStringList{"QUIC_MEDIA_STAGE_FAILED"});
  EXPECT_FALSE(remote.infosStartingWith("QUIC_MEDIA_STAGE").contains("QUIC_MEDIA_STAGE native_audio"));

  // Until the caller stops it, captured frames go out as raw PCM and are each dropped whole (audio
  // is never fragmented); the warnings thin out after the fifth.
  local.warnings.clear();
  for (int i = 0; i < 20; ++i) media->handleCapturedFrame(speech(i));
  ASSERT_TRUE(waitUntil([&] { return media->counters().audioSentTotal == 20; }));
  EXPECT_EQ(media->counters().sendErrors, 20);
  EXPECT_EQ(media->counters().txCount, 0);
  const QString tooLarge = QStringLiteral(
                               "Datagram larger than negotiated max: len=1941 payload=1928 max=%1 "
                               "(attempts=%2 ok=0 errors=%2)")
                               .arg(media->maxDatagramSize());
  QStringList expected;
  for (int n : {1, 2, 3, 4, 5, 20}) expected << tooLarge.arg(n);
  EXPECT_EQ(local.warnings, expected);
  runTask(media->stop());
  EXPECT_TRUE(call->received.empty());
}

TEST_F(QuicMediaServiceTest, EncryptedVideoFragmentsFitTheDatagramAndAudioOvertakesThem) {
  auto media = service();
  const QByteArray key = crypto::randomBytes(32);
  auto sealing = std::make_shared<QuicFrameEncryptor>(clock);
  sealing->setKey(key);
  media->setOutboundEncryptor(sealing);
  media->attachConnection(call->near);
  startThroughBootstrap(*media);
  const int max = media->maxDatagramSize();
  const int64_t startedMs = clock.monotonicMs();

  // Three frames of about ten datagrams each, then audio every 20 ms of the test clock.
  const std::vector<QByteArray> frames = {videoFrame(10 * max, 'a'), videoFrame(9 * max, 'b'),
                                          videoFrame(11 * max, 'c')};
  for (const QByteArray& frame : frames) media->sendVideoFrame(frame);
  const int videoDatagrams = media->counters().videoSendEnqueueCount;
  ASSERT_GE(videoDatagrams, 30);
  int audioFrames = 0;
  media->handleCapturedFrame(speech(audioFrames++));
  int64_t lastAudioMs = clock.monotonicMs();
  ASSERT_TRUE(pumpUntil([&] {
    if (clock.monotonicMs() - lastAudioMs >= 20) {
      media->handleCapturedFrame(speech(audioFrames++));
      lastAudioMs = clock.monotonicMs();
    }
    return int(call->received.size()) == videoDatagrams + audioFrames && media->videoQueueCurrentDepth() == 0;
  }));

  // The first fragment left at once; the audio frame queued behind the rest of the video went next.
  ASSERT_GE(call->received.size(), 2u);
  EXPECT_EQ(typeOf(call->received[0]), quic_media::kTypeVideo + quic_media::kEncryptedTypeOffset);
  EXPECT_EQ(typeOf(call->received[1]), quic_media::kTypeOpus + quic_media::kEncryptedTypeOffset);
  // Video keeps its pace of one datagram per 1.5 ms on average (2 ms steps of the test clock,
  // audio in between): what a late wake-up sends at once only catches up.
  EXPECT_GE(clock.monotonicMs() - startedMs, (videoDatagrams - 1) * QuicMediaService::kVideoSendSpacingUs / 1000);
  // An audio frame does not wait out a video spacing: each leaves as it is captured, 20 ms apart.
  EXPECT_EQ(media->audioStarvationGapMaxMs(), 20);

  QuicFrameEncryptor opening(clock);
  opening.setKey(key);
  QuicFragmentAssembler assembler(clock);
  std::vector<QByteArray> video;
  int audio = 0;
  for (const QByteArray& frame : call->received) {
    // Whatever this leg discovered, no fragment exceeds what every leg of a relayed path carries.
    EXPECT_LE(frame.size(), std::min(max, QuicMediaService::kPathSafeDatagramSize));
    std::optional<QByteArray> plain = opening.decryptFrame(frame);
    ASSERT_TRUE(plain);
    std::optional<FragmentResult> result = assembler.addDatagram(*plain);
    if (!result) continue;
    if (result->type == quic_media::kTypeOpus) ++audio;
    if (result->type == quic_media::kTypeVideo) video.push_back(result->payload);
  }
  EXPECT_EQ(video, frames);
  EXPECT_EQ(audio, audioFrames);
  EXPECT_EQ(media->counters().sendErrors, 0);
  EXPECT_EQ(media->counters().queuedFrames, 0);
  runTask(media->stop());
}

// A busy machine wakes the video dispatcher late. Held for 60 ms with a key frame's fragments
// waiting, its next turn sends what the pace allowed meanwhile, a burst's worth at once and no more,
// where one datagram a wake-up fell behind until every key frame aged out half sent.
TEST_F(QuicMediaServiceTest, AVideoDispatcherWokenLateCatchesUpInOneBurst) {
  SystemClock wall;
  auto media = std::make_unique<QuicMediaService>(
      QuicMediaService::Services{bridge, wall, remoteLogger(), *prefs, opus, nullptr, true}, false, 0x2a);
  media->attachConnection(call->near);
  auto started = begin(media->start(true));
  ASSERT_TRUE(waitUntil([&] { return started->done; }));
  ASSERT_FALSE(started->error);
  media->sendVideoFrame(videoFrame(40 * media->maxDatagramSize(), 'k'));
  const int queued = media->videoQueueCurrentDepth();
  ASSERT_GT(queued, 2 * QuicMediaService::kVideoSendBurst);
  const int sentBefore = media->counters().videoSentTotal;
  // The event loop is held, as a loaded machine holds it, past the dispatcher's wake-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const int64_t turnStartedMs = wall.monotonicMs();
  QCoreApplication::processEvents();
  const int64_t turnMs = wall.monotonicMs() - turnStartedMs;
  const int burst = media->counters().videoSentTotal - sentBefore;
  EXPECT_GE(burst, QuicMediaService::kVideoSendBurst);
  // No more than the burst, and what the pace allows for the turn itself (a slow build's sends
  // take a while each).
  EXPECT_LE(burst, QuicMediaService::kVideoSendBurst + 2 + turnMs * 1000 / QuicMediaService::kVideoSendSpacingUs)
      << "the turn took " << turnMs << " ms";
  // The rest keep the pace and all of it arrives.
  ASSERT_TRUE(waitUntil([&] { return media->videoQueueCurrentDepth() == 0; }));
  EXPECT_TRUE(waitUntil([&] { return int(call->received.size()) >= sentBefore + queued; }));
  runTask(media->stop());
}

// The path stalls for five seconds of the call (a hop drops every packet both ways, so nothing is
// acknowledged and the connection's window fills) while audio is captured every 20 ms: what
// waited longer than 200 ms to leave is dropped where it waited, so the connection never holds
// more than the last 200 ms of audio, whatever the stall lasts.
TEST_F(QuicMediaServiceTest, AStalledPathHoldsNoAudioOlderThanTheBound) {
  tamrix::testing::UdpHoldProxy hop(quic.address());
  call = std::make_unique<LoopbackCall>(quic, hop.address());
  auto media = service();
  media->attachConnection(call->near);
  startThroughBootstrap(*media);
  int frames = 0;
  const auto captureOne = [&] {
    media->handleCapturedFrame(speech(frames++));
    for (int ms = 0; ms < 20; ++ms) {
      clock.advance(1ms);
      QCoreApplication::processEvents();
    }
  };
  for (int i = 0; i < 5; ++i) captureOne();
  ASSERT_TRUE(waitUntil([&] { return int(call->received.size()) >= 5; }));

  hop.setHolding(true);
  const QuicConnection& out = *call->near.connection();
  int mostQueued = 0;
  for (int i = 0; i < 250; ++i) {
    captureOne();
    mostQueued = std::max(mostQueued, int(out.outgoingDatagramCount()));
  }
  ASSERT_TRUE(waitUntil([&] { return media->counters().audioSentTotal >= frames; }));
  EXPECT_GT(out.datagramsExpired(), 0u) << "the window filled and frames waited";
  EXPECT_LE(mostQueued, int(QuicMediaService::kSendMaxAgeUs / 20'000) + 1);
  EXPECT_EQ(media->counters().sendErrors, 0) << "the connection's buffer never filled";
  hop.setHolding(false);
  runTask(media->stop());
}

// The path stalls for five seconds of a call whose microphone gives a frame every 20 ms (the
// call's clock moves with each), and comes back: within two seconds the audio reaching the far
// end is again less than 200 ms old, and stays so.
TEST_F(QuicMediaServiceTest, AfterAStallTheAudioHeardIsFreshAgainWithinTwoSeconds) {
  tamrix::testing::UdpHoldProxy hop(quic.address());
  call = std::make_unique<LoopbackCall>(quic, hop.address());
  auto media = service();
  media->attachConnection(call->near);
  startThroughBootstrap(*media);
  // Age of each audio frame as it arrives, by the call's clock; when it arrived.
  struct Heard {
    int64_t atMs;
    int64_t ageMs;
  };
  std::vector<Heard> heard;
  call->onReceived = [&](const QByteArray& datagram) {
    if (typeOf(datagram) != quic_media::kTypeOpus) return;
    const int64_t capturedUs = quic_media::readI64(datagram.constData() + quic_media::kTimestampOffset);
    heard.push_back(Heard{clock.nowMs(), clock.nowMs() - capturedUs / 1000});
  };
  QTimer microphone;
  microphone.setTimerType(Qt::PreciseTimer);
  int frames = 0;
  QObject::connect(&microphone, &QTimer::timeout, [&] {
    for (int ms = 0; ms < 20; ++ms) clock.advance(1ms);
    media->handleCapturedFrame(speech(frames++));
  });
  microphone.start(20);
  const auto freshSince = [&](int64_t sinceMs) {
    return std::any_of(heard.begin(), heard.end(), [&](const Heard& h) {
      return h.atMs >= sinceMs && h.ageMs < QuicMediaService::kSendMaxAgeUs / 1000;
    });
  };
  ASSERT_TRUE(waitUntil([&] { return freshSince(0); }));

  hop.setHolding(true);
  const int64_t heldAtMs = clock.nowMs();
  ASSERT_TRUE(waitUntil([&] { return clock.nowMs() - heldAtMs >= 5000; }, scaled(20s)));
  const size_t heardBeforeRestore = heard.size();
  hop.setHolding(false);
  const int64_t restoredAtMs = clock.nowMs();
  ASSERT_TRUE(waitUntil([&] { return freshSince(restoredAtMs); }, scaled(10s)))
      << "nothing fresh in " << clock.nowMs() - restoredAtMs << " ms of the call";
  const auto firstFresh = std::find_if(heard.begin() + qsizetype(heardBeforeRestore), heard.end(), [](const Heard& h) {
    return h.ageMs < QuicMediaService::kSendMaxAgeUs / 1000;
  });
  EXPECT_LE(firstFresh->atMs - restoredAtMs, 2000);
  // Half a second more of the call: everything heard is fresh.
  const size_t fromFresh = size_t(firstFresh - heard.begin());
  ASSERT_TRUE(waitUntil([&] { return heard.size() >= fromFresh + 25; }));
  for (size_t i = fromFresh; i < heard.size(); ++i) EXPECT_LT(heard[i].ageMs, QuicMediaService::kSendMaxAgeUs / 1000);
  microphone.stop();
  runTask(media->stop());
}

TEST_F(QuicMediaServiceTest, WithoutAConnectionNothingIsTakenOrSentUntilOneIsSetAgain) {
  auto media = service();
  media->attachConnection(call->near);
  startThroughBootstrap(*media);

  // The first fragment leaves at once; the rest wait for the spacing while the connection goes.
  media->sendVideoFrame(videoFrame(6 * media->maxDatagramSize(), 'v'));
  ASSERT_GT(media->videoQueueCurrentDepth(), 0);
  media->updateConnection(QuicConnectionHandle());
  media->handleCapturedFrame(speech(0));
  media->sendVideoFrame(videoFrame(100, 'w'));
  EXPECT_EQ(media->counters().captureCount, 0);
  EXPECT_EQ(media->counters().videoTxFrames, 1);
  ASSERT_TRUE(pumpUntil([&] { return media->videoQueueCurrentDepth() == 0; }));
  EXPECT_EQ(media->counters().sendAttempts, 1);
  EXPECT_EQ(media->counters().sendErrors, 0);
  ASSERT_TRUE(waitUntil([&] { return call->received.size() == 1; }));

  // The core hands the connection back: sending resumes on fresh clones.
  media->updateConnection(call->near);
  media->handleCapturedFrame(speech(1));
  ASSERT_TRUE(waitUntil([&] { return call->received.size() == 2; }));
  EXPECT_EQ(typeOf(call->received[1]), quic_media::kTypeOpus);
  EXPECT_EQ(media->counters().sendAttempts, 2);
  runTask(media->stop());
}

TEST_F(QuicMediaServiceTest, ASendThatFailsCostsItsHandlesAndWarnsUnlessTheHandleWasDisposed) {
  struct Case {
    const char* what;
    std::function<void()> breakConnection;
    const char* warningStart;  // none: no warning at all
  } cases[] = {
      {"endpoint disposed", [this] { call->disposeNearEndpoint(); }, nullptr},
      {"closed by the listener",
       [this] {
         quic.killConnections();
         ASSERT_TRUE(waitUntil([&] { return call->near.isClosed(); }));
       },
       "Datagram send error: ApplicationClosed: code=257 reason=killed by test (attempts=1 ok=0 errors=1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    call = std::make_unique<LoopbackCall>(quic);
    auto media = service();
    media->attachConnection(call->near);
    startThroughBootstrap(*media);
    c.breakConnection();
    LocalLines local(QStringLiteral("QuicMediaService"));
    media->handleCapturedFrame(speech(0));
    ASSERT_TRUE(waitUntil([&] { return media->counters().audioSentTotal == 1; }));
    EXPECT_EQ(media->counters().sendAttempts, 1);
    EXPECT_EQ(media->counters().sendErrors, 1);
    EXPECT_EQ(media->counters().txCount, 0);
    if (c.warningStart) {
      ASSERT_EQ(local.warnings.size(), 1);
      EXPECT_EQ(local.warnings[0], c.warningStart);
      // The refresh after the error found the closed connection unable to take datagrams.
      EXPECT_EQ(media->maxDatagramSize(), -1);
    } else {
      EXPECT_TRUE(local.warnings.isEmpty()) << local.warnings.join('\n').toStdString();
    }
    runTask(media->stop());
  }
}

TEST_F(QuicMediaServiceTest, WhileTheHostRunsItsOwnQuicAudioNothingIsSentFromHere) {
  auto media = service();
  media->attachConnection(call->near);
  startThroughBootstrap(*media);
  auto hostSays = [&](int state) {
    runTask(channel.invoke("quic_audio", "onNativeQuicStateChange", QVariantMap{{"state", state}}));
  };
  runTask(bridge.startCapture());

  hostSays(2);
  ASSERT_TRUE(bridge.nativeQuicConnected());
  for (int i = 0; i < 5; ++i) media->handleCapturedFrame(speech(i));
  media->sendVideoFrame(videoFrame(3 * media->maxDatagramSize(), 'x'));
  ASSERT_TRUE(pumpUntil([&] { return media->videoQueueCurrentDepth() == 0; }));
  EXPECT_EQ(media->counters().sendAttempts, 0);
  EXPECT_EQ(media->counters().audioSentTotal, 5);

  hostSays(1);
  media->handleCapturedFrame(speech(5));
  ASSERT_TRUE(waitUntil([&] { return call->received.size() == 1; }));
  EXPECT_EQ(media->counters().sendAttempts, 1);
  runTask(media->stop());
}

TEST_F(QuicMediaServiceTest, TwoServicesOnOneRelayedCallExchangeAudioAndVideoBothWays) {
  quic.callRelay().acceptTokens({{"token-7", 7}, {"token-8", 8}});
  struct Side {
    uint16_t senderId;
    char seed;
    RelayedCallMember member;
    QByteArray key = crypto::randomBytes(32);
    std::unique_ptr<QuicMediaService> media = nullptr;
    std::vector<QuicMediaService::VideoFrame> video = {};
  };
  Side sides[2] = {{7, 'a', {}}, {8, 'b', {}}};
  sides[0].member.join(quic, "call-1", "token-7");
  sides[1].member.join(quic, "call-1", "token-8");
  ASSERT_EQ(quic.callRelay().activeMembers("call-1"), 2);
  std::shared_ptr<QuicFrameDecryptorSet> decryptors[2];

  for (int i = 0; i < 2; ++i) {
    auto opening = std::make_shared<QuicFrameDecryptorSet>(clock);
    opening->setKey(QString::number(sides[1 - i].senderId), sides[1 - i].key);
    decryptors[i] = opening;
  }
  std::vector<QByteArray> video;
  int index = 0;
  for (Side& side : sides) {
    side.media = service(opus, side.senderId);
    auto sealing = std::make_shared<QuicFrameEncryptor>(clock);
    sealing->setKey(side.key);
    side.media->setOutboundEncryptor(sealing);
    side.media->setVideoFrameCallback(
        [&side](const QuicMediaService::VideoFrame& frame) { side.video.push_back(frame); });
    side.media->attachConnection(side.member.connection.clone());
    side.media->setInboundDecryptors(decryptors[index++]);
    startThroughBootstrap(*side.media);
    // One datagram on any leg of the relay: each leg learns its path size by itself, and the relay
    // drops what its onward leg cannot carry yet.
    video.push_back(videoFrame(900, side.seed));
  }
  for (int frame = 0; frame < 3; ++frame) {
    for (Side& side : sides) side.media->handleCapturedFrame(speech(frame));
  }
  for (int i = 0; i < 2; ++i) sides[i].media->sendVideoFrame(video[i]);
  ASSERT_TRUE(pumpUntil(
      [&] { return sides[0].media->videoQueueCurrentDepth() == 0 && sides[1].media->videoQueueCurrentDepth() == 0; }));

  // Each receiving service's own read loop opens the frames with the sender's key, joins them and
  // hands the video over with the sender that sealed it.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pumpUntil([&] { return sides[i].media->counters().rxCount == 4 && !sides[i].video.empty(); }));
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Side& from = sides[i];
    const Side& to = sides[1 - i];
    EXPECT_EQ(from.media->counters().sendErrors, 0);
    EXPECT_EQ(from.media->counters().txCount, 4);
    EXPECT_EQ(to.media->counters().invalidDatagrams, 0);
    ASSERT_EQ(to.video.size(), 1u);
    EXPECT_EQ(to.video[0].type, quic_media::kTypeVideo);
    EXPECT_EQ(to.video[0].senderId, from.senderId);
    EXPECT_EQ(to.video[0].participantId, QString::number(from.senderId));
    EXPECT_EQ(to.video[0].frame, video[i]);
  }
  for (Side& side : sides) runTask(side.media->stop());
}

}  // namespace

}  // namespace quic_media_service_test
