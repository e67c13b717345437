/*
 * Checks which view an image message gets: a local file, a network image, an encrypted preview, a
 * receiving placeholder or plain text. The choice depends on whether the message is the user's
 * own, on its id and send status, on the file metadata and attachments, and on which files exist
 * on disk. The fixture makes real files inside and outside a folder that stands for the program's
 * own, and passes the folder test in as a callback. A last test covers the toast shown when an
 * image is tapped before it is ready.
 */
#include "features/conversation/message_rules/image_message_view.h"

#include "services/urls/file_url_resolver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace image_message_view_test {

using namespace tamrix;

namespace {

using Kind = ImageMessageView::Kind;

// Two folders on disk: the program's own (trusted for anyone's message) and elsewhere.
class ImageMessageViewTest : public ::testing::Test {
protected:
  // The folders are asserted first because both touch calls write into them.
  void SetUp() override {
    ASSERT_TRUE(own.isValid() && elsewhere.isValid());
    ownFile = touch(own.path() + "/received.jpg");
    strayFile = touch(elsewhere.path() + "/photo.jpg");
  }

  // Creates a real file for the local path cases. It uses EXPECT since the ASSERT macros cannot be
  // used in a function that returns a value.
  static QString touch(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    return path;
  }

  ImageMessageView choose(const Message& m, bool mine) const {
    // The closing slash makes the prefix test stop at a folder boundary: without it "/tmp/ab/x"
    // would count as inside "/tmp/a".
    const QString root = own.path() + "/";
    return ImageMessageView::choose(m, mine, resolver, [root](const QString& p) { return p.startsWith(root); });
  }

  // The first argument is the JSON of the file map, not a path; it is parsed and stored under
  // "file" in the metadata.
  static Message image(const QString& file, const QStringList& attachments = {}) {
    Message m;
    m.type = MessageType::image;
    m.content = QStringLiteral("photo");
    m.attachments = attachments;
    m.metadata = std::make_shared<const Json>(Json{{"file", Json::parse(file.toStdString())}});
    return m;
  }

  // Each test gets a fresh fixture, and the folders with their files are removed when it is
  // destroyed.
  QTemporaryDir own, elsewhere;
  QString ownFile, strayFile;
  FileUrlResolver resolver{QStringLiteral("https://p.example")};
};

TEST_F(ImageMessageViewTest, OwnPendingImageWaitsThenFallsBackOnceUploaded) {
  // Still compressing, the own image has something to wait for and shows the placeholder. Once the
  // stage is "uploaded" or "sending" it drops to text, as there is neither a local file nor a URL
  // to draw.
  const struct {
    const char* stage;
    Kind expected;
  } cases[] = {
      {"compressing", Kind::receivingPlaceholder},
      {"uploaded", Kind::fallbackText},
      {"sending", Kind::fallbackText},
  };
  for (const auto& c : cases) {
    Message m = image(QStringLiteral(R"({"mime":"image/jpeg","pipeline_stage":"%1"})").arg(c.stage));
    // Id 0, a temporary uuid and the sending status together make this a message the server does
    // not know yet.
    m.id = 0;
    m.uuid = QStringLiteral("temp-1");
    m.sendStatus = MessageSendStatus::sending;
    EXPECT_EQ(choose(m, true).kind, c.expected) << c.stage;
  }
  // Known to the server: no placeholder even while sending.
  Message known = image(R"({"mime":"image/jpeg","pipeline_stage":"compressing"})");
  known.id = 42;
  known.sendStatus = MessageSendStatus::sending;
  EXPECT_EQ(choose(known, true).kind, Kind::fallbackText);
}

TEST_F(ImageMessageViewTest, OthersImageWithoutUrlIsReceivedOnlyWhenItLooksLikeOne) {
  // Without a URL, an image MIME type or an image extension in any letter case is enough for the
  // placeholder; a size alone says nothing about the kind.
  EXPECT_EQ(choose(image(R"({"mime":"image/png"})"), false).kind, Kind::receivingPlaceholder);
  EXPECT_EQ(choose(image(R"({"name":"Cat.HEIC"})"), false).kind, Kind::receivingPlaceholder);
  EXPECT_EQ(choose(image(R"({"size":12})"), false).kind, Kind::fallbackText);
}

TEST_F(ImageMessageViewTest, LocalFilesCountForOwnMessagesOrInsideOurFolders) {
  const QString stray = QStringLiteral(R"({"url":"https://p.example/f/1.jpg","local_path":"%1"})").arg(strayFile);
  // For an own message the file on disk wins over the URL, which is why name() reports
  // own_local_preferred.
  const ImageMessageView mine = choose(image(stray), true);
  EXPECT_EQ(mine.kind, Kind::localPendingPreview);
  EXPECT_EQ(mine.name(), QStringLiteral("own_local_preferred"));
  EXPECT_EQ(mine.localPath, strayFile);

  // A sender cannot make our bubble show a file of this computer outside the program's folders.
  const ImageMessageView theirs = choose(image(stray), false);
  EXPECT_EQ(theirs.kind, Kind::networkImage);
  EXPECT_EQ(theirs.previewUrl, QStringLiteral("https://p.example/f/1.jpg"));
  EXPECT_EQ(theirs.localPath, std::nullopt);
  // With no URL to fall back on, the refused local path leaves the placeholder, just as if the
  // path were absent.
  EXPECT_EQ(choose(image(QStringLiteral(R"({"mime":"image/png","local_path":"%1"})").arg(strayFile)), false).kind,
            Kind::receivingPlaceholder);

  // The same kind of message from another sender is accepted here because its path lies under the
  // program's folder.
  const ImageMessageView inside =
      choose(image(QStringLiteral(R"({"mime":"image/png","local_path":"%1"})").arg(ownFile)), false);
  EXPECT_EQ(inside.kind, Kind::localPendingPreview);
  EXPECT_EQ(inside.name(), QStringLiteral("local_pending_preview"));
}

TEST_F(ImageMessageViewTest, AttachmentPathIsTheLocalFileAndTheServerUrlTheNetworkOne) {
  // The blank attachment is skipped and the next one, a path that exists on disk, becomes the
  // local file. The URL is still kept beside it although the local file is what gets shown.
  const ImageMessageView v =
      choose(image(R"({"url":"https://p.example/f/9.jpg"})", {QStringLiteral(" "), strayFile}), true);
  EXPECT_EQ(v.localPath, strayFile);
  EXPECT_EQ(v.networkUrl, QStringLiteral("https://p.example/f/9.jpg"));
  EXPECT_EQ(v.kind, Kind::localPendingPreview);
}

TEST_F(ImageMessageViewTest, EncryptedImageUsesTheServerPathMadeAbsolute) {
  // The relative attachment path is joined to the resolver's base address.
  const ImageMessageView v = choose(image(R"({"encrypted_payload":true,"nonce":"n"})", {"/uploads/abc.bin"}), false);
  EXPECT_EQ(v.kind, Kind::encryptedPreview);
  EXPECT_TRUE(v.encrypted);
  EXPECT_EQ(v.encryptedUrl, QStringLiteral("https://p.example/uploads/abc.bin"));
  // The flag is read leniently; without it the same message is a plain network image.
  EXPECT_EQ(choose(image(R"({"encrypted_payload":"yes"})", {"/uploads/abc.bin"}), false).kind, Kind::encryptedPreview);
  EXPECT_EQ(choose(image(R"({})", {"/uploads/abc.bin"}), false).kind, Kind::networkImage);
}

TEST_F(ImageMessageViewTest, TapDuringTransferToastsTheStatus) {
  // The status label is appended when there is one, otherwise the toast stays general. An image
  // with a URL that has been sent needs no toast, so the result is nullopt.
  const struct {
    const char* file;
    MessageSendStatus status;
    std::optional<QString> expected;
  } cases[] = {
      {R"({"pipeline_stage":"encrypting"})", MessageSendStatus::sending,
       QStringLiteral("Изображение ещё не готово: Шифрование")},
      // Uploading with no stage and a failed send has no label of its own.
      {R"({"uploading":true})", MessageSendStatus::failed, QStringLiteral("Изображение ещё подготавливается")},
      {R"({"url":"https://p.example/f/1.jpg"})", MessageSendStatus::sent, std::nullopt},
  };
  for (const auto& c : cases) {
    Message m = image(c.file);
    m.sendStatus = c.status;
    EXPECT_EQ(ImageMessageView::notReadyToast(m), c.expected) << c.file;
  }
}

}  // namespace

}  // namespace image_message_view_test
