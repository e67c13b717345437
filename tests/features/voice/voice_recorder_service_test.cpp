// The voice recorder over the real encoder, fed by a generated microphone on the test clock: what
// the file holds when read back, the waveform's window, the waits around a stop, and every
// failure ending idle with a fresh platform recorder.
#include "features/voice/voice_recorder_service.h"

#include "features/voice/pcm_voice_recorder.h"
#include "platform/host_channel.h"
#include "platform/linux/linux_permissions_host.h"
#include "platform/preferences.h"
#include "services/host/permission_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/generated_pcm_source.h"
#include "support/pending_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace std::chrono_literals;
using tamrix::RecordedVoice;
using tamrix::RecorderState;
using tamrix::RecorderStatus;
using tamrix::VoiceRecorderService;
using tamrix::testing::GeneratedPcmSource;
using tamrix::testing::startTask;
using tamrix::testing::waitUntil;

namespace {

// What the tests compare after reading a recording back. The values are copied out, so they stay
// usable once the file is closed.
struct Probe {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int profile = 0;
  int sampleRate = 0;
  int channels = 0;
  int64_t bitRate = 0;
  double seconds = 0;
};

// Reads the file back the way any player would.
std::optional<Probe> probe(const QString& path) {
  AVFormatContext* format = nullptr;
  // When opening fails, the library leaves no context behind, so this return has nothing to close.
  if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<Probe> out;
  // Exactly one stream is required; a file with an extra track gives an empty result, just like an
  // unreadable one.
  if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
    const AVCodecParameters* p = format->streams[0]->codecpar;
    // The parameters belong to the format context and must be copied before it is closed. The
    // duration counts in units of AV_TIME_BASE, a millionth of a second: 3000000 becomes 3.0
    // seconds.
    out = Probe{p->codec_id,    p->profile,
                p->sample_rate, p->ch_layout.nb_channels,
                p->bit_rate,    double(format->duration) / AV_TIME_BASE};
  }
  avformat_close_input(&format);
  return out;
}

// Each test calls recorder() with a script of sound, then drives the service by advancing the
// clock. The clock feeds the microphone as well as the timers, so lengths come out exact and no
// real time is spent recording.
class VoiceRecorder : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(prefs); }

  VoiceRecorderService& recorder(std::vector<GeneratedPcmSource::Segment> script) {
    // Kept in the fixture because the factories below run later, when the service asks for a
    // recorder and the recorder for a source.
    _script = std::move(script);
    service = std::make_unique<VoiceRecorderService>(
        clock,
        [this]() -> std::unique_ptr<tamrix::VoiceAudioRecorder> {
          // Counts recorders made, which is how tests tell a reused recorder from a replaced one.
          ++platformRecorders;
          return std::make_unique<tamrix::PcmVoiceRecorder>(permissions, [this] {
            auto source = std::make_unique<GeneratedPcmSource>(clock, _script);
            // Read when the source is created, so a test has to set sourceFailure before it starts
            // recording.
            source->failStart = sourceFailure;
            return source;
          });
        },
        dir.path());
    QObject::connect(service.get(), &VoiceRecorderService::stateChanged,
                     [this](const RecorderState& s) { states.push_back(s); });
    QObject::connect(service.get(), &VoiceRecorderService::recorded, [this](const RecordedVoice& v) {
      // Heard inside the stop, before the idle state reaches anyone.
      statesBeforeRecorded = states.size();
      recordings.push_back(v);
    });
    return *service;
  }

  ::testing::AssertionResult reach(RecorderStatus status) {
    // Looks only at the latest state, so a status that has already been followed by another is not
    // found. The history is not cleared here either: an old state that is still the last one
    // satisfies the wait at once.
    if (waitUntil([&] { return !states.empty() && states.back().status == status; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << int(status) << " not published";
  }

  // Records `length` of the script, then stops and lets the release window pass.
  std::optional<RecordedVoice> record(std::chrono::milliseconds length) {
    auto start = startTask(service->startRecording());
    EXPECT_TRUE(reach(RecorderStatus::recording));
    // The start has to be over before the clock moves, otherwise part of the length could pass
    // before the recording runs.
    EXPECT_TRUE(waitUntil([&] { return start->done; }));
    clock.advance(length);
    return stop();
  }

  std::optional<RecordedVoice> stop() {
    auto stopped = startTask(service->stopRecording());
    // A stop returns only after the release window has passed on the test clock. Advancing before
    // that timer is armed would not release it, so the helper waits for the timer first.
    EXPECT_TRUE(tamrix::testing::advanceWhenArmed(clock, VoiceRecorderService::kReleaseWindow));
    EXPECT_TRUE(waitUntil([&] { return stopped->done; }));
    // Two optionals are folded into one: the outer is empty when the task gave no value, the inner
    // when the stop had no recording to return.
    return stopped->value ? *stopped->value : std::nullopt;
  }

  tamrix::testing::TempDir dir;
  std::unique_ptr<tamrix::platform::Preferences> prefs = tamrix::platform::Preferences::open(dir.path());
  tamrix::ManualClock clock;
  tamrix::platform::HostChannel channel;
  bool microphonePresent = true;
  // The probe reads microphonePresent at every question, so a test can take the microphone away
  // without rebuilding the host.
  tamrix::platform::LinuxPermissionsHost host{
      channel, {[this] { return microphonePresent; }, [] { return false; }, [] { return false; }}};
  tamrix::PermissionService permissions{channel, *prefs, clock};
  std::optional<QString> sourceFailure;
  int platformRecorders = 0;
  std::unique_ptr<VoiceRecorderService> service;
  std::vector<RecorderState> states;
  std::vector<RecordedVoice> recordings;
  size_t statesBeforeRecorded = 0;

private:
  std::vector<GeneratedPcmSource::Segment> _script;
};

TEST(VoiceLevel, DbfsMapsOntoZeroToHundred) {
  const double inf = std::numeric_limits<double>::infinity();
  // The scale is linear from -60 to 0 dBFS: -45 lies 15 of 60 steps up and gives 25, while -20
  // gives 66.7 and rounds to 67. Values outside are clamped, so -75 gives 0 and 3 gives 100.
  // Positive infinity is not clamped to 100 but counts as no level, as NaN does.
  const std::pair<double, int> cases[] = {{-inf, 0}, {inf, 0},  {std::nan(""), 0}, {-75, 0}, {-60, 0},
                                          {-45, 25}, {-30, 50}, {-20, 67},         {0, 100}, {3, 100}};
  for (const auto& [dbfs, expected] : cases)
    EXPECT_EQ(VoiceRecorderService::normalizeAmplitude(dbfs), expected) << dbfs;
}

TEST_F(VoiceRecorder, ThreeSecondsOfToneBecomeAnAacLcFileWithItsLevels) {
  recorder({{3000ms, -20.0}});
  const auto voice = record(3000ms);
  ASSERT_TRUE(voice);
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_EQ(recordings[0], *voice);
  // The state just before the recording was announced. Listeners thus receive the voice while the
  // service is still finishing, and idle comes after it.
  EXPECT_EQ(states[statesBeforeRecorded - 1].status, RecorderStatus::finishing);
  EXPECT_TRUE(reach(RecorderStatus::idle));

  const QFileInfo file(voice->path);
  EXPECT_EQ(file.absolutePath(), QDir(dir.path()).absolutePath());
  EXPECT_EQ(file.fileName(), QStringLiteral("voice_%1.m4a").arg(1'700'000'000'000));
  // The release window that stop() lets pass is not part of the duration.
  EXPECT_EQ(voice->duration, 3000ms);
  EXPECT_EQ(voice->sampleRate, 48000);
  EXPECT_EQ(voice->codec, QStringLiteral("aac/m4a"));
  // 37 levels in 3 s, each of the tone's −20 dBFS.
  EXPECT_EQ(voice->waveform, std::vector<int>(37, 67));

  // The stop has returned, so the file is complete.
  const auto read = probe(voice->path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->codec, AV_CODEC_ID_AAC);
  EXPECT_EQ(read->profile, FF_PROFILE_AAC_LOW);
  EXPECT_EQ(read->sampleRate, 48000);
  EXPECT_EQ(read->channels, 1);
  // The encoder aims at a rate and does not hit it exactly, least of all in a short clip, hence
  // the wide margin.
  EXPECT_NEAR(double(read->bitRate), 96000.0, 16000.0);
  EXPECT_NEAR(read->seconds, 3.0, 0.1);
}

TEST_F(VoiceRecorder, AMinuteStopsByItselfKeepingTheLastSixtyFourLevels) {
  // The window is 64 levels of 80 ms: only the tone at the end is in it.
  recorder({{54'000ms, std::nullopt}, {6'000ms, -30.0}});
  auto start = startTask(service->startRecording());
  ASSERT_TRUE(reach(RecorderStatus::recording));
  ASSERT_TRUE(waitUntil([&] { return start->done; }));
  // Nobody calls stopRecording in this test; reaching the maximum duration has to trigger the
  // stop.
  clock.advance(VoiceRecorderService::kMaxDuration);
  // The automatic stop also goes through the release window, so the clock has to pass it before
  // idle is published.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, VoiceRecorderService::kReleaseWindow));
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_EQ(recordings[0].duration, 60'000ms);
  // The window covers 64 times 80 ms, or 5120 ms, which fits inside the 6000 ms of tone. Each
  // level of -30 dBFS maps to 50; a level left over from the silence before it would show as 0.
  EXPECT_EQ(recordings[0].waveform, std::vector<int>(64, 50));
  EXPECT_TRUE(reach(RecorderStatus::idle));
}

TEST_F(VoiceRecorder, AStopBeforeTheFirstLevelGivesAnEmptyWaveform) {
  recorder({{1000ms, -20.0}});
  // Levels come every 80 ms, so 40 ms holds none, just as 3000 ms holds 37 full steps and not 38.
  const auto voice = record(40ms);
  ASSERT_TRUE(voice);
  EXPECT_TRUE(voice->waveform.empty());
  EXPECT_EQ(voice->duration, 40ms);
  // Having no levels does not mean having no sound: the file is still written and returned.
  EXPECT_TRUE(QFileInfo(voice->path).size() > 0);
}

TEST_F(VoiceRecorder, StopAndCancelWhenIdle) {
  // An empty script is enough, since no recording is started here.
  recorder({});
  auto stopped = startTask(service->stopRecording());
  ASSERT_TRUE(waitUntil([&] { return stopped->done; }));
  // The task did finish, and its result is empty: there was no recording to return.
  EXPECT_EQ(*stopped->value, std::nullopt);
  // A state change the stop had made would be told by a queued call.
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_TRUE(states.empty());
  // The platform recorder is made on demand; neither building the service nor stopping it while
  // idle creates one.
  EXPECT_EQ(platformRecorders, 0);

  auto cancelled = startTask(service->cancelRecording());
  // Unlike the stop, a cancel publishes a state even when idle. The wait covers both conditions
  // because the state can arrive after the task is done.
  ASSERT_TRUE(waitUntil([&] { return cancelled->done && !states.empty(); }));
  EXPECT_EQ(states, std::vector<RecorderState>{RecorderState{}});
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(VoiceRecorder, AStartDuringTheReleaseWindowWaitsOnceThenRecords) {
  recorder({{5000ms, -20.0}});
  auto first = startTask(service->startRecording());
  ASSERT_TRUE(reach(RecorderStatus::recording));
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
  clock.advance(500ms);

  // The start meets the stop's `finishing` and waits the release window once.
  auto stopped = startTask(service->stopRecording());
  // Called without waiting for the stop, so the two overlap on the same service.
  auto again = startTask(service->startRecording());
  // Both waits armed: the start's, and the stop's own once its file is complete.
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(clock, VoiceRecorderService::kReleaseWindow, 2));
  // The finished voice has already been announced at this point, while the new start is still held
  // back by the window.
  EXPECT_FALSE(again->done);
  EXPECT_EQ(recordings.size(), 1u);
  // A single advance releases both waits. If the start waited for a second window, it would not be
  // done below.
  clock.advance(VoiceRecorderService::kReleaseWindow);
  ASSERT_TRUE(waitUntil([&] { return stopped->done && again->done; }));
  ASSERT_TRUE(stopped->value && *stopped->value);
  // The first recording keeps its own 500 ms; neither the window nor the new start changes it.
  EXPECT_EQ((*stopped->value)->duration, 500ms);
  EXPECT_TRUE(reach(RecorderStatus::recording));
  // After a normal stop the same platform recorder is used again. Only a failure replaces it, as
  // the next test shows.
  EXPECT_EQ(platformRecorders, 1);
}

TEST_F(VoiceRecorder, FailuresPublishTheirTextThenIdleWithANewPlatformRecorder) {
  // One row for each way a start can fail: the permission check finds no microphone, or the source
  // refuses to open.
  struct Case {
    const char* name;
    bool microphone;
    std::optional<QString> sourceFailure;
    QString message;
  };
  const Case cases[] = {
      {"no input device", false, std::nullopt, QStringLiteral("Нет доступа к микрофону")},
      {"input does not open", true, QStringLiteral("device busy"), QStringLiteral("Ошибка начала записи: device busy")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The history is shared by both cases. Without this, the idle state that ended the first would
    // satisfy the wait for idle in the second.
    states.clear();
    platformRecorders = 0;
    microphonePresent = c.microphone;
    sourceFailure = c.sourceFailure;
    recorder({{1000ms, -20.0}});
    auto start = startTask(service->startRecording());
    // A failed start also waits out the release window before it returns, so the clock must move
    // for the task to end.
    ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, VoiceRecorderService::kReleaseWindow));
    ASSERT_TRUE(waitUntil([&] { return start->done; }));
    ASSERT_TRUE(reach(RecorderStatus::idle));
    // Exactly preparing, error and idle, in that order. The error is published on its own, so its
    // text reaches listeners before idle replaces it.
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0].status, RecorderStatus::preparing);
    EXPECT_EQ(states[1].status, RecorderStatus::error);
    EXPECT_EQ(states[1].errorMessage, c.message);
    // One recorder for the failed attempt and a fresh one made after it.
    EXPECT_EQ(platformRecorders, 2);
    // A failed start must not leave an empty or partial file in the folder.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("voice_*")}).isEmpty());
  }
}

TEST_F(VoiceRecorder, DisposingWhileRecordingSendsNothingAndLeavesNoTimer) {
  recorder({{1000ms, -20.0}});
  auto start = startTask(service->startRecording());
  ASSERT_TRUE(reach(RecorderStatus::recording));
  ASSERT_TRUE(waitUntil([&] { return start->done; }));
  clock.advance(400ms);
  // No advance of the clock follows: a dispose, unlike a stop, has to finish without the release
  // window.
  auto disposed = startTask(service->dispose());
  ASSERT_TRUE(waitUntil([&] { return disposed->done; }));
  // The recorded signal is what would hand the voice on for sending, so its absence means the 400
  // ms go nowhere.
  EXPECT_TRUE(recordings.empty());
  EXPECT_EQ(clock.activeTimerCount(), 0);
  // What was recorded stays in the temporary folder.
  EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("voice_*.m4a")}).size(), 1);
}

}  // namespace
