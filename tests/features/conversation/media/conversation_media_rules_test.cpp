// Albums and the gallery: when the grouping is recomputed, the grid's width, and which messages
// the gallery shows as images or videos.
#include "features/conversation/media/conversation_media_rules.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

using Rules = ConversationMediaRules;

Message of(int64_t id, MessageType type, const QString& content = QString()) {
  Message m;
  m.id = id;
  m.type = type;
  m.content = content;
  return m;
}

TEST(ConversationMediaRules, TheHashMovesWithImagesAndLengthButNotWithEdits) {
  QList<Message> list;
  EXPECT_EQ(Rules::computeStableMediaHash(list), 0);
  // An image with id 0 is not yet the first one: the next image's id is taken.
  list << of(0, MessageType::image);
  for (int64_t id = 1; id <= 29; ++id)
    list << of(id == 5 ? 977 : id, (id == 5 || id == 9 || id == 12) ? MessageType::image : MessageType::text);
  ASSERT_EQ(list.size(), 30);
  EXPECT_EQ(Rules::computeStableMediaHash(list), 947);  // 30 ^ (4 × 31) ^ 977
  const int64_t before = Rules::computeStableMediaHash(list);
  list[3].content = QStringLiteral("edited");
  EXPECT_EQ(Rules::computeStableMediaHash(list), before);
  list << of(40, MessageType::text);
  EXPECT_NE(Rules::computeStableMediaHash(list), before);

  // A photo being sent replaced by the server's copy leaves the hash where it was; the images'
  // identity moves, edits of other rows leave it.
  QList<Message> sending{of(1, MessageType::image), of(-7, MessageType::image)};
  QList<Message> sent{of(1, MessageType::image), of(2, MessageType::image)};
  EXPECT_EQ(Rules::computeStableMediaHash(sending), Rules::computeStableMediaHash(sent));
  EXPECT_NE(Rules::imageIdentity(sending), Rules::imageIdentity(sent));
  const uint64_t identity = Rules::imageIdentity(list);
  list[3].content = QStringLiteral("edited again");
  EXPECT_EQ(Rules::imageIdentity(list), identity);

  EXPECT_EQ(Rules::albumGridWidth(320), 280);
  EXPECT_EQ(Rules::albumGridWidth(150), 200);
  EXPECT_EQ(Rules::albumGridWidth(240), 240);
}

TEST(ConversationMediaRules, ImagesAndVideosOfTheGallery) {
  struct Case {
    const char* name;
    MessageType type;
    Json info;
    bool image, video;
  };
  const std::vector<Case> cases = {
      {"image message", MessageType::image, Json::object(), true, false},
      {"file with an image mime", MessageType::file, {{"mime", "IMAGE/PNG"}}, true, false},
      {"octet-stream named clip.MOV",
       MessageType::file,
       {{"mime", "application/octet-stream"}, {"name", "clip.MOV"}},
       false,
       true},
      {"video message", MessageType::video, Json::object(), false, true},
      {"url ending in .webm", MessageType::file, {{"url", "https://h/a.WEBM"}}, false, true},
      {"public url when no url", MessageType::file, {{"public_url", "https://h/a.mp4"}}, false, true},
      {"plain document", MessageType::file, {{"mime", "application/pdf"}, {"name", "a.pdf"}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Message m = of(1, c.type);
    EXPECT_EQ(Rules::isImageGalleryMessage(m, c.info), c.image);
    EXPECT_EQ(Rules::isVideoGalleryMessage(m, c.info), c.video);
  }
  EXPECT_TRUE(Rules::isEncryptedFileInfo({{"encrypted_payload", true}}));
  EXPECT_TRUE(Rules::isEncryptedFileInfo({{"encrypted_payload", "true"}}));
  EXPECT_FALSE(Rules::isEncryptedFileInfo({{"encrypted_payload", "TRUE"}}));
  EXPECT_FALSE(Rules::isEncryptedFileInfo({{"encrypted_payload", 1}}));
  EXPECT_FALSE(Rules::isEncryptedFileInfo(Json::object()));
}

}  // namespace
