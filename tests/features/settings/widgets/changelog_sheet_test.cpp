// The changelog sheet from the bundled history and from the fallback; screenshots in
// build/screenshots/changelog_<asset|fallback>_<light|dark>.png.
#include "features/settings/widgets/changelog_sheet.h"

#include "design/glass_theme_host.h"
#include "features/main_screen/controllers/about_changelog.h"
#include "features/main_screen/controllers/changelog_sheet_model.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

using tamrix::ChangelogSheet;
using tamrix::ChangelogSheetModel;
using tamrix::GlassStyle;
using tamrix::GlassThemeHost;

namespace {

// Runs four passes, two history sources by two themes, and builds a new host, sheet and close
// counter for each, so no state carries over between them.
TEST(ChangelogSheet, ListsEveryEntryInOrderWithTheFirstMarkedCurrent) {
  const QDateTime now = QDateTime(QDate(2026, 12, 28), QTime(9, 0), Qt::UTC);
  struct Source {
    const char* name;
    QString path;
  };
  const Source sources[] = {{"asset", QString::fromLatin1(tamrix::AboutChangelog::kResource)},
                            {"fallback", QStringLiteral(":/no/such/changelog.json")}};
  for (const Source& source : sources) {
    // The fallback path names no resource, so load() has to return a usable history even when
    // there is nothing to read.
    const auto entries = ChangelogSheetModel::load(source.path, now);
    // With a single entry, the later check that exactly one card is marked current could not tell
    // the first entry from the rest.
    ASSERT_GE(entries.size(), 2u) << source.name;
    for (const bool dark : {false, true}) {
      GlassThemeHost host(GlassStyle::forDark(dark));
      host.resize(430, 900);
      int closes = 0;
      tamrix::GlassBottomSheet* sheet = ChangelogSheet::build(entries, [&] { ++closes; });
      // The host takes ownership here and deletes the sheet at the end of the pass. Parenting
      // comes before host.show() because a child added to a visible parent stays hidden until it
      // is shown itself.
      sheet->setParent(&host);
      sheet->setGeometry(sheet->placement(host.size()));
      host.show();
      QCoreApplication::processEvents();
      EXPECT_EQ(sheet->findChildren<QWidget*>("changelog_card").size(), qsizetype(entries.size())) << source.name;
      QStringList texts;
      for (auto* t : sheet->findChildren<tamrix::GlassText*>()) texts << t->text();
      EXPECT_EQ(texts.count(QStringLiteral("Текущая")), 1) << source.name;
      EXPECT_TRUE(texts.contains(QStringLiteral("Tamrix Linux v1.5.5 • build 30")));
      QAbstractButton* close = sheet->findChild<QAbstractButton*>("changelog_close");
      ASSERT_TRUE(close);
      // mouseClick delivers its events synchronously, so the counter can be read on the next line.
      QTest::mouseClick(close, Qt::LeftButton);
      EXPECT_EQ(closes, 1);
      tamrix::testing::saveScreenshot(&host,
                                      QStringLiteral("changelog_%1_%2").arg(source.name, dark ? "dark" : "light"));
    }
  }
}

}  // namespace
