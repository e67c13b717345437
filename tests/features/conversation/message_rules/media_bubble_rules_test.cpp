/*
 * Checks two rules for media bubbles: reading a usable width or height from JSON, and deciding
 * which caption to show. Captions that merely repeat an automatic label or the file's own name
 * come back empty.
 */
#include "features/conversation/message_rules/media_bubble_rules.h"

#include <gtest/gtest.h>

namespace media_bubble_rules_test {

using namespace tamrix;

namespace {

TEST(MediaBubbleRules, DimensionKeepsOnlyFinitePositiveSides) {
  // Numbers written as text are accepted, yet "Infinity" is refused like zero and negatives, since
  // a layout cannot divide by or scale to such sides. A null, a missing key and JSON that is not
  // an object also give nullopt.
  const struct {
    const char* json;
    std::optional<double> expected;
  } cases[] = {
      {R"({"width":1080})", 1080},
      {R"({"width":"640"})", 640},
      {R"({"width":12.5})", 12.5},
      {R"({"width":0})", std::nullopt},
      {R"({"width":-4})", std::nullopt},
      {R"({"width":"wide"})", std::nullopt},
      {R"({"width":"Infinity"})", std::nullopt},
      {R"({"width":null})", std::nullopt},
      {R"({"height":5})", std::nullopt},
      {R"([1080])", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MediaBubbleRules::positiveDimension(Json::parse(c.json), "width"), c.expected) << c.json;
  }
}

TEST(MediaBubbleRules, CaptionHidesAutomaticTextsAndTheOwnFileName) {
  // Captions are trimmed before display, and the file name is trimmed before it is compared. Text
  // that begins with the automatic label is hidden along with its continuation, as "📷 Фото с дачи"
  // shows. The message type matters too: "clip.mp4" is hidden for a video but kept for a file.
  const struct {
    MessageType type;
    const char* content;
    const char* metadata;
    const char* expected;
  } cases[] = {
      {MessageType::image, "  Закат над морем ", R"({"file":{"name":"sunset.jpg"}})", "Закат над морем"},
      {MessageType::image, "   ", nullptr, ""},
      {MessageType::image, "📷 Фото", nullptr, ""},
      {MessageType::image, "📷 Фото с дачи", nullptr, ""},
      {MessageType::video, "🎬 Видео", nullptr, ""},
      {MessageType::image, "sunset.jpg", R"({"file":{"name":" sunset.jpg "}})", ""},
      {MessageType::video, "clip.mp4", R"({"file":{"name":"clip.mp4"}})", ""},
      // A video sent as a file keeps its name as the caption; a video message does not.
      {MessageType::file, "clip.mp4", R"({"file":{"name":"clip.mp4"}})", "clip.mp4"},
      // The name is read from the file map only, and only when it is one.
      {MessageType::image, "sunset.jpg", R"({"name":"sunset.jpg"})", "sunset.jpg"},
      {MessageType::image, "sunset.jpg", R"({"file":"sunset.jpg"})", "sunset.jpg"},
  };
  for (const auto& c : cases) {
    Message m;
    m.type = c.type;
    m.content = QString::fromUtf8(c.content);
    // Cases with a null metadata pointer leave the message without metadata, so the caption must
    // also work with none.
    if (c.metadata) m.metadata = std::make_shared<const Json>(Json::parse(c.metadata));
    EXPECT_EQ(MediaBubbleRules::displayCaption(m), QString::fromUtf8(c.expected)) << c.content;
  }
}

}  // namespace

}  // namespace media_bubble_rules_test
