// Local names of downloaded chat files: the stable key, its hash, the safe names and the answers
// of a host save.
#include "features/conversation/media/file_download_names.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tamrix;

namespace {

using Names = FileDownloadNames;

// With no uuid and empty metadata, the default chat and id give a key that starts with 12_345. An
// id of 0 rules that pair out, and the key then comes from the URL.
Message fileMessage(Json metadata, std::optional<QString> uuid = std::nullopt, int64_t chat = 12, int64_t id = 345) {
  Message m;
  m.chatId = chat;
  m.id = id;
  m.uuid = std::move(uuid);
  m.metadata = std::make_shared<const Json>(std::move(metadata));
  return m;
}

std::optional<QString> keyOf(const Message& m, const QString& url) {
  return FileDownloadNames::buildStableDownloadKey(&m, url);
}

// The key here is abc_1a47e90b: the metadata's file id, which wins over the uuid, and its hash. A
// dot with text on both sides puts the key before the extension. With no dot, or one at the start
// or end, the key goes in front of the whole name.
TEST(FileDownloadNames, TheStableKeyGoesBeforeTheExtensionInTheDefaultFolderOnly) {
  const Message file = fileMessage(Json{{"file", {{"id", "abc"}, {"name", "report.pdf"}}}}, QStringLiteral("u-1"));
  struct Case {
    QString safeName;
    bool defaultFolder;
    QString expected;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("report.pdf"), true, QStringLiteral("report_abc_1a47e90b.pdf")},
      {QStringLiteral("README"), true, QStringLiteral("abc_1a47e90b_README")},
      {QStringLiteral(".env"), true, QStringLiteral("abc_1a47e90b_.env")},
      {QStringLiteral("trailing."), true, QStringLiteral("abc_1a47e90b_trailing.")},
      {QStringLiteral("report.pdf"), false, QStringLiteral("report.pdf")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.safeName.toStdString());
    EXPECT_EQ(Names::buildDownloadCacheFileName(&file, c.safeName, c.defaultFolder, QString()), c.expected);
  }
}

// The sources in order are the metadata's file id, the uuid, the chat and message ids, the file id
// in the URL, and the URL text itself. With none of them there is no key.
TEST(FileDownloadNames, TheKeyTextFallsBackInOrderAndKeepsItsLast24SafeCharacters) {
  const QString url = QStringLiteral("https://h/api/v1/files/77/download?x=1");
  EXPECT_EQ(Names::buildStableDownloadKey(nullptr, QString()), std::nullopt);
  EXPECT_EQ(Names::hashDownloadKey(QStringLiteral("abc")), QStringLiteral("1a47e90b"));
  EXPECT_EQ(keyOf(fileMessage(Json{{"file_id", " f9 "}}, QStringLiteral("u")), url),
            QStringLiteral("f9_") + Names::hashDownloadKey(QStringLiteral("f9")));
  EXPECT_EQ(keyOf(fileMessage(Json::object(), QStringLiteral("u-1")), url),
            QStringLiteral("u-1_") + Names::hashDownloadKey(QStringLiteral("u-1")));
  const Message bare = fileMessage(Json::object());
  EXPECT_EQ(Names::buildStableDownloadKey(&bare, url), QStringLiteral("12_345_43d8688f"));
  EXPECT_EQ(keyOf(fileMessage(Json::object(), std::nullopt, 12, 0), url),
            QStringLiteral("77_") + Names::hashDownloadKey(QStringLiteral("77")));
  // The hash covers the trimmed text before unsafe characters are replaced: "/x y" is hashed,
  // while "_x_y" is what the name shows.
  EXPECT_EQ(Names::buildStableDownloadKey(nullptr, QStringLiteral(" /x y ")),
            QStringLiteral("_x_y_") + Names::hashDownloadKey(QStringLiteral("/x y")));

  // These are 29 characters, 30 once Z is added. Keeping the last 24 drops abcdef and leaves the
  // slash first, which becomes the leading underscore. The hash still covers all 30, so ids that
  // differ only in the dropped part can be told apart.
  const QString thirty = QStringLiteral("abcdef/123456789012345678901x");
  ASSERT_EQ(thirty.size(), 29);
  const QString key30 = thirty + QLatin1Char('Z');
  const auto key = keyOf(fileMessage(Json{{"file_id", key30.toStdString()}}), QString());
  EXPECT_EQ(*key, QStringLiteral("123456789012345678901xZ").prepend(QLatin1Char('_')) + QLatin1Char('_') +
                      Names::hashDownloadKey(key30));
  EXPECT_EQ(key->section(QLatin1Char('_'), 0, -2).size(), 24);
}

TEST(FileDownloadNames, SafeNamesAndHostSaveNamesNeverLeaveTheFolder) {
  EXPECT_EQ(Names::sanitizeFileName(QStringLiteral("a/b:c?.txt")), QStringLiteral("a_b_c_.txt"));
  EXPECT_EQ(Names::sanitizeFileName(QStringLiteral("   ")), QStringLiteral("file"));
  // What follows the last slash or backslash is kept. If that is empty or a dot name, it cannot
  // name a file, and "file" is used.
  EXPECT_EQ(Names::hostSaveName(QStringLiteral("../../.ssh/authorized_keys")), QStringLiteral("authorized_keys"));
  EXPECT_EQ(Names::hostSaveName(QStringLiteral("C:\\Users\\x\\evil.exe")), QStringLiteral("evil.exe"));
  EXPECT_EQ(Names::hostSaveName(QStringLiteral("dir/..")), QStringLiteral("file"));
  EXPECT_EQ(Names::hostSaveName(QStringLiteral(".")), QStringLiteral("file"));
  EXPECT_EQ(Names::hostSaveName(QStringLiteral("a/")), QStringLiteral("file"));

  EXPECT_EQ(Names::extractFileIdFromUrl(QStringLiteral("https://h/api/v1/files/77/download")), QStringLiteral("77"));
  EXPECT_EQ(Names::extractFileIdFromUrl(QStringLiteral("https://h/media/77.pdf")), std::nullopt);
  // A text type is enough despite the .bin ending; without a type the extension decides, whatever
  // its letter case.
  EXPECT_TRUE(Names::isPreviewableDocument(QStringLiteral("notes.bin"), QStringLiteral("text/plain")));
  EXPECT_FALSE(Names::isPreviewableDocument(QStringLiteral("archive.zip"), QStringLiteral("application/zip")));
  EXPECT_TRUE(Names::isPreviewableDocument(QStringLiteral("Plan.DOCX"), std::nullopt));

  using Toast = Names::SaveToast;
  // A plain true carries no path, so the requested name is shown. A text answer is taken as a
  // path, trimmed and cut to its last part.
  EXPECT_EQ(Names::saveToDownloadsToast(true, QStringLiteral("a.pdf")),
            (Toast{true, QStringLiteral("✅ Сохранено в Загрузки: a.pdf")}));
  EXPECT_EQ(Names::saveToDownloadsToast(" /home/me/Downloads/x.pdf ", QStringLiteral("a.pdf")),
            (Toast{true, QStringLiteral("✅ Сохранено: x.pdf")}));
  // The number 1 does not pass for true, and an empty text does not pass for a path.
  for (const Json& failed : {Json(false), Json(""), Json(nullptr), Json(1)})
    EXPECT_EQ(Names::saveToDownloadsToast(failed, QStringLiteral("a.pdf")),
              (Toast{false, QStringLiteral("Не удалось сохранить файл")}));
}

}  // namespace
