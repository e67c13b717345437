// Albums of a conversation: which runs of images group, where a run breaks, and the key material
// an encrypted tile compares.
#include "features/media_viewer/controllers/media_album_groups.h"

#include <gtest/gtest.h>

#include <set>

using namespace tamrix;

namespace {

// A fixed moment in UTC keeps the gaps between rows independent of the machine's clock and time
// zone.
const QDateTime kTen = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);

// The defaults describe an image with a URL from sender 1 at 10:00:00, so `{}` is a valid member
// and a case names only what differs.
struct Row {
  MessageType type = MessageType::image;
  int64_t sender = 1;
  int seconds = 0;  // after 10:00:00
  bool url = true;
};

// Ids rise from 101 and each URL is built from its id. Spaces around the URL make the code under
// test trim it. A text row gets no attachment even though its url flag is true by default.
QList<Message> build(const std::vector<Row>& rows) {
  QList<Message> list;
  int64_t id = 100;
  for (const Row& row : rows) {
    Message m;
    m.id = ++id;
    m.type = row.type;
    m.senderId = row.sender;
    m.timestamp = kTen.addSecs(row.seconds);
    if (row.url && row.type == MessageType::image) m.attachments << QStringLiteral(" /files/%1/download ").arg(id);
    list << m;
  }
  return list;
}

// An empty albums list means that no run was long enough or unbroken, since a single image never
// forms an album. The name also becomes part of the test's name.
struct GroupCase {
  const char* name;
  std::vector<Row> rows;
  std::vector<std::vector<int>> albums;  // member indexes of each album
};

class MediaAlbumGroupsCases : public ::testing::TestWithParam<GroupCase> {};

// Rebuilds the albums and the hidden members from the groups, then compares them with every other
// view of the same result: groupStarts, hiddenIndexes, isStart, isHidden and albumStartingAt. A
// list that draws one tile for an album and skips its other members needs all of them to agree.
TEST_P(MediaAlbumGroupsCases, GroupsRunsOfOneSenderUnderThreeMinutes) {
  const GroupCase& c = GetParam();
  const MediaGroupResult result = MediaAlbumGroups::computeMediaGroups(build(c.rows));
  std::vector<std::vector<int>> albums;
  std::set<int> hidden;
  // Both lists are read with the same index in the loop, so a difference in length must stop the
  // test here.
  ASSERT_EQ(result.groups.size(), result.groupStarts.size());
  for (size_t g = 0; g < result.groups.size(); ++g) {
    const int start = result.groupStarts[g];
    std::vector<int> members;
    for (const AlbumImage& image : result.groups[g].images) members.push_back(image.index);
    EXPECT_EQ(members.front(), start);
    EXPECT_TRUE(result.isStart(start));
    // Compares addresses: the lookup has to return the group inside the result, not an equal copy.
    EXPECT_EQ(result.albumStartingAt(start), &result.groups[g]);
    for (size_t k = 1; k < members.size(); ++k) {
      hidden.insert(members[k]);
      EXPECT_TRUE(result.isHidden(members[k]));
      EXPECT_FALSE(result.isStart(members[k]));
      EXPECT_EQ(result.albumStartingAt(members[k]), nullptr);
    }
    albums.push_back(members);
  }
  EXPECT_EQ(albums, c.albums);
  // The set is sorted and free of duplicates, so hiddenIndexes must come in ascending order with
  // each index once.
  EXPECT_EQ(result.hiddenIndexes, std::vector<int>(hidden.begin(), hidden.end()));
}

// Sent at 30 seconds, between images at 0 and 40 in the case that uses both, so the run there
// breaks because of the type and not the time.
const Row kText{MessageType::text, 1, 30};

// Gaps are measured from the previous image, not from the first: 0, 179 and 358 seconds chain
// although the ends are almost six minutes apart, while a gap of 180 breaks. An image without a
// URL cuts its run in two, and each part needs two images to be an album, so a single one left
// after the cut stays an ordinary message.
INSTANTIATE_TEST_SUITE_P(
    Runs, MediaAlbumGroupsCases,
    ::testing::Values(
        GroupCase{"one message", {{}}, {}}, GroupCase{"no images", {kText, kText}, {}},
        GroupCase{"gaps under three minutes chain", {{.seconds = 0}, {.seconds = 179}, {.seconds = 358}}, {{0, 1, 2}}},
        GroupCase{"a gap of exactly three minutes breaks", {{.seconds = 0}, {.seconds = 180}}, {}},
        GroupCase{"the run's first sender decides",
                  {{.sender = 1}, {.sender = 2, .seconds = 10}, {.sender = 1, .seconds = 20}},
                  {}},
        GroupCase{"a text message breaks the run", {{.seconds = 0}, kText, {.seconds = 40}}, {}},
        GroupCase{"a member without URL splits",
                  {{}, {.seconds = 5}, {.seconds = 10, .url = false}, {.seconds = 15}},
                  {{0, 1}}},
        GroupCase{"a split yields two albums",
                  {{}, {.seconds = 5}, {.seconds = 10, .url = false}, {.seconds = 15}, {.seconds = 20}},
                  {{0, 1}, {3, 4}}},
        GroupCase{"time running backwards still chains", {{.seconds = 100}, {.seconds = 0}}, {{0, 1}}},
        GroupCase{
            "another sender starts its own album",
            {{.sender = 1}, {.sender = 1, .seconds = 1}, {.sender = 2, .seconds = 2}, {.sender = 2, .seconds = 3}},
            {{0, 1}, {2, 3}}}),
    [](const ::testing::TestParamInfo<GroupCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so spaces and
      // the apostrophe are replaced. The case names must stay distinct after that.
      std::string name = info.param.name;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Leaves the timestamp unset, so tests that group such messages give both the same one.
Message withMeta(Json meta, bool encrypted = false) {
  Message m;
  m.type = MessageType::image;
  m.metadata = std::make_shared<const Json>(std::move(meta));
  m.isEncrypted = encrypted;
  return m;
}

TEST(MediaAlbumGroups, ImageUrlAndEncryptionReadTheMessage) {
  // A blank "url" is passed over and the next key, "public_url", is used.
  EXPECT_EQ(MediaAlbumGroups::resolveImageUrl(withMeta({{"file", {{"url", "  "}, {"public_url", "/p.jpg"}}}})),
            QStringLiteral("/p.jpg"));
  EXPECT_EQ(MediaAlbumGroups::resolveImageUrl(withMeta({{"fileUrl", " /f.jpg "}})), QStringLiteral("/f.jpg"));
  // Spaces outside ASCII are trimmed too, and a URL of spaces alone is none.
  EXPECT_EQ(MediaAlbumGroups::resolveImageUrl(withMeta({{"file", {{"url", "\u00a0/n.jpg\u2003"}}}})),
            QStringLiteral("/n.jpg"));
  EXPECT_FALSE(MediaAlbumGroups::resolveImageUrl(withMeta({{"file", {{"url", " \u00a0 "}}}})));
  // A file description without any address yields no URL, so such an image cannot join an album.
  EXPECT_FALSE(MediaAlbumGroups::resolveImageUrl(withMeta({{"file", {{"name", "a.jpg"}}}})));

  // The flag as a boolean or as the text "true", at either level.
  const Message flagText = withMeta({{"encrypted_payload", "true"}, {"file", {{"url", "/x"}}}});
  EXPECT_TRUE(
      MediaAlbumGroups::isEncryptedImagePayload(flagText, *ConversationMediaGallery::messageFileInfo(flagText)));
  const Json octet{{"mime", "application/octet-stream"}, {"name", "a.bin"}};
  EXPECT_FALSE(MediaAlbumGroups::isEncryptedImagePayload(withMeta({{"file", octet}}), octet));
  // For a generic type with an ordinary name the message's own flag decides: the same file is
  // plain without it and encrypted with it.
  EXPECT_TRUE(MediaAlbumGroups::isEncryptedImagePayload(withMeta({{"file", octet}}, true), octet));
  const Json jpeg{{"mime", "image/jpeg"}, {"name", "encrypted.jpg"}};
  // A real image type outweighs both the message's flag and the word "encrypted" in the file's
  // name.
  EXPECT_FALSE(MediaAlbumGroups::isEncryptedImagePayload(withMeta({{"file", jpeg}}, true), jpeg));

  QList<Message> pair{withMeta({{"encrypted_payload", true}, {"file_url", "/a"}}), withMeta({{"file_url", "/b"}})};
  // Equal timestamps make the gap zero, so the pair forms an album whatever a new message holds by
  // default.
  pair[1].timestamp = pair[0].timestamp;
  const MediaGroupResult result = MediaAlbumGroups::computeMediaGroups(pair);
  ASSERT_EQ(result.groups.size(), 1u);
  // The verdict belongs to each image, so one album can mix encrypted and plain tiles.
  EXPECT_TRUE(result.groups.at(0).images[0].encrypted);
  EXPECT_FALSE(result.groups.at(0).images[1].encrypted);
  // The flat key "file_url" reaches the image's description under the name "url".
  EXPECT_EQ(result.groups.at(0).images[0].info().value("url", ""), "/a");
}

// An album image shares its message's file description instead of copying it: whichever way the
// metadata carries the file, the image must read the same map and verdict as the message itself.
TEST(MediaAlbumGroups, AlbumImagesReadTheMessagesOwnFileDescription) {
  // Mixed case and outer spaces in the type make sure the image and the message clean it up in the
  // same way.
  const Json octet{{"url", "/o"}, {"mime", " Application/Octet-Stream "}, {"name", "x.encrypted"}};
  const std::vector<std::pair<const char*, Json>> cases = {
      {"complete file map", {{"file", {{"url", "/a"}, {"mime", "image/jpeg"}}}}},
      {"file map filled from flat keys", {{"file", {{"url", "/b"}}}, {"nonce", "n"}, {"mac", "m"}}},
      {"null entry filled", {{"file", {{"url", "/c"}, {"nonce", nullptr}}}, {"nonce", "n"}}},
      {"blank flat key ignored", {{"file", {{"url", "/d"}}}, {"nonce", "  "}}},
      {"flat keys only", {{"file_url", "/e"}, {"encrypted_payload", true}}},
      {"octet stream named encrypted", {{"file", octet}}},
  };
  for (const auto& [name, meta] : cases) {
    SCOPED_TRACE(name);
    // Both messages carry the same metadata because a single image would form no album and leave
    // nothing to compare.
    QList<Message> pair{withMeta(meta), withMeta(meta)};
    pair[1].timestamp = pair[0].timestamp;
    const MediaGroupResult result = MediaAlbumGroups::computeMediaGroups(pair);
    ASSERT_EQ(result.groups.size(), 1u);
    const AlbumImage& image = result.groups.at(0).images[0];
    // The expectation comes from the message itself, so the test checks that both readings agree
    // and not which verdict is right.
    const Json expected = ConversationMediaGallery::messageFileInfo(pair[0]).value_or(Json());
    EXPECT_EQ(image.info(), expected);
    EXPECT_EQ(image.encrypted, MediaAlbumGroups::isEncryptedImagePayload(pair[0], expected));
  }
}

TEST(MediaAlbumGroups, KeyMapsNormaliseAndTheSignatureIgnoresEntryOrder) {
  // The first entry joins user and device to "7:d1", from a numeric id. The second uses the other
  // spellings of its keys and has an empty device, which leaves "8". The third names no user and
  // is dropped.
  const Json fromText = MediaAlbumGroups::normalizeEncryptedMapValue(
      R"([{"user_id":7,"device_id":"d1","key":"K1"},{"userId":"8","device_id":"","encrypted_key":"K2"},{"key":"lost"}])");
  EXPECT_EQ(fromText, (Json{{"7:d1", "K1"}, {"8", "K2"}}));
  // An empty list and unreadable text both become null, so callers have one form of "no keys" to
  // test for.
  EXPECT_TRUE(MediaAlbumGroups::normalizeEncryptedMapValue(Json::array()).is_null());
  EXPECT_TRUE(MediaAlbumGroups::normalizeEncryptedMapValue("not json").is_null());

  const Json a{{"id", 5}, {"nonce", "n"}, {"mac", "m"}, {"encrypted_keys", {{"b", "2"}, {"a", "1"}}}};
  // Besides the order, the id differs in type, 5 against "5", and the signature must treat both as
  // the same.
  const Json b{{"encrypted_keys", {{"a", "1"}, {"b", "2"}}}, {"mac", "m"}, {"nonce", "n"}, {"id", "5"}};
  EXPECT_EQ(MediaAlbumGroups::payloadSignature(a), MediaAlbumGroups::payloadSignature(b));
  Json other = a;
  other["mac"] = "m2";
  EXPECT_NE(MediaAlbumGroups::payloadSignature(a), MediaAlbumGroups::payloadSignature(other));
  // Missing parts are written as empty strings and empty maps, so even a null description gives a
  // complete signature with a fixed order of fields.
  EXPECT_EQ(MediaAlbumGroups::payloadSignature(Json()),
            QStringLiteral(R"({"id":"","nonce":"","mac":"","keys":{},"keys_meta":{}})"));
}

}  // namespace
