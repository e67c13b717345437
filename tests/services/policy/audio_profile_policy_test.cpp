/*
 * Pins how JSON of uncertain quality becomes an audio profile. fromJson falls back to the default
 * when it cannot read a mode; a named preset brings its own numbers, while the custom mode reads
 * each number by itself, clamping or defaulting it. saveToPrefs and loadFromPrefs carry the same
 * profile through one text preference, so the last test checks both the exact text and the way
 * back.
 */
#include "services/policy/audio_profile_policy.h"

#include "platform/preferences.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using tamrix::AudioProfilePolicy;
using tamrix::Json;

namespace {

TEST(AudioProfilePolicy, UnreadableOrUnknownModesGiveClearVoice) {
  const std::optional<Json> inputs[] = {std::nullopt,           Json::object(), Json{{"mode", "auto"}},
                                        Json{{"mode", "loud"}}, Json::array(),  Json{{"mode", 3}}};
  for (const auto& input : inputs) {
    EXPECT_EQ(AudioProfilePolicy::fromJson(input), AudioProfilePolicy::defaultProfile())
        << (input ? input->dump() : "none");
  }
  EXPECT_EQ(AudioProfilePolicy::defaultProfile().mode, QString("clear_voice"));
  EXPECT_EQ(AudioProfilePolicy::defaultProfile().jitterBufferMax, 14);
}

TEST(AudioProfilePolicy, APresetIgnoresCustomValues) {
  const auto p = AudioProfilePolicy::fromJson(Json{{"mode", "balanced"}, {"custom", {{"bitrateDefault", 9000}}}});
  EXPECT_EQ(p, *AudioProfilePolicy::preset("balanced"));
  EXPECT_EQ(p.bitrateDefault, 32000);
  EXPECT_TRUE(p.dtxEnabled);
}

TEST(AudioProfilePolicy, CustomValuesAreParsedAndClampedOneByOne) {
  // Each field meets a different rule, and one bad value leaves its neighbours alone: 200000 is
  // cut to 128000, the text "7" reads as 7, 0 is raised to 1, and " 40 " is trimmed to 40 before
  // the cap of 30.
  const auto p = AudioProfilePolicy::fromJson(Json::parse(R"({"mode":"custom","custom":{
      "bitrateDefault":200000,"bitrateMin":64000,"bitrateMax":8000,"complexity":"7","fecEnabled":"true",
      "expectedPacketLossPerc":7.5,"dtxEnabled":true,"jitterBufferTarget":0,"jitterBufferMax":" 40 "}})"));
  EXPECT_EQ(p.mode, QString("custom"));
  EXPECT_EQ(p.bitrateDefault, 128000);
  EXPECT_EQ(p.bitrateMin, 64000);  // no order between minimum and maximum is enforced
  EXPECT_EQ(p.bitrateMax, 8000);
  EXPECT_EQ(p.complexity, 7);
  EXPECT_FALSE(p.fecEnabled);              // only the JSON boolean true counts
  EXPECT_EQ(p.expectedPacketLossPerc, 5);  // a fraction does not parse: the default
  EXPECT_TRUE(p.dtxEnabled);
  EXPECT_EQ(p.jitterBufferTarget, 1);
  EXPECT_EQ(p.jitterBufferMax, 30);
  // When custom is text instead of an object, the fields take fallbacks that differ from the
  // default profile: jitterBufferMax is 12 here and 14 in clear_voice.
  const auto defaults = AudioProfilePolicy::fromJson(Json{{"mode", "custom"}, {"custom", "x"}});
  EXPECT_EQ(defaults.bitrateDefault, 32000);
  EXPECT_EQ(defaults.jitterBufferMax, 12);
}

TEST(AudioProfilePolicy, StoredFormRoundTripsThroughPreferences) {
  tamrix::testing::TempDir dir;
  auto prefs = tamrix::platform::Preferences::open(dir.path());
  EXPECT_EQ(AudioProfilePolicy::loadFromPrefs(*prefs), AudioProfilePolicy::defaultProfile());

  const auto resilient = *AudioProfilePolicy::preset("resilient");
  ASSERT_TRUE(AudioProfilePolicy::saveToPrefs(*prefs, resilient));
  // Compared as raw text, so member order counts too. A preset is stored with its numbers under
  // custom, although reading by preset name ignores them.
  EXPECT_EQ(*prefs->getString(AudioProfilePolicy::kPrefKey),
            QString(R"({"mode":"resilient","custom":{"bitrateDefault":16000,"bitrateMin":12000,"bitrateMax":32000,)"
                    R"("complexity":4,"fecEnabled":true,"expectedPacketLossPerc":15,"dtxEnabled":true,)"
                    R"("jitterBufferTarget":5,"jitterBufferMax":10}})"));
  EXPECT_EQ(AudioProfilePolicy::loadFromPrefs(*prefs), resilient);

  auto custom =
      AudioProfilePolicy::fromJson(Json{{"mode", "custom"}, {"custom", {{"complexity", 2}, {"fecEnabled", true}}}});
  AudioProfilePolicy::saveToPrefs(*prefs, custom);
  EXPECT_EQ(AudioProfilePolicy::loadFromPrefs(*prefs), custom);

  prefs->setString(AudioProfilePolicy::kPrefKey, "not json");
  EXPECT_EQ(AudioProfilePolicy::loadFromPrefs(*prefs), AudioProfilePolicy::defaultProfile());
}

}  // namespace
