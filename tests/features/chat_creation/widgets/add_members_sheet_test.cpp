// The add-members sheet: "Добавить" dimmed and inert until a contact is chosen (and again when the
// last one is deselected), cancel finishing with nothing, submit with a copy of the choice, and
// screenshots in both themes.
#include "features/chat_creation/widgets/add_members_sheet.h"

#include "design/glass_theme_host.h"
#include "support/screenshot.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

using tamrix::AddMembersSheet;
using tamrix::Json;

namespace {

// Works the add-members sheet with synthetic mouse events and checks that its submit control
// answers only while a contact is chosen. click() sends a press and a release straight to a
// widget, and the footer's own rectangles say where to aim. Outcomes arrive through the finished
// signal, as a set of ids for submit or an empty optional for cancel. The second test saves a
// picture for each pairing of theme and choice.
void click(QWidget* w, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  // On release the button is named as the cause but is no longer among those held, so the held set
  // is empty. sendEvent delivers at once, so any result is there when click() returns.
  QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &up);
}

// One contact has a lower-case slot_id and the other only an id. They are chosen below as ABC123
// and DEF456.
std::vector<Json> contacts() { return {Json{{"slot_id", "abc123"}, {"display_name", "Анна"}}, Json{{"id", "DEF456"}}}; }

}  // namespace

TEST(AddMembersSheetTest, AddIsInertUntilAContactIsChosenAndCancelGivesNothing) {
  tamrix::GlassThemeHost host;
  host.resize(420, 800);
  auto* sheet = new AddMembersSheet(contacts(), &host);
  sheet->setGeometry(0, 0, 420, 800);
  host.show();
  std::vector<std::optional<QSet<QString>>> results;
  QObject::connect(sheet, &AddMembersSheet::finished, [&](std::optional<QSet<QString>> r) { results.push_back(r); });
  auto* footer = sheet->footer();
  // The footer gets its size by hand, so its rectangles are known without waiting for a layout
  // pass.
  footer->resize(420, footer->sizeHint().height());
  EXPECT_DOUBLE_EQ(footer->submitOpacity(), 0.35);
  EXPECT_FALSE(footer->paintedControl(1).enabled);
  // The opacity shows only how the control looks. The click shows that it is inert as well.
  click(footer, footer->submitRect().center());
  EXPECT_TRUE(results.empty());

  sheet->setSelectedIds({"ABC123"});
  EXPECT_DOUBLE_EQ(footer->submitOpacity(), 1.0);
  sheet->setSelectedIds({});
  EXPECT_DOUBLE_EQ(footer->submitOpacity(), 0.35);
  click(footer, footer->submitRect().center());
  EXPECT_TRUE(results.empty());

  sheet->setSelectedIds({"ABC123", "DEF456"});
  click(footer, footer->submitRect().center());
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(*results[0], QSet<QString>({"ABC123", "DEF456"}));

  // The sheet reports but does not block itself after a submit, so cancel still adds a second,
  // empty result.
  click(footer, footer->cancelRect().center());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[1]);
  EXPECT_DOUBLE_EQ(sheet->sheet()->currentSize(), 0.62);
  EXPECT_EQ(sheet->selection().entries().size(), 2u);
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesAddMembersSheet, DimmedAndReadyInBothThemes) {
  for (bool dark : {false, true}) {
    for (bool chosen : {false, true}) {
      const auto style = tamrix::GlassStyle::forDark(dark);
      tamrix::GlassThemeHost root(style);
      root.setAutoFillBackground(true);
      // With auto-fill on, Qt paints the widget in the palette's Window colour, so the theme's
      // background has to be put there to appear in the picture.
      QPalette pal = root.palette();
      pal.setColor(QPalette::Window, style.scheme.background);
      root.setPalette(pal);
      root.resize(420, 720);
      auto* sheet = new AddMembersSheet(contacts(), &root);
      sheet->setGeometry(sheet->sheet()->placement(root.size()));
      if (chosen) sheet->setSelectedIds({"ABC123"});
      // The four names keep the pictures apart, for example add_members_sheet_ready_dark.
      const QString name = QString("add_members_sheet_") + (chosen ? "ready_" : "empty_") + (dark ? "dark" : "light");
      EXPECT_FALSE(tamrix::testing::saveScreenshot(&root, name).isEmpty());
    }
  }
}
