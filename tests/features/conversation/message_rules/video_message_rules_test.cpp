/*
 * Covers three rules for video messages: telling a video circle from a plain video by its
 * metadata, deriving corner and shadow radii from the appearance factor, and choosing the toast
 * when full screen is asked for too early. The metadata cases pass literal JSON through the video
 * helper and compare the result.
 */
#include "features/conversation/message_rules/video_message_rules.h"

#include <gtest/gtest.h>

namespace video_message_rules_test {

using namespace tamrix;

namespace {

Message video(const char* metadata, MessageSendStatus status = MessageSendStatus::sent) {
  Message m;
  m.type = MessageType::video;
  m.sendStatus = status;
  if (metadata) m.metadata = std::make_shared<const Json>(Json::parse(metadata));
  return m;
}

// The subtype is matched without regard to case, and the flag may be the string "true" or the
// number 1, at the top level or inside the file map. A name has to begin with the prefix, so
// "my_videocircle_.mp4" is no circle.
TEST(VideoMessageRules, CirclesAreRecognisedBySubtypeFlagOrName) {
  const struct {
    const char* metadata;
    bool circle;
  } cases[] = {
      {R"({"message_subtype":"VIDEO_CIRCLE"})", true},
      {R"({"video_circle":"true"})", true},
      {R"({"file":{"video_circle":1}})", true},
      {R"({"file":{"name":"VideoCircle_0012.mp4"}})", true},
      {R"({"file":{"original_name":"videocircle_a.mp4"}})", true},
      // The name wins over the original name when both are there.
      {R"({"file":{"name":"clip.mp4","original_name":"videocircle_a.mp4"}})", false},
      {R"({"message_subtype":"video","file":{"name":"my_videocircle_.mp4"}})", false},
      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(VideoMessageRules::isVideoCircle(video(c.metadata)), c.circle) << c.metadata;
}

TEST(VideoMessageRules, CornerRadiiFollowTheAppearance) {
  // The radius grows to 20 at factor 1 and stays there, so 2 gives 20 as well. The shadow follows
  // the radius but does not vanish with it: radius 0 still gives 8.
  const struct { double factor, r, s; } cases[] = {{0, 0, 8}, {0.5, 10, 10}, {1, 20, 20}, {2, 20, 20}};
  for (const auto& c : cases) {
    const double r = VideoMessageRules::mediaCornerRadius(c.factor);
    EXPECT_DOUBLE_EQ(r, c.r) << c.factor;
    EXPECT_DOUBLE_EQ(VideoMessageRules::circleShadowRadius(r), c.s) << c.factor;
  }
}

TEST(VideoMessageRules, FullScreenDuringTheTransferSaysWhy) {
  // An upload without a stage gets the general text, while a named pipeline stage gets its own. A
  // file with a url and no transfer marks yields no toast.
  EXPECT_EQ(VideoMessageRules::fullscreenNotReadyToast(video(R"({"file":{"uploading":true}})")),
            QStringLiteral("Видео ещё подготавливается"));
  EXPECT_EQ(VideoMessageRules::fullscreenNotReadyToast(video(R"({"file":{"pipeline_stage":"compressing"}})")),
            QStringLiteral("Адаптация"));
  EXPECT_EQ(VideoMessageRules::fullscreenNotReadyToast(video(R"({"file":{"url":"https://h/v.mp4"}})")), std::nullopt);
}

}  // namespace

}  // namespace video_message_rules_test
