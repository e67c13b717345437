/*
 * Checks where AppPaths places stored data and temporary files. Data paths derive from a given
 * root, while the temporary folder is created on demand and shared by later calls in the process.
 */
#include "platform/app_paths.h"

#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using tamrix::platform::AppPaths;

namespace {

TEST(AppPaths, DataLivesUnderTheApplicationSupportFolder) {
  tamrix::testing::TempDir root;
  AppPaths paths(root.path());
  EXPECT_EQ(paths.dataDir(), root.path() + "/tamrix_data");
  EXPECT_EQ(paths.boxStoreDir(), root.path() + "/tamrix_data/hive");
  EXPECT_TRUE(AppPaths::ensureDir(paths.boxStoreDir()));
  EXPECT_TRUE(QFileInfo(paths.boxStoreDir()).isDir());
  EXPECT_FALSE(AppPaths().appSupportDir().isEmpty());
}

TEST(AppPaths, TemporaryFilesGoToAPrivateUnpredictableFolder) {
  const QString dir = AppPaths::privateTempDir();
  ASSERT_FALSE(dir.isEmpty());
  // A repeated call returns the same folder, so files created at different times sit together.
  EXPECT_EQ(dir, AppPaths::privateTempDir());
  QFileInfo info(dir);
  EXPECT_TRUE(info.isDir());
  // Masks out the owner bits; what remains must be empty, so a mode such as 0750 would fail.
  EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                  QFile::WriteOther | QFile::ExeOther),
            QFile::Permissions());
  // The X placeholders must have been replaced.
  EXPECT_NE(QFileInfo(dir).fileName(), QString("tamrix-XXXXXX"));
  const QString a = AppPaths::privateTempPath("upload-XXXXXX.bin");
  const QString b = AppPaths::privateTempPath("upload-XXXXXX.bin");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.startsWith(dir + "/upload-"));
  EXPECT_TRUE(a.endsWith(".bin"));
}

}  // namespace
