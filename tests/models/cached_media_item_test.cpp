// Cached media records as stored: reading with defaults, writing back, classifying and sizes.
#include "models/cached_media_item.h"

#include <gtest/gtest.h>

namespace cached_media_item_test {

using tamrix::CachedMediaItem;
using tamrix::Json;
using tamrix::MediaType;

namespace {

// A fixed local time passed to fromJson as the current time, so the fallback for an unreadable
// cachedAt can be compared exactly.
const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::LocalTime);

TEST(CachedMediaItem, ReadsWhatItWritesAndFillsDefaults) {
  // The input uses the keys path and size, puts a parameter after the content type and has no file
  // name, so reading has to accept other key names and work out the rest.
  CachedMediaItem item = CachedMediaItem::fromJson(Json{{"key", "k"},
                                                        {"url", "https://h.example/m/photo.JPG?x=1"},
                                                        {"path", "/c/k.JPG"},
                                                        {"size", 12},
                                                        {"contentType", "image/jpeg; charset=binary"},
                                                        {"cachedAt", 1'700'000'000'000},
                                                        {"chatName", "Семья"}},
                                                   kNow);
  EXPECT_EQ(item.localPath, "/c/k.JPG");
  EXPECT_EQ(item.fileName, "photo.JPG");  // from the URL's last segment
  EXPECT_EQ(item.sizeBytes, 12);
  EXPECT_EQ(item.mediaType, MediaType::image);
  // The number counts milliseconds since the epoch, and the result is held in local time.
  EXPECT_EQ(item.cachedAt, QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::LocalTime));
  EXPECT_EQ(item.sourceDescription(), "Чат: Семья");

  const Json written = item.toJson();
  // Both keys are accepted on input but not written back, so a rewritten record holds these values
  // under other keys. The comparison below shows that no value is lost on the way.
  EXPECT_FALSE(written.contains("path"));
  EXPECT_FALSE(written.contains("size"));
  EXPECT_EQ(CachedMediaItem::fromJson(written, kNow), item);
  // Goes through the text form as well, since key order has to survive both dumping and parsing
  // for key to come first.
  EXPECT_EQ(tamrix::parseJson(tamrix::dumpJson(written))->begin().key(), "key");

  EXPECT_EQ(CachedMediaItem::fromJson(Json{{"cachedAt", "not a time"}}, kNow).cachedAt, kNow);
  // A known mediaType name wins over the MIME type. Photo, in the check after this one, is no
  // known name, so there video/mp4 decides and gives video.
  EXPECT_EQ(CachedMediaItem::fromJson(Json{{"mediaType", "link"}, {"mimeType", "video/mp4"}}, kNow).mediaType,
            MediaType::link);
  EXPECT_EQ(CachedMediaItem::fromJson(Json{{"mediaType", "Photo"}, {"mimeType", "video/mp4"}}, kNow).mediaType,
            MediaType::video);
  EXPECT_EQ(CachedMediaItem::fromJson(Json{{"senderName", "Ольга"}}, kNow).sourceDescription(), "От: Ольга");
  // A size given as text is refused rather than converted, unlike a bad cachedAt, which falls back
  // to the current time.
  EXPECT_THROW(CachedMediaItem::fromJson(Json{{"sizeBytes", "12"}}, kNow), std::runtime_error);
  EXPECT_THROW(CachedMediaItem::fromJson(Json::array(), kNow), std::runtime_error);
}

TEST(CachedMediaItem, ClassifiesByExtensionAndMimeType) {
  // The leading dot is optional and letter case is ignored.
  EXPECT_EQ(tamrix::mediaTypeFromExtension(".JPG"), MediaType::image);
  EXPECT_EQ(tamrix::mediaTypeFromExtension("m4a"), MediaType::audio);
  EXPECT_EQ(tamrix::mediaTypeFromExtension("exe"), MediaType::other);
  EXPECT_EQ(tamrix::mediaTypeFromMimeType(std::nullopt), MediaType::other);
  EXPECT_EQ(tamrix::mediaTypeFromMimeType(QString("application/vnd.ms-excel")), MediaType::other);
  EXPECT_EQ(tamrix::mediaTypeFromMimeType(QString("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")),
            MediaType::document);
  EXPECT_EQ(tamrix::mediaTypeFromMimeType(QString("TEXT/PLAIN")), MediaType::document);
}

TEST(CachedMediaItem, FormatsSizes) {
  // Units change at powers of 1024: 1023 still prints as whole bytes, while 1536 / 1024 gives 1.5
  // KB with one decimal.
  const std::pair<int64_t, const char*> cases[] = {
      {1023, "1023 B"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(tamrix::formattedByteSize(bytes), text) << bytes;
}

}  // namespace

}  // namespace cached_media_item_test
