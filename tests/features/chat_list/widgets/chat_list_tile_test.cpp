// The chat row painter and the painted list over it: the row's rules as tables, its layout, hits
// through the list on the test clock, the title cross-fade, repaints, accessibility and
// screenshots of every row state in both themes.
#include "features/chat_list/widgets/chat_list_tile.h"

#include "core/clock.h"
#include "design/design_tokens.h"
#include "design/glass_theme_host.h"
#include "features/chat_list/controllers/chat_list_vm.h"
#include "features/chat_list/widgets/chat_list_rows_view.h"
#include "features/chat_list/widgets/chat_row_icons.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/avatars/chat_avatar_with_indicators.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>

using namespace std::chrono_literals;
using tamrix::ChatEncryptionType;
using tamrix::ChatListItemVM;
using tamrix::ChatSummary;
using tamrix::ChatListRow;
using tamrix::ChatListRows;
using tamrix::ChatListRowsView;
using tamrix::ChatListTile;
using tamrix::ChatListTileLayout;
using tamrix::ChatListTileOptions;
using tamrix::ChatOnlineDot;
using tamrix::ChatRowMark;
using tamrix::ChatRowSecondLine;
using tamrix::GlassStyle;
using tamrix::Json;
using tamrix::testing::waitUntil;

namespace {

// A fixed moment, so that the rules comparing a mute with the present give the same result
// whenever the tests run.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// A plain direct chat with no presence, avatar, mute or pin set; the tests add the one property
// they are about.
ChatListItemVM chat(int64_t id, const QString& title, int unread = 0) {
  ChatListItemVM vm;
  vm.chatId = id;
  vm.type = QStringLiteral("direct");
  vm.title = title;
  vm.preview = QStringLiteral("Привет, как дела?");
  vm.timeLabel = QStringLiteral("12:05");
  vm.unreadCount = unread;
  return vm;
}

ChatListItemVM group(int64_t id, const QString& title) {
  ChatListItemVM vm = chat(id, title);
  vm.type = QStringLiteral("group");
  return vm;
}

// Makes a new list object on every call, even for equal rows. The repaint test relies on this to
// tell an equal copy from the same object.
ChatListRows rowsOf(std::vector<ChatListRow> rows) {
  return std::make_shared<const std::vector<ChatListRow>>(std::move(rows));
}

// The options are derived from the item as it is now. Changing the item's type or source
// afterwards does not update them, so such fields must be set before this call.
ChatListRow rowOf(ChatListItemVM vm) {
  ChatListRow r{vm, ChatListTile::optionsFor(vm)};
  return r;
}

}  // namespace

TEST(ChatListTileRules, BadgeTextCapsAt99) {
  // 99 is the last count written out and 100 the first one capped; zero and negative counts give
  // an empty text.
  const std::vector<std::pair<int, QString>> cases{{0, ""}, {-3, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {250, "99+"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(ChatListTile::badgeText(count), text) << count;
}

TEST(ChatListTileRules, SemanticLabelJoinsTheKnownParts) {
  struct Case {
    QString title;
    int unread;
    QString preview, time, label;
  };
  // The order is title, unread count, preview, time, joined by ". ". Empty texts and a zero count
  // drop out together with their separator, so a title alone stands without a trailing dot.
  const std::vector<Case> cases{
      {"A", 3, "hi", "12:05", "A. 3 непрочитанных. hi. 12:05"},
      {"A", 0, "", "12:05", "A. 12:05"},
      {"A", 0, "", "", "A"},
      {"A", 1, "", "", "A. 1 непрочитанных"},
      {"A", 0, "hi", "", "A. hi"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChatListTile::buildSemanticLabel(c.preview, c.time, c.title, c.unread), c.label) << c.label.toStdString();
  EXPECT_EQ(ChatListTile::hint(true), "Отправить сюда");
  EXPECT_EQ(ChatListTile::hint(false), "Открыть чат");
  EXPECT_EQ(ChatListTile::avatarLabel("Анна"), "Открыть профиль Анна");
}

TEST(ChatListTileRules, TitleMarksFollowPinMuteArchiveAndIgnoreAnEndedMute) {
  struct Case {
    const char* name;
    bool pinned;
    std::optional<QDateTime> muted;
    bool archived;
    std::vector<ChatRowMark> marks;
  };
  // A mute counts only while its end lies after the present: one ending exactly now is already
  // over. Pin and archive do not depend on the time, and the order stays pin, muted, archived
  // whichever of them is left out.
  const std::vector<Case> cases{
      {"none", false, std::nullopt, false, {}},
      {"mute ended", true, kNow.addSecs(-60), true, {ChatRowMark::pin, ChatRowMark::archived}},
      {"mute ends now", false, kNow, false, {}},
      {"future mute", true, kNow.addSecs(60), true, {ChatRowMark::pin, ChatRowMark::muted, ChatRowMark::archived}},
      {"only mute", false, kNow.addDays(365), false, {ChatRowMark::muted}},
  };
  for (const Case& c : cases) {
    ChatListItemVM vm = chat(1, "Anna");
    if (c.pinned) vm.pinnedAt = kNow;
    vm.mutedUntil = c.muted;
    if (c.archived) vm.archivedAt = kNow;
    EXPECT_EQ(ChatListTile::marks(vm, kNow), c.marks) << c.name;
    // The drawn marks run left to right in the same order, right after the title.
    const ChatListTileLayout l = ChatListTile::layout(vm, {}, 360, kNow, GlassStyle::darkStyle());
    ASSERT_EQ(l.marks.size(), c.marks.size()) << c.name;
    // Walks along the row: the first mark must start at the title's right edge and each further
    // one where the previous ended. With three marks of 17 px the last one ends 51 px after the
    // title.
    double x = l.title.right();
    for (const auto& [mark, box] : l.marks) {
      EXPECT_DOUBLE_EQ(box.left(), x) << c.name;
      EXPECT_DOUBLE_EQ(box.width(), 17) << c.name;
      x = box.right();
    }
  }
}

TEST(ChatListTileRules, AvatarDotAndNotesAvatar) {
  struct Case {
    const char* name;
    QString type, title;
    std::optional<QString> avatar;
    std::optional<bool> online;
    ChatOnlineDot dot;
    bool notes;
  };
  // A direct chat whose presence is unknown shows the offline dot, while groups and channels have
  // none even if marked online. The notes avatar needs the trimmed title "Заметки" and no usable
  // avatar address; an address of blanks counts as none, a real one turns the chat back into an
  // ordinary direct chat with its dot.
  const std::vector<Case> cases{
      {"unknown presence", "direct", "Anna", std::nullopt, std::nullopt, ChatOnlineDot::offline, false},
      {"online", "direct", "Anna", std::nullopt, true, ChatOnlineDot::online, false},
      {"group", "group", "Team", std::nullopt, true, ChatOnlineDot::none, false},
      {"channel", "external_channel", "News", std::nullopt, std::nullopt, ChatOnlineDot::none, false},
      {"notes", "direct", " Заметки ", std::nullopt, std::nullopt, ChatOnlineDot::none, true},
      {"notes blank address", "direct", "Заметки", QString("  "), std::nullopt, ChatOnlineDot::none, true},
      {"notes with an avatar", "direct", "Заметки", QString("/a/n.png"), std::nullopt, ChatOnlineDot::offline, false},
  };
  for (const Case& c : cases) {
    ChatListItemVM vm = chat(1, c.title);
    vm.type = c.type;
    vm.avatarRef = c.avatar;
    vm.isOnline = c.online;
    // Derived after the type is set, because whether the row is group-like follows from the type.
    const ChatListTileOptions o = ChatListTile::optionsFor(vm);
    const ChatListTileLayout l = ChatListTile::layout(vm, o, 360, kNow, GlassStyle::darkStyle());
    EXPECT_EQ(l.dot, c.dot) << c.name;
    EXPECT_EQ(l.notesAvatar, c.notes) << c.name;
  }
}

TEST(ChatListTileRules, ScreenColoursAndGroupLikeFollowTypeAndSource) {
  struct Case {
    QString type;
    Json chat;
    bool groupLike;
    QRgb accent, badgeEnd;
  };
  // The separate colours need two things at once: the type external_channel and the source
  // "telegram", compared without regard to case or surrounding blanks. A group with the same
  // source, or an external channel with another one, keeps the default colours.
  const std::vector<Case> cases{
      {"direct", Json::object(), false, 0xFF00D9FF, 0xFF8A2BE2},
      {"group", Json::object(), true, 0xFF00D9FF, 0xFF8A2BE2},
      {"channel", Json::object(), true, 0xFF00D9FF, 0xFF8A2BE2},
      {"notification", Json::object(), true, 0xFF00D9FF, 0xFF8A2BE2},
      {"external_channel", Json{{"source_type", " TeleGram "}}, true, 0xFF53D6B6, 0xFF1F9FAE},
      {"external_channel", Json{{"source_type", "rss"}}, true, 0xFF00D9FF, 0xFF8A2BE2},
      {"group", Json{{"source_type", "telegram"}}, true, 0xFF00D9FF, 0xFF8A2BE2},
  };
  for (const Case& c : cases) {
    ChatListItemVM vm = chat(1, "x");
    vm.type = c.type;
    vm.summary = ChatSummary::fromMap(c.chat);
    const ChatListTileOptions o = ChatListTile::optionsFor(vm);
    EXPECT_EQ(o.isGroupLike, c.groupLike) << c.type.toStdString();
    // rgba() gives alpha, red, green and blue from the highest byte down, so the leading FF in the
    // table also checks that the colour is opaque.
    EXPECT_EQ(o.accentColor.rgba(), c.accent) << c.type.toStdString();
    EXPECT_EQ(o.badgeGradient.second.rgba(), c.badgeEnd) << c.type.toStdString();
  }
}

TEST(ChatListTileLayoutRules, ChipsHideThePillAndThePreview) {
  ChatListItemVM vm = group(1, "Team");
  vm.memberPreviews = std::vector<Json>{Json{{"avatar_url", "/a/1.png"}, {"name", "A"}}};
  // Starts with everything the second line could show: member avatars, a call pill and chips. The
  // test then takes away the winner step by step, which shows the order of precedence: chips, then
  // pill, then preview.
  ChatListTileOptions o = ChatListTile::optionsFor(vm);
  o.groupCallPill = tamrix::ActiveGroupCallPillData{false, "Идёт звонок"};
  o.statusChips = {{tamrix::GlassIcon::stickyNote, "Закреплён"}, {tamrix::GlassIcon::lock, "Уведомления отключены"}};
  const auto style = GlassStyle::darkStyle();
  ChatListTileLayout l = ChatListTile::layout(vm, o, 360, kNow, style);
  EXPECT_EQ(l.secondLine, ChatRowSecondLine::chips);
  EXPECT_TRUE(l.pill.isEmpty());
  EXPECT_TRUE(l.preview.isEmpty());
  // The member avatars belong to the preview line, so they go when the chips replace it, although
  // the chat still has a member with an address.
  EXPECT_TRUE(l.memberAvatars.empty());
  ASSERT_EQ(l.chips.size(), 2u);
  // Chips overflowing a narrow row are clipped to the text column, never past the time.
  const ChatListTileLayout narrow = ChatListTile::layout(vm, o, 200, kNow, style);
  // The text column ends 10 px before the time label; the small tolerance is for floating point
  // sums.
  for (const QRectF& chip : narrow.chips) EXPECT_LE(chip.right(), narrow.time.left() - 10 + 0.01);

  o.statusChips.clear();
  l = ChatListTile::layout(vm, o, 360, kNow, style);
  EXPECT_EQ(l.secondLine, ChatRowSecondLine::callPill);
  EXPECT_FALSE(l.pill.isEmpty());
  // The pill and the avatar are areas of their own; a point in neither, such as the time label,
  // counts as the row itself.
  EXPECT_EQ(l.hitTest(l.pill.center()), ChatListTileLayout::Hit::pill);
  EXPECT_EQ(l.hitTest(l.avatar.center()), ChatListTileLayout::Hit::avatar);
  EXPECT_EQ(l.hitTest(l.time.center()), ChatListTileLayout::Hit::row);

  o.groupCallPill.reset();
  l = ChatListTile::layout(vm, o, 360, kNow, style);
  EXPECT_EQ(l.secondLine, ChatRowSecondLine::preview);
  // One member with an address shows that avatar, after an 8 px gap.
  ASSERT_EQ(l.memberAvatars.size(), 1u);
  EXPECT_DOUBLE_EQ(l.memberAvatars[0].left(), l.preview.right() + 8);
  EXPECT_DOUBLE_EQ(l.memberAvatars[0].width(), 18);
}

TEST(ChatListTileLayoutRules, MemberAvatarsKeepOnlyAddressedMembersUpToTheMaximum) {
  const std::vector<Json> members{Json{{"avatar_url", " "}, {"name", "A"}},
                                  Json{{"avatarUrl", "/b"}, {"name", "B"}},
                                  Json{{"name", "C"}},
                                  Json{{"avatar_url", "/d"}},
                                  Json{{"avatar_url", "/e"}},
                                  Json{{"avatar_url", "/f"}},
                                  Json{{"avatar_url", "/g"}}};
  // Five of the seven members can be shown: A has a blank address and C has none. Both spellings
  // of the address key are accepted, the maximum cuts the list to four, and the order is kept, so
  // B comes first.
  EXPECT_EQ(ChatListTile::memberAvatarMaps(members, 4).size(), 4u);
  EXPECT_EQ(ChatListTile::memberAvatarMaps(members, 3).front()["name"], "B");
  EXPECT_TRUE(ChatListTile::memberAvatarMaps({members[0], members[2]}, 4).empty());
  // Without addressed members only the gap remains.
  ChatListItemVM vm = group(1, "Team");
  // The same two members without a usable address, now through the whole layout, which must not
  // reserve places for them.
  vm.memberPreviews = std::vector<Json>{members[0], members[2]};
  const ChatListTileLayout l = ChatListTile::layout(vm, ChatListTile::optionsFor(vm), 360, kNow, GlassStyle::light());
  EXPECT_TRUE(l.memberAvatars.empty());
}

TEST(ChatListTileLayoutRules, BlankTitleTakesThePlaceholderAndUnreadTakesTheBadge) {
  const auto style = GlassStyle::darkStyle();
  // A null title and one of blanks are treated alike: both get a placeholder of fixed size in
  // place of text.
  for (const QString& blank : {QString(), QString("   ")}) {
    const ChatListTileLayout l = ChatListTile::layout(chat(1, blank), {}, 360, kNow, style);
    EXPECT_TRUE(l.titleBlank);
    EXPECT_EQ(l.title.size(), QSizeF(120, 14));
  }
  const ChatListTileLayout none = ChatListTile::layout(chat(1, "Anna", 0), {}, 360, kNow, style);
  EXPECT_TRUE(none.badge.isEmpty());
  EXPECT_FALSE(none.medium);
  const ChatListTileLayout many = ChatListTile::layout(chat(1, "Anna", 250), {}, 360, kNow, style);
  EXPECT_EQ(many.badgeText, "99+");
  EXPECT_TRUE(many.medium);
  // The badge is 18 high and at least as wide, so a single digit does not make it narrower than it
  // is high, while a text such as "99+" may widen it.
  EXPECT_GE(many.badge.width(), 18);
  EXPECT_DOUBLE_EQ(many.badge.height(), 18);
  // The badge sits below the time label in the same column, at least 4 px apart.
  EXPECT_GE(many.badge.top(), many.time.bottom() + 4 - 0.01);
  // A long title is elided before the marks and the time column.
  ChatListItemVM longTitle = chat(1, QString(200, QChar('W')), 5);
  // The pin adds a mark, which has to fit as well: the title must give way for both the mark and
  // the time column.
  longTitle.pinnedAt = kNow;
  const ChatListTileLayout l = ChatListTile::layout(longTitle, {}, 360, kNow, style);
  ASSERT_EQ(l.marks.size(), 1u);
  // Measured against the badge's left edge, with the same 10 px gap the text column keeps from the
  // time.
  EXPECT_LE(l.marks[0].second.right(), l.badge.left() - 10 + 0.01);
}

// The time label's colour: the accent with unread messages, the muted text colour without.
TEST(ChatListTilePaint, UnreadTimeTakesTheAccentColour) {
  const auto style = GlassStyle::darkStyle();
  // Paints a whole row and counts the clearly red pixels inside the time label. The accent is pure
  // red and the badge pure blue, so a red pixel there can come from the label but not from the
  // badge.
  auto accentPixels = [&](int unread) {
    ChatListItemVM vm = chat(1, "Anna", unread);
    // Digits with many strokes leave enough solid pixels to count, even in a small font.
    vm.timeLabel = "88:88";
    ChatListTileOptions o;
    o.accentColor = QColor(255, 0, 0);
    o.badgeGradient = {QColor(0, 0, 255), QColor(0, 0, 255)};
    const ChatListTileLayout l = ChatListTile::layout(vm, o, 360, kNow, style);
    QImage image(360, 72, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    ChatListTile::paint(p, l, vm, o, style);
    p.end();
    int red = 0;
    const QRect box = l.time.toAlignedRect();
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Smoothed edges of red text on black are darker reds with little green or blue. The
        // threshold of 120 leaves out the faint ones, and the limits of 60 leave out grey text,
        // whose three channels are close together.
        if (c.red() > 120 && c.green() < 60 && c.blue() < 60) ++red;
      }
    return red;
  };
  EXPECT_GT(accentPixels(1), 0);
  EXPECT_EQ(accentPixels(0), 0);
}

TEST(ChatListTilePaint, AnOpenMenuLeavesTheRowTransparent) {
  const auto style = GlassStyle::darkStyle();
  // The title, preview and unread count give the row plenty to draw, so an empty picture really
  // comes from the open menu.
  ChatListItemVM vm = chat(1, "Anna", 3);
  ChatListTileOptions o;
  o.isMenuOpen = true;
  QImage image(360, 72, QImage::Format_ARGB32_Premultiplied);
  // Starting from full transparency, a single painted pixel with any opacity would show up in the
  // alpha check below.
  image.fill(Qt::transparent);
  QPainter p(&image);
  ChatListTile::paint(p, ChatListTile::layout(vm, o, 360, kNow, style), vm, o, style);
  p.end();
  for (int y = 0; y < 72; ++y)
    for (int x = 0; x < 360; ++x) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
}

TEST(ChatListSnapshot, EqualOverTheSameObjectsOnly) {
  auto rows =
      std::make_shared<const std::vector<tamrix::ChatListEntry>>(std::vector{tamrix::ChatListEntry{.chatId = 1}});
  // The same entries in another vector. Lists are compared by object and not by content, so this
  // one must make the snapshot unequal. Code that publishes snapshots therefore has to pass on the
  // same list object when nothing changed, or the change will look real.
  auto sameContent = std::make_shared<const std::vector<tamrix::ChatListEntry>>(*rows);
  auto folders = std::make_shared<const std::vector<Json>>();
  const tamrix::ChatListVM a{rows, folders, false, true, 2};
  EXPECT_EQ(a, (tamrix::ChatListVM{rows, folders, false, true, 2}));
  // Equal snapshots must have equal hashes; nothing is asked of the hashes of unequal ones.
  EXPECT_EQ(a.hash(), (tamrix::ChatListVM{rows, folders, false, true, 2}).hash());
  EXPECT_NE(a, (tamrix::ChatListVM{sameContent, folders, false, true, 2}));
  EXPECT_NE(a, (tamrix::ChatListVM{rows, std::make_shared<const std::vector<Json>>(), false, true, 2}));
  // From here on the lists are the same objects and one plain field differs at a time, so a field
  // left out of the comparison is caught by its own line.
  EXPECT_NE(a, (tamrix::ChatListVM{rows, folders, true, true, 2}));
  EXPECT_NE(a, (tamrix::ChatListVM{rows, folders, false, false, 2}));
  EXPECT_NE(a, (tamrix::ChatListVM{rows, folders, false, true, 3}));
}

// Shows a rows view on a hand-driven clock with three chats: row 0 is chat 1 with unread messages,
// row 1 is chat 2, a group with a call pill, and row 2 is chat 3 with a blank title. Signals carry
// chat ids while the geometry calls take row indexes, so the two numbers differ by one in the
// tests.
class ChatListRowsViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    host.resize(360, 400);
    view = new ChatListRowsView(clock, &host);
    view->setGeometry(0, 0, 360, 400);
    ChatListItemVM call = group(2, "Team");
    ChatListRow callRow = rowOf(call);
    // The pill is set on the finished row, since rowOf has already filled the options in.
    callRow.options.groupCallPill = tamrix::ActiveGroupCallPillData{true, "Звонок: active"};
    view->setRows(rowsOf({rowOf(chat(1, "Anna", 2)), callRow, rowOf(chat(3, ""))}));
    host.show();
  }
  // layoutOf gives rectangles relative to the row; adding the row's corner turns them into the
  // view's coordinates, which the mouse events need.
  QPointF inRow(int row, QPointF local) const { return view->rowRect(row).topLeft() + local; }
  // Press and release are separate so that a test can hold the button while the clock moves on.
  void press(Qt::MouseButton button, QPointF at) {
    QMouseEvent e(QEvent::MouseButtonPress, at, view->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(view, &e);
  }
  void release(Qt::MouseButton button, QPointF at) {
    QMouseEvent e(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &e);
  }

  // Declared before the host, and so destroyed after it: the view, a child of the host, is gone
  // before the clock it was given.
  tamrix::ManualClock clock;
  tamrix::GlassThemeHost host{GlassStyle::darkStyle()};
  // Owned by the host as its child, so the fixture does not delete it.
  ChatListRowsView* view = nullptr;
};

TEST_F(ChatListRowsViewTest, PressesBecomeTheRowsIntents) {
  QSignalSpy taps(view, &ChatListRowsView::chatTapped);
  QSignalSpy avatars(view, &ChatListRowsView::avatarTapped);
  QSignalSpy pills(view, &ChatListRowsView::callPillTapped);
  QSignalSpy context(view, &ChatListRowsView::contextMenuRequested);
  QSignalSpy longPress(view, &ChatListRowsView::longPressMenuRequested);

  // The time label is part of the row that is neither avatar nor pill, so a click on it opens the
  // chat.
  const QPointF rowPoint = inRow(0, view->layoutOf(0).time.center());
  press(Qt::LeftButton, rowPoint);
  release(Qt::LeftButton, rowPoint);
  ASSERT_EQ(taps.count(), 1);
  EXPECT_EQ(taps.at(0).at(0).toLongLong(), 1);

  const QPointF avatar = inRow(0, view->layoutOf(0).avatar.center());
  press(Qt::LeftButton, avatar);
  release(Qt::LeftButton, avatar);
  ASSERT_EQ(avatars.count(), 1);
  // Still the one tap from before: a click on the avatar must not open the chat as well.
  EXPECT_EQ(taps.count(), 1);

  const QPointF pill = inRow(1, view->layoutOf(1).pill.center());
  press(Qt::LeftButton, pill);
  release(Qt::LeftButton, pill);
  ASSERT_EQ(pills.count(), 1);
  EXPECT_EQ(pills.at(0).at(0).toLongLong(), 2);
  EXPECT_EQ(taps.count(), 1);

  // The context menu is asked for on the press of the right button; no release is sent.
  press(Qt::RightButton, inRow(2, {200, 30}));
  ASSERT_EQ(context.count(), 1);
  EXPECT_EQ(context.at(0).at(0).toLongLong(), 3);
  // The position is in screen coordinates, where a menu has to be placed, and not in those of the
  // view.
  EXPECT_EQ(context.at(0).at(1).toPoint(), view->mapToGlobal(inRow(2, {200, 30})).toPoint());

  // A held press opens the menu once its delay has run on the clock, and its release is no tap.
  press(Qt::LeftButton, rowPoint);
  // Time is moved only after the long-press timer is known to run on the clock; advancing before
  // that would pass the delay without anything to fire.
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(clock, std::chrono::milliseconds(ChatListRowsView::kLongPressMs)));
  // One millisecond short of the delay nothing may happen, and the next one fires the menu, so the
  // limit is checked exactly.
  clock.advance(std::chrono::milliseconds(ChatListRowsView::kLongPressMs - 1));
  EXPECT_EQ(longPress.count(), 0);
  clock.advance(1ms);
  ASSERT_EQ(longPress.count(), 1);
  EXPECT_EQ(longPress.at(0).at(0).toLongLong(), 1);
  release(Qt::LeftButton, rowPoint);
  EXPECT_EQ(taps.count(), 1);
  // A long press has its own signal and must not also count as the right button's context menu.
  EXPECT_EQ(context.count(), 1);
  EXPECT_EQ(avatars.count(), 1);
}

TEST_F(ChatListRowsViewTest, AKnownTitleCrossFadesOverThePlaceholderWithin220Ms) {
  EXPECT_FALSE(view->isFading());
  // A copy, because the list held by the view is const and shared; the changed copy goes back as a
  // new list.
  auto rows = *view->rows();
  // Row 2 is chat 3, whose title was blank until now. Going from the placeholder to a known title
  // is what starts the fade.
  rows[2].item.title = "Борис";
  view->setRows(rowsOf(rows));
  ASSERT_TRUE(view->isFading());
  // titleShown takes a chat id: chat 3 starts with its title fully hidden, while chat 1, which is
  // not fading, shows it in full.
  EXPECT_DOUBLE_EQ(view->titleShown(3), 0);
  EXPECT_DOUBLE_EQ(view->titleShown(1), 1);
  // Half of the 220 ms, so the title must be partly shown, whatever curve the fade follows.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 110ms));
  EXPECT_GT(view->titleShown(3), 0);
  EXPECT_LT(view->titleShown(3), 1);
  while (clock.monotonicMs() < ChatListTile::kTitleFadeMs) clock.advance(16ms);
  // Steps of 16 ms do not meet 220 exactly: from 110 seven of them lead to 222. The value must
  // therefore stop at 1 and not run past it.
  EXPECT_DOUBLE_EQ(view->titleShown(3), 1);
  // One more tick lets the view notice that the fade is over and clear it.
  clock.advance(16ms);
  EXPECT_FALSE(view->isFading());
  // A timer left running after the fade would keep waking the view with nothing to animate.
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(ChatListRowsViewTest, OnlyAChangedRowIsRepainted) {
  // The first paint after showing comes through the event loop, perhaps in parts. It is waited for
  // and taken out here, so that it is not mistaken for a repaint caused by the calls below.
  QRegion first;
  ASSERT_TRUE(waitUntil([&] {
    first += view->takeRepaintedRegion();
    return !first.isEmpty();
  }));
  // The same list object: nothing at all.
  view->setRows(view->rows());
  auto rows = *view->rows();
  // An equal copy of the rows: nothing either.
  view->setRows(rowsOf(rows));
  // Lets any paint event that setRows may have queued be delivered; without this the region would
  // be empty simply because nothing had run yet.
  QApplication::processEvents();
  EXPECT_TRUE(view->takeRepaintedRegion().isEmpty());
  rows[1].item.unreadCount = 7;
  // A new list in which one row differs: the view has to compare row by row to find it.
  view->setRows(rowsOf(rows));
  QRegion painted;
  ASSERT_TRUE(waitUntil([&] {
    painted += view->takeRepaintedRegion();
    return !painted.isEmpty();
  }));
  // Compared exactly: a larger area would mean that neighbours were painted too, a smaller one
  // that part of the changed row was left stale.
  EXPECT_EQ(painted.boundingRect(), view->rowRect(1).toAlignedRect());
}

TEST_F(ChatListRowsViewTest, RowsAtRestAreCopiedFromPicturesThatMatchADirectPaint) {
  // Three rows with known titles in place of the fixture's, whose third row has a blank one.
  view->setRows(rowsOf({rowOf(chat(1, "Anna", 2)), rowOf(group(2, "Team")), rowOf(chat(4, "Борис"))}));
  // Paints the view into an image as a screen of the given density would. The image has the size
  // in device pixels while the ratio keeps the painter in logical units: at 2 the 360 by 400 view
  // fills 720 by 800 pixels.
  const auto render = [&](qreal dpr) {
    QImage image((QSizeF(view->size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::black);
    QPainter p(&image);
    view->render(&p);
    return image;
  };
  {
    // The first image is painted without pictures and is the reference; the second goes through
    // them and must look the same.
    view->setKeepsRowPictures(false);
    const QImage direct = render(1);
    view->setKeepsRowPictures(true);
    const QImage copied = render(1);
    ASSERT_EQ(direct.size(), copied.size());
    // The largest difference in any colour channel of any pixel, so one wrong spot is not averaged
    // away.
    int worst = 0;
    for (int y = 0; y < direct.height(); ++y)
      for (int x = 0; x < direct.width(); ++x) {
        const QRgb a = direct.pixel(x, y), b = copied.pixel(x, y);
        worst = std::max(
            {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
      }
    // Two steps out of 255 leave room for rounding when a translucent picture is blended, which is
    // not visible to the eye.
    EXPECT_LE(worst, 2) << "a picture paints what the row paints";
  }

  // What paints a picture again: nothing while scrolling over rows at rest; a changed row, a new
  // width, another look or the next minute do.
  view->setKeepsRowPictures(true);
  // Makes sure that the pictures exist before the count is read, so that the differences below
  // come from the steps of the test alone.
  render(1);
  const int painted = view->paintedPictures();
  // A whole pixel, so the existing pictures can be copied to their new places.
  view->setScrollOffset(1);
  render(1);
  EXPECT_EQ(view->paintedPictures(), painted);
  auto rows = *view->rows();
  rows[0].item.unreadCount = 5;
  view->setRows(rowsOf(rows));
  render(1);
  EXPECT_EQ(view->paintedPictures(), painted + 1) << "only the changed row";
  clock.advance(std::chrono::minutes(1));
  render(1);
  // All three rows are in view, so a change that concerns every row adds three to the count: first
  // the minute, then the look, the width and the density, giving 1 + 3, 6, 9 and 12.
  EXPECT_EQ(view->paintedPictures(), painted + 1 + 3);
  host.setGlassStyle(GlassStyle::light());
  render(1);
  EXPECT_EQ(view->paintedPictures(), painted + 1 + 6);
  view->resize(340, 400);
  render(1);
  EXPECT_EQ(view->paintedPictures(), painted + 1 + 9);
  render(2);
  EXPECT_EQ(view->paintedPictures(), painted + 1 + 12) << "a sharper screen gets its own pictures";
  // Half a pixel down: no copy can land on whole pixels, the rows are painted directly.
  view->setScrollOffset(1.5);
  render(1);
  // The count stands still although the rows were painted, because painting directly makes no
  // picture.
  EXPECT_EQ(view->paintedPictures(), painted + 1 + 12);
}

TEST_F(ChatListRowsViewTest, EachVisibleRowIsAButtonWithItsAvatar) {
  // Two nodes for each of the three rows, first the row and then its avatar: row i has the numbers
  // 2i and 2i + 1. The call pill in the second row adds none.
  ASSERT_EQ(view->paintedControlCount(), 6);
  const tamrix::PaintedControl row = view->paintedControl(0);
  EXPECT_EQ(row.role, QAccessible::Button);
  // The preview ends in a question mark and the separator still follows it, hence "?." before the
  // time.
  EXPECT_EQ(row.name, "Anna. 2 непрочитанных. Привет, как дела?. 12:05");
  EXPECT_EQ(row.description, "Открыть чат");
  const tamrix::PaintedControl avatar = view->paintedControl(1);
  EXPECT_EQ(avatar.name, "Открыть профиль Anna");
  // The avatar's area lies inside that of its row, so a reader looking for the node at a point has
  // to prefer the avatar.
  EXPECT_TRUE(row.rect.contains(avatar.rect));
  QSignalSpy avatars(view, &ChatListRowsView::avatarTapped);
  // Number 3 is the avatar of the second row, so the signal carries chat 2, just as a click on it
  // would.
  view->activatePaintedControl(3);
  ASSERT_EQ(avatars.count(), 1);
  EXPECT_EQ(avatars.at(0).at(0).toLongLong(), 2);
  // Scrolled by a row, the first node is the second chat.
  view->setScrollOffset(ChatListTile::kHeight);
  // Nodes are numbered from the first visible row and not from the start of the list, so a number
  // is valid only for the present scroll offset.
  EXPECT_TRUE(view->paintedControl(0).name.startsWith("Team"));
}

TEST(ChatAvatarWithIndicatorsTest, NotesAvatarDotAndBadgePlacement) {
  using tamrix::ChatAvatarWithIndicators;
  using tamrix::ChatEncryptionType;
  // The widget keeps to the same rule as the row layout: blanks around the title do not matter,
  // and the missing picture address lets the notes avatar appear.
  const ChatAvatarWithIndicators notes(QStringLiteral(" Заметки "), false, ChatEncryptionType::none, std::nullopt,
                                       false);
  EXPECT_TRUE(notes.showsNotesAvatar());
  const ChatAvatarWithIndicators pictured(QStringLiteral("Заметки"), false, ChatEncryptionType::none,
                                          QStringLiteral("https://example.org/n.png"), false);
  EXPECT_FALSE(pictured.showsNotesAvatar()) << "a notes chat with its own picture shows it";
  // Has a verified encryption type, which gives the badge something to show, and is measured
  // against the avatar's own rectangle.
  const ChatAvatarWithIndicators anna(QStringLiteral("Анна"), true, ChatEncryptionType::verified, std::nullopt, false);
  // The badge reaches 2 px past the box's left and lower edges.
  EXPECT_EQ(anna.badgeRect().left(), anna.avatarRect().left() - 2);
  EXPECT_EQ(anna.badgeRect().bottom(), anna.avatarRect().bottom() + 2);
  EXPECT_EQ(anna.badgeRect().width(), 16);
}

// The row's own last message reads as the bubble does: read in the bubble's cyan, the marks
// before it in the colour the row gives, so a read text never looks like a delivered one.
TEST(ChatRowStatus, AReadTextIsCyanAndTheMarksBeforeItTakeTheRowsColour) {
  // Unlike cyan, so a mark drawn in the wrong one of the two colours cannot pass unnoticed.
  const QColor grey(128, 128, 128);
  // Returns the colours of the fully opaque pixels of one mark. On a transparent ground the
  // smoothed edges stay partly transparent and are left out, so what remains is the plain drawing
  // colour. The alpha byte is cut off to compare colours alone.
  const auto drawn = [&](tamrix::MessageDisplayStatus status) {
    QImage image(26, 26, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    tamrix::paintMessageStatus(p, status, QRectF(0, 0, 26, 26), grey);
    p.end();
    std::set<QRgb> opaque;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) == 255) opaque.insert(image.pixel(x, y) & 0xFFFFFF);
    return opaque;
  };
  const std::pair<tamrix::MessageDisplayStatus, QColor> cases[] = {
      {tamrix::MessageDisplayStatus::read, tamrix::FixedColors::accentCyan()},
      {tamrix::MessageDisplayStatus::delivered, grey},
      {tamrix::MessageDisplayStatus::sent, grey},
  };
  // Each mark must consist of exactly one colour: a read mark with a trace of grey would fail just
  // like one that is all grey.
  for (const auto& [status, colour] : cases) {
    SCOPED_TRACE(int(status));
    const std::set<QRgb> opaque = drawn(status);
    ASSERT_FALSE(opaque.empty());
    EXPECT_EQ(opaque, std::set<QRgb>{colour.rgb() & 0xFFFFFF});
  }
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesChatListRows, EveryRowStateInBothThemes) {
  std::vector<ChatListRow> rows;
  // The options are derived from the given chat first and adjust then works on the finished row.
  // Changes to the item made there are drawn, but do not alter options such as colours or the
  // group-like flag.
  auto add = [&](ChatListItemVM vm, auto adjust) {
    ChatListRow r = rowOf(vm);
    adjust(r);
    rows.push_back(r);
  };
  auto same = [](ChatListRow&) {};
  add(chat(1, "Анна Петрова", 3), same);
  add(chat(2, "Борис", 250), [](ChatListRow& r) {
    r.item.mutedUntil = kNow.addDays(1);
    r.item.pinnedAt = kNow;
    r.item.archivedAt = kNow;
    r.item.isOnline = true;
    r.item.encryptionType = ChatEncryptionType::verified;
    r.item.lastMessageStatus = tamrix::MessageDisplayStatus::read;
  });
  // Has member avatars as well as chips; the chips win the second line, so this picture shows them
  // without the avatars.
  add(group(3, "Команда"), [](ChatListRow& r) {
    r.item.senderPrefix = QString("Ира");
    r.item.encryptionType = ChatEncryptionType::server;
    r.item.memberPreviews = std::vector<Json>{Json{{"avatar_url", "/a/1"}, {"name", "Ира"}},
                                              Json{{"avatar_url", "/a/2"}, {"name", "Олег"}}};
    r.options.statusChips = {{tamrix::GlassIcon::stickyNote, "Закреплён"},
                             {tamrix::GlassIcon::lock, "Уведомления отключены"}};
  });
  add(group(4, "Созвон"), [](ChatListRow& r) {
    r.options.groupCallPill = tamrix::ActiveGroupCallPillData{true, "Звонок: active"};
    r.item.encryptionType = ChatEncryptionType::fallback;
  });
  add(chat(5, "В режиме отправки"), [](ChatListRow& r) { r.options.isShareMode = true; });
  add(chat(6, "Выбранный", 1), [](ChatListRow& r) {
    r.options.isSelected = true;
    r.item.encryptionType = ChatEncryptionType::unavailable;
  });
  // An open menu leaves its row unpainted, so the picture has an empty band of one row's height
  // here.
  add(chat(7, "Меню открыто"), [](ChatListRow& r) { r.options.isMenuOpen = true; });
  // A blank title shows the placeholder in the picture.
  add(chat(8, ""), same);
  add(chat(9, "Заметки"), same);
  // Type and source are set before the row is made and not in adjust, because the colours of the
  // row are derived from them at that point.
  ChatListItemVM telegram = chat(10, "Telegram News", 12);
  telegram.type = "external_channel";
  telegram.summary = ChatSummary::fromMap(Json{{"source_type", "telegram"}});
  add(telegram, same);
  for (bool dark : {false, true}) {
    // A new clock and root for each theme, with the clock first so that it outlives the view
    // inside the root.
    tamrix::ManualClock clock;
    tamrix::GlassThemeHost root(GlassStyle::forDark(dark));
    root.setAutoFillBackground(true);
    QPalette pal = root.palette();
    pal.setColor(QPalette::Window, GlassStyle::forDark(dark).scheme.background);
    root.setPalette(pal);
    // High enough for every row without scrolling; the 16 is the two 8 px margins above and below.
    root.resize(360, int(rows.size() * ChatListTile::kHeight) + 16);
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 8, 0, 8);
    auto* view = new ChatListRowsView(clock, &root);
    layout->addWidget(view);
    view->setRows(rowsOf(rows));
    EXPECT_FALSE(
        tamrix::testing::saveScreenshot(&root, QString("chat_list_rows_") + (dark ? "dark" : "light")).isEmpty());
  }
}
