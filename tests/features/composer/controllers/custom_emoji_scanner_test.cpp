// The user's emoji folder: file names to code points, and what a scan takes from a small tree.
#include "features/composer/controllers/custom_emoji_scanner.h"

#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace custom_emoji_scanner_test {

using namespace tamrix;

namespace {

// Checks how a file name becomes an emoji and how a folder tree becomes a list of assets. The
// first test hands stems straight to emojiFromFileName; the second builds a real tree in a
// temporary directory with touch() and compares the whole result of scanFolder. Both write the
// emoji they expect as code points, which points() turns into the UTF-16 text that a QString
// holds.
QString points(std::initializer_list<char32_t> list) {
  const std::u32string text(list);
  return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

// Makes the parent folders first, because QFile::open does not create them. The ASSERT leaves this
// helper alone: the test is marked failed, but its caller carries on.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write("x");
}

}  // namespace

TEST(CustomEmojiScanner, FileNamesGiveTheirCodePoints) {
  struct Case {
    QString stem;
    std::optional<QString> emoji;
  };
  for (const Case& k : {
           // One bad part rejects the whole name: 110000 lies just past the last code point
           // 10FFFF, and d800 is a surrogate, so 1f600_d800 gives nothing although its first part
           // is good.
           Case{QStringLiteral("1f600"), points({0x1F600})},
           Case{QStringLiteral("1F600"), points({0x1F600})},
           Case{QStringLiteral("  1f600 "), points({0x1F600})},
           Case{QStringLiteral("emoji_u1f469_200d_1f4bb"), points({0x1F469, 0x200D, 0x1F4BB})},
           Case{QStringLiteral("0x1f44d-1f3fd"), points({0x1F44D, 0x1F3FD})},
           Case{QStringLiteral("u2764 fe0f"), points({0x2764, 0xFE0F})},
           Case{QStringLiteral("😀"), QStringLiteral("😀")},
           Case{QStringLiteral("smile"), std::nullopt},
           Case{QStringLiteral("110000"), std::nullopt},
           Case{QStringLiteral("1f600_d800"), std::nullopt},
           Case{QStringLiteral("1f600x"), std::nullopt},
           Case{QStringLiteral("a"), std::nullopt},
           Case{QStringLiteral("   "), std::nullopt},
       }) {
    EXPECT_EQ(CustomEmojiScanner::emojiFromFileName(k.stem), k.emoji) << k.stem.toStdString();
  }
}

TEST(CustomEmojiScanner, AScanTakesNamedPicturesAtAnyDepthAndNoLinks) {
  tamrix::testing::TempDir dir;
  const QString root = dir.file("emoji");
  touch(root + "/1f600.svg");
  touch(root + "/nested/1F600.PNG");
  touch(root + "/smile.png");
  touch(root + "/1f44d.txt");
  touch(root + "/.svg");
  touch(root + "/noextension");
  touch(root + "/deeper/still/1f525.webp");
  const QString outside = dir.file("elsewhere");
  touch(outside + "/1f4a9.png");
  ASSERT_TRUE(QFile::link(outside, root + "/linked"));
  // The picture outside is reachable both through a linked folder and through a linked file, so
  // 1f4a9 would show up if either kind of link were followed.
  ASSERT_TRUE(QFile::link(outside + "/1f4a9.png", root + "/1f4a9.png"));

  const auto assets = CustomEmojiScanner::scanFolder(root);
  // U+1F600 stands here twice: two files for one emoji give two assets, without merging. The last
  // field is true for the .svg alone.
  std::vector<CustomEmojiAsset> expected{
      {points({0x1F600}), QFileInfo(root + "/1f600.svg").absoluteFilePath(), true},
      {points({0x1F525}), QFileInfo(root + "/deeper/still/1f525.webp").absoluteFilePath(), false},
      {points({0x1F600}), QFileInfo(root + "/nested/1F600.PNG").absoluteFilePath(), false},
  };
  // EXPECT_EQ compares element by element, so the expected list is put into path order, the order
  // the scan must return.
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(assets, expected);
  EXPECT_TRUE(CustomEmojiScanner::scanFolder(root + "/missing").empty());
}

}  // namespace custom_emoji_scanner_test
