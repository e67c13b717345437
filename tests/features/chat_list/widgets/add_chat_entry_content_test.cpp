// The add-chat menu and the external source picker: their entries as tables, taps reporting
// actions (and the planned source taking none), and screenshots in both themes.
#include "features/chat_list/widgets/add_chat_entry_content.h"

#include "design/glass_theme_host.h"
#include "features/chat_list/widgets/external_source_picker_sheet.h"
#include "support/screenshot.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using tamrix::AddChatEntryAction;
using tamrix::AddChatEntryContent;
using tamrix::CompactMenuView;
using tamrix::ExternalSourcePickerAction;
using tamrix::ExternalSourcePickerSheet;

namespace {

// Delivers the press and the release straight to the widget with sendEvent, so both are handled
// before tap returns and no event loop has to run. The point is in the widget's own coordinates,
// as rowRects gives them. Because the window system does no hit testing here, a widget that was
// not shown gets the events too.
void tap(QWidget* w, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  // After a release the set of buttons still held no longer contains the released one, hence
  // NoButton here where the press passes LeftButton.
  QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &up);
}

}  // namespace

TEST(AddChatEntryContentTest, EntriesInOrderWithTheSourceCount) {
  const std::vector<std::pair<QString, AddChatEntryAction>> expected{
      {"Индивидуальный", AddChatEntryAction::direct},
      {"Групповой", AddChatEntryAction::group},
      {"Заметки", AddChatEntryAction::notes},
      {"MiniApps", AddChatEntryAction::miniApps},
      {"Задачи", AddChatEntryAction::task},
      {"Мои боты", AddChatEntryAction::myBots},
      {"Добавить канал", AddChatEntryAction::addExternalChannel},
      {"Мои источники", AddChatEntryAction::myExternalSources},
      {"Поиск по источнику", AddChatEntryAction::searchExternalSource},
  };
  // Zero and a negative count both leave the value out, so the menu shows no "0" and no "-1"; from
  // one upwards the value is the plain number.
  for (const auto& [count, value] : std::vector<std::pair<int, std::optional<QString>>>{
           {0, std::nullopt}, {-1, std::nullopt}, {1, QString("1")}, {3, QString("3")}}) {
    const auto sections = AddChatEntryContent::sectionsFor(count);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].title, "Локальные");
    EXPECT_EQ(sections[1].title, "Внешние каналы");
    // Both sections are joined into one list so that a single index runs through the whole menu
    // and can be compared with the expected table, across the section border.
    std::vector<tamrix::CompactMenuRow> rows = sections[0].rows;
    rows.insert(rows.end(), sections[1].rows.begin(), sections[1].rows.end());
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].label, expected[i].first);
      EXPECT_EQ(AddChatEntryAction(rows[i].action), expected[i].second);
      // Row 7, "Мои источники", alone carries the source count: with a count of 3 it has "3",
      // while the other eight rows have no value at all.
      EXPECT_EQ(rows[i].value, i == 7 ? value : std::nullopt) << count << " " << i;
    }
  }
}

TEST(AddChatEntryContentTest, EachRowReportsItsActionOnce) {
  tamrix::GlassThemeHost host;
  // The host is on the stack and is the menu's parent, so it deletes the menu at the end of the
  // test.
  auto* menu = new AddChatEntryContent(2, &host);
  // No layout sizes the menu in this test, so it gets its size by hand before rowRects is read;
  // the taps below depend on those rectangles.
  menu->resize(360, menu->sizeHint().height());
  host.resize(menu->size());
  QSignalSpy chosen(menu, &AddChatEntryContent::actionSelected);
  const auto rects = menu->rowRects();
  ASSERT_EQ(rects.size(), 9u);
  for (size_t i = 0; i < rects.size(); ++i) tap(menu, rects[i].center());
  ASSERT_EQ(chosen.count(), 9);
  // The taps went from top to bottom, so signal i belongs to row i. This also ties the numeric
  // values of the enum to the row order: value 0 must be the first row and value 8 the last, and
  // moving either one alone fails here.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(chosen.at(i).at(0).value<AddChatEntryAction>(), AddChatEntryAction(i));
  // The section titles, the note and the gaps are no entries.
  tap(menu, menu->noteRect().center());
  tap(menu, QPointF(100, rects[6].top() - 4));
  EXPECT_EQ(chosen.count(), 9);
  EXPECT_EQ(menu->paintedControl(7).description, "2");
}

TEST(ExternalSourcePickerSheetTest, OnlyThePublicChannelIsOffered) {
  tamrix::GlassThemeHost host;
  host.resize(400, 800);
  auto* picker = new ExternalSourcePickerSheet(&host);
  picker->resize(400, 800);
  // isVisible is true only when the parents are shown as well, so without this call the visibility
  // check below would fail whatever the picker does.
  host.show();
  CompactMenuView* content = picker->content();
  content->resize(360, content->sizeHint().height());
  QSignalSpy picked(picker, &ExternalSourcePickerSheet::picked);
  const auto rects = content->rowRects();
  ASSERT_EQ(rects.size(), 2u);
  // The disabled row is tapped first, while nothing has been picked yet, so the checks after it
  // show that such a tap neither reports an action nor hides the picker.
  tap(content, rects[1].center());
  EXPECT_EQ(picked.count(), 0);
  EXPECT_FALSE(content->paintedControl(1).enabled);
  EXPECT_TRUE(picker->isVisible());
  tap(content, rects[0].center());
  ASSERT_EQ(picked.count(), 1);
  EXPECT_EQ(picked.at(0).at(0).value<ExternalSourcePickerAction>(), ExternalSourcePickerAction::telegramPublic);
  EXPECT_DOUBLE_EQ(picker->sheet()->currentSize(), 0.44);
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesAddChatMenu, TheMenuAndThePickerInBothThemes) {
  for (bool dark : {false, true}) {
    const auto style = tamrix::GlassStyle::forDark(dark);
    tamrix::GlassThemeHost root(style);
    // A plain child of nothing paints no background of its own accord; auto fill together with the
    // Window colour set below gives the picture the theme's background. The same palette is used
    // again for the sheet's root.
    root.setAutoFillBackground(true);
    QPalette pal = root.palette();
    pal.setColor(QPalette::Window, style.scheme.background);
    root.setPalette(pal);
    auto* column = new QVBoxLayout(&root);
    column->setContentsMargins(16, 16, 16, 16);
    auto* menu = new AddChatEntryContent(3, &root);
    column->addWidget(menu);
    // The extra 32 is the two 16 px margins. In width, 392 less the same margins leaves the menu
    // 360, the width the tests above use.
    root.resize(392, menu->sizeHint().height() + 32);
    const QString theme = dark ? "dark" : "light";
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&root, "add_chat_menu_" + theme).isEmpty());

    tamrix::GlassThemeHost sheetRoot(style);
    sheetRoot.setAutoFillBackground(true);
    sheetRoot.setPalette(pal);
    sheetRoot.resize(420, 720);
    auto* picker = new ExternalSourcePickerSheet(&sheetRoot);
    // No layout holds the picker, so its geometry is asked from the sheet for this root size and
    // set by hand before the picture is taken.
    picker->setGeometry(picker->sheet()->placement(sheetRoot.size()));
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&sheetRoot, "external_source_picker_" + theme).isEmpty());
  }
}
