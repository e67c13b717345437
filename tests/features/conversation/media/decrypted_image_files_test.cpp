// Decrypted pictures for the viewer: owner-only files in an owner-only folder, unique names even
// within one millisecond, safe names, deleted one by one and all at once (the set's end).
#include "features/conversation/media/decrypted_image_files.h"

#include "support/temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

using tamrix::DecryptedImageFiles;

namespace {

mode_t modeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  return st.st_mode & 0777;
}

TEST(DecryptedImageFiles, SafeNames) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", "image.png"},
               {"   ", "image.png"},
               {"a b/c.jpg", "a_b_c.jpg"},
               {"снимок.png", "______.png"},
               {"../x-y_z.JPG", ".._x-y_z.JPG"}};
  for (const auto& c : cases) EXPECT_EQ(DecryptedImageFiles::safeFileName(c.in), c.out) << c.in;
}

TEST(DecryptedImageFiles, PrivateUniqueAndGoneWhenTheViewerCloses) {
  tamrix::testing::TempDir dir;
  const QString folder = dir.file("private");
  std::optional<QString> first, second;
  {
    DecryptedImageFiles files(folder);
    first = files.write("one", "photo.jpg", 1000);
    second = files.write("two", "photo.jpg", 1000);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(QFileInfo(*first).fileName().startsWith("tamrix_decrypted_1000_"));
    EXPECT_TRUE(first->endsWith("_photo.jpg"));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_EQ(modeOf(*first), mode_t(0600));
    QFile f(*second);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "two");
    files.remove(*first);
    EXPECT_FALSE(QFileInfo::exists(*first));
    EXPECT_TRUE(QFileInfo::exists(*second));
    // A path it did not write is left alone.
    QFile other(folder + "/other.png");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    files.remove(other.fileName());
    EXPECT_TRUE(QFileInfo::exists(other.fileName()));
  }
  // The set's end takes the rest with it.
  EXPECT_FALSE(QFileInfo::exists(*second));
}

}  // namespace
