// The folders bar over the shared folder state: chip rules as a table, taps, long presses on the
// test clock and secondary clicks, folding and unfolding, and screenshots of both forms.
#include "features/chat_list/widgets/folders_bar.h"

#include "design/glass_theme_host.h"
#include "features/chat_list/widgets/add_to_folder_tile.h"
#include "providers/chat_folder_provider.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::ChatFolderProvider;
using tamrix::FolderChipModel;
using tamrix::FoldersBar;
using tamrix::Json;
using Kind = FolderChipModel::Kind;

namespace {

// Covers the id shapes the bar has to read: a number as text, an integer, a real and text that is
// no number. The second folder has no name. With the all chip in front, entry i here is chip i + 1
// in the bar.
std::vector<Json> someFolders() {
  return {Json{{"id", "7"}, {"name", "Работа"}}, Json{{"id", 8}}, Json{{"id", 9.9}, {"name", "Семья"}},
          Json{{"id", "x"}, {"name", "Битая"}}};
}

}  // namespace

// Calls the static chip builder with no widget, so each row is a full input state and the exact
// chips, in order, expected from it.
TEST(FoldersBarChips, SelectionAndNamesFollowTheState) {
  struct Case {
    const char* name;
    std::optional<int64_t> selected;
    bool archived, hasArchived;
    std::vector<std::pair<QString, bool>> chips;
  };
  // Ids are compared as whole numbers: "7" matches 7, and 9.9 is cut to 9. The folder without a
  // name shows as "Папка". The archive chip comes last and only when hasArchived is true. In the
  // archive row no folder is selected, yet "Все" stays off because archived wins; the unknown id
  // 42 lights no chip and does not fall back to "Все".
  const std::vector<Case> cases{
      {"all",
       std::nullopt,
       false,
       false,
       {{"Все", true}, {"Работа", false}, {"Папка", false}, {"Семья", false}, {"Битая", false}}},
      {"text id 7",
       7,
       false,
       true,
       {{"Все", false}, {"Работа", true}, {"Папка", false}, {"Семья", false}, {"Битая", false}, {"Архив", false}}},
      {"real id truncated",
       9,
       false,
       false,
       {{"Все", false}, {"Работа", false}, {"Папка", false}, {"Семья", true}, {"Битая", false}}},
      {"archive",
       std::nullopt,
       true,
       true,
       {{"Все", false}, {"Работа", false}, {"Папка", false}, {"Семья", false}, {"Битая", false}, {"Архив", true}}},
      {"unknown folder",
       42,
       false,
       false,
       {{"Все", false}, {"Работа", false}, {"Папка", false}, {"Семья", false}, {"Битая", false}}},
  };
  for (const Case& c : cases) {
    const auto chips = FoldersBar::chips(someFolders(), c.selected, c.archived, c.hasArchived);
    // Must stop the test on a mismatch, since the loop below indexes the expected list by the
    // actual size.
    ASSERT_EQ(chips.size(), c.chips.size()) << c.name;
    for (size_t i = 0; i < chips.size(); ++i) {
      EXPECT_EQ(chips[i].name, c.chips[i].first) << c.name << " " << i;
      EXPECT_EQ(chips[i].selected, c.chips[i].second) << c.name << " " << i;
    }
  }
  // An empty folder list still yields the all chip, so the bar always has a way back to the full
  // list.
  const auto only = FoldersBar::chips({}, std::nullopt, false, false);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].kind, Kind::all);
}

// Declaration order matters: members die in reverse, so the host goes first and takes its child
// bar with it while the provider and clock the bar was given are still alive.
class FoldersBarTest : public ::testing::Test {
protected:
  void SetUp() override {
    host.resize(800, 60);
    bar = new FoldersBar(provider, clock, &host);
    bar->setFolders(someFolders());
    bar->setHasArchived(true);
    bar->setMaxWidth(760);
    bar->setGeometry(0, 0, 760, 44);
    host.show();
    // Every chip has to fit in the viewport without scrolling, or a click at a chip's centre could
    // land outside the visible strip. A fatal failure here keeps the test body from running.
    ASSERT_LE(bar->layout().chips.back().right(), bar->layout().chipViewport.right());
  }
  // Index 0 is the all chip, 1 to 4 are the folders in the order of someFolders, and 5 is the
  // archive.
  QPointF chipCenter(int index) const { return bar->layout().chips[index].center(); }
  // Sends the events straight to the bar, so their effect is visible as soon as this returns. With
  // release set to false the button stays down, which is how the tests begin a long press.
  void click(QPointF at, Qt::MouseButton button = Qt::LeftButton, bool release = true) {
    QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    if (!release) return;
    QMouseEvent up(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &up);
  }

  tamrix::ManualClock clock;
  ChatFolderProvider provider;
  tamrix::GlassThemeHost host{tamrix::GlassStyle::darkStyle()};
  FoldersBar* bar = nullptr;
};

TEST_F(FoldersBarTest, TapsSelectThroughTheProviderAndARepeatedTapNotifiesNobody) {
  QSignalSpy changed(&provider, &ChatFolderProvider::changed);
  click(chipCenter(1));
  EXPECT_EQ(provider.selectedFolderId(), 7);
  EXPECT_FALSE(provider.showArchived());
  // The first tap may notify more than once; the count is kept so that only the repeated tap has
  // to add nothing.
  const int afterFirst = changed.count();
  EXPECT_GE(afterFirst, 1);
  click(chipCenter(1));
  EXPECT_EQ(changed.count(), afterFirst);
  // Opening the archive clears the selected folder as well as setting the archive flag, so the two
  // are not held together.
  click(chipCenter(5));
  EXPECT_EQ(provider.selectedFolderId(), std::nullopt);
  EXPECT_TRUE(provider.showArchived());
  EXPECT_FALSE(bar->currentChips()[0].selected);
  click(chipCenter(0));
  EXPECT_FALSE(provider.showArchived());
  EXPECT_TRUE(bar->currentChips()[0].selected);
  // A folder whose id does not read as a number selects all chats.
  click(chipCenter(4));
  EXPECT_EQ(provider.selectedFolderId(), std::nullopt);
}

TEST_F(FoldersBarTest, LongPressAndSecondaryClickAskOnlyForUserFolders) {
  QSignalSpy actions(bar, &FoldersBar::folderActionsRequested);
  QSignalSpy context(bar, &FoldersBar::folderContextMenuRequested);
  // Chips 0 and 5, all and archive, are not user folders, so neither gesture may raise a signal
  // for them.
  for (int chip : {0, 5}) {
    click(chipCenter(chip), Qt::LeftButton, false);
    // The press is timed by the manual clock, so the threshold is crossed without waiting in real
    // time.
    ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, std::chrono::milliseconds(FoldersBar::kLongPressMs)));
    click(chipCenter(chip), Qt::RightButton);
  }
  EXPECT_EQ(actions.count(), 0);
  EXPECT_EQ(context.count(), 0);
  // Resets the selection after the loop's clicks, so the check after the long press would notice
  // chip 2 selecting folder 8.
  provider.setFolder(std::nullopt);

  click(chipCenter(2), Qt::LeftButton, false);
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, std::chrono::milliseconds(FoldersBar::kLongPressMs)));
  ASSERT_EQ(actions.count(), 1);
  // The signal carries the folder's whole JSON; chip 2 is entry 1 because of the leading all chip.
  EXPECT_EQ(actions.at(0).at(0).value<Json>(), someFolders()[1]);
  // The release after a long press is no tap.
  QMouseEvent up(QEvent::MouseButtonRelease, chipCenter(2), bar->mapToGlobal(chipCenter(2)), Qt::LeftButton,
                 Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &up);
  EXPECT_EQ(provider.selectedFolderId(), std::nullopt);

  click(chipCenter(3), Qt::RightButton);
  ASSERT_EQ(context.count(), 1);
  EXPECT_EQ(context.at(0).at(0).value<Json>(), someFolders()[2]);
  // The anchor is a one-pixel rectangle in global coordinates at the click point, not the bounds
  // of the chip.
  const QRect anchor = context.at(0).at(1).toRect();
  EXPECT_EQ(anchor.size(), QSize(1, 1));
  EXPECT_EQ(anchor.topLeft(), bar->mapToGlobal(chipCenter(3)).toPoint());
}

TEST_F(FoldersBarTest, FoldsAndUnfoldsOver200MsAndANewBarStartsUnfolded) {
  QSignalSpy create(bar, &FoldersBar::createFolderRequested);
  click(bar->layout().createButton.center());
  EXPECT_EQ(create.count(), 1);
  click(bar->layout().hideButton.center());
  EXPECT_FALSE(bar->isExpanded());
  // The fold has begun but the clock has not moved, so progress is still exactly 0 although
  // isExpanded has already flipped.
  EXPECT_DOUBLE_EQ(bar->switchProgress(), 0);
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 100ms));
  EXPECT_GT(bar->switchProgress(), 0);
  EXPECT_LT(bar->switchProgress(), 1);
  while (clock.monotonicMs() <= FoldersBar::kSwitchMs) clock.advance(16ms);
  EXPECT_DOUBLE_EQ(bar->switchProgress(), 1);
  // The animation has to release its timer once it reaches the end, otherwise the bar would keep
  // ticking while idle.
  EXPECT_EQ(clock.activeTimerCount(), 0);
  // Folded, chips take no taps; the pill unfolds the bar.
  EXPECT_EQ(bar->paintedControlCount(), 1);
  // The layout still reports chip rectangles while folded, so this click would select folder 7 if
  // they still took input.
  click(chipCenter(1));
  EXPECT_EQ(provider.selectedFolderId(), std::nullopt);
  click(bar->layout().collapsedPanel.center());
  EXPECT_TRUE(bar->isExpanded());

  bar->setExpanded(false);
  // Shares the provider and clock with the folded bar, which shows that the folded state belongs
  // to each bar and not to the shared folder state.
  FoldersBar fresh(provider, clock);
  EXPECT_TRUE(fresh.isExpanded());
}

TEST_F(FoldersBarTest, NoWidthDrawsNothing) {
  // Zero and negative widths are treated alike, in the unfolded form and then in the folded one.
  // The bar is unfolded again at the end so the second width starts from the same state.
  for (double width : {0.0, -5.0}) {
    bar->setMaxWidth(width);
    EXPECT_EQ(bar->sizeHint(), QSize(0, 0));
    EXPECT_EQ(bar->paintedControlCount(), 0);
    bar->setExpanded(false);
    EXPECT_EQ(bar->sizeHint(), QSize(0, 0));
    bar->setExpanded(true);
  }
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesFoldersBar, BothFormsAndTheAddTileInBothThemes) {
  for (bool dark : {false, true}) {
    tamrix::ManualClock clock;
    ChatFolderProvider provider;
    // Selects "Работа", so the picture shows a selected chip beside unselected ones.
    provider.setFolder(7);
    tamrix::GlassThemeHost root(tamrix::GlassStyle::forDark(dark));
    root.setAutoFillBackground(true);
    QPalette pal = root.palette();
    pal.setColor(QPalette::Window, tamrix::GlassStyle::forDark(dark).scheme.background);
    root.setPalette(pal);
    root.resize(600, 200);
    auto* column = new QVBoxLayout(&root);
    column->setContentsMargins(16, 16, 16, 16);
    auto* expanded = new FoldersBar(provider, clock, &root);
    expanded->setFolders(someFolders());
    expanded->setHasArchived(true);
    expanded->setMaxWidth(568);
    auto* collapsed = new FoldersBar(provider, clock, &root);
    collapsed->setMaxWidth(568);
    collapsed->setExpanded(false);
    // Runs the clock past the whole fold, so the second bar is captured in its final form and not
    // midway.
    clock.advance(std::chrono::milliseconds(FoldersBar::kSwitchMs + 20));
    column->addWidget(expanded);
    column->addWidget(collapsed, 0, Qt::AlignLeft);
    column->addWidget(new tamrix::AddToFolderTile(&root));
    column->addStretch();
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&root, QString("folders_bar_") + (dark ? "dark" : "light")).isEmpty());
  }
}
