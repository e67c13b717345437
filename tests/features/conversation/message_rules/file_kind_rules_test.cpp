/*
 * Checks how a file name leads to its extension, and the extension to the card's colour, letters
 * and icon. A separate test maps MIME types to the small kind icon.
 */
#include "features/conversation/message_rules/file_kind_rules.h"

#include <gtest/gtest.h>

namespace file_kind_rules_test {

using namespace tamrix;

namespace {

using Icon = FileKindRules::CardIcon;

TEST(FileKindRules, TilesByExtension) {
  // The extension is what follows the last dot, in lower case: "archive.tar.gz" gives "gz" and
  // "Report.PDF" gives "pdf". Letters on the card can be shorter than the extension, as docx shows
  // DOC and xlsx shows XLS. A type that is not a document gets the grey card with the generic
  // icon.
  const struct {
    const char* name;
    const char* ext;
    bool document;
    QColor colour;
    const char* label;
    Icon icon;
  } cases[] = {
      {"Report.PDF", "pdf", true, QColor(0xE5, 0x39, 0x35), "PDF", Icon::pdf},
      {"plan.docx", "docx", true, QColor(0x1E, 0x88, 0xE5), "DOC", Icon::textDocument},
      {"plan.odt", "odt", true, QColor(0x1E, 0x88, 0xE5), "ODT", Icon::textDocument},
      {"budget.2026.xlsx", "xlsx", true, QColor(0x43, 0xA0, 0x47), "XLS", Icon::table},
      {"deck.odp", "odp", true, QColor(0xFB, 0x8C, 0x00), "ODP", Icon::slideShow},
      {"archive.tar.gz", "gz", false, QColor(0x6E, 0x76, 0x81), "GZ", Icon::genericFile},
      // No dot: the grey card without letters.
      {"README", "", false, QColor(0x6E, 0x76, 0x81), "", Icon::genericFile},
  };
  for (const auto& c : cases) {
    // The computed extension feeds the checks below, so one wrong extraction can fail several
    // lines of the same case.
    const QString ext = FileKindRules::extension(QString::fromUtf8(c.name));
    EXPECT_EQ(ext, QString::fromUtf8(c.ext)) << c.name;
    EXPECT_EQ(FileKindRules::isDocument(ext), c.document) << c.name;
    EXPECT_EQ(FileKindRules::tile(ext), (FileKindRules::Tile{c.colour, QString::fromUtf8(c.label), c.icon})) << c.name;
  }
  EXPECT_TRUE(FileKindRules::isText("csv"));
  EXPECT_FALSE(FileKindRules::isText("pdf"));
}

TEST(FileKindRules, KindIconsByType) {
  EXPECT_EQ(FileKindRules::kindIcon("audio/ogg"), FileKindRules::KindIcon::musicNote);
  // The leading space and the capitals must not matter to the match.
  EXPECT_EQ(FileKindRules::kindIcon(" Image/PNG"), FileKindRules::KindIcon::photo);
  // Types without an icon of their own, the empty one included, fall back to the generic file.
  EXPECT_EQ(FileKindRules::kindIcon("application/zip"), FileKindRules::KindIcon::genericFile);
  EXPECT_EQ(FileKindRules::kindIcon(""), FileKindRules::KindIcon::genericFile);
}

}  // namespace

}  // namespace file_kind_rules_test
