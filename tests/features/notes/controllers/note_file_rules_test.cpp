// A note's files as the bubble and the edit dialog see them: both kind rule sets, the size text,
// where a stored path points, and which server images carry the token.
#include "features/notes/controllers/note_file_rules.h"

#include "config/api_config.h"
#include "services/urls/file_url_resolver.h"

#include <gtest/gtest.h>

namespace tamrix::testing::note_file_rules_test {
namespace {

using Kind = NoteFileRules::Kind;

// The name and size are fixed, so the cases below differ only in path and MIME type.
NoteEntryFile file(const char* path, const char* mime) {
  return NoteEntryFile{QString::fromUtf8(path), QStringLiteral("f"), QString::fromUtf8(mime), 1};
}

TEST(NoteFileRulesTest, KindsByTheNoteRulesAndByTheFileRowsNarrowerOnes) {
  struct Case {
    const char* name;
    NoteEntryFile file;
    Kind note;
    Kind row;
  };
  // The two rule sets part on images and on the wav, which count for the note but stay plain files
  // in the row. Endings match in any letter case, as a.GIF shows, while "Image/PNG" on a path
  // without an ending gives file, so the type is compared exactly.
  const Case cases[] = {
      {"a capital GIF without a type", file("/tmp/a.GIF", ""), Kind::image, Kind::file},
      {"an image type on any path", file("/tmp/a.bin", "image/png"), Kind::image, Kind::file},
      {"a capital PDF without a type", file("/tmp/a.PDF", ""), Kind::pdf, Kind::pdf},
      {"a PDF type on any path", file("/tmp/a", "application/pdf"), Kind::pdf, Kind::pdf},
      {"a wav sent as octet-stream", file("/tmp/a.wav", "application/octet-stream"), Kind::audio, Kind::file},
      {"an ogg with its type", file("/tmp/a.ogg", "audio/ogg"), Kind::audio, Kind::audio},
      {"an mp3 without a type", file("/tmp/a.MP3", ""), Kind::audio, Kind::audio},
      {"a type in other letter case", file("/tmp/a", "Image/PNG"), Kind::file, Kind::file},
      {"a plain document", file("/tmp/a.docx", "application/msword"), Kind::file, Kind::file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NoteFileRules::kind(c.file), c.note);
    EXPECT_EQ(NoteFileRules::rowKind(c.file), c.row);
  }
}

TEST(NoteFileRulesTest, SizesUseOneDecimalAndThePointFromTheUnitsOwnBoundary) {
  // The unit is picked from the raw byte count before rounding. 1048575 is one byte short of a
  // megabyte, so it stays in KB, where 1023.999 rounds up to "1024.0 KB". Zero and negative sizes
  // give an empty text instead of "0 B".
  const std::pair<int64_t, const char*> cases[] = {
      {-5, ""},
      {0, ""},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(NoteFileRules::formatSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(NoteFileRulesTest, ServerPathsGetThePublicBaseAndEverythingElseStays) {
  const FileUrlResolver urls(QStringLiteral("https://api.example.test"));
  // A leading slash is not enough to make a server path: /home/me/a.png stays local, and
  // uploads/x.png without its slash stays as well. Blanks around the path are cut before it is
  // judged.
  const std::pair<const char*, const char*> cases[] = {
      {"  /uploads/x.png", "https://api.example.test/uploads/x.png"},
      {"/api/v1/files/7/download", "https://api.example.test/api/v1/files/7/download"},
      {"uploads/x.png", "uploads/x.png"},
      {"https://cdn.example.test/a.png", "https://cdn.example.test/a.png"},
      {"/home/me/a.png", "/home/me/a.png"},
      {"   ", ""},
  };
  for (const auto& [stored, resolved] : cases) {
    const QString out = NoteFileRules::resolvePath(QString::fromUtf8(stored), urls);
    EXPECT_EQ(out, QString::fromUtf8(resolved)) << stored;
  }
  EXPECT_TRUE(NoteFileRules::isRemote(QStringLiteral("http://x")));
  // A stored server path does not count as remote in its raw form; it has to go through
  // resolvePath first to gain its scheme and host.
  EXPECT_FALSE(NoteFileRules::isRemote(QStringLiteral("/uploads/x")));
}

TEST(NoteFileRulesTest, OnlyOurFileApiGetsTheBearerWhileATokenIsThere) {
  // The base comes from the configuration, so the test follows whichever host is set there.
  const QString base = ApiConfig::publicBaseUrl();
  const QString own = base + QStringLiteral("/api/v1/files/9/download");
  EXPECT_EQ(NoteFileRules::authorization(own, QStringLiteral("tok")), QStringLiteral("Bearer tok"));
  EXPECT_FALSE(NoteFileRules::authorization(own, std::nullopt));
  // An empty token counts as no token, so no header with a bare "Bearer " is made.
  EXPECT_FALSE(NoteFileRules::authorization(own, QString()));
  // The host has to match: the file API's path under another host gets no token.
  EXPECT_FALSE(
      NoteFileRules::authorization(QStringLiteral("https://evil.example/api/v1/files/9"), QStringLiteral("t")));
  // The path has to match too: an upload on the right host goes without the token.
  EXPECT_FALSE(NoteFileRules::authorization(base + QStringLiteral("/uploads/x.png"), QStringLiteral("t")));
}

}  // namespace
}  // namespace tamrix::testing::note_file_rules_test
