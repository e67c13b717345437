// The enlarged row beside the options menu: its preview lines and member avatars by chat kind,
// presses passing through it to what lies below, and screenshots in both themes.
#include "features/chat_list/widgets/chat_context_preview.h"

#include "design/glass_theme_host.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using tamrix::ChatContextPreview;
using tamrix::ChatListItemVM;
using tamrix::Json;

namespace {

// Builds the data for both kinds of row. The group has five members, of whom one has no avatar
// address, so four could be drawn; that is one more than the three the test expects, which makes
// the limit visible. A direct chat gets no members.
ChatListItemVM item(bool group) {
  ChatListItemVM vm;
  vm.chatId = 5;
  vm.type = group ? "group" : "direct";
  vm.title = group ? "Команда проекта" : "Анна Петрова";
  vm.preview =
      "Длинное последнее сообщение, которое не помещается в одну строку и переносится на следующую, а потом "
      "ещё на одну, чтобы было что обрезать";
  vm.timeLabel = "12:05";
  vm.unreadCount = group ? 0 : 2;
  vm.encryptionType = tamrix::ChatEncryptionType::verified;
  if (group)
    vm.memberPreviews =
        std::vector<Json>{Json{{"avatar_url", "/a"}, {"name", "Ира"}}, Json{{"name", "Без фото"}},
                          Json{{"avatar_url", "/b"}, {"name", "Олег"}}, Json{{"avatar_url", "/c"}, {"name", "Юля"}},
                          Json{{"avatar_url", "/d"}, {"name", "Петя"}}};
  return vm;
}

class PressCounter : public QWidget {
public:
  int presses = 0;

protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

}  // namespace

TEST(ChatContextPreviewTest, LinesAndMembersFollowTheChatKind) {
  tamrix::GlassThemeHost host;
  ChatContextPreview group(item(true), true, &host);
  ChatContextPreview direct(item(false), false, &host);
  // The rectangles read below depend on the widget's size, so both previews first take the size
  // they ask for.
  group.resize(group.sizeHint());
  direct.resize(direct.sizeHint());
  EXPECT_EQ(ChatContextPreview::previewLines(true), 2);
  EXPECT_EQ(ChatContextPreview::previewLines(false), 4);
  // Four lines against two: the direct chat's preview area is twice as high as the group's. The
  // tolerance covers rounding of the font's line height.
  EXPECT_NEAR(direct.previewRect().height(), 2 * group.previewRect().height(), 0.01);
  // Four of the five members have an address, but the row stops at three.
  EXPECT_EQ(group.memberAvatarRects().size(), 3u);
  EXPECT_TRUE(direct.memberAvatarRects().empty());
  EXPECT_LE(group.sizeHint().width(), 460);
  EXPECT_LE(group.maximumWidth(), 460);
}

TEST(ChatContextPreviewTest, TakesNoInput) {
  tamrix::GlassThemeHost host;
  host.resize(500, 200);
  auto* below = new PressCounter;
  below->setParent(&host);
  below->setGeometry(0, 0, 500, 200);
  // Created after the counter, so it lies above it in the stacking order. Without the transparency
  // for mouse events the lookup below would find the preview first.
  auto* preview = new ChatContextPreview(item(false), false, &host);
  preview->setGeometry(10, 10, 460, preview->sizeHint().height());
  // Children that were not shown yet are skipped by childAt, so the host has to be shown before
  // the lookup.
  host.show();
  EXPECT_TRUE(preview->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(preview->focusPolicy(), Qt::NoFocus);
  // Lies within the preview, which starts at (10, 10) and is 460 wide, and within the counter that
  // fills the host, so the answer tells which of the two takes the press.
  const QPoint inside(60, 40);
  EXPECT_EQ(host.childAt(inside), below);
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesChatContextPreview, GroupAndDirectInBothThemes) {
  for (bool dark : {false, true}) {
    const auto style = tamrix::GlassStyle::forDark(dark);
    tamrix::GlassThemeHost root(style);
    root.setAutoFillBackground(true);
    QPalette pal = root.palette();
    pal.setColor(QPalette::Window, style.scheme.background);
    root.setPalette(pal);
    auto* column = new QVBoxLayout(&root);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    // The flag goes both to the data and to the widget, and the two must agree: one picks the
    // chat's type and members, the other the layout of the preview.
    column->addWidget(new ChatContextPreview(item(true), true, &root));
    column->addWidget(new ChatContextPreview(item(false), false, &root));
    // 460 for the widest preview plus the two 16 px margins.
    root.resize(492, 260);
    EXPECT_FALSE(
        tamrix::testing::saveScreenshot(&root, QString("chat_context_preview_") + (dark ? "dark" : "light")).isEmpty());
  }
}
