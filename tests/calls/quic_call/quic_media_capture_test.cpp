// The microphone side and the statistics of the QUIC media service on the test clock: native
// start with the microphone off, mute and unmute, the first encode that gives nothing, the voice
// persona on what is encoded, re-subscription after the host reports capture death, the watchdog
// of a capture that never delivers, and the key orders of the snapshot and of the 5 s tick.
#include "calls/audio/voice_dsp_presets.h"
#include "calls/audio/voice_pcm_processor.h"
#include "calls/audio/voice_persona_service.h"
#include "calls/quic_call/quic_media_fixture.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "services/crypto/crypto_primitives.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace quic_media_capture_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing::quic_media_fixture;
using tamrix::testing::advanceWhenArmed;
using tamrix::testing::advanceWhenArmedFor;
using tamrix::testing::LogCapture;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// libopus with its encoder watched: what it was given, and the first calls answered with an
// empty packet, as an encoder with nothing to say does.
struct EncodeTap {
  // The tap's state is static because libopus is called through a plain C function pointer, which
  // has no place for an object. All tests in the file therefore share it, and library() must be
  // called to start from a known state.
  static inline int emptyFirst = 0;
  static inline int calls = 0;
  // The PCM of each call in order, copied out of the caller's buffer, so it stays valid after the
  // encode returns. It has no lock: a test that encodes on another thread may read it only after
  // joining that thread.
  static inline std::vector<QByteArray> inputs;
  static inline int32_t (*real)(void*, const int16_t*, int, unsigned char*, int32_t) = nullptr;

  // Stands in for opus_encode with the same signature. The input is recorded before the answer is
  // chosen, so the calls answered with 0 bytes appear in `inputs` as well. A frame of 960 samples
  // of 16 bits is stored as 1920 bytes.
  static int32_t encode(void* encoder, const int16_t* pcm, int frameSize, unsigned char* data, int32_t max) {
    inputs.emplace_back(reinterpret_cast<const char*>(pcm), frameSize * 2);
    // The old value of `calls` is compared: with emptyFirst 2, calls 0 and 1 return 0 and the
    // third, seeing 2, goes on to libopus.
    if (calls++ < emptyFirst) return 0;
    return real(encoder, pcm, frameSize, data, max);
  }

  // Builds a codec library on the real libopus in which only opus_encode is swapped; every other
  // symbol resolves to the real function. Resetting the counters here keeps one test's calls out
  // of the next one's expectations.
  static std::shared_ptr<OpusCodecService::Library> library(int empty) {
    emptyFirst = empty;
    calls = 0;
    inputs.clear();
    OpusCodecService::Loader loader = OpusCodecService::Loader::dynamic();
    // Taken out before the member is overwritten, and captured by value: the new lambda needs the
    // original resolver, and one that went through loader.resolve would end up calling itself.
    auto resolve = loader.resolve;
    loader.resolve = [resolve](void* handle, const char* symbol) -> void* {
      void* found = resolve(handle, symbol);
      // A symbol that was not found is passed on as null, so a missing opus_encode still looks
      // missing and `real` is not set to null.
      if (std::strcmp(symbol, "opus_encode") != 0 || !found) return found;
      real = reinterpret_cast<decltype(real)>(found);
      return reinterpret_cast<void*>(&EncodeTap::encode);
    };
    return std::make_shared<OpusCodecService::Library>(loader);
  }
};

class QuicMediaCaptureTest : public QuicMediaFixture {
protected:
  // Plays a microphone frame coming in over the host's event channel, on the test's own thread.
  // The side door for frames, used further down, bypasses this path.
  void capture(const QByteArray& frame) { host.push(QStringLiteral("quic_audio_capture"), frame); }
};

TEST_F(QuicMediaCaptureTest, WithTheMicrophoneOffNativeStartPlaysOnlyAndUnmutingStartsCapture) {
  auto media = service();
  media->attachConnection(call->near);
  // The microphone goes off before the native start, so the start itself has to leave capture out:
  // playback starts and startCapture is never sent.
  runTask(media->setMicrophoneEnabled(false));
  LogCapture remote;
  LocalLines local(QStringLiteral("QuicMediaService"));
  startThroughBootstrap(*media);
  EXPECT_EQ(host.countOf("quic_audio", "startCapture"), 0);
  EXPECT_EQ(host.countOf("quic_audio", "startPlayback"), 1);
  EXPECT_TRUE(media->nativeAudioStarted());
  EXPECT_EQ(remote.infos().filter("QUIC_NATIVE_AUDIO_STARTED").size(), 1);
  // The fixture can push a frame even though no capture was started. It must not be counted, or a
  // muted microphone would still feed the call.
  capture(speech(0));
  EXPECT_EQ(media->counters().captureCount, 0);

  runTask(media->setMicrophoneEnabled(true));
  EXPECT_TRUE(local.all.contains("QUIC microphone enabled"));
  EXPECT_EQ(host.countOf("quic_audio", "startCapture"), 1);
  capture(speech(1));
  EXPECT_EQ(media->counters().captureCount, 1);
  // The capture is counted at once, but the datagram crosses the connection later, so its arrival
  // has to be waited for.
  ASSERT_TRUE(waitUntil([&] { return call->received.size() == 1; }));
  EXPECT_EQ(typeOf(call->received[0]), quic_media::kTypeOpus);

  // Muting stops the host's capture: nothing is taken or queued, not even silence.
  runTask(media->setMicrophoneEnabled(false));
  EXPECT_TRUE(local.all.contains("QUIC microphone muted"));
  EXPECT_EQ(host.countOf("quic_audio", "stopCapture"), 1);
  // Taken after muting, so the comparison below shows that the muted frame added nothing to the
  // send queue, not even a substitute.
  const int enqueued = media->counters().audioSendEnqueueCount;
  capture(speech(2));
  EXPECT_EQ(media->counters().captureCount, 1);
  EXPECT_EQ(media->counters().audioSendEnqueueCount, enqueued);
  runTask(media->stop());
}

TEST_F(QuicMediaCaptureTest, TheFirstEmptyEncodeIsReportedOnceAndFramesGoOutAfterThePersona) {
  // The personas and the processor are declared before the service because the service uses the
  // processor by pointer. Locals are destroyed in reverse order, so both outlive it.
  VoicePersonaService personas;
  VoicePcmProcessor processor(personas);
  personas.applySelection(std::nullopt, std::nullopt, QStringLiteral("dsp_deep"));
  auto media = service(EncodeTap::library(2), 0x2a, false, &processor);
  media->attachConnection(call->near);
  LogCapture remote;
  startThroughBootstrap(*media);
  for (int i = 0; i < 3; ++i) capture(speech(i));
  // The total reaches 3 although two of the frames fail to go out, so it counts frames the sender
  // has dealt with, not frames delivered. Waiting for it first makes the counters below final for
  // these three frames.
  ASSERT_TRUE(waitUntil([&] { return media->counters().audioSentTotal == 3; }));

  const QuicMediaService::Counters& c = media->counters();
  EXPECT_EQ(c.pcmFallbackFrames, 2);
  EXPECT_EQ(c.opusTxFrames, 1);
  EXPECT_EQ(remote.warningsWith(QStringLiteral("OPUS_ENCODE_FIRST")),
            QStringList{"OPUS_ENCODE_FIRST_NULL enabled=true init=true pcmLen=1920 offset=0"});
  // The third frame does encode, yet no success line follows. The report covers the first attempt
  // only, and that one has already been spent on the empty result.
  EXPECT_TRUE(remote.infosStartingWith(QStringLiteral("OPUS_ENCODE_FIRST_OK")).isEmpty());
  // The two empty encodes went out as raw PCM (type 1), too large for this path and dropped; the
  // third as Opus.
  EXPECT_EQ(c.sendErrors, 2);
  // Only one datagram arrives from three captured frames, which agrees with the two send errors.
  ASSERT_TRUE(waitUntil([&] { return call->received.size() == 1; }));
  EXPECT_EQ(typeOf(call->received[0]), quic_media::kTypeOpus);

  ASSERT_EQ(EncodeTap::inputs.size(), 3u);
  // The encoder received the transformed samples, so the persona is applied before encoding and
  // not to the encoded packet.
  EXPECT_EQ(EncodeTap::inputs[0], VoiceDspPresets::deep(speech(0)));
  // Dropping the selection takes effect on the next frame without restarting the service: frame 3
  // reaches the encoder unchanged. No wait is needed before looking, because on this path the
  // encode has finished when the push returns.
  personas.resetForCallEnd();
  capture(speech(3));
  ASSERT_EQ(EncodeTap::inputs.size(), 4u);
  EXPECT_EQ(EncodeTap::inputs[3], speech(3));
  runTask(media->stop());
}

// A host with the side door hands frames over on its capture thread: they go through the persona
// and the encoder there, with the main loop not turning, and the main thread only sends them. A
// stopped service gives the frames back to the event channel, and one dropped while the host
// delivers waits out the frame in progress.
TEST_F(QuicMediaCaptureTest, SideDoorFramesAreEncodedOnTheCaptureThreadAndOnlySentFromTheMainOne) {
  VoicePersonaService personas;
  VoicePcmProcessor processor(personas);
  personas.applySelection(std::nullopt, std::nullopt, QStringLiteral("dsp_deep"));
  auto media = service(EncodeTap::library(0), 0x2a, false, &processor);
  media->attachConnection(call->near);
  startThroughBootstrap(*media);
  // The door belongs to the channel, not to the service, so it may still be called after the
  // service is stopped or destroyed. It then answers false.
  platform::HostAudioFrames& door = channel.audioFrames();
  std::thread capturing([&] {
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(door.deliverCaptured(speech(i)));
  });
  // The join blocks the main thread, so no event is handled while the five frames are delivered.
  // Encodes that are complete at this point can only have run on the capturing thread. The join
  // also makes it legal to read the unlocked `inputs`.
  capturing.join();
  EXPECT_EQ(media->framesCapturedOffMainThread(), 5);
  ASSERT_EQ(EncodeTap::inputs.size(), 5u);
  EXPECT_EQ(EncodeTap::inputs[4], VoiceDspPresets::deep(speech(4)));
  // The main-thread counter is still 0 although five frames are encoded: it moves only when the
  // main loop takes them over for sending. The wait below turns that loop, after which it reads 5.
  EXPECT_EQ(media->counters().captureCount, 0);
  ASSERT_TRUE(waitUntil([&] { return call->received.size() == 5; }));
  for (const QByteArray& datagram : call->received) EXPECT_EQ(typeOf(datagram), quic_media::kTypeOpus);
  EXPECT_EQ(media->counters().captureCount, 5);
  EXPECT_EQ(media->counters().opusTxFrames, 5);

  runTask(media->stop());
  // False tells the host that the frame was not taken, so it has to deliver it through the event
  // channel instead.
  EXPECT_FALSE(door.deliverCaptured(speech(5)));

  startThroughBootstrap(*media);
  // Both are shared between the delivering thread and the main thread, hence atomic.
  std::atomic<bool> going{true};
  std::atomic<int> taken{0};
  // Inside this test the name hides the fixture's `host`; capture() still uses the fixture's one.
  // The thread keeps delivering across the destruction below.
  std::thread host([&] {
    // Paced as a microphone is, a little faster.
    for (int i = 0; i < 5000 && going; ++i) {
      // Refused frames are not counted. Once the service is gone the loop keeps calling the door
      // without raising `taken`, until `going` drops or 5000 rounds are done.
      if (door.deliverCaptured(speech(i))) ++taken;
      std::this_thread::sleep_for(2ms);
    }
  });
  // Three accepted frames prove that delivery is really under way, so the destruction that follows
  // meets a busy door and not one that has yet to start.
  ASSERT_TRUE(waitUntil([&] { return taken.load() >= 3; }, 10s));
  // The service goes while the other thread may be inside its capture code. Its destruction has to
  // wait for that frame, or the thread would go on using freed memory.
  media.reset();
  EXPECT_FALSE(door.deliverCaptured(speech(0)));
  // The flag ends the loop early, and the join must come before the end of the scope: destroying a
  // joinable std::thread terminates the program, and the thread refers to locals here.
  going = false;
  host.join();
}

TEST_F(QuicMediaCaptureTest, RequiredKeysHoldMediaBackUntilTheOwnKeyAndAPeerKeyAreThere) {
  auto media = service();
  media->attachConnection(call->near);
  // Set before the start, so there is no moment at which media could leave unencrypted.
  media->setRequireEncryption(true);
  startThroughBootstrap(*media);
  const QByteArray key = crypto::randomBytes(32);
  auto sealing = std::make_shared<QuicFrameEncryptor>(clock);
  auto opening = std::make_shared<QuicFrameDecryptorSet>(clock);
  // The steps build on each other: a key installed in one stays for the next, so their order
  // matters. `enqueued` is how many audio frames that step alone may add to the send queue.
  struct Step {
    const char* what;
    std::function<void()> install;
    int enqueued;
  } steps[] = {
      {"no keys", [] {}, 0},
      {"the own key only",
       [&] {
         sealing->setKey(key);
         media->setOutboundEncryptor(sealing);
       },
       0},
      {"a peer's key too",
       [&] {
         // This key differs from the own one and nothing is decrypted with it here. That some peer
         // key is present is enough to open the gate for sending.
         opening->setKey(QStringLiteral("9"), crypto::randomBytes(32));
         media->setInboundDecryptors(opening);
       },
       1},
  };
  int frame = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.install();
    // Read anew for each step, so the check is on the difference: 0, 0 and then 1.
    const int before = media->counters().audioSendEnqueueCount;
    capture(speech(frame++));
    media->sendVideoFrame(videoFrame(100, 'v'));
    // Frames are counted as captured even while keys are missing. Holding back happens after the
    // capture, so the microphone does not look dead meanwhile.
    EXPECT_EQ(media->counters().captureCount, frame);
    EXPECT_EQ(media->counters().audioSendEnqueueCount - before, step.enqueued);
  }
  // Three audio and three video frames were offered, and only the last step's pair arrives. Frames
  // held back earlier are dropped, not sent late once the keys are there.
  ASSERT_TRUE(pumpUntil([&] { return call->received.size() == 2; }));
  // An encrypted datagram carries its plain type plus a fixed offset, so the type alone shows that
  // neither frame went out in the clear.
  EXPECT_EQ(typeOf(call->received[0]), quic_media::kTypeOpus + quic_media::kEncryptedTypeOffset);
  EXPECT_EQ(typeOf(call->received[1]), quic_media::kTypeVideo + quic_media::kEncryptedTypeOffset);
  EXPECT_EQ(media->counters().videoTxFrames, 1);
  runTask(media->stop());
}

TEST_F(QuicMediaCaptureTest, AfterCaptureDeathTheServiceFollowsTheBridgesOwnRestart) {
  auto media = service();
  media->attachConnection(call->near);
  startThroughBootstrap(*media);
  ASSERT_TRUE(media->captureSubscribed());
  LogCapture remote;
  // The call comes in on the channel the way the host reports a lost device. The service drops its
  // subscription while handling it, without any clock movement.
  runTask(channel.invoke("quic_audio", "onCaptureDied", QVariantMap{{"reason", "device_lost"}}));
  EXPECT_FALSE(media->captureSubscribed());
  EXPECT_EQ(remote.warnings(), QStringList{"CALL_AUDIO_DIAG"});

  // The bridge restarts capture after 350 ms; 700 ms after the death the service listens again.
  ASSERT_TRUE(advanceWhenArmedFor(clock, NativeAudioBridge::kRestartDelay));
  // The bridge's restart involves a call to the host that completes through the event loop, so
  // moving the clock alone is not enough.
  ASSERT_TRUE(waitUntil([&] { return bridge.captureActive(); }));
  // The clock already stands 350 ms after the death, so the remaining 700 - 350 = 350 ms bring it
  // exactly to the service's own delay. The bridge has to be running again by then, because the
  // service only listens and leaves the restart to it.
  clock.advance(QuicMediaService::kCaptureResubscribeDelay - NativeAudioBridge::kRestartDelay);
  EXPECT_TRUE(media->captureSubscribed());
  EXPECT_EQ(remote.infos().filter("CALL_AUDIO_DIAG").size(), 1);
  // A counted frame shows that the new subscription really delivers, beyond the flag being set.
  capture(speech(0));
  EXPECT_EQ(media->counters().captureCount, 1);
  runTask(media->stop());
}

TEST_F(QuicMediaCaptureTest, ACaptureThatNeverDeliversIsRecoveredOnTickTwoAndGivenUpOnceOnTickFour) {
  auto media = service();
  QStringList exhausted;
  // The callback is collected in a list rather than a flag, so a second call would show up in the
  // comparison at the end.
  media->setOnCaptureStartExhausted([&](const QString& reason) { exhausted << reason; });
  media->attachConnection(call->near);
  startThroughBootstrap(*media);
  LogCapture remote;
  // Moves the clock by one statistics interval and reports whether that worked, so that a tick
  // that was never armed fails the test at the right place.
  auto statsTick = [&] { return advanceWhenArmed(clock, QuicMediaService::kStatsInterval); };

  // One interval without a frame is tolerated, since a microphone may be slow to begin.
  ASSERT_TRUE(statsTick());
  EXPECT_TRUE(remote.warningsWith("ZERO_RECOVERY").isEmpty());
  ASSERT_TRUE(statsTick());
  // The line says captureActive=true with capture=0: the host claims to be capturing while nothing
  // arrives. The watchdog therefore has to go by the frame count and not by the active flag.
  EXPECT_EQ(remote.warningsWith("ZERO_RECOVERY"),
            QStringList{"QUIC_NATIVE_AUDIO_CAPTURE_ZERO_RECOVERY ticks=2 capture=0 captureActive=true "
                        "playbackActive=true"});
  // The recovery stops capture, waits 180 ms and starts it again.
  ASSERT_TRUE(advanceWhenArmedFor(clock, QuicMediaService::kCaptureRecoveryDelay));
  // Both sides must be back: the bridge capturing and the service subscribed. Either one alone
  // would leave the count at zero.
  ASSERT_TRUE(waitUntil([&] { return media->captureSubscribed() && bridge.captureActive(); }));
  // One start from the bootstrap and one from the recovery.
  EXPECT_EQ(host.countOf("quic_audio", "startCapture"), 2);
  EXPECT_EQ(remote.infos().filter("QUIC_NATIVE_CAPTURE_RECOVERED").size(), 1);

  // No frame comes after the recovery either. Tick 4 gives up, and ticks 5 and 6 are there to show
  // that neither the error nor the callback repeats and that no second recovery is tried.
  for (int tick = 3; tick <= 6; ++tick) ASSERT_TRUE(statsTick()) << tick;
  EXPECT_EQ(remote.errors(), QStringList{"QUIC_NATIVE_AUDIO_CAPTURE_ZERO_EXHAUSTED"});
  EXPECT_EQ(exhausted, QStringList{"startup_zero_capture"});
  EXPECT_EQ(remote.warningsWith("ZERO_RECOVERY").size(), 1);
  runTask(media->stop());
}

TEST_F(QuicMediaCaptureTest, InboundMediaThatStopsWhileCaptureFlowsCostsTheHandlesOnceIn30Seconds) {
  auto media = service();
  QStringList stalls;
  media->setOnInboundStall([&](const QString& reason) { stalls << reason; });
  media->attachConnection(call->near);
  startThroughBootstrap(*media);
  // Plays the peer's sender, so that its datagram has the format the service expects.
  QuicFragmentSender far(0x33, clock);
  // One datagram gives the receive count a value to stand still at; it stays at 1 for the rest of
  // the test.
  ASSERT_TRUE(call->sendFromFar(far.buildUnfragmented(quic_media::kTypeOpus, "x")));
  ASSERT_TRUE(pumpUntil([&] { return media->counters().rxDatagrams == 1; }));
  LogCapture remote;
  std::vector<int> recoveredAtTick;
  for (int tick = 1; tick <= 12; ++tick) {
    // The microphone keeps delivering; nothing more comes in.
    capture(speech(tick));
    // Comparing before and after each tick pins a recovery to the tick that caused it, where a
    // final total would show only that there were two.
    const int before = media->rxStallRecoveries();
    ASSERT_TRUE(advanceWhenArmed(clock, QuicMediaService::kStatsInterval)) << tick;
    if (media->rxStallRecoveries() > before) recoveredAtTick.push_back(tick);
  }
  // The first tick only learns the counts; three stalled ticks later the handles go; for 30 s
  // every tick counts as normal, then three more stalled ticks.
  EXPECT_EQ(recoveredAtTick, (std::vector<int>{4, 12}));
  EXPECT_EQ(stalls, (QStringList{"rx_datagrams_stall", "rx_datagrams_stall"}));
  const QStringList lines = remote.warningsWith("QUIC_MEDIA_RX_STALL");
  ASSERT_EQ(lines.size(), 2);
  // capture=4 is the one frame pushed on each of ticks 1 to 4, which shows that the microphone was
  // flowing while rxDatagrams stood at 1.
  EXPECT_TRUE(lines[0].startsWith("QUIC_MEDIA_RX_STALL stall_ticks=3 rxDatagrams=1 rxCount=1 capture=4 "));
  EXPECT_TRUE(lines[0].endsWith(" recoveries=1"));
  runTask(media->stop());
}

TEST_F(QuicMediaCaptureTest, ACaptureThatStopsDeliveringIsRestartedAfterTwoStillTicks) {
  auto media = service();
  media->attachConnection(call->near);
  startThroughBootstrap(*media);
  LogCapture remote;
  LocalLines local(QStringLiteral("QuicMediaService"));
  // This single frame makes the difference from a capture that never delivers: the count is 1 and
  // not 0, so the stall rule applies instead of the zero-capture one.
  capture(speech(0));
  // The first tick sees the count move from 0 to 1, the second sees it still for the first time,
  // and neither warns. The third finds it still again and restarts capture.
  ASSERT_TRUE(advanceWhenArmed(clock, QuicMediaService::kStatsInterval));
  ASSERT_TRUE(advanceWhenArmed(clock, QuicMediaService::kStatsInterval));
  EXPECT_TRUE(remote.warningsWith("AUDIO_CAPTURE_STALL").isEmpty());
  ASSERT_TRUE(advanceWhenArmed(clock, QuicMediaService::kStatsInterval));
  EXPECT_EQ(remote.warningsWith("AUDIO_CAPTURE_STALL"), QStringList{"AUDIO_CAPTURE_STALL stall_ticks=2 capture=1"});
  // The 10 s are the two still ticks of 5 s each, not the full time since the last frame.
  EXPECT_TRUE(local.warnings.contains("Audio capture stalled for 10s (capture=1), restarting pipeline"));
  ASSERT_TRUE(advanceWhenArmedFor(clock, QuicMediaService::kCaptureRestartDelay));
  // The restart stops capture, waits and starts it again through the host, so its end is awaited
  // by its log line before the host calls are counted.
  ASSERT_TRUE(waitUntil([&] { return local.all.contains("Audio capture pipeline restarted successfully"); }));
  EXPECT_EQ(host.countOf("quic_audio", "stopCapture"), 1);
  EXPECT_EQ(host.countOf("quic_audio", "startCapture"), 2);
  EXPECT_TRUE(media->captureSubscribed());
  runTask(media->stop());
}

// Collects the keys in the map's own iteration order. This checks an order only because Json keeps
// insertion order; with a map that sorts its keys the lists below could not match.
std::vector<std::string> keysOf(const Json& map) {
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST_F(QuicMediaCaptureTest, TheSnapshotAndTheTickKeepTheKeyOrdersTheirReadersRelyOn) {
  auto media = service();
  media->attachConnection(call->near);
  // Before the native start there is nothing to summarize, and the result is an empty object
  // rather than one full of zeros.
  EXPECT_TRUE(media->buildTransportTelemetrySummary(1).empty());
  startThroughBootstrap(*media);
  // The answer has to be in place before the tick, because the tick is what asks the host for its
  // playback statistics.
  host.answer("quic_audio", "getPlaybackStats", QVariantMap{{"underruns", 3}});
  // The ticks are kept as shared pointers, not copies: the service adds to the same map after it
  // has emitted it, and the test needs to see that addition.
  std::vector<std::shared_ptr<Json>> ticks;
  QObject::connect(media.get(), &QuicMediaService::statsTick,
                   [&](std::shared_ptr<Json> tick) { ticks.push_back(std::move(tick)); });
  ASSERT_TRUE(advanceWhenArmed(clock, QuicMediaService::kStatsInterval));
  ASSERT_EQ(ticks.size(), 1u);

  // The vectors are compared element by element, so a missing, added or moved key fails alike. A
  // new key in the snapshot has to be entered here at its exact place.
  const std::vector<std::string> snapshot = {"txBytes",
                                             "rxBytes",
                                             "sendErrors",
                                             "txCount",
                                             "rxCount",
                                             "rxDatagrams",
                                             "playbackWrites",
                                             "invalidDatagrams",
                                             "pingFrames",
                                             "sendAttempts",
                                             "queuedFrames",
                                             "maxDatagramSize",
                                             "sendBufferSpace",
                                             "capabilityErrors",
                                             "conferenceMixedFrames",
                                             "conferenceMixedContributorFrames",
                                             "conferencePlcFrames",
                                             "conferenceActiveSenders",
                                             "conferenceSenderPlayedFrames",
                                             "senderCount",
                                             "adaptiveBitrateBps",
                                             "adaptiveComplexity",
                                             "adaptiveExpectedLossPct",
                                             "adaptiveFecEnabled",
                                             "adaptiveJitterTargetFrames",
                                             "audioProcessEwmaMs",
                                             "txSeq",
                                             "fecRecoveredFrames",
                                             "rxLossPct",
                                             "rxJitterMs",
                                             "rxMaxBurstLoss",
                                             "rxReorderedPackets",
                                             "opusEnabled",
                                             "opusTxFrames",
                                             "pcmFallbackFrames",
                                             "initOpusMs",
                                             "initQuicMediaMs",
                                             "audioSentTotal",
                                             "videoSentTotal",
                                             "audioStarvationGapMaxMs",
                                             "audioQueuePeakDepth",
                                             "audioQueueCurrentDepth",
                                             "videoQueuePeakDepth",
                                             "videoQueueCurrentDepth",
                                             "videoTxFrames",
                                             "videoRxFrames",
                                             "fragmentsDropped",
                                             "audioProfileMode"};
  EXPECT_EQ(keysOf(media->stats().toJson()), snapshot);

  // The tick has its own order and its own set, with capture, encryption and per-sender entries
  // that the snapshot lacks. Changing one list does not imply changing the other.
  const std::vector<std::string> tick = {"captureCount",
                                         "captureBytes",
                                         "txCount",
                                         "rxCount",
                                         "txBytes",
                                         "rxBytes",
                                         "rxDatagrams",
                                         "playbackWrites",
                                         "invalidDatagrams",
                                         "pingFrames",
                                         "sendAttempts",
                                         "sendErrors",
                                         "queuedFrames",
                                         "maxDatagramSize",
                                         "sendBufferSpace",
                                         "capabilityErrors",
                                         "videoTxFrames",
                                         "videoRxFrames",
                                         "audioSendEnqueueCount",
                                         "videoSendEnqueueCount",
                                         "audioSentTotal",
                                         "videoSentTotal",
                                         "audioQueuePeakDepth",
                                         "videoQueuePeakDepth",
                                         "audioQueueCurrentDepth",
                                         "videoQueueCurrentDepth",
                                         "audioStarvationGapMaxMs",
                                         "initOpusMs",
                                         "initQuicMediaMs",
                                         "fragmentsCompleted",
                                         "fragmentsDropped",
                                         "e2eEncryption",
                                         "outboundE2EE",
                                         "inboundE2EE",
                                         "opusEnabled",
                                         "opusTxFrames",
                                         "pcmFallbackFrames",
                                         "fecRecoveredFrames",
                                         "jitterEnabled",
                                         "conferenceAudioEngineEnabled",
                                         "conferenceMixedFrames",
                                         "conferenceMixedContributorFrames",
                                         "conferencePlcFrames",
                                         "conferenceActiveSenders",
                                         "conferenceSenderPlayedFrames",
                                         "senderCount",
                                         "adaptiveBitrateBps",
                                         "adaptiveComplexity",
                                         "adaptiveExpectedLossPct",
                                         "adaptiveFecEnabled",
                                         "adaptiveJitterTargetFrames",
                                         "audioProcessEwmaMs",
                                         "senderStats",
                                         "txSeq",
                                         "rxLossPct",
                                         "rxJitterMs",
                                         "rxMaxBurstLoss",
                                         "rxReorderedPackets",
                                         "jitter"};
  // Works on a copy, because the host's answer may or may not have arrived by now. Erasing a key
  // that is absent does nothing, so the comparison holds either way, and the original keeps the
  // entry for the check below.
  Json tickMap = *ticks[0];
  tickMap.erase("ringBuffer");
  EXPECT_EQ(keysOf(tickMap), tick);
  // With no sender yet the entry is an empty array, not null, so a reader can loop over it without
  // a check.
  EXPECT_EQ((*ticks[0])["senderStats"], Json::array());
  // The host's playback statistics land in the same map once they arrive.
  ASSERT_TRUE(waitUntil([&] { return ticks[0]->contains("ringBuffer"); }));
  EXPECT_EQ((*ticks[0])["ringBuffer"]["underruns"], 3);

  // Nothing has been received in this test, and 0 is passed in, yet the summary reports one peer
  // without inbound media and a sender count of one.
  const Json summary = media->buildTransportTelemetrySummary(0);
  EXPECT_EQ(summary["no_inbound_rtp_peers"], 1);
  EXPECT_EQ(summary["quic_sender_count"], 1);
  EXPECT_EQ(summary["route"], "quic_datagram");
  runTask(media->stop());
}

}  // namespace

}  // namespace quic_media_capture_test
