// What a forwarded note travels with: its header and text, the names downloaded files are written
// under, and the concrete MIME types of wildcard ones.
#include "features/notes/controllers/note_forward_rules.h"

#include <gtest/gtest.h>

namespace tamrix::testing::note_forward_rules_test {
namespace {

TEST(NoteForwardRulesTest, ThePayloadNamesTheSourceWhenItKnowsIt) {
  struct Case {
    const char* name;
    std::optional<QString> title;
    std::optional<QString> sender;
    const char* text;
    const char* payload;
  };
  // The title follows the colon directly and the sender comes after "от". A blank title counts as
  // none, so the colon goes with it, and " Анна " is trimmed. A blank text also drops the empty
  // line after the header.
  const Case cases[] = {
      {"chat and sender", QStringLiteral("Работа"), QStringLiteral("Анна"), "Купить хлеб",
       "↪ из заметок: Работа от Анна\n\nКупить хлеб"},
      {"sender only", std::nullopt, QStringLiteral(" Анна "), "  текст ", "↪ из заметок: от Анна\n\nтекст"},
      {"blank source", QStringLiteral("  "), std::nullopt, "текст", "↪ из заметок\n\nтекст"},
      {"neither source nor text", std::nullopt, std::nullopt, "  ", "↪ из заметок"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new note for each case keeps a title or sender from leaking into the next one.
    NoteEntry note;
    note.sourceChatTitle = c.title;
    note.sourceSenderName = c.sender;
    note.text = QString::fromUtf8(c.text);
    EXPECT_EQ(NoteForwardRules::payload(note), QString::fromUtf8(c.payload));
  }
}

TEST(NoteForwardRulesTest, FileNamesKeepLettersOfAnyScriptAndFallBackToTheUrl) {
  struct Case {
    const char* name;
    const char* url;
    const char* safe;
  };
  // Each character that is refused becomes one underscore, so "a/b\c", a tab and "q?" give
  // a_b_c_q_. The letter 𝒜 takes two UTF-16 units in a QString, so a filter that judged single
  // units would lose it. An empty name takes the URL's last segment, percent-decoded and then
  // cleaned: abc%20d.png becomes abc_d.png. With no segment either, or with only dots, the name is
  // note_file. Replaced slashes keep "../../etc/passwd" a single name inside its folder.
  const Case cases[] = {
      {"Договор аренды.pdf", "https://h/x", "Договор_аренды.pdf"},
      {"Фото.png", "https://h/x", "Фото.png"},
      {"Скан.png", "https://h/x", "Скан.png"},
      {"写真 𝒜.jpg", "https://h/x", "写真_𝒜.jpg"},
      {"a/b\\c\tq?.txt", "https://h/x", "a_b_c_q_.txt"},
      {"..", "https://h/x", "note_file"},
      {"report-2025_v1.PDF", "https://h/x", "report-2025_v1.PDF"},
      {"", "https://h/api/v1/files/abc%20d.png", "abc_d.png"},
      {"   ", "https://h/dir/", "note_file"},
      {"", "", "note_file"},
      {"../../etc/passwd", "https://h/x", ".._.._etc_passwd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NoteForwardRules::sanitizeFileName(QString::fromUtf8(c.name), QString::fromUtf8(c.url)),
              QString::fromUtf8(c.safe))
        << c.name;
}

TEST(NoteForwardRulesTest, WildcardTypesBecomeConcreteByTheEnding) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"image/*", "/tmp/A.HEIC", "image/heic"},       {"image/*", "/tmp/a.bmp", "image/octet-stream"},
      {"audio/ogg", "/tmp/a.mp3", "audio/ogg"},       {"*/*", "/tmp/a.mov", "video/quicktime"},
      {"*/*", "/tmp/a", "octet-stream/octet-stream"}, {"audio/*", "/tmp/voice.m4a", "audio/mp4"},
  };
  for (const auto& [mime, path, out] : cases)
    EXPECT_EQ(NoteForwardRules::normalizeWildcardMime(QString::fromUtf8(mime), QString::fromUtf8(path)),
              QString::fromUtf8(out))
        << mime << " " << path;
}

}  // namespace
}  // namespace tamrix::testing::note_forward_rules_test
