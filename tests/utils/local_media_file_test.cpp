// Stored local paths and file URIs of attachments turned into local files.
#include "utils/local_media_file.h"

#include "core/errors/app_exception.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using tamrix::resolveLocalMediaFile;

namespace {

TEST(LocalMediaFile, OnlyAbsolutePathsAndLocalFileUrisResolve) {
  // The second value is the expected path, and nullopt means the text names no local file. Outer
  // blanks are trimmed, and a file URI is percent-decoded, so my%20clip.mp4 becomes "my clip.mp4".
  // A relative path and other schemes give an empty answer, not an error.
  const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
      {QString("  /data/a.jpg  "), QString("/data/a.jpg")},
      {QString("file:///data/my%20clip.mp4"), QString("/data/my clip.mp4")},
      {QString("data/a.jpg"), std::nullopt},
      {QString("https://h.example/a.jpg"), std::nullopt},
      {QString("content://media/1"), std::nullopt},
      {QString("   "), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto file = resolveLocalMediaFile(text);
    EXPECT_EQ(file ? std::optional<QString>(file->filePath()) : std::nullopt, expected)
        << text.value_or("<none>").toStdString();
  }
  // These do use the file scheme, but a host, a query or a fragment makes them throw instead of
  // giving nullopt, so a caller has to handle both outcomes.
  for (const char* uri : {"file://server/share/a.jpg", "file:///a.jpg?x=1", "file:///a.jpg#frag"})
    EXPECT_THROW(resolveLocalMediaFile(QString(uri)), tamrix::AppException) << uri;
}

TEST(LocalMediaFile, TheExistingFormChecksTheDisk) {
  tamrix::testing::TempDir dir;
  const QString present = dir.file("here.m4a");
  // Opening for writing creates the file; it stays empty, and an empty file still counts as
  // existing.
  QFile file(present);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const QString absent = dir.file("gone.m4a");
  // The plain form judges the text alone, so a missing file still resolves; the existing form
  // gives nullopt for the same path.
  EXPECT_TRUE(resolveLocalMediaFile(absent));
  EXPECT_FALSE(tamrix::testing::runTask(tamrix::resolveExistingLocalMediaFile(absent)));
  EXPECT_EQ(tamrix::testing::runTask(tamrix::resolveExistingLocalMediaFile(present))->filePath(), present);
}

}  // namespace
