// The Opus set-up of a QUIC media start: local switches against the network policy, the audio
// profile reaching the encoder, and the conference override.
#include "calls/quic_media/quic_audio_codec_setup.h"

#include "calls/quic_media/audio_jitter_buffer.h"
#include "core/clock.h"
#include "logging/remote_logger_service.h"
#include "platform/preferences.h"
#include "services/policy/audio_profile_policy.h"
#include "services/policy/opus_codec_service.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using tamrix::AudioProfilePolicy;
using tamrix::ManualClock;
using tamrix::OpusCodecService;
using tamrix::QuicAudioCodecSetup;
using tamrix::remoteLogger;
using tamrix::RemoteLoggerService;
using tamrix::platform::Preferences;

namespace {

// Collects the lines with one prefix that the shared remote logger emits while this object lives.
// It must be created before the call under test, and must stay where it was built, because the
// connected lambda holds its address.
class RemoteLines {
public:
  explicit RemoteLines(QString prefix) : _prefix(std::move(prefix)) {
    _connection = QObject::connect(&remoteLogger(), &RemoteLoggerService::entryLogged,
                                   [this](tamrix::LogLevel, const QString& message) {
                                     // The prefix is matched against the message as emitted;
                                     // trimming applies only to the stored copy.
                                     if (message.startsWith(_prefix)) lines.push_back(message.trimmed());
                                   });
  }
  // The logger outlives this object, so without the disconnect its next entry would call into a
  // destroyed one.
  ~RemoteLines() { QObject::disconnect(_connection); }
  std::vector<QString> lines;

private:
  QString _prefix;
  QMetaObject::Connection _connection;
};

// Each test gets its own fixture, and with it an empty preferences directory. The members are
// destroyed in reverse, so the preferences go before the directory that holds them.
class QuicAudioCodecSetupTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use prefs
    // without checking it.
    ASSERT_TRUE(dir.isValid());
    prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
  }
  QTemporaryDir dir;
  std::unique_ptr<Preferences> prefs;
  ManualClock clock;
  std::shared_ptr<OpusCodecService::Library> library = std::make_shared<OpusCodecService::Library>();
};

TEST_F(QuicAudioCodecSetupTest, ResolvesOpusAndTheJitterBufferFromTheSwitchesAndThePolicy) {
  // An empty optional or a null mode means the key is not written at all, which differs from
  // writing false. The last four fields are the expected outcome.
  struct Case {
    std::optional<bool> localOpus;
    const char* opusMode;
    std::optional<bool> localJitter;
    const char* jitterMode;
    bool conference;
    bool opus;
    bool jitterEnabled;
    bool jitterBuffer;
  };
  // The one-to-one buffer needs three things at once: Opus on, jitter on and no conference. In the
  // second row jitter stays enabled, but the policy turns Opus off, so there is no buffer.
  const std::vector<Case> cases = {
      {{}, nullptr, {}, nullptr, false, true, true, true},              // all unset: both on
      {true, "forceDisabled", {}, nullptr, false, false, true, false},  // policy wins over the switch
      {false, "forceEnabled", {}, nullptr, false, true, true, true},
      {false, "useLocal", {}, nullptr, false, false, true, false},
      {{}, nullptr, false, nullptr, false, true, false, false},
      {{}, nullptr, false, "forceEnabled", false, true, true, true},
      {{}, nullptr, true, "forceDisabled", false, true, false, false},
      {{}, nullptr, {}, "somethingNew", false, true, true, true},  // unknown modes leave the switch
      {{}, nullptr, {}, nullptr, true, true, true, false},         // conference: buffers per sender
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The rows share one store; without this, a switch or mode from an earlier row would still
    // apply where a later row leaves it unset.
    prefs->clear();
    if (c.localOpus) OpusCodecService::setOpusEnabledInPrefs(*prefs, *c.localOpus);
    if (c.localJitter) OpusCodecService::setJitterBufferEnabledInPrefs(*prefs, *c.localJitter);
    if (c.opusMode) prefs->setString(OpusCodecService::kOpusPolicyModeKey, c.opusMode);
    if (c.jitterMode) prefs->setString(OpusCodecService::kJitterBufferPolicyModeKey, c.jitterMode);
    RemoteLines skipped(QStringLiteral("OPUS_CODEC SKIPPED"));
    OpusCodecService encoding(library, remoteLogger());
    OpusCodecService decoding(library, remoteLogger());
    QuicAudioCodecSetup setup(clock, remoteLogger());
    setup.loadProfile(*prefs);
    const auto outcome = setup.initOpusAndJitter(encoding, decoding, *prefs, c.conference);
    EXPECT_EQ(outcome.opusEnabled, c.opus) << i;
    EXPECT_EQ(QuicAudioCodecSetup::opusEnabled(encoding, decoding), c.opus) << i;
    // The jitter setting is checked apart from the buffer, since it can be on while no buffer is
    // made.
    EXPECT_EQ(setup.adaptive().jitterEnabled, c.jitterEnabled) << i;
    EXPECT_EQ(outcome.jitterBuffer != nullptr, c.jitterBuffer) << i;
    // The encoding and the decoding instance each log the skip, hence two lines when Opus is off
    // and none when it is on.
    EXPECT_EQ(skipped.lines.size(), c.opus ? 0u : 2u) << i << ": one per instance";
  }
}

TEST_F(QuicAudioCodecSetupTest, PushesTheProfileAndOverridesItForConferences) {
  // FEC off, 6 % loss and DTX on are the reverse of what a conference asks for, so each override
  // below is visible as a change.
  AudioProfilePolicy custom;
  custom.mode = QStringLiteral("custom");
  custom.bitrateDefault = 40000;
  custom.complexity = 7;
  custom.fecEnabled = false;
  custom.expectedPacketLossPerc = 6;
  custom.dtxEnabled = true;
  custom.jitterBufferTarget = 4;
  custom.bitrateMin = 12000;
  custom.bitrateMax = 64000;
  custom.jitterBufferMax = 10;
  ASSERT_TRUE(AudioProfilePolicy::saveToPrefs(*prefs, custom));

  {
    OpusCodecService encoding(library, remoteLogger());
    OpusCodecService decoding(library, remoteLogger());
    QuicAudioCodecSetup setup(clock, remoteLogger());
    // The saved profile reaches the encoder in two steps: loadProfile() reads it from the
    // preferences, and initOpusAndJitter() applies it. Loading after the init would leave the
    // checks below without the custom values.
    setup.loadProfile(*prefs);
    RemoteLines init(QStringLiteral("OPUS_INIT "));
    const auto outcome = setup.initOpusAndJitter(encoding, decoding, *prefs, false);
    EXPECT_EQ(encoding.bitrateBps(), 40000);
    EXPECT_EQ(encoding.complexity(), 7);
    EXPECT_FALSE(encoding.fecEnabled());
    EXPECT_EQ(encoding.expectedLossPct(), 6);
    EXPECT_TRUE(encoding.dtxEnabled());
    ASSERT_TRUE(outcome.jitterBuffer);
    EXPECT_EQ(outcome.jitterBuffer->targetDepth(), 4);
    // Comparing the whole vector also proves that the init logs this summary exactly once.
    EXPECT_EQ(init.lines, std::vector<QString>{QStringLiteral(
                              "OPUS_INIT encoder=true decoder=true enc_init=true dec_init=true jitter=true "
                              "jitterBuffer=true")});

    // Promoted to a group call mid-way: FEC on, loss at least 15 %, DTX off; leaving keeps both.
    setup.enterConferenceMode();
    // The loss becomes the larger of the profile's 6 and the conference's 15.
    setup.applyProfile(encoding, true);
    EXPECT_TRUE(encoding.fecEnabled());
    EXPECT_EQ(encoding.expectedLossPct(), 15);
    EXPECT_FALSE(encoding.dtxEnabled());
    // Only DTX follows the flag back to the profile's value. FEC and the loss do not return to off
    // and 6.
    setup.applyProfile(encoding, false);
    EXPECT_TRUE(encoding.fecEnabled());
    EXPECT_EQ(encoding.expectedLossPct(), 15);
    EXPECT_TRUE(encoding.dtxEnabled());
  }

  OpusCodecService encoding(library, remoteLogger());
  OpusCodecService decoding(library, remoteLogger());
  QuicAudioCodecSetup setup(clock, remoteLogger());
  setup.loadProfile(*prefs);
  // Starting as a conference gives the same overrides without a separate enterConferenceMode()
  // call. The bitrate is not among them and stays at the profile's 40000.
  setup.initOpusAndJitter(encoding, decoding, *prefs, true);
  EXPECT_TRUE(encoding.fecEnabled());
  EXPECT_EQ(encoding.expectedLossPct(), 15);
  EXPECT_FALSE(encoding.dtxEnabled());
  EXPECT_EQ(encoding.bitrateBps(), 40000);
}

TEST_F(QuicAudioCodecSetupTest, WithoutTheLibraryTheCallRunsOnRawPcmAndTheNextStartTriesAgain) {
  // Declared before the library whose loader counts into it by reference, so it is still alive
  // whenever that loader runs.
  int opens = 0;
  OpusCodecService::Loader missing =
      OpusCodecService::Loader::dynamic(dir.filePath(QStringLiteral("none/libopus.so.0")));
  // The original function is copied out first and captured by value; a wrapper calling
  // missing.open itself would end up calling itself.
  auto open = missing.open;
  missing.open = [&opens, open](QString* error) {
    ++opens;
    return open(error);
  };
  auto absent = std::make_shared<OpusCodecService::Library>(missing);
  // Both starts share one library object, so this shows that a failed load is not remembered as
  // final.
  for (int start = 1; start <= 2; ++start) {
    OpusCodecService encoding(absent, remoteLogger());
    OpusCodecService decoding(absent, remoteLogger());
    QuicAudioCodecSetup setup(clock, remoteLogger());
    RemoteLines init(QStringLiteral("OPUS_INIT "));
    const auto outcome = setup.initOpusAndJitter(encoding, decoding, *prefs, false);
    EXPECT_FALSE(outcome.opusEnabled);
    EXPECT_FALSE(outcome.jitterBuffer) << "no one-to-one buffer without Opus";
    // 1920 bytes are a full frame of 960 samples, so the refusal comes from the absent encoder and
    // not from the input size.
    EXPECT_FALSE(encoding.encode(QByteArray(1920, '\0')));
    // Jitter is still reported as on, because the setting does not depend on Opus; only the buffer
    // does.
    EXPECT_EQ(init.lines, std::vector<QString>{QStringLiteral(
                              "OPUS_INIT encoder=false decoder=false enc_init=false dec_init=false jitter=true "
                              "jitterBuffer=false")});
    // Two instances per start: 2 opens after the first start, 4 after the second.
    EXPECT_EQ(opens, 2 * start) << "each instance's init tries the library again";
  }
}

}  // namespace
