/*
 * Checks how metadata held locally for an outgoing file is merged into the metadata that arrives
 * for it. The incoming map is the base, and a local value fills in only where the incoming one is
 * missing or unusable. When nothing is carried over, the merge answers nullopt rather than an
 * unchanged map. Most cases run as JSON text through one shared checker, which also proves that
 * both inputs stay untouched.
 */
#include "utils/temp_file_metadata_merge.h"

#include <gtest/gtest.h>

using tamrix::Json;

namespace {

struct MergeCase {
  const char* name;
  const char* existing;
  const char* incoming;
  const char* expected;  // "none" for no answer
};

Json parsed(const char* text) { return Json::parse(text); }

// Takes the merge as a function pointer, so the file and the audio variants go through the same
// checks.
void expectMerge(const MergeCase& c, std::optional<Json> (*merge)(const Json&, const Json&)) {
  const Json existing = parsed(c.existing);
  const Json incoming = parsed(c.incoming);
  // Copies taken before the call, compared at the end to show that the merge writes to neither
  // argument.
  const Json existingBefore = existing;
  const Json incomingBefore = incoming;
  const std::optional<Json> result = merge(existing, incoming);
  if (std::string(c.expected) == "none") {
    // value_or keeps the failure message from reading an empty optional when the check passes.
    EXPECT_FALSE(result.has_value()) << c.name << ": " << result.value_or(Json()).dump();
  } else {
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, parsed(c.expected)) << c.name;
  }
  EXPECT_EQ(existing, existingBefore) << c.name;
  EXPECT_EQ(incoming, incomingBefore) << c.name;
}

TEST(TempFileMetadataMerge, CarriesWhatOnlyTheSenderKnowsIntoTheServersFile) {
  // A dimension counts only as a positive number: width 0 and the text "1280" both give way to the
  // local 640, while 1280 stays. Paths give way when blank, so "  " is replaced but "/server" is
  // kept. If either side is not a map, there is no answer.
  const MergeCase cases[] = {
      {"local path and width over a zero width", R"({"local_path":"/tmp/a.jpg","width":640,"height":480})",
       R"({"id":"f1","width":0,"url":"/files/f1"})",
       R"({"id":"f1","width":640,"url":"/files/f1","height":480,"local_path":"/tmp/a.jpg"})"},
      {"server dimensions win", R"({"width":640,"height":480})", R"({"width":1280,"height":960})", "none"},
      {"a text width is no width", R"({"width":640})", R"({"width":"1280"})", R"({"width":640})"},
      {"blank paths take the local ones", R"({"processed_path":"/p","thumbnail_path":"/t"})",
       R"({"processed_path":"  ","thumbnail_path":"/server"})",
       R"({"processed_path":"/p","thumbnail_path":"/server"})"},
      {"processed size alone", R"({"processed_size":2048})", R"({"processed_size":0})", R"({"processed_size":2048})"},
      {"nothing to carry", R"({"id":"f1"})", R"({"id":"f2"})", "none"},
      {"not maps", R"([1])", R"({"id":"f2"})", "none"},
  };
  for (const MergeCase& c : cases) expectMerge(c, tamrix::mergeOutgoingFileMetadataForReconcile);
}

TEST(TempFileMetadataMerge, KeepsTheRecordedWaveformAndVoiceFacts) {
  const Json forty = [] {
    Json w = Json::array();
    for (int i = 0; i < 40; ++i) w.push_back(i % 7);
    return w;
  }();
  // Each incoming field tests one rule: the empty waveform is replaced by the forty local samples
  // and the blank codec by "aac", but the duration of 3100 is usable and beats the local 3200.
  const Json existing{{"local_path", "/tmp/v.m4a"}, {"waveform", forty}, {"duration_ms", 3200}, {"codec", "aac"}};
  const Json incoming{{"file_id", "f9"}, {"waveform", Json::array()}, {"duration_ms", 3100}, {"codec", " "}};
  const std::optional<Json> merged = tamrix::mergeOutgoingAudioMetadataForReconcile(existing, incoming);
  ASSERT_TRUE(merged);
  EXPECT_EQ((*merged)["waveform"], forty);
  EXPECT_EQ((*merged)["duration_ms"], 3100);
  EXPECT_EQ((*merged)["codec"], "aac");
  EXPECT_EQ((*merged)["local_path"], "/tmp/v.m4a");
  EXPECT_EQ((*merged)["file_id"], "f9");

  // A waveform that is not empty is kept even when shorter, as [9] against [1,2,3]. An empty text
  // and a negative number both count as missing.
  const MergeCase cases[] = {
      {"missing duration and rate", R"({"duration_ms":900,"sample_rate":48000})",
       R"({"duration_ms":"","sample_rate":-1})", R"({"duration_ms":900,"sample_rate":48000})"},
      {"a server waveform stays", R"({"waveform":[1,2,3]})", R"({"waveform":[9]})", "none"},
      {"nothing carried", R"({"codec":"aac"})", R"({"codec":"opus"})", "none"},
  };
  for (const MergeCase& c : cases) expectMerge(c, tamrix::mergeOutgoingAudioMetadataForReconcile);
}

// The two tests differ in breadth: a value is missing when null, blank text or a number of zero or
// less, so false and an empty map are present. A string is missing whenever the value is not text,
// hence 12 is.
TEST(TempFileMetadataMerge, MissingValuesAndStrings) {
  EXPECT_TRUE(tamrix::_missingValue(Json()));
  EXPECT_TRUE(tamrix::_missingValue(Json(" ")));
  EXPECT_TRUE(tamrix::_missingValue(Json(0)));
  EXPECT_TRUE(tamrix::_missingValue(Json(-2.5)));
  EXPECT_FALSE(tamrix::_missingValue(Json(false)));
  EXPECT_FALSE(tamrix::_missingValue(Json::object()));
  EXPECT_FALSE(tamrix::_missingValue(Json("x")));
  EXPECT_TRUE(tamrix::_missingString(Json(12)));
  EXPECT_TRUE(tamrix::_missingString(Json("  ")));
  EXPECT_FALSE(tamrix::_missingString(Json("aac")));
}

}  // namespace
