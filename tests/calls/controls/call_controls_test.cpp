/*
 * Drives the in-call controls for microphone, audio output, video, camera and local mute, and
 * checks the state, log lines and counters they leave. The controls reach the call through a set
 * of ports, which the fixture ties to its own flags and lists, to the audio manager with its fake
 * host, and to a real WebRTC service with generated media. A test sets the starting state, calls a
 * control and reads the effects from those members. Actions pass through the controls' queue,
 * which the tests also use directly to hold a lane. Time-outs and retry pauses need the manual
 * clock moved.
 */
#include "calls/controls/call_controls.h"

#include "calls/audio/call_audio_fixture.h"
#include "calls/webrtc/webrtc_service.h"
#include "core/errors/app_exception.h"
#include "support/clock_waits.h"

#include <QCoroSignal>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

class Gate : public QObject {
  Q_OBJECT
public:
  bool isOpen = false;
  // The flag comes first, so an action woken by the signal finds the gate open and leaves its
  // loop.
  void open() {
    isOpen = true;
    Q_EMIT opened();
  }
Q_SIGNALS:
  void opened();
};

// Generated sound and picture need no microphone or camera, and the sink discards what it gets
// without pacing it to the clock.
CallMediaSources testSources() {
  return {QStringLiteral("audiotestsrc is-live=true wave=sine"), QStringLiteral("videotestsrc is-live=true"),
          QStringLiteral("fakesink sync=false")};
}

// The controls over the call audio manager of the audio fixture (its host's outputs), a real
// WebRTC service with test sources, and the call's flags held here.
class CallControlsTest : public CallAudioFixture {
protected:
  void SetUp() override {
    // The base goes first, as its audio manager and host channel are used by the ports; the WebRTC
    // service comes before the controls, because the ports copy its raw pointer.
    CallAudioFixture::SetUp();
    webrtc = std::make_unique<WebRTCService>(testSources(), clock, remote);
    controls = std::make_unique<CallControls>(ports(), clock);
  }
  void TearDown() override {
    // Reverse order of creation: the controls hold a raw pointer to the WebRTC service and must be
    // gone before it.
    controls.reset();
    webrtc.reset();
  }

  CallControls::Ports ports() {
    CallControls::Ports p;
    // The controls get the addresses of the fixture's flags, so a test sees a change in
    // `microphone`, `video` or `withVideo` directly.
    p.flags = {&microphone, &video, &withVideo};
    p.log = [this](const QString& line) { ui << line; };
    // Errors are stored with "E " before the tag and the rest with "I ", so a test checks level
    // and tag in one string.
    p.remote = [this](const QString& tag, const Json&, bool error) { remoteTags << (error ? "E " : "I ") + tag; };
    p.notify = [this] { ++notifications; };
    p.syncProximityAndWakeLock = [this](const QString& reason) { wakeReasons << reason; };
    p.currentCallId = [this] { return callId; };
    p.currentUserId = [] { return std::optional<int64_t>(1); };
    p.webrtc = webrtc.get();
    p.audio = manager.get();
    p.quicNegotiationEnabled = [this] { return quicNegotiated; };
    p.quicMediaActive = [this] { return quicActive; };
    p.host = &channel;
    p.remoteLogger = &remote;
    // With user 1 as this side, the others are 2, 3 and 4. The ports below make them differ: 3 is
    // reported as migrated from QUIC, and 4 is the one peer this side doesn't offer to.
    p.participantIds = [] { return std::vector<int64_t>{1, 2, 3, 4}; };
    p.migrateQuicPeersToWebRtc = [this](QString reason) -> QCoro::Task<std::vector<int64_t>> {
      migrations << reason;
      co_return std::vector<int64_t>{3};
    };
    p.ensurePeerConnection = [this](int64_t peer) -> QCoro::Task<void> {
      ensured.push_back(peer);
      co_return;
    };
    p.isOffererForPeer = [](int64_t peer) { return peer != 4; };
    p.createAndSendOffer = [this](int64_t peer, Json extra) -> QCoro::Task<void> {
      offers.push_back({peer, extra});
      co_return;
    };
    p.setPeerRemoteAudioEnabled = [this](int64_t peer, bool enabled) { remoteAudio.push_back({peer, enabled}); };
    return p;
  }

  // Counts whole lines equal to `line`; tests that know just a part of the line use `ui.filter`
  // instead.
  int lineCount(const QString& line) const { return int(ui.count(line)); }

  // The default is an audio call with the microphone on and no video, over WebRTC.
  bool microphone = true;
  bool video = false;
  bool withVideo = false;
  QString callId = QStringLiteral("c1");
  bool quicNegotiated = false;
  bool quicActive = false;
  QStringList ui;
  QStringList remoteTags;
  QStringList wakeReasons;
  QStringList migrations;
  int notifications = 0;
  std::vector<int64_t> ensured;
  std::vector<std::pair<int64_t, Json>> offers;
  std::vector<std::pair<int64_t, bool>> remoteAudio;
  std::unique_ptr<WebRTCService> webrtc;
  std::unique_ptr<CallControls> controls;
};

TEST_F(CallControlsTest, TheMicrophoneTogglesOnceWhileItsRequestIsPendingAndAnUnchangedStateNotifiesNothing) {
  // Something else holds the microphone's lane: the first toggle waits behind it.
  Gate gate;
  bool blockerDone = false;
  // The gate's address goes in as an argument, so the waiting coroutine doesn't read the captures
  // of a function object that the queue may have moved or destroyed.
  CallControlActionQueue::Action blocker = [&gate]() -> QCoro::Task<void> {
    return [](Gate* g) -> QCoro::Task<void> {
      while (!g->isOpen) co_await qCoro(g, &Gate::opened);
    }(&gate);
  };
  auto hold = [](CallControlActionQueue* q, CallControlActionQueue::Action a, bool* done) -> QCoro::Task<void> {
    auto queued = q->enqueue(std::move(a), QStringLiteral("hold"), QStringLiteral("audio_input"));
    co_await queued;
    *done = true;
  };
  auto holding = hold(&controls->queue(), blocker, &blockerDone);
  bool firstDone = false;
  auto first = [](CallControls* c, bool* done) -> QCoro::Task<void> {
    auto toggling = c->toggleAudio();
    co_await toggling;
    *done = true;
  };
  auto firstToggle = first(controls.get(), &firstDone);
  // Returns at once although the lane is held: the first toggle is still pending under the same
  // key, so this one is dropped, not queued. Had it run as well, the two toggles would cancel out
  // and leave the microphone on.
  runTask(controls->toggleAudio());
  EXPECT_EQ(lineCount("⏭️ Control action dropped (busy): toggle_audio"), 1);
  EXPECT_EQ(controls->metrics().at("toggle_audio").dropped, 1);
  EXPECT_TRUE(microphone);

  gate.open();
  // Opening the gate ends the blocker, and then the waiting toggle gets the lane, so both are
  // waited for before the flag is read.
  ASSERT_TRUE(waitUntil([&] { return firstDone && blockerDone; }));
  EXPECT_FALSE(microphone);
  EXPECT_EQ(controls->metrics().at("toggle_audio").success, 1);
  EXPECT_EQ(lineCount("🎙️ Микрофон: ВЫКЛ"), 1);

  // Unmuting twice: the second finds it on already and tells nobody.
  runTask(controls->setMicrophoneMuted(false));
  const int before = notifications;
  // The action still runs and counts as a success, which makes 2 under set_microphone_unmuted, but
  // it finds the flag already true, logs that and sends no notification.
  runTask(controls->setMicrophoneMuted(false));
  EXPECT_EQ(lineCount("🎙️ Микрофон уже ВКЛ (set_microphone_muted)"), 1);
  EXPECT_EQ(notifications, before);
  EXPECT_TRUE(microphone);
  EXPECT_EQ(controls->metrics().at("set_microphone_unmuted").success, 2);
}

TEST_F(CallControlsTest, TheOutputCyclesThroughTheOptionsAndWrapsAround) {
  openGate();
  hostDevices = {hostDevice("speaker", "speaker", "Динамики"), hostDevice("usb-1", "usb", "USB гарнитура"),
                 hostDevice("wired-1", "wired_headset", "Наушники")};
  runTask(manager->refreshAudioDevices());
  const std::vector<CallAudioDevice> options = manager->audioRouteOptions();
  // Stops the test here if an option is missing, since the cases index this list up to 2.
  ASSERT_EQ(options.size(), 3u);
  struct Case {
    std::optional<int> selected;
    int expected;
  };
  // With three options, index 1 moves on to 2, and 2 wraps round to 0. A selection that isn't in
  // the list has no index to advance from, so the cycle starts at 0.
  for (const Case& c : {Case{1, 2}, Case{2, 0}, Case{std::nullopt, 0}}) {
    // An unknown selection is one no option carries.
    runTask(manager->setAudioRouteOption(c.selected ? options[*c.selected] : CallAudioDevice{"gone", "Нет"}));
    runTask(controls->toggleAudioOutput());
    ASSERT_TRUE(manager->selectedDevice());
    EXPECT_EQ(manager->selectedDevice()->id, options[c.expected].id) << "from " << (c.selected ? *c.selected : -1);
  }
  EXPECT_EQ(controls->metrics().at("toggle_audio_output").success, 3);
}

TEST_F(CallControlsTest, AHungOutputSwitchFailsAfterItsTimeOutAndTheNextOneRuns) {
  openGate();
  runTask(manager->refreshAudioDevices());
  // The host never answers the first switch in time.
  host.delay("audio_route", "setAudioDevice", 60s);
  // Tells three states apart: empty while the switch runs, an empty string after success, and the
  // error text after a failure. The wait can thus end on success too, and the check for "timeout"
  // then fails with a clear result.
  std::optional<QString> failure;
  auto run = [](CallControls* c, std::optional<QString>* failure) -> QCoro::Task<void> {
    try {
      auto toggling = c->toggleSpeaker();
      co_await toggling;
      *failure = QString();
    } catch (const AppException& error) {
      *failure = error.message();
    }
  };
  auto running = run(controls.get(), &failure);
  // Moves the manual clock once the queue's timer is armed, so the switch times out without a real
  // wait.
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallControlActionQueue::kActionTimeout));
  ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }));
  EXPECT_TRUE(failure->startsWith("timeout")) << failure->toStdString();
  EXPECT_EQ(controls->metrics().at("toggle_speaker").failed, 1);
  EXPECT_EQ(ui.filter("❌ Control action failed [toggle_speaker]: timeout").size(), 1);

  // The lane and the key are free: the next switch runs (and the host answers it).
  host.delay("audio_route", "setAudioDevice", 0ms);
  runTask(controls->toggleSpeaker());
  EXPECT_EQ(controls->metrics().at("toggle_speaker").success, 1);
  // A key left over from the hung switch would have had this call dropped, so zero shows that it
  // was released.
  EXPECT_EQ(controls->metrics().at("toggle_speaker").dropped, 0);
}

TEST_F(CallControlsTest, VideoInAWebRtcAudioCallAddsACameraTrackAndOffersItToThePeersThisSideOffersTo) {
  // Sound but no picture: the call starts with an audio track alone, so the video track found
  // later must come from the toggle.
  webrtc->createLocalStream(true, false);
  runTask(controls->toggleVideo(), 20s);
  EXPECT_TRUE(video);
  EXPECT_TRUE(withVideo);
  ASSERT_TRUE(webrtc->localStream());
  EXPECT_TRUE(webrtc->localStream()->hasVideo());
  EXPECT_EQ(migrations, QStringList({"video_enabled"}));
  // Peer 3 went over from QUIC; 4 offers to us; 1 is ourselves.
  EXPECT_EQ(ensured, (std::vector<int64_t>{2, 4}));
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].first, 2);
  EXPECT_EQ(offers[0].second, Json({{"videoAdded", true}}));
  EXPECT_EQ(lineCount("✅ Видео включено"), 1);
  EXPECT_TRUE(wakeReasons.contains("enable_video_in_call"));
  EXPECT_TRUE(controls->canSwitchCamera());

  // Off again: the track stays and is only disabled.
  runTask(controls->toggleVideo());
  EXPECT_FALSE(video);
  EXPECT_EQ(lineCount("📹 Камера: ВЫКЛ"), 1);
}

TEST_F(CallControlsTest, VideoInAQuicCallWhoseNativeVideoSideMissesThePingStaysOff) {
  // Both QUIC flags are needed to take the QUIC video path: negotiated for the call and active for
  // its media.
  quicNegotiated = true;
  quicActive = true;
  withVideo = true;
  host.fail("quic_video", "ping", "unavailable", "no native video");
  bool done = false;
  auto run = [](CallControls* c, bool* done) -> QCoro::Task<void> {
    auto toggling = c->toggleVideo();
    co_await toggling;
    *done = true;
  };
  auto running = run(controls.get(), &done);
  // The bridge retries its ping after 50 and 200 ms: each armed pause is moved past.
  ASSERT_TRUE(waitUntil([&] {
    // A step of 200 ms covers either pause, so one move per armed timer is enough. Nothing is
    // moved while no timer is armed, because the ping's answer arrives through the event loop and
    // not by the clock.
    if (!done && !clock.armedTimerDelays().empty()) clock.advance(200ms);
    return done;
  }));
  // The failed ping leaves the camera flag as it was, so the user isn't shown as sending video
  // that nobody gets.
  EXPECT_FALSE(video);
  EXPECT_FALSE(controls->isQuicVideoActive());
  EXPECT_EQ(lineCount("📹 enableVideoInCall: QUIC video ping=false"), 1);
  EXPECT_EQ(lineCount("⚠️ QUIC video native plugin not available, fallback to WebRTC"), 1);
  EXPECT_TRUE(remoteTags.contains("I ENABLE_VIDEO_QUIC ping=false"));
}

TEST_F(CallControlsTest, CameraSwitchWithoutVideoAndLocalMuteOfNoPeerChangeNothing) {
  runTask(controls->switchCamera());
  EXPECT_EQ(lineCount("📷 Переключение камеры пропущено (нет активного видео или камера выключена)"), 1);
  // A skipped switch must not turn the remembered direction round, or the next real one would
  // start from the wrong camera.
  EXPECT_TRUE(controls->isFrontCamera());

  const int before = notifications;
  // 0 is no peer id: the request is ignored before it reaches the muted set, the remote audio port
  // or the notifications.
  controls->setPeerLocallyMuted(0, true);
  EXPECT_TRUE(controls->locallyMutedPeerIds().empty());
  EXPECT_TRUE(remoteAudio.empty());
  EXPECT_EQ(notifications, before);

  controls->setPeerLocallyMuted(70000, true);
  EXPECT_TRUE(controls->isPeerLocallyMuted(70000));
  // The port takes "enabled", the opposite of "muted", so muting passes false. The id 70000 is
  // above 65535 and must arrive whole, which it wouldn't through a 16-bit type.
  EXPECT_EQ(remoteAudio, (std::vector<std::pair<int64_t, bool>>{{70000, false}}));
  // Local mutes belong to one call: the reset clears them, so the same peer is heard in the next.
  controls->resetCall();
  EXPECT_FALSE(controls->isPeerLocallyMuted(70000));
}

}  // namespace

#include "call_controls_test.moc"
