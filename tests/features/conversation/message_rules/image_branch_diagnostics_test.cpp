/*
 * Checks the diagnostic lines written when an image bubble picks its view. The line about the
 * chosen branch is written once per message and view, through a memory of entries already logged,
 * while the decrypt line is repeated on each call for an encrypted view. Both that memory and the
 * logger's observer are shared static state, so the Lines guard resets them around each test.
 */
#include "features/conversation/message_rules/image_branch_diagnostics.h"

#include "logging/leveled_logger.h"

#include <gtest/gtest.h>

namespace image_branch_diagnostics_test {

using namespace tamrix;

namespace {

// Collects log lines for as long as it lives. Declare it before the first logging call of a test,
// or earlier entries in the memory could suppress expected lines.
struct Lines {
  Lines() {
    ImageBranchDiagnostics::clear();
    LeveledLogger::setObserver([this](LeveledLogger::Level, const QString&, const QString& line) { all << line; });
  }
  ~Lines() {
    // The observer captures this, so it has to be taken off before the list it appends to is
    // destroyed.
    LeveledLogger::setObserver({});
    ImageBranchDiagnostics::clear();
  }
  int starting(const QString& prefix) const {
    return int(std::count_if(all.begin(), all.end(), [&](const QString& l) { return l.startsWith(prefix); }));
  }
  QStringList all;
};

Message imageMessage(int64_t id, const char* file) {
  Message m;
  m.id = id;
  m.type = MessageType::image;
  m.attachments = {QStringLiteral("/uploads/a.bin")};
  m.metadata = std::make_shared<const Json>(Json{{"file", Json::parse(file)}});
  return m;
}

TEST(ImageBranchDiagnostics, ViewLineOncePerMessageAndViewDecryptLineEveryTime) {
  Lines lines;
  const Message m = imageMessage(12, R"({"id":5,"mime":"image/jpeg","encrypted_payload":true,"nonce":"n"})");
  ImageMessageView view;
  view.kind = ImageMessageView::Kind::encryptedPreview;
  view.encrypted = true;
  view.encryptedUrl = QStringLiteral("https://p.example/uploads/a.bin");
  // The two identical calls separate the rules: the branch line must appear once, the decrypt line
  // twice.
  ImageBranchDiagnostics::log(m, view);
  ImageBranchDiagnostics::log(m, view);
  EXPECT_EQ(lines.starting("[MessageBubble.ImageBranch] IMG_DIAG branch=encrypted_preview msg=12"), 1);
  EXPECT_EQ(lines.starting("[MediaDecrypt] MEDIA_DECRYPT_DIAG msg=12"), 2);
  // The file id and the MIME type come from the message metadata, while the address comes from the
  // view's encryptedUrl.
  EXPECT_TRUE(
      lines.all.contains("[MessageBubble.ImageBranch] IMG_DIAG branch=encrypted_preview msg=12 encrypted=true "
                         "attachments=1 imageUrl=https://p.example/uploads/a.bin fileId=5 mime=image/jpeg"))
      << lines.all.join('\n').toStdString();
  EXPECT_TRUE(
      lines.all.contains("[MediaDecrypt] MEDIA_DECRYPT_DIAG msg=12 encPayload=true fileId=5 mime=image/jpeg "
                         "hasNonce=true hasMac=false hasEncKeys=false "
                         "effectiveUrl=https://p.example/uploads/a.bin"));

  // Another view of the same message is a line of its own; a plain one writes no decrypt line.
  ImageMessageView text;
  // A default view logs as fallback_text, and values that are absent print as "-". The message id
  // repeats, yet the line is written because the branch differs.
  ImageBranchDiagnostics::log(imageMessage(12, "{}"), text);
  EXPECT_TRUE(
      lines.all.contains("[MessageBubble.ImageBranch] IMG_DIAG branch=fallback_text msg=12 encrypted=false "
                         "attachments=1 imageUrl=- fileId=- mime=-"));
  EXPECT_EQ(lines.starting("[MediaDecrypt]"), 2);
}

TEST(ImageBranchDiagnostics, TheMemoryEmptiesPastItsLimitKeepingTheNewEntry) {
  Lines lines;
  // Fills the memory exactly to its limit; remember() returns true for an entry it has not seen.
  for (int i = 0; i < ImageBranchDiagnostics::kMaxEntries; ++i)
    ASSERT_TRUE(ImageBranchDiagnostics::remember(QStringLiteral("m%1|network_image_preview").arg(i)));
  // At the limit nothing has been dropped yet, so the first entry is still known.
  EXPECT_FALSE(ImageBranchDiagnostics::remember(QStringLiteral("m0|network_image_preview")));
  // One entry past the limit empties the memory, and the new entry must be stored after that, not
  // before, or it would be lost too.
  EXPECT_TRUE(ImageBranchDiagnostics::remember(QStringLiteral("new|network_image_preview")));
  // Emptied: the first one is written again, the newest stays remembered.
  EXPECT_TRUE(ImageBranchDiagnostics::remember(QStringLiteral("m0|network_image_preview")));
  // Two entries are now held, so this one is still a repeat.
  EXPECT_FALSE(ImageBranchDiagnostics::remember(QStringLiteral("new|network_image_preview")));
}

}  // namespace

}  // namespace image_branch_diagnostics_test
