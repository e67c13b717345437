// Long file names shortened to 20 characters for media views.
#include "utils/display_file_name.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayFileName, ShortensToTwentyKeepingAShortExtension) {
  const std::pair<QString, QString> cases[] = {
      {"  abcdefghijklmnopqrst  ", "abcdefghijklmnopqrst"},        // 20 stays whole
      {"abcdefghijklmnopqrstuvwxyz.pdf", "abcdefghijklmno….pdf"},  // stem cut, ".pdf" kept
      {"abcdefghijklmnopqrstuvwxyz1234", "abcdefghijklmnopqrs…"},  // no dot
      {"a.verylongextension1", "a.verylongextension1"},            // 20: whole
      {"abcdefghij.extensionlong", "abcdefghij.extensio…"},        // 14-char extension: as none
      {".hiddenfilewithlongname", ".hiddenfilewithlong…"},         // dot at 0: as none
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(tamrix::compactDisplayFileName(name), expected) << name.toStdString();
    EXPECT_EQ(tamrix::compactDisplayFileName(name).size(), std::min<qsizetype>(20, name.trimmed().size()));
    EXPECT_EQ(tamrix::isCompactDisplayFileName(name), name.trimmed().size() >= 21);
  }
  EXPECT_EQ(tamrix::compactDisplayFileName(std::nullopt), "");
  EXPECT_FALSE(tamrix::isCompactDisplayFileName("   "));
}

}  // namespace
