/*
 * Checks how a message's loosely typed metadata becomes facts about its file: a size text, a
 * transfer label with a progress flag, one merged info map and a local path that really exists.
 * Most tests build a message from a JSON literal, or take a bare value, and compare the result
 * with a table, where an empty optional means there is nothing to show. The functions are static,
 * and the file check behind the path lookup is a replaceable probe shared by all callers, so a
 * test that sets it has to take it out again.
 */
#include "features/chat/data/mappers/message_file_facts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace message_file_facts_test {

using namespace tamrix;

namespace {

// A null json leaves metadata unset, which is a different case from an empty object. The parsed
// value is stored as const, as messages share it.
Message withMetadata(const char* json, MessageSendStatus status = MessageSendStatus::sent) {
  Message m;
  m.id = 1;
  m.sendStatus = status;
  if (json) m.metadata = std::make_shared<const Json>(Json::parse(json));
  return m;
}

TEST(MessageFileFacts, SizeText) {
  const struct {
    Json value;
    std::optional<QString> text;
  } cases[] = {
      {0, QStringLiteral("0 B")},
      {1023, QStringLiteral("1023 B")},
      {1024, QStringLiteral("1.0 KB")},
      {1048575, QStringLiteral("1024.0 KB")},
      {1048576, QStringLiteral("1.0 MB")},
      {1073741824, QStringLiteral("1.0 GB")},
      {"2048", QStringLiteral("2.0 KB")},
      {"12.5", std::nullopt},
      {1536.9, QStringLiteral("1.5 KB")},
      {true, std::nullopt},
      {Json(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageFileFacts::formatFileSize(c.value), c.text) << c.value.dump();
}

TEST(MessageFileFacts, TransferLabelAndProgress) {
  // Label and progress flag are expected separately because neither follows from the other: a
  // failed upload has a label but is not in progress, while the uploading flag alone means
  // progress without a label.
  const struct {
    const char* name;
    const char* metadata;
    MessageSendStatus status;
    std::optional<QString> label;
    bool inProgress;
  } cases[] = {
      {"queued", R"({"file":{"pipeline_stage":"queued"}})", MessageSendStatus::sent, QStringLiteral("В очереди"), true},
      {"compressing", R"({"file":{"pipeline_stage":"compressing"}})", MessageSendStatus::sent,
       QStringLiteral("Адаптация"), true},
      {"encrypting", R"({"file":{"pipeline_stage":"encrypting"}})", MessageSendStatus::sent,
       QStringLiteral("Шифрование"), true},
      {"uploading with progress, truncated", R"({"file":{"pipeline_stage":"uploading","upload_progress":0.456}})",
       MessageSendStatus::sent, QStringLiteral("Загрузка 45%"), true},
      {"stage with blanks and a capital", R"({"file":{"pipeline_stage":" Uploading "}})", MessageSendStatus::sent,
       QStringLiteral("Загрузка"), true},
      {"uploaded", R"({"file":{"pipeline_stage":"uploaded","upload_progress":1}})", MessageSendStatus::sent,
       QStringLiteral("Файл загружен"), true},
      {"sending stage", R"({"file":{"pipeline_stage":"sending"}})", MessageSendStatus::sent, QStringLiteral("Отправка"),
       true},
      {"failed with an error", R"({"file":{"pipeline_stage":"failed","upload_error":" Нет сети "}})",
       MessageSendStatus::failed, QStringLiteral("Нет сети"), false},
      {"failed with an empty error", R"({"file":{"upload_error":""}})", MessageSendStatus::failed, std::nullopt, false},
      {"send status sending, camel progress", R"({"file":{"uploadProgress":"0.5"}})", MessageSendStatus::sending,
       QStringLiteral("Загрузка 50%"), true},
      {"send status sending, nothing yet", nullptr, MessageSendStatus::sending, QStringLiteral("Подготовка"), true},
      {"progress beyond 1 is clamped", R"({"file":{"pipeline_stage":"uploading","upload_progress":7}})",
       MessageSendStatus::sent, QStringLiteral("Загрузка 100%"), true},
      {"uploading flag alone", R"({"file":{"uploading":"yes"}})", MessageSendStatus::sent, std::nullopt, true},
      {"a sent file", R"({"file":{"upload_progress":1}})", MessageSendStatus::sent, std::nullopt, false},
      {"file not a map", R"({"file":"x"})", MessageSendStatus::sent, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const Message m = withMetadata(c.metadata, c.status);
    EXPECT_EQ(MessageFileFacts::transferStatusLabel(m), c.label) << c.name;
    EXPECT_EQ(MessageFileFacts::isTransferInProgress(m), c.inProgress) << c.name;
  }
}

TEST(MessageFileFacts, InfoMapFillsFromTheTopLevelWithoutOverwriting) {
  EXPECT_EQ(MessageFileFacts::fileInfo(withMetadata(nullptr)), std::nullopt);
  // Without a file object there is no map at all, even if the top level holds other keys.
  EXPECT_EQ(MessageFileFacts::fileInfo(withMetadata(R"({"file":"x","caption":"hi"})")), std::nullopt);
  // The top level fills gaps only. url stays /f/1 despite file_url, the null width counts as a gap
  // and takes 640 from image_width, and the blank file_id is left out. Some values then appear
  // under several names: thumb_url also becomes thumbnail and thumbnail_url.
  const auto info = MessageFileFacts::fileInfo(withMetadata(R"({
      "file": {"name": "a.png", "url": "/f/1", "width": null},
      "file_url": "/other", "file_id": "  ", "image_width": 640, "localPath": "/tmp/a.png",
      "auth_tag": "t", "previewUrl": "/p", "thumb_url": "/t"})"));
  ASSERT_TRUE(info);
  const Json expected = Json::parse(R"({
      "name": "a.png", "url": "/f/1", "width": 640, "previewUrl": "/p", "thumb_url": "/t",
      "local_path": "/tmp/a.png", "mac": "t", "preview_url": "/p", "thumbnail": "/t", "thumbnail_url": "/t"})");
  // The whole map is compared, so an unexpected extra key fails the test as well as a missing one.
  EXPECT_EQ(*info, expected) << info->dump();
  // The file object is read, never changed: the message still holds the null width.
  EXPECT_TRUE(withMetadata(R"({"file":{"width":null}})").metadata->at("file").at("width").is_null());
}

TEST(MessageFileFacts, LocalPathOnlyWhenTheFileExists) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The blank in the name is deliberate: it makes the plain and the percent-encoded spelling of
  // the path differ.
  const QString path = dir.path() + QStringLiteral("/My File.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
  file.close();
  const QString encoded = QStringLiteral("file://") + QString(dir.path()).replace(' ', "%20") + "/My%20File.txt";
  EXPECT_EQ(MessageFileFacts::existingLocalFilePath(encoded), path);
  EXPECT_EQ(MessageFileFacts::existingLocalFilePath(QStringLiteral("  ") + path + QStringLiteral(" ")), path);
  // A path without the file scheme is decoded too when that leads to an existing file.
  EXPECT_EQ(MessageFileFacts::existingLocalFilePath(dir.path() + "/My%20File.txt"), path);
  EXPECT_EQ(MessageFileFacts::existingLocalFilePath(QStringLiteral("file:///home/a/My%20File.txt")), std::nullopt);
  // A directory exists but is not a file, so it does not count.
  EXPECT_EQ(MessageFileFacts::existingLocalFilePath(dir.path()), std::nullopt);
  EXPECT_EQ(MessageFileFacts::existingLocalFilePath(QStringLiteral(" ")), std::nullopt);
  EXPECT_EQ(MessageFileFacts::existingLocalFilePath(std::nullopt), std::nullopt);

  // Every check goes through the one probe.
  QStringList asked;
  // The probe stands in for the file system and records what it is asked. It now accepts the path
  // that was rejected above, which shows that the answer comes from the probe.
  MessageFileFacts::setExistsProbe([&asked](const QString& p) {
    asked << p;
    return p == QStringLiteral("/home/a/My File.txt");
  });
  EXPECT_EQ(MessageFileFacts::existingLocalFilePath(QStringLiteral("file:///home/a/My%20File.txt")),
            QStringLiteral("/home/a/My File.txt"));
  // The probe is shared state and refers to the local list by reference, so it must not stay in
  // place after this test.
  MessageFileFacts::setExistsProbe(nullptr);
  // Asked once, with the scheme removed and %20 already decoded; the raw spelling never reached
  // the probe.
  EXPECT_EQ(asked, QStringList{QStringLiteral("/home/a/My File.txt")});
}

}  // namespace

}  // namespace message_file_facts_test
