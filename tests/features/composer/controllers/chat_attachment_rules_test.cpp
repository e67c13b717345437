// The composer's pure attachment rules: path cleaning, names, sizes, the caption rule, the retry's
// reading of a failed row and the upload panel's entries and summary.
#include "features/composer/controllers/chat_attachment_rules.h"

#include "core/json.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

using namespace tamrix;

namespace {

// Builds a message with the given file object under "file" in its metadata. Each row gets the same
// client id, which the retry test reads back; atMs sets the timestamp that orders the upload
// queue.
Message fileRow(int64_t id, MessageType type, MessageSendStatus status, Json file, int64_t atMs = 0) {
  Message m;
  m.id = id;
  m.type = type;
  m.sendStatus = status;
  m.timestamp = QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC);
  m.metadata = std::make_shared<const Json>(Json{{"file", std::move(file)}, {"client_message_id", "cmsg-7"}});
  return m;
}

TEST(ChatAttachmentRules, PathsAndNames) {
  struct Case {
    QString raw;
    QString cleaned;
  };
  // Surrounding spaces are trimmed first. Percent escapes are decoded in file URLs, while a plain
  // path keeps its percent sign, so "/tmp/100%" survives unchanged. Blank input gives an empty
  // path.
  for (const Case& c : std::vector<Case>{{"  file:///tmp/a%20b.pdf ", "/tmp/a b.pdf"},
                                         {"/tmp/plain.txt", "/tmp/plain.txt"},
                                         {"/tmp/100%", "/tmp/100%"},
                                         {"file:///tmp/%D0%B0.txt", "/tmp/а.txt"},
                                         {"   ", ""}})
    EXPECT_EQ(ChatAttachmentRules::normalizeFilePath(c.raw), c.cleaned) << c.raw.toStdString();

  // Each of the nine reserved characters becomes one underscore, so the length is kept; the dot
  // before the extension stays.
  EXPECT_EQ(ChatAttachmentRules::sanitizeFileName("a\\b/c:d*e?f\"g<h>i|j.png"), "a_b_c_d_e_f_g_h_i_j.png");
  EXPECT_EQ(ChatAttachmentRules::displayNameForPath("/x/tamrix_attach_1735000000000000_отчёт.pdf"), "отчёт.pdf");
  EXPECT_EQ(ChatAttachmentRules::displayNameForPath("/x/tamrix_1735000000000_a b.pdf"), "a b.pdf");
  // The prefix is removed only when digits and an underscore follow it; "notes" is not a number,
  // so the user's own name is left whole.
  EXPECT_EQ(ChatAttachmentRules::displayNameForPath("/x/tamrix_notes.txt"), "tamrix_notes.txt");
  // A backslash counts as a separator too, so a Windows path is recognised by its last part.
  EXPECT_TRUE(ChatAttachmentRules::isComposerCopy("C:\\tmp\\tamrix_attach_1_a.png"));
  EXPECT_TRUE(ChatAttachmentRules::isComposerCopy("/tmp/tamrix_drop_1_a.png"));
  // The marker has to start the file name; finding it further in is not enough.
  EXPECT_FALSE(ChatAttachmentRules::isComposerCopy("/tmp/my_tamrix_attach_1_a.png"));
}

TEST(ChatAttachmentRules, SizesAndCaptions) {
  struct Size {
    int64_t bytes;
    const char* text;
  };
  // The unit is chosen from the byte count before rounding. 1'048'575 is one byte short of a
  // megabyte, so it stays in KB and 1023.999 rounds to "1024.0 KB". Plain bytes carry no decimal.
  for (const Size& s : std::vector<Size>{{1023, "1023 B"},
                                         {1024, "1.0 KB"},
                                         {1'048'575, "1024.0 KB"},
                                         {1'048'576, "1.0 MB"},
                                         {1'073'741'823, "1024.0 MB"},
                                         {1'073'741'824, "1.0 GB"}})
    EXPECT_EQ(ChatAttachmentRules::formatAttachmentSize(s.bytes), QString::fromUtf8(s.text)) << s.bytes;

  struct Caption {
    QString caption;
    bool isImage;
    QString mime;
    QString sent;
  };
  // A caption that merely repeats the file name, after trimming, is dropped for images and videos
  // but kept for a document. Any other caption is sent trimmed, and a blank one becomes empty.
  for (const Caption& c : std::vector<Caption>{{" photo.jpg ", true, "image/jpeg", ""},
                                               {"photo.jpg", false, "video/mp4", ""},
                                               {"photo.jpg", false, "application/pdf", "photo.jpg"},
                                               {"  смотри ", true, "image/jpeg", "смотри"},
                                               {"   ", false, "application/pdf", ""}})
    EXPECT_EQ(ChatAttachmentRules::normalizeOutgoingCaption("photo.jpg", c.caption, c.isImage, c.mime), c.sent)
        << c.caption.toStdString();

  PendingAttachment picture;
  picture.isImage = true;
  picture.size = 1024;
  QList<PendingAttachment> images{picture};
  // A single image shows only its size; from two on, the count comes first and the sizes are
  // summed, here 1024 + 1024 bytes.
  EXPECT_EQ(ChatAttachmentRules::imagesFooterText(images), "1.0 KB");
  images.append(picture);
  EXPECT_EQ(ChatAttachmentRules::imagesFooterText(images), "2 фото  •  2.0 KB");
}

TEST(ChatAttachmentRules, ARetryNeedsTheLocalFileAndKeepsWhatTheRowCarried) {
  tamrix::testing::TempDir dir;
  const QString path = dir.file("clip.m4v");
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  // The row below stores no size, so 321 can only come from the file on disk.
  out.write(QByteArray(321, 'v'));
  out.close();
  // The stored path is padded with spaces and the name is empty, so the retry has to trim the one
  // and find a replacement for the other.
  Message row = fileRow(-5, MessageType::video, MessageSendStatus::failed,
                        Json{{"local_path", toStd(" " + path + " ")},
                             {"name", ""},
                             {"mime", "video/mp4"},
                             {"video_circle", true},
                             {"media_quality", "compact"},
                             {"local_thumbnail_path", "/t/still.jpg"}});
  row.content = QStringLiteral(" clip.m4v ");
  const std::optional<RetryableAttachment> retry = ChatAttachmentRules::retryableAttachment(row);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->name, QStringLiteral("clip.m4v"));
  EXPECT_EQ(retry->size, 321);  // none stored: the file's own length
  EXPECT_FALSE(retry->isImage);
  EXPECT_TRUE(retry->isVideoCircle);
  EXPECT_EQ(retry->mediaQuality, QStringLiteral("compact"));
  EXPECT_EQ(retry->localThumbnailPath, QStringLiteral("/t/still.jpg"));
  EXPECT_EQ(retry->clientMessageId, QStringLiteral("cmsg-7"));
  // The caption comes from the row's content, trimmed. It is kept here even though it equals the
  // file name.
  EXPECT_EQ(retry->caption, QStringLiteral("clip.m4v"));
  EXPECT_EQ(ChatAttachmentRules::qualityFromName(*retry->mediaQuality), MediaAttachmentQuality::compact);

  QFile::remove(path);
  // The row is unchanged, but without its file on disk there is nothing to send again, so no retry
  // is offered.
  EXPECT_FALSE(ChatAttachmentRules::retryableAttachment(row));
  // A row that never recorded a local path gives no retry either.
  EXPECT_FALSE(ChatAttachmentRules::retryableAttachment(
      fileRow(-6, MessageType::file, MessageSendStatus::failed, Json{{"name", "x.pdf"}})));
}

TEST(ChatAttachmentRules, TheUploadPanelCountsWhatIsOnItsWay) {
  const Json local{{"local_path", "/l/x"}};
  // Lays the extra keys over a copy of the shared local file object, so each row built this way
  // has a local path and differs only in what its case needs.
  auto withFile = [&](Json extra) {
    Json file = local;
    for (auto& [k, v] : extra.items()) file[k] = v;
    return file;
  };
  // Only the first two rows belong in the queue. The others drop out in turn for a pipeline stage
  // of "sent", a message status of sent, the voice type and a blank local path. Progress is read
  // under either spelling of its key and clamped, so 1.4 becomes 1 and -0.2 becomes 0.
  const QList<Message> rows{
      fileRow(-1, MessageType::image, MessageSendStatus::sending,
              withFile({{"upload_progress", 1.4}, {"pipeline_stage", " Uploading "}, {"name", "b.png"}}), 20),
      fileRow(-2, MessageType::file, MessageSendStatus::sending,
              withFile({{"uploadProgress", -0.2}, {"name", "a.pdf"}}), 10),
      fileRow(-3, MessageType::file, MessageSendStatus::sending, withFile({{"pipeline_stage", "sent"}}), 5),
      fileRow(-4, MessageType::file, MessageSendStatus::sent, withFile({}), 6),
      fileRow(-5, MessageType::voice, MessageSendStatus::sending, withFile({}), 7),
      fileRow(-6, MessageType::file, MessageSendStatus::sending, Json{{"local_path", "  "}}, 8),
  };
  const QList<UploadQueueEntry> entries = ChatAttachmentRules::collectUploadQueue(rows);
  ASSERT_EQ(entries.size(), 2);
  // The rows were given in the opposite order; the timestamps 10 and 20 decide, not the position
  // in the list.
  EXPECT_EQ(entries[0].message.id, -2);  // oldest first
  EXPECT_EQ(entries[0].progress, 0.0);
  EXPECT_EQ(entries[0].kindLabel, QStringLiteral("file"));
  EXPECT_EQ(entries[1].progress, 1.0);
  EXPECT_EQ(entries[1].displayName, QStringLiteral("b.png"));
  EXPECT_EQ(entries[1].kindLabel, QStringLiteral("image"));
  // The overall progress is the mean of the entries: (0 + 1) / 2 is 0.5, shown as 50 percent.
  EXPECT_EQ(ChatAttachmentRules::summarize(entries), (UploadQueueSummary{50, false, false, 0.5}));

  struct Case {
    const char* what;
    QList<UploadQueueEntry> entries;
    UploadQueueSummary summary;
  };
  auto entry = [](double progress, bool failed) {
    UploadQueueEntry e;
    e.progress = progress;
    e.failed = failed;
    return e;
  };
  const UploadQueueEntry failed = entry(0.7, true);
  const UploadQueueEntry zero = entry(0, false);
  const UploadQueueEntry third = entry(1.0 / 3, false);
  // Failed entries raise the failed flag but stay out of the mean: 0.7 failed beside 1/3 gives 1/3
  // and 33 percent, where averaging both would give about 52. With only failed entries the mean is
  // 0, with no division by an empty count.
  for (const Case& c : std::vector<Case>{
           {"only failed", {failed}, {0, true, true, 0}},
           {"failed beside a third", {failed, third}, {33, true, false, 1.0 / 3}},
           {"nothing yet", {zero}, {0, false, true, 0}},
       })
    EXPECT_EQ(ChatAttachmentRules::summarize(c.entries), c.summary) << c.what;

  // The file object has a path but no name; the entry then shows the generic label, not the last
  // part of the path.
  Message nameless = fileRow(-9, MessageType::video, MessageSendStatus::failed, local);
  EXPECT_EQ(ChatAttachmentRules::uploadQueueEntry(nameless).displayName, QStringLiteral("Вложение"));
  EXPECT_EQ(ChatAttachmentRules::uploadQueueEntry(nameless).kindLabel, QStringLiteral("video"));
  EXPECT_TRUE(ChatAttachmentRules::uploadQueueEntry(nameless).failed);
}

}  // namespace
