// The chat list tab's menus and adding chats, drawn headless over the loopback chat server on the
// test clock: a secondary click opens the row's menu (the row hidden until it closes), the entries
// of each flag state, dismissals that run nothing, the mute entry, the notes menu, the add button
// that scales in and its popover's dispatch, a direct chat made through its sheet, the Telegram
// import's failure kept in its sheet, and share mode's card, contacts and hints; and screenshots in
// both themes of each of them at "/".
#include "features/chat_creation/widgets/create_direct_chat_sheet.h"
#include "features/chat_creation/widgets/share_contact_tile.h"
#include "features/chat_creation/widgets/share_contacts_header.h"
#include "features/chat_creation/widgets/share_preview_card.h"
#include "features/chat_creation/widgets/telegram_public_import_sheet.h"
#include "features/chat_list/screens/chat_screen.h"
#include "features/chat_list/screens/chat_screen_fixture.h"
#include "features/chat_list/widgets/add_chat_button.h"
#include "features/chat_list/widgets/chat_options_menu.h"
#include "features/contacts/controllers/contact_details_sources.h"
#include "features/contacts/data/contacts_api.h"
#include "features/contacts/screens/user_profile_sheet.h"
#include "features/conversation/controller/recording_notes.h"
#include "support/clock_waits.h"
#include "widgets/glass/surfaces/glass_context_menu_state.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Drives the chat list screen's menus, dialogs, sheets and share mode with synthesised clicks,
// keys and signals, then reads the outcome from the widgets under `root`, the requests the
// loopback server counted, and what the fixture's ports recorded. A case creates its chats on the
// server, calls makeScreen(), then waits with loaded() or shows(), because the helpers here look
// things up through `screen` and `root`, which makeScreen() replaces. The options menu animates on
// the test clock, so it moves only when a helper advances that clock: rightClick() plays the
// opening to its end, and close() plays the closing and has the menu deleted. Pointers to a menu
// are therefore stale after close(). Server counts grow over a whole case, so they are compared
// with an earlier reading or with zero.
class ChatScreenMenus : public ChatScreenFixture {
protected:
  // Moves the test clock frame by frame while the menu opens or closes.
  bool settle(QPointer<ChatOptionsMenu> menu) {
    // At 16 ms a frame, 40 frames allow 640 ms of test time. The guarded pointer turns null if the
    // menu is deleted on the way, which ends the loop and counts as settled. The result does not
    // tell which phase was reached, so close() asks gone() about that afterwards.
    for (int frame = 0; frame < 40 && menu; ++frame) {
      const auto phase = menu->state().phase();
      // Any phase other than the two moving ones is at rest, so a menu that is already open or
      // closed returns here without touching the clock.
      if (phase != GlassContextMenuState::Phase::opening && phase != GlassContextMenuState::Phase::closing) return true;
      if (!advanceWhenArmed(clock, 16ms)) return false;
    }
    return true;
  }
  ChatOptionsMenu* menu() const {
    // A closing menu stays a child of `root` until its deferred deletion runs. Accepting just the
    // opening and open phases keeps a menu that was dismissed a moment ago from being taken for a
    // new one.
    for (ChatOptionsMenu* m : root->findChildren<ChatOptionsMenu*>())
      if (m->state().phase() == GlassContextMenuState::Phase::opening ||
          m->state().phase() == GlassContextMenuState::Phase::open)
        return m;
    return nullptr;
  }
  // A secondary click on the row of `chatId`.
  ChatOptionsMenu* rightClick(int64_t chatId) {
    // The row is found by its key, not by an index, so a case need not know how the list sorts its
    // chats. A chat that has no row gives null, which the callers' assertions report.
    const std::optional<int> position = screen->positionOfKey(QStringLiteral("chat-tile-%1").arg(chatId));
    if (!position) return nullptr;
    ChatListRowsView* rows = screen->rowsView();
    // The click goes straight to the rows view, in that view's own coordinates. The menu is looked
    // up right after it with no wait between, so the view has to open it while handling the click.
    QTest::mouseClick(rows, Qt::RightButton, {}, rows->rowRect(*position).center().toPoint());
    ChatOptionsMenu* opened = menu();
    if (opened) settle(opened);
    return opened;
  }
  bool rowHidden(int64_t chatId) const {
    // Reads the flag in the row's options, not what is painted. The rows must already be loaded,
    // since the pointer is used unchecked, and a chat without a row reads as not hidden.
    const auto rows = screen->rowsView()->rows();
    for (const ChatListRow& r : *rows)
      if (r.item.chatId == chatId) return r.options.isMenuOpen;
    return false;
  }
  // Closes the menu by choosing `label` (or with Esc for none) and lets it fade out.
  bool close(ChatOptionsMenu* m, const QString& label = {}) {
    // `m` must not be null. The menu can be deleted while it closes, so after the dismissal it is
    // reached through the guarded pointer alone.
    QPointer<ChatOptionsMenu> guard(m);
    if (label.isEmpty()) {
      // Sent to the menu itself, the key needs neither keyboard focus nor an active window, which
      // a headless run may not give.
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(m, &escape);
    } else if (!m->choose(label)) {
      // A label the menu does not accept fails at once, with no closing animation to wait for.
      return false;
    }
    // The order matters: settle() plays the fade-out on the test clock, and gone() then requires
    // the closed phase before it delivers the deletion.
    return settle(guard) && gone(guard);
  }
  // Closed and deleted (the deletion waits for the outermost loop, which a test never returns to).
  static bool gone(QPointer<ChatOptionsMenu> menu) {
    // A menu that was already deleted passes, while one that is alive in a phase other than closed
    // fails before anything is flushed.
    if (menu && menu->state().phase() != GlassContextMenuState::Phase::closed) return false;
    // The null receiver does not limit the flush to this menu, so other widgets waiting for
    // deferred deletion can go here too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return menu.isNull();
  }
  GlassOverlay* overlayNamed(const QString& name) const {
    // Overlays on their way out are skipped, so null means that no such sheet is up, even while an
    // old one still fades. Unlike overlay(), this tells one sheet from another when several are
    // open.
    for (GlassOverlay* o : root->findChildren<GlassOverlay*>())
      if (!o->isClosing() && o->objectName() == name) return o;
    return nullptr;
  }
  int deletes(int64_t chatId) const {
    return chats.requestsTo(QStringLiteral("DELETE"), QStringLiteral("/chat/%1").arg(chatId));
  }
  int preferencePatches(int64_t chatId) const {
    // Muting and clearing the history for this account both arrive as this request, so the count
    // proves that a change was sent but not which one. Cases take a reading just before the action
    // and expect one more.
    return chats.requestsTo(QStringLiteral("PATCH"), QStringLiteral("/chat/%1/preferences").arg(chatId));
  }
};

TEST_F(ChatScreenMenus, ARightClickOpensTheRowsMenuAndTheRowShowsAgainOnceItClosesUnchosen) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  const int64_t other = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Другой"));
  makeScreen(true);
  ASSERT_TRUE(loaded(2));
  ChatOptionsMenu* m = rightClick(team);
  ASSERT_TRUE(m);
  // A row outside a selected folder has 10 entries. The screenshot case counts 11 for a row whose
  // folder is selected, the extra one being "Удалить из папки".
  EXPECT_EQ(m->labels().size(), 10) << m->labels().join(',').toStdString();
  EXPECT_FALSE(m->labels().contains(QStringLiteral("Удалить из папки"))) << "no folder is selected";
  EXPECT_TRUE(rowHidden(team));
  EXPECT_FALSE(rowHidden(other));
  // Inside the window with 12 px free on every side.
  const QRect column = m->findChild<QWidget*>(QStringLiteral("chat_options_column"))->geometry();
  // With the default 420 by 820 window the rectangle starts at (12, 12) and is 396 by 796, so the
  // column's corner must have x from 12 to 407 and y from 12 to 807.
  EXPECT_TRUE(QRect(12, 12, root->width() - 24, root->height() - 24).contains(column.topLeft()));

  ASSERT_TRUE(close(m));
  EXPECT_FALSE(rowHidden(team));
  // The controller must forget the menu's chat as well as show the row again, because the hidden
  // state belongs to the open menu.
  EXPECT_EQ(screen->controller().menuChatId(), std::nullopt);
  EXPECT_EQ(preferencePatches(team), 0) << "nothing ran";

  // A tap on the dim layer closes it the same way.
  m = rightClick(team);
  ASSERT_TRUE(m);
  QPointer<ChatOptionsMenu> guard(m);
  // The column starts at least 12 px in from the window's edges, so a click at (2, 2) can only
  // land on the dim layer.
  QTest::mouseClick(m, Qt::LeftButton, {}, QPoint(2, 2));
  ASSERT_TRUE(settle(guard));
  ASSERT_TRUE(gone(guard));
  EXPECT_FALSE(rowHidden(team));
  EXPECT_EQ(preferencePatches(team), 0);
}

TEST_F(ChatScreenMenus, AHeldPressOpensTheSameMenuAndItsReleaseOpensNoChat) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  makeScreen(true);
  ASSERT_TRUE(loaded(1));
  ChatListRowsView* rows = screen->rowsView();
  const QPoint at = rows->rowRect(0).center().toPoint();
  QTest::mousePress(rows, Qt::LeftButton, {}, at);
  // The hold is timed on the test clock. The press therefore has to come first, to arm the timer,
  // and the clock then moves by the view's own long-press constant instead of a copied number.
  ASSERT_TRUE(advanceWhenArmed(clock, std::chrono::milliseconds(ChatListRowsView::kLongPressMs)));
  ChatOptionsMenu* m = menu();
  ASSERT_TRUE(m) << "the held press opened the menu";
  EXPECT_EQ(m->objectName(), QStringLiteral("chat_options_menu"));
  EXPECT_TRUE(rowHidden(team));
  QTest::mouseRelease(rows, Qt::LeftButton, {}, at);
  // The button goes up over the same row it went down on, which would otherwise read as a plain
  // click. `opened` is filled by the navigation port, so its being empty shows that no chat was
  // opened.
  EXPECT_TRUE(opened.empty());
  // menu() returns the menu while it may still be opening, where rightClick() would have played
  // the opening out, so the case does that itself before closing.
  settle(m);
  ASSERT_TRUE(close(m));
}

TEST_F(ChatScreenMenus, RemoveFromFolderShowsOnlyWhileTheRowsOwnFolderIsSelected) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  makeScreen(true);
  ASSERT_TRUE(loaded(1));
  // The server picks the folder's id, so it is read from the creation's answer. Both optionals are
  // dereferenced unchecked: the case cannot go on without the folder.
  const int64_t work =
      *ChatScreenRules::folderIdOf(*runTask(screen->controller().createFolder(QStringLiteral("Работа"))));
  const int64_t home = *ChatScreenRules::folderIdOf(*runTask(screen->controller().createFolder(QStringLiteral("Дом"))));
  runTask(screen->controller().setChatFolder(team, work));
  struct Case {
    const char* name;
    std::optional<int64_t> selected;
    bool offered;
  };
  // The chat lies in `work` in both cases and just the selection differs: with none selected the
  // entry is missing, with `work` selected it is offered.
  const Case cases[] = {{"all chats", std::nullopt, false}, {"its folder", work, true}};
  for (const Case& c : cases) {
    folders.setFolder(c.selected);
    // The unfiltered list and the `work` folder both hold this single chat, so the expected count
    // is 1 either way.
    ASSERT_TRUE(shows([&] { return screen->rowsView()->rows() && screen->rowsView()->rows()->size() == 1; })) << c.name;
    ChatOptionsMenu* m = rightClick(team);
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->labels().contains(QStringLiteral("Удалить из папки")), c.offered) << c.name;
    ASSERT_TRUE(close(m));
  }
  // Another folder holds no row of this chat to press; the flag says no all the same.
  folders.setFolder(home);
  // With `home` selected there is no row to click, so the flags are asked from the controller
  // directly for the chat's item.
  EXPECT_FALSE(screen->controller().menuFlags(*screen->controller().row(team)).inSelectedFolder);

  // Chosen in its folder, the row leaves the folder.
  folders.setFolder(work);
  // The `home` selection left no row to press. Without this wait rightClick() could return null,
  // which close() does not accept.
  ASSERT_TRUE(shows([&] { return screen->rowsView()->rows() && screen->rowsView()->rows()->size() == 1; }));
  ASSERT_TRUE(close(rightClick(team), QStringLiteral("Удалить из папки")));
  ASSERT_TRUE(shows([&] { return !screen->controller().row(team)->folderId; }));
}

TEST_F(ChatScreenMenus, OnlyAConfirmedDeleteDeletesAndClearingAsksForTheScope) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  makeScreen(true);
  ASSERT_TRUE(loaded(1));
  // Dismissed by Escape, by "Отмена" and by a tap outside: nothing is deleted.
  for (const char* how : {"escape", "cancel", "outside"}) {
    // The three passes share one chat: a dismissal leaves it in place, so the next pass can open
    // the menu on the same row. close() returns once the menu is deleted, and the dialog is looked
    // up after that.
    ASSERT_TRUE(close(rightClick(team), QStringLiteral("Удалить чат"))) << how;
    GlassOverlay* dialog = overlayNamed(QStringLiteral("delete_chat_dialog"));
    ASSERT_TRUE(dialog) << how;
    const QString h = QString::fromLatin1(how);
    if (h == "escape") {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(dialog, &escape);
    } else if (h == "cancel") {
      button(dialog, QStringLiteral("Отмена"))->click();
    } else {
      QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    }
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; })) << how;
    // A delete the dismissal had sent would reach the server before a request asked after it.
    ASSERT_TRUE(waitForQueuedCalls());
    fence();
    EXPECT_EQ(deletes(team), 0) << how;
    EXPECT_NE(screen->controller().row(team), nullptr) << how;
  }
  // "Очистить историю": "Отмена" clears nothing, "Только у меня" clears for this account.
  ASSERT_TRUE(close(rightClick(team), QStringLiteral("Очистить историю")));
  GlassOverlay* clear = overlayNamed(QStringLiteral("clear_history_dialog"));
  ASSERT_TRUE(clear);
  button(clear, QStringLiteral("Отмена"))->click();
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  ASSERT_TRUE(waitForQueuedCalls());
  fence();
  // Still zero here, which is what lets the confirmed clearing below wait for a count of exactly
  // 1.
  EXPECT_EQ(preferencePatches(team), 0);
  ASSERT_TRUE(close(rightClick(team), QStringLiteral("Очистить историю")));
  button(overlayNamed(QStringLiteral("clear_history_dialog")), QStringLiteral("Только у меня"))->click();
  ASSERT_TRUE(waitUntil([&] { return preferencePatches(team) == 1; }));

  ASSERT_TRUE(close(rightClick(team), QStringLiteral("Удалить чат")));
  button(overlayNamed(QStringLiteral("delete_chat_dialog")), QStringLiteral("Удалить"))->click();
  ASSERT_TRUE(waitUntil([&] { return deletes(team) == 1; }));
  // The request's arrival at the server and the row's disappearance are awaited separately, since
  // the list may tell its listeners later, on the test clock.
  ASSERT_TRUE(shows([&] { return screen->controller().row(team) == nullptr; }));
  // Nothing took the recorded toasts earlier in this case, so the check also covers the cancelled
  // dialogs and the clearing.
  EXPECT_TRUE(toasts.take().isEmpty()) << "a delete tells nothing";
}

TEST_F(ChatScreenMenus, TheMuteEntryUnmutesAMutedRowAtOnceAndOpensTheSheetOnceTheMuteRanOut) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  makeScreen(true);
  ASSERT_TRUE(loaded(1));
  // The deadline is taken from the test clock, not from the system's time, because the mute runs
  // out by the clock that the case moves.
  runTask(screen->controller().list()->setChatMutedUntil(team, clock.nowUtc().addSecs(3600)));
  ASSERT_TRUE(shows([&] { return screen->controller().isChatMuted(team); }));
  // Read after the mute was sent, so that the mute's own request is not counted as the unmute.
  const int before = preferencePatches(team);
  ChatOptionsMenu* m = rightClick(team);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->labels().contains(QStringLiteral("Включить уведомления")));
  ASSERT_TRUE(close(m, QStringLiteral("Включить уведомления")));
  ASSERT_TRUE(waitUntil([&] { return preferencePatches(team) == before + 1; }));
  EXPECT_EQ(overlayNamed(QStringLiteral("chat_mute_sheet")), nullptr) << "no sheet for unmuting";
  ASSERT_TRUE(shows([&] { return !screen->controller().isChatMuted(team); }));

  // Muted again for a minute; the menu opens while muted, the mute runs out before the choice.
  runTask(screen->controller().list()->setChatMutedUntil(team, clock.nowUtc().addSecs(60)));
  ASSERT_TRUE(shows([&] { return screen->controller().isChatMuted(team); }));
  m = rightClick(team);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->labels().contains(QStringLiteral("Включить уведомления")));
  // The mute had 60 s left and the clock moves 120 s. The open menu still offers the unmute entry
  // it was built with, so the choice has to look at the mute afresh when it runs.
  clock.advance(2min);
  const int patches = preferencePatches(team);
  ASSERT_TRUE(close(m, QStringLiteral("Включить уведомления")));
  GlassOverlay* sheet = overlayNamed(QStringLiteral("chat_mute_sheet"));
  ASSERT_TRUE(sheet) << "the mute ran out: the sheet opens instead";
  // Opening the sheet sends nothing. The request goes out once a duration is picked, which the
  // next two lines check as one more than `patches`.
  EXPECT_EQ(preferencePatches(team), patches);
  button(sheet, QStringLiteral("На 8 часов"))->click();
  ASSERT_TRUE(waitUntil([&] { return preferencePatches(team) == patches + 1; }));
}

TEST_F(ChatScreenMenus, TheNotesRowHasItsOwnTwoEntries) {
  RecordingNotes notes;
  // makeScreen() copies this pointer into the screen's ports, so it has to be set before the
  // screen is made.
  notesPort = &notes;
  // The notes chat is a direct chat with no other member, next to an ordinary group that keeps the
  // list from being empty once the notes are hidden.
  const int64_t notesChat = chats.createChat(me.slot, {}, QStringLiteral("direct"), QStringLiteral("Заметки"));
  chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  makeScreen(true);
  ASSERT_TRUE(loaded(2));
  ChatOptionsMenu* m = rightClick(notesChat);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->objectName(), QStringLiteral("notes_options_menu"));
  EXPECT_EQ(m->labels(), (QStringList{"Открыть заметки", "Скрыть заметки"}));
  EXPECT_FALSE(rowHidden(notesChat)) << "the notes menu keeps its row";
  ASSERT_TRUE(close(m, QStringLiteral("Открыть заметки")));
  EXPECT_EQ(pushed, std::vector<QString>{QStringLiteral("/notes")});

  ASSERT_TRUE(close(rightClick(notesChat), QStringLiteral("Скрыть заметки")));
  EXPECT_FALSE(notes.visible);
  // The port's flag flips first and the list follows on the test clock, so the row's absence has
  // to be awaited.
  ASSERT_TRUE(shows([&] {
    return screen->positionOfKey(QStringLiteral("chat-tile-%1").arg(notesChat)) == std::nullopt;
  })) << "hidden notes leave the list";
  notesPort = nullptr;
}

TEST_F(ChatScreenMenus, ADirectRowsAvatarOpensThePeersProfileWithTheQrCardOnlyForAStoredKey) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  const int64_t direct = chats.createChat(me.slot, {anna.slot}, QStringLiteral("direct"), QStringLiteral("Анна"));
  makeScreen(true);
  ASSERT_TRUE(loaded(2));
  // A group has no single peer, so there is no profile to show and no sheet is opened.
  EXPECT_EQ(screen->showContactProfile(team), nullptr);
  EXPECT_EQ(screen->controller().contactProfile(direct)->value("slot_id", std::string()), anna.slot.toStdString());
  auto openSheet = [&]() -> GlassOverlay* {
    screen->showContactProfile(direct);
    // The sheet may come up after the call has returned, so it is awaited by name. If it never
    // appears the lambda returns null and the caller's assertion stops the case.
    waitUntil([&] { return overlayNamed(QStringLiteral("contact_profile_sheet")) != nullptr; });
    return overlayNamed(QStringLiteral("contact_profile_sheet"));
  };
  GlassOverlay* sheet = openSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(button(sheet, QStringLiteral("Показать QR-код")), nullptr) << "no stored key, no QR card";
  ASSERT_TRUE(button(sheet, QStringLiteral("Позвонить")));
  EXPECT_FALSE(button(sheet, QStringLiteral("Позвонить"))->isEnabled()) << "no call service, no call";
  // The first sheet has to be gone before the second is opened, or openSheet() could find the old
  // one, built before the key was stored.
  closeOverlays();

  storeContactKey(anna.userId, publicKeyOf(1), QStringLiteral("server"), false);
  sheet = openSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(button(sheet, QStringLiteral("Показать QR-код")));
  QAbstractButton* write = button(sheet, QStringLiteral("Написать сообщение"));
  ASSERT_TRUE(write);
  write->click();
  ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
  // The message button leads to the existing direct chat of that row, not to a newly created one.
  EXPECT_EQ(opened, std::vector<int64_t>{direct});
}

// Handed the sheet's loading, a direct row's profile reads the peer's profile text from the service
// in place of the row's snapshot, and keeps the row's own "Написать сообщение".
TEST_F(ChatScreenMenus, ADirectRowsProfileSheetLoadsThePeersTextWithTheScreensLoading) {
  // Set on the server's account alone, so the text can reach the sheet just by being loaded from
  // there.
  server.account(anna.slot)->about = QStringLiteral("Сегодня не на связи");
  const int64_t direct = chats.createChat(me.slot, {anna.slot}, QStringLiteral("direct"), QStringLiteral("Анна"));
  ContactsApi remote(*api);
  // makeScreen() passes this loading into the screen's configuration, so assigning it later would
  // not reach the screen.
  profileSheet.ports = ContactDetailsSources::sheetPorts(&remote, book.get(), nullptr);
  makeScreen(true);
  ASSERT_TRUE(loaded(1));
  screen->showContactProfile(direct);
  auto content = [&]() -> UserProfileSheet* {
    // Looked up anew at each call, as the sheet appears some time after the request. Until then
    // the result is null, which the wait below tests before it reads the model.
    GlassOverlay* open = overlayNamed(QStringLiteral("contact_profile_sheet"));
    return open ? open->findChild<UserProfileSheet*>() : nullptr;
  };
  ASSERT_TRUE(
      waitUntil([&] { return content() && content()->model().about == QStringLiteral("Сегодня не на связи"); }));
  QAbstractButton* write = button(content(), QStringLiteral("Написать сообщение"));
  ASSERT_TRUE(write);
  write->click();
  ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<int64_t>{direct});
}

TEST_F(ChatScreenMenus, TheAddButtonScalesInOnceLoadedAndItsPopoverDispatches) {
  chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  makeScreen(true);
  AddChatButton* fab = screen->addButton();
  ASSERT_TRUE(fab);
  EXPECT_EQ(fab->appearance(), 0) << "hidden until the list has loaded";
  ASSERT_TRUE(loaded(1));
  // The scaling runs on the test clock, which shows() moves in 24 ms steps, and an appearance of 1
  // marks its end.
  ASSERT_TRUE(shows([&] { return fab->appearance() >= 1; }));
  EXPECT_DOUBLE_EQ(fab->scale(), 1);
  EXPECT_EQ(fab->toolTip(), QStringLiteral("Создать чат"));

  // Closed by a click outside: nothing runs.
  QTest::mouseClick(fab, Qt::LeftButton, {}, fab->buttonRect().center().toPoint());
  GlassOverlay* popover = overlayNamed(QStringLiteral("add_chat_menu"));
  ASSERT_TRUE(popover);
  auto* entries = popover->findChild<AddChatEntryContent*>();
  ASSERT_TRUE(entries);
  // The popover fills an overlay, and the point (3, 3) near its corner lies outside the entries,
  // so the click dismisses and chooses nothing.
  QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(3, 3));
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  // A sheet the closing click had chosen would open from a call queued behind the close.
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_EQ(overlay(), nullptr);

  // "Мои источники" without a channel: the warning and no sheet; "Поиск по источнику": the info
  // and the picker; "Заметки" and "Мои боты": their routes.
  auto choose = [&](AddChatEntryAction action) {
    screen->showCreateChatDialog();
    GlassOverlay* menu = overlayNamed(QStringLiteral("add_chat_menu"));
    // Emitting the content's own signal takes the same path as a chosen entry without depending on
    // where the entry is drawn. The lambda then waits for the popover to leave, while a sheet
    // opened by the action stays up.
    Q_EMIT menu->findChild<AddChatEntryContent*>()->actionSelected(action);
    waitUntil([&] { return overlayNamed(QStringLiteral("add_chat_menu")) == nullptr; });
  };
  // Empties the recorder, so that what the next take() returns belongs to the choice just made.
  toasts.take();
  choose(AddChatEntryAction::myExternalSources);
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Пока нет подключённых внешних каналов")});
  EXPECT_EQ(overlayNamed(QStringLiteral("external_sources_sheet")), nullptr);
  choose(AddChatEntryAction::searchExternalSource);
  EXPECT_EQ(toasts.take(),
            QStringList{QStringLiteral("Для Telegram пока используется добавление по @channel или ссылке.")});
  ASSERT_TRUE(overlayNamed(QStringLiteral("external_source_picker")));
  closeOverlays();
  choose(AddChatEntryAction::myBots);
  choose(AddChatEntryAction::notes);
  // Both routes are awaited together and compared as a list, so their order is checked too: bots
  // first, then notes.
  ASSERT_TRUE(waitUntil([&] { return pushed.size() == 2; }));
  EXPECT_EQ(pushed, (std::vector<QString>{QStringLiteral("/my-bots"), QStringLiteral("/notes")}));
  // "Задачи" reaches the task sheet's owner when there is one.
  int tasks = 0;
  screen->setCreateTaskHandler([&] { ++tasks; });
  choose(AddChatEntryAction::task);
  EXPECT_EQ(tasks, 1);
}

TEST_F(ChatScreenMenus, MySourcesListsTheExternalChannelsWithTheirReferenceAndOpensOne) {
  const int64_t channel =
      chats.createChat(me.slot, {}, QStringLiteral("external_channel"), QStringLiteral("Telegram News"));
  // This channel carries a reference and the one below has no details, which gives the two labels
  // checked later: "Telegram News — @news" with the reference, and "Лента — Внешний источник" with
  // the general wording in its place.
  chats.chat(channel)->details = Json{{"source_type", "telegram"}, {"source_ref", "@news"}};
  const int64_t bare = chats.createChat(me.slot, {}, QStringLiteral("external_channel"), QStringLiteral("Лента"));
  chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  makeScreen(true);
  ASSERT_TRUE(loaded(3));
  // The list has three rows, but the group is not an external source, so the count is 2.
  EXPECT_EQ(screen->controller().externalSourcesCount(), 2);
  GlassOverlay* sheet = screen->showExternalSourcesSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(button(sheet, QStringLiteral("Telegram News — @news")));
  QAbstractButton* other = button(sheet, QStringLiteral("Лента — Внешний источник"));
  ASSERT_TRUE(other);
  other->click();
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  EXPECT_EQ(opened, std::vector<int64_t>{bare});
}

TEST_F(ChatScreenMenus, ADirectChatMadeInItsSheetIsToldAndOpened) {
  chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  makeScreen(true);
  ASSERT_TRUE(loaded(1));
  // The refresh after the creation asks the server again.
  expireFetchMemo();
  screen->handleAddChatEntryAction(AddChatEntryAction::direct);
  GlassOverlay* sheet = overlayNamed(QStringLiteral("create_direct_sheet"));
  ASSERT_TRUE(sheet);
  auto* direct = sheet->findChild<CreateDirectChatSheet*>();
  // The peer is selected by slot and the form submitted through the sheet's state, so the case
  // does not depend on the layout of the contact rows.
  direct->state().setSelectedIds({anna.slot});
  runTask(direct->state().submit());
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  ASSERT_EQ(navigations.size(), 1u);
  // The navigation port records "id title type", so for an entry such as "7 ABC123 direct" the
  // part before the first space gives 7. The server chose that id, and the checks below are built
  // from it.
  const int64_t made = navigations[0].section(' ', 0, 0).toLongLong();
  EXPECT_EQ(navigations[0], QStringLiteral("%1 %2 direct").arg(made).arg(anna.slot));
  EXPECT_EQ(chats.chat(made)->type, QStringLiteral("direct"));
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Личный чат \"%1\" готов").arg(anna.slot)});
  EXPECT_TRUE(shows([&] { return screen->controller().row(made) != nullptr; })) << "the list refreshed";
}

TEST_F(ChatScreenMenus, AnImportWithoutAChatIdStaysInItsSheetAndChangesNothing) {
  makeScreen(true);
  // The server has no chats here, so there is no row to wait for. The case goes on once the list
  // has stopped showing its loading skeletons.
  ASSERT_TRUE(shows([&] { return screen->controller().snapshot().body != ChatScreenSnapshot::Body::skeletons; }));
  GlassOverlay* picker = screen->showExternalSourcePicker();
  ASSERT_TRUE(picker);
  Q_EMIT picker->findChild<ExternalSourcePickerSheet*>()->picked(ExternalSourcePickerAction::telegramPublic);
  ASSERT_TRUE(waitUntil([&] { return overlayNamed(QStringLiteral("telegram_import_sheet")) != nullptr; }));
  auto* sheet = overlayNamed(QStringLiteral("telegram_import_sheet"))->findChild<TelegramPublicImportSheet*>();
  // The scripted answer is a success that reports 2 imported messages but names no chat, so there
  // is nothing for the screen to open.
  chats.scriptBody(QStringLiteral("POST"), QStringLiteral("/chat/external/telegram/create-and-import"),
                   Json{{"imported_count", 2}});
  TelegramPublicImportSheetState::ImportRequest request;
  request.candidate.sourceRef = QStringLiteral("news");
  request.candidate.title = QStringLiteral("Новости");
  request.limit = 20;
  auto import = screen->controller().telegramImportOperations().onImport;
  // The operation is run directly with a filled-in request, and the error it raises carries the
  // text meant for the user. The checks after it make sure that the failure closed no sheet,
  // opened no chat and showed no toast.
  try {
    runTask(import(request));
  } catch (const AppException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Не удалось создать Telegram-канал"));
  }
  EXPECT_TRUE(overlayNamed(QStringLiteral("telegram_import_sheet"))) << "the sheet stays open";
  EXPECT_TRUE(navigations.empty());
  EXPECT_TRUE(toasts.take().isEmpty());
  Q_UNUSED(sheet);
}

TEST_F(ChatScreenMenus, ShareModeShowsItsCardContactsAndHintsUntilCancelled) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  Peer boris = addPeer();
  // The contacts port builds its answer from this vector when it is asked, so the vector is filled
  // before a share makes the screen load contacts.
  localContacts = {Json{{"id", toStd(boris.slot)}, {"display_name", "Борис"}}};
  makeScreen(true);
  ASSERT_TRUE(loaded(1));
  EXPECT_EQ(screen->shareCard(), nullptr);
  share->setPending(SharePayload{QStringLiteral("ссылка"),
                                 {ShareFile{QStringLiteral("/tmp/a.pdf"), "a.pdf", "application/pdf", 10}}});
  // The card and the contacts are awaited together, because the contacts come from a load of their
  // own and may arrive after the card.
  ASSERT_TRUE(shows([&] { return screen->shareCard() != nullptr && screen->shareContactTiles().size() == 1; }));
  EXPECT_TRUE(screen->shareContactsHeader());
  // The payload has a text and one file, and the summary names both parts.
  EXPECT_EQ(SharePreviewCard::summaryOf(*share->pending()), QStringLiteral("Текст • 1 файл"));
  EXPECT_TRUE(screen->rowsView()->rows()->at(0).options.isShareMode) << "rows read as send targets";
  // A search for no chat but a contact shows the contact and no empty state.
  screen->setInputs({QStringLiteral("борис"), std::nullopt, true, std::nullopt, true}, 68);
  ASSERT_TRUE(shows([&] { return screen->controller().snapshot().body == ChatScreenSnapshot::Body::rows; }));
  EXPECT_EQ(screen->emptyState(), nullptr);
  EXPECT_EQ(screen->shareContactTiles().size(), 1u);
  // The search matched no chat, so it is cleared to bring the group's row back. The last check
  // reads the row at index 0.
  screen->setInputs({QString(), std::nullopt, true, std::nullopt, true}, 68);

  Q_EMIT screen->shareCard()->cancelRequested();
  ASSERT_TRUE(shows([&] { return screen->shareCard() == nullptr; }));
  EXPECT_TRUE(screen->shareContactTiles().empty());
  EXPECT_EQ(screen->shareContactsHeader(), nullptr);
  EXPECT_FALSE(screen->rowsView()->rows()->at(0).options.isShareMode);
  Q_UNUSED(team);
}

// --- screenshots ---------------------------------------------------------------------------------

TEST_F(ChatScreenMenus, MenusDialogsAndShareModeInBothThemes) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  chats.addMessage(team, anna.slot, Json{{"text", "Созвон в пять"}});
  chats.addMessage(team, me.slot, Json{{"text", "Буду"}});
  const int64_t direct = chats.createChat(me.slot, {anna.slot}, QStringLiteral("direct"), QStringLiteral("Анна"));
  chats.addMessage(direct, anna.slot, Json{{"text", "Привет!"}});
  const int64_t notesChat = chats.createChat(me.slot, {}, QStringLiteral("direct"), QStringLiteral("Заметки"));
  Peer boris = addPeer();
  localContacts = {Json{{"id", toStd(boris.slot)}, {"display_name", "Борис"}}};
  // Zero doubles as the mark of the first pass. The server keeps the folder and the flags while
  // makeScreen() builds a new screen for the second theme, so the setup inside the loop must run
  // once.
  int64_t folder = 0;
  for (bool dark : {false, true}) {
    makeScreen(true, dark);
    // From the second pass on the archived row is out of the list.
    ASSERT_TRUE(loaded(folder ? 2 : 3));
    ASSERT_TRUE(shows([&] { return screen->addButton()->appearance() >= 1; }));
    if (!folder) {
      // A refresh that the changes race reads the server again, not the client's answer memo.
      expireFetchMemo();
      folder = *ChatScreenRules::folderIdOf(*runTask(screen->controller().createFolder(QStringLiteral("Работа"))));
      runTask(screen->controller().setChatFolder(direct, folder));
      // Every flag of the menu set on one row.
      runTask(screen->controller().list()->setChatPinned(direct, true));
      runTask(screen->controller().list()->setChatMutedUntil(direct, clock.nowUtc().addDays(1)));
      runTask(screen->controller().list()->setChatManualUnread(direct, true));
      runTask(screen->controller().list()->setChatArchived(direct, true));
    }
    // Waits for the changes to show in the controller's own row. On the second pass nothing is set
    // again, and the new screen has to get the same state from the server.
    ASSERT_TRUE(shows([&] {
      const ChatListItemVM* row = screen->controller().row(direct);
      return row && row->folderId == folder && row->archivedAt && row->pinnedAt && row->manualUnread;
    }));
    // The plain row's menu, then one with every flag set, in its own folder.
    ChatOptionsMenu* m = rightClick(team);
    ASSERT_TRUE(m);
    shot(QStringLiteral("row_menu"), dark);
    ASSERT_TRUE(close(m));
    // Archived, the row shows in the folder's archive view.
    folders.setFolder(folder, true);
    ASSERT_TRUE(shows([&] { return screen->rowsView()->rows() && screen->rowsView()->rows()->size() == 1; }));
    m = rightClick(direct);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->labels().size(), 11) << "every flag's entry, removal from the folder among them";
    shot(QStringLiteral("row_menu_flags"), dark);
    ASSERT_TRUE(close(m));
    folders.setFolder(std::nullopt);
    // The archived row has left the list.
    ASSERT_TRUE(shows([&] { return screen->rowsView()->rows()->size() == 2u; }));
    m = rightClick(notesChat);
    ASSERT_TRUE(m);
    shot(QStringLiteral("notes_menu"), dark);
    ASSERT_TRUE(close(m));

    // A copy, not the pointer that row() returns, because the list may refresh and replace its
    // rows during the waits below.
    const ChatListItemVM teamRow = *screen->controller().row(team);
    // The dialogs are opened directly, without the menu, and closed one by one, so that a
    // screenshot holds a single overlay.
    screen->showMuteOptions(teamRow);
    shot(QStringLiteral("mute_sheet"), dark);
    closeOverlays();
    screen->showChatPreviewDialog(teamRow);
    // The preview reads its messages through the screen's loading port, so the shot waits until
    // the lines exist instead of catching the dialog before they arrive.
    ASSERT_TRUE(waitUntil([&] { return root->findChild<QWidget*>(QStringLiteral("chat_preview_lines")) != nullptr; }));
    shot(QStringLiteral("preview"), dark);
    closeOverlays();
    screen->showClearHistoryDialog(teamRow);
    shot(QStringLiteral("clear_dialog"), dark);
    closeOverlays();
    screen->showDeleteChatDialog(teamRow);
    shot(QStringLiteral("delete_dialog"), dark);
    closeOverlays();
    screen->showCreateChatDialog();
    shot(QStringLiteral("add_chat_menu"), dark);
    closeOverlays();

    share->setPending(SharePayload{QStringLiteral("Посмотри эту ссылку: https://example.org"), {}});
    ASSERT_TRUE(shows([&] { return screen->shareCard() != nullptr && !screen->shareContactTiles().empty(); }));
    shot(QStringLiteral("share_mode"), dark);
    // The share service belongs to the fixture and outlives the screen. Left pending, the share
    // would put the second theme's screen into share mode from its start.
    runTask(share->clearPendingShare());
    ASSERT_TRUE(shows([&] { return screen->shareCard() == nullptr; }));
  }
}

}  // namespace
