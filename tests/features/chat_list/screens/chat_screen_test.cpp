// The chat list tab drawn headless over the loopback chat server with the real controllers on the
// test clock: the painted rows and their keys, a tap that opens a chat, the invites banner and
// sheet, the pull past the top that refreshes, the standalone page's folders bar and its back
// request; and screenshots in both themes of "/" (narrow and split) and `/chat/list`, with the
// sheets and dialogs over them.
#include "features/chat_list/screens/chat_screen.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/chat_list/controllers/chat_list_fixture.h"
#include "features/chat_list/controllers/chat_list_notes.h"
#include "features/chat_list/screens/chat_screen_fixture.h"
#include "features/chat_list/widgets/folders_bar.h"
#include "features/chat_list/widgets/invites_banner.h"
#include "features/chat_list/widgets/notes_visibility_card.h"
#include "features/conversation/controller/recording_notes.h"
#include "providers/chat_folder_provider.h"
#include "support/answer_hold.h"
#include "support/pending_task.h"
#include "support/screenshot.h"
#include "support/toast_recorder.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/states/chat_tile_skeleton.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QVariantAnimation>
#include <QWheelEvent>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

using ChatScreenTest = ChatScreenFixture;

TEST_F(ChatScreenTest, RowsAreOnePaintedListKeyedByChatAndATapOpensTheChat) {
  const int64_t first = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Первый"));
  const int64_t second = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Второй"));
  chats.addMessage(second, anna.slot, Json{{"text", "новое"}});
  makeScreen(true);
  ASSERT_TRUE(loaded(2));
  EXPECT_EQ(screen->foldersBar(), nullptr) << "hosted lists never show the inline folders bar";
  EXPECT_EQ(screen->positionOfKey(QStringLiteral("chat-tile-%1").arg(second)), 0);
  EXPECT_EQ(screen->positionOfKey(QStringLiteral("chat-tile-%1").arg(first)), 1);
  EXPECT_EQ(screen->positionOfKey(QStringLiteral("chat-tile-999")), std::nullopt);
  const auto [from, to] = screen->laidOutRows();
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 2);

  ChatListRowsView* rows = screen->rowsView();
  QTest::mouseClick(rows, Qt::LeftButton, {}, rows->rowRect(1).center().toPoint());
  EXPECT_EQ(opened, std::vector<int64_t>{first});
}

// A start from the store builds the rows the painted list shows (its window around the viewport,
// and the first rows the commits compare), however long the list: each of those is built as often
// as a row of a list that fits on the screen, and the rows further down not at all. Scrolling
// builds the rows it reaches and lets those far behind go; a new message in one chat builds its
// row again, not the others.
TEST_F(ChatScreenTest, AStartBuildsTheRowsNearTheViewportOnly) {
  connectRealtime();
  struct Case {
    int chats;
  };
  int created = 0;
  double fitsBuildsPerRow = 0;
  for (const Case c : {Case{10}, Case{400}}) {
    SCOPED_TRACE(c.chats);
    for (; created < c.chats; ++created)
      chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Чат %1").arg(created));
    // A first run leaves the list in the local store.
    expireFetchMemo();
    const int firstRun = chatListFetches();
    make();
    initList();
    ASSERT_TRUE(waitForRefreshes(firstRun + 1));
    ASSERT_TRUE(advanceWhenArmed(clock, 450ms));
    const auto stored = runTask(cache->getCachedChatsAsync());
    ASSERT_TRUE(stored && int(stored->size()) == c.chats);
    list->dispose();
    list.reset();

    expireFetchMemo();
    const int fetches = chatListFetches();
    makeScreen(true);
    ChatListController* shown = screen->controller().list();
    ChatListRowsView* rows = screen->rowsView();
    ASSERT_TRUE(waitUntil([&] { return chatListFetches() > fetches; }));
    ASSERT_TRUE(shows(
        [&] { return !shown->isUiBatchActive() && shown->rows().fullRebuildCount() >= 2 && rows->rowCount() == c.chats; }));
    // The server's list is the one stored, so it is not written back: nothing is left to come.
    const auto [from, to] = screen->laidOutRows();
    const int screenful = std::max(to - from, int(ChatListController::kComparedRows));
    ASSERT_TRUE(rows->rows());
    EXPECT_EQ(rows->firstRow(), 0);
    EXPECT_EQ(int(rows->rows()->size()), std::min(c.chats, to)) << "the painted list holds its window";
    EXPECT_LE(shown->rows().builtRowCount(), std::min(c.chats, screenful));
    if (c.chats <= screenful) {
      EXPECT_EQ(shown->rows().builtRowCount(), c.chats) << "a list that fits is built whole";
      fitsBuildsPerRow = double(shown->rows().rowBuildCount()) / c.chats;
      continue;
    }
    // Each row near the viewport is built as often as a row of a list that fits; the rest never.
    EXPECT_LE(shown->rows().rowBuildCount(), fitsBuildsPerRow * shown->rows().builtRowCount());
    EXPECT_LT(shown->rows().rowBuildCount(), c.chats) << "fewer builds than one row per chat";

    // Scrolled to its middle, the list builds the rows it reaches and paints and names them.
    const int before = shown->rows().rowBuildCount();
    screen->setScroll(200 * ChatListTile::kHeight);
    const int top = int(rows->scrollOffset() / ChatListTile::kHeight);
    ASSERT_GE(top, 150);
    for (int i = top; i < top + 5; ++i) {
      const ChatListRow* row = rows->rowOf(i);
      ASSERT_NE(row, nullptr) << i;
      EXPECT_EQ(std::optional<int64_t>(row->item.chatId), screen->controller().shownChatId(size_t(i))) << i;
      EXPECT_FALSE(row->item.title.isEmpty()) << i;
    }
    EXPECT_GT(shown->rows().rowBuildCount(), before);
    EXPECT_LE(shown->rows().rowBuildCount() - before, 2 * screenful);
    ASSERT_GT(rows->paintedControlCount(), 0);
    EXPECT_TRUE(rows->paintedControl(0).name.contains(rows->rowOf(top)->item.title));

    // Through to the end and back: the rows far behind go.
    for (double y = 0; y <= c.chats * ChatListTile::kHeight; y += 600) screen->setScroll(y);
    screen->setScroll(0);
    EXPECT_LT(shown->rows().builtRowCount(), c.chats / 2);
    ASSERT_NE(rows->rowOf(0), nullptr);

    // A new message in a chat down the first screen: its row alone is built again (twice at most,
    // should its counter follow apart from the message), and it moves to the top.
    const int64_t chatId = *screen->controller().shownChatId(5);
    const int settled = shown->rows().rowBuildCount();
    runTask(anna.api->post(QStringLiteral("/chat/%1/messages").arg(chatId), Json{{"text", "свежее"}}));
    ASSERT_TRUE(advanceWhenArmed(clock, 30ms));
    ASSERT_TRUE(shows([&] { return rows->rowOf(0) && rows->rowOf(0)->item.preview == QStringLiteral("свежее"); }));
    EXPECT_EQ(rows->rowOf(0)->item.chatId, chatId);
    EXPECT_GE(shown->rows().rowBuildCount() - settled, 1);
    EXPECT_LE(shown->rows().rowBuildCount() - settled, 2);
  }
}

TEST_F(ChatScreenTest, TheBannerOpensTheInvitesSheetAndAcceptingClosesIt) {
  Peer boris = addPeer();
  const int64_t declined = chats.createChat(boris.slot, {me.slot}, QStringLiteral("direct"), {});
  const int64_t invited = chats.createChat(anna.slot, {me.slot}, QStringLiteral("direct"), {});
  makeScreen(true);
  ASSERT_TRUE(loaded(2));
  ASSERT_TRUE(shows([&] { return screen->invitesBanner()->isVisible(); }));
  EXPECT_EQ(screen->invitesBanner()->count(), 2);
  screen->invitesBanner()->pressHost();
  GlassOverlay* sheet = overlay();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->objectName(), "invites_sheet");

  // Declining tells so and leaves the sheet open.
  expireFetchMemo();
  clock.advance(5s);
  button(sheet, QStringLiteral("invite_decline_%1").arg(declined))->click();
  ASSERT_TRUE(waitUntil([&] { return toasts.all().contains(QStringLiteral("Запрос отклонён")); }));
  toasts.take();
  EXPECT_EQ(overlay(), sheet);
  expireFetchMemo();
  clock.advance(5s);
  QAbstractButton* accept = button(sheet, QStringLiteral("invite_accept_%1").arg(invited));
  ASSERT_TRUE(accept);
  accept->click();
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Запрос принят")});
  ASSERT_TRUE(shows([&] { return !screen->invitesBanner()->isVisible(); }));
}

TEST_F(ChatScreenTest, PullingPastTheTopRefreshesOnce) {
  chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Чат"));
  makeScreen(true);
  ASSERT_TRUE(loaded(1));
  expireFetchMemo();
  clock.advance(5s);
  const int before = chatListFetches();
  auto wheel = [&](int steps) {
    for (int i = 0; i < steps; ++i) {
      QWheelEvent event(QPointF(100, 300), screen->mapToGlobal(QPointF(100, 300)), {}, QPoint(0, 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(screen, &event);
    }
  };
  wheel(1);
  EXPECT_GT(screen->overscroll(), 0);
  EXPECT_FALSE(screen->isRefreshRunning()) << "a short pull does not refresh";
  wheel(2);
  EXPECT_TRUE(screen->isRefreshRunning());
  wheel(2);
  ASSERT_TRUE(waitUntil([&] { return chatListFetches() > before; }));
  ASSERT_TRUE(shows([&] { return !screen->isRefreshRunning(); }));
  EXPECT_EQ(chatListFetches(), before + 1);
}

// The list's own refresh (the server's list after a start, a catch-up) leaves the rows as they
// look; the refresh a person pulls for dims the list while it runs and brings it back.
TEST_F(ChatScreenTest, OnlyARefreshThePersonPulledForDimsTheList) {
  chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Чат"));
  makeScreen(true);
  ASSERT_TRUE(loaded(1));
  auto* fade = screen->findChild<QVariantAnimation*>(QStringLiteral("chat_list_fade"));
  ASSERT_NE(fade, nullptr);
  ChatListController* shown = screen->controller().list();

  auto own = std::make_shared<AnswerHold>();
  chats.script(QStringLiteral("GET"), QStringLiteral("/chat"), {.hold = own, .matches = {}});
  expireFetchMemo();
  clock.advance(5s);
  auto refreshing = startTask(shown->refresh());
  ASSERT_TRUE(waitUntil([&] { return own->waiting() == 1; }));
  ASSERT_TRUE(shown->isUiBatchActive());
  EXPECT_NE(fade->state(), QAbstractAnimation::Running);
  EXPECT_EQ(screen->listOpacity(), 1.0);
  own->release();
  ASSERT_TRUE(waitUntil([&] { return refreshing->done; }));

  auto pulled = std::make_shared<AnswerHold>();
  chats.script(QStringLiteral("GET"), QStringLiteral("/chat"), {.hold = pulled, .matches = {}});
  expireFetchMemo();
  clock.advance(5s);
  for (int i = 0; i < 3; ++i) {
    QWheelEvent event(QPointF(100, 300), screen->mapToGlobal(QPointF(100, 300)), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(screen, &event);
  }
  ASSERT_TRUE(screen->isRefreshRunning());
  ASSERT_TRUE(waitUntil([&] { return pulled->waiting() == 1; }));
  EXPECT_TRUE(waitUntil([&] { return screen->listOpacity() < 1.0; })) << "dimmed while it runs";
  pulled->release();
  ASSERT_TRUE(shows([&] { return !screen->isRefreshRunning(); }));
  EXPECT_TRUE(waitUntil([&] { return screen->listOpacity() == 1.0; })) << "and back once it ended";
}

TEST_F(ChatScreenTest, TheStandalonePageShowsItsFoldersBarAndABackRequestHidesTheProgram) {
  const int64_t chatId = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Чат"));
  makeScreen(false);
  ASSERT_TRUE(loaded(1));
  ASSERT_TRUE(screen->foldersBar());
  EXPECT_FALSE(screen->foldersBar()->isVisible()) << "no folders and nothing archived";
  runTask(screen->controller().createFolder(QStringLiteral("Работа")));
  runTask(screen->controller().setChatFolder(chatId, 1));
  ASSERT_TRUE(shows([&] { return screen->foldersBar()->isVisible(); }));
  ASSERT_TRUE(screen->navBar());

  int asked = 0;
  host.setHandler(QStringLiteral("lifecycle"), QStringLiteral("moveToBackground"),
                  [&](QVariant) -> QCoro::Task<QVariant> {
                    ++asked;
                    co_return QVariant();
                  });
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(screen, &escape);
  ASSERT_TRUE(waitUntil([&] { return asked == 1; }));
}

TEST_F(ChatScreenTest, TheSheetsHandTheirChoicesOnAsTheyWereWhenOpened) {
  const int64_t a = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("А"));
  makeScreen(true);
  ASSERT_TRUE(loaded(1));

  // "Создать папку" in the move sheet: cancelling the dialog leaves the chat where it was, a name
  // puts it into the new folder.
  auto createFromMoveSheet = [&](const QString& name, bool confirm) {
    GlassOverlay* sheet = screen->showAddToFolderSheet(*screen->controller().row(a));
    ASSERT_TRUE(sheet);
    button(sheet, QStringLiteral("Создать папку"))->click();
    ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->objectName() == "create_folder_dialog"; }));
    GlassOverlay* dialog = overlay();
    dialog->findChild<GlassTextField*>(QStringLiteral("folder_name"))->setText(name);
    button(dialog, confirm ? QStringLiteral("folder_confirm") : QStringLiteral("folder_cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  };
  createFromMoveSheet(QStringLiteral("Отложено"), false);
  // A folder the cancelled dialog had asked for would reach the server before a later request.
  ASSERT_TRUE(waitForQueuedCalls());
  fence();
  EXPECT_EQ(service.countOf("POST", "/api/v1/chat-folders"), 0);
  EXPECT_TRUE(screen->controller().folders().empty());
  createFromMoveSheet(QStringLiteral("Отложено"), true);
  ASSERT_TRUE(shows([&] { return screen->controller().row(a)->folderId.has_value(); }));
  const Json folder = screen->controller().folders().at(0);
  EXPECT_EQ(screen->controller().row(a)->folderId, ChatScreenRules::folderIdOf(folder));

  // The mute sheet counts from when it opened: "На 1 час" ten minutes later ends 50 minutes
  // after the tap.
  GlassOverlay* mute = screen->showFolderMuteOptions(folder);
  ASSERT_TRUE(mute);
  clock.advance(10min);
  const QDateTime tap = clock.nowUtc();
  button(mute, QStringLiteral("На 1 час"))->click();
  ASSERT_TRUE(shows([&] {
    const ChatListItemVM* row = screen->controller().row(a);
    return row && row->mutedUntil == tap.addSecs(50 * 60);
  }));
  // The folder's menu now offers to turn notifications on; without an id there is no menu.
  GlassOverlay* menu = screen->showFolderContextMenu(folder, QRect(screen->mapToGlobal(QPoint(40, 40)), QSize(1, 1)));
  ASSERT_TRUE(menu);
  EXPECT_TRUE(button(menu, QStringLiteral("Включить уведомления")));
  closeOverlays();
  EXPECT_EQ(screen->showFolderContextMenu(Json{{"name", "Без номера"}}, QRect()), nullptr);
  GlassOverlay* actions = screen->showFolderActions(Json{{"name", "Без номера"}});
  for (const char* item : {"Добавить участников", "Выключить уведомления", "Переименовать", "Удалить папку"})
    EXPECT_FALSE(button(actions, QString::fromUtf8(item))->isEnabled()) << item;
  closeOverlays();
}

TEST_F(ChatScreenTest, TheMuteSheetsNotesRowShowsTheHiddenNotesAndOpensThem) {
  RecordingNotes notes;
  notes.visible = false;
  notesPort = &notes;
  const int64_t notesChat = chats.createChat(me.slot, {}, QStringLiteral("direct"), QStringLiteral("Заметки"));
  makeScreen(true);
  ASSERT_TRUE(waitUntil([&] { return chatListFetches() >= 1; }));
  ASSERT_TRUE(shows([&] { return screen->controller().row(notesChat) != nullptr; }));
  EXPECT_EQ(screen->controller().snapshot().body, ChatScreenSnapshot::Body::chatsEmpty) << "the only row is hidden";
  const Json folder = *runTask(screen->controller().createFolder(QStringLiteral("Папка")));
  GlassOverlay* sheet = screen->showFolderMuteOptions(folder);
  ASSERT_TRUE(sheet);
  button(sheet, QStringLiteral("Показать заметки"))->click();
  ASSERT_TRUE(waitUntil([&] { return !pushed.empty(); }));
  EXPECT_TRUE(notes.visible);
  EXPECT_EQ(pushed, std::vector<QString>{QStringLiteral("/notes")});
  ASSERT_TRUE(shows([&] { return screen->controller().snapshot().body == ChatScreenSnapshot::Body::rows; }));

  // Shown, the card hides them again (Enter on it, as a click) and opens nothing.
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  sheet = screen->showFolderMuteOptions(folder);
  auto* card = sheet->findChild<NotesVisibilityCard*>();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->accessibleName(), QStringLiteral("Скрыть заметки"));
  EXPECT_EQ(card->focusPolicy(), Qt::TabFocus) << "a Tab stop";
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(card, &enter);
  ASSERT_TRUE(waitUntil([&] { return !notes.visible; }));
  EXPECT_EQ(pushed.size(), 1u);

  // Open while the switch turns elsewhere, the card follows it.
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  sheet = screen->showFolderMuteOptions(folder);
  card = sheet->findChild<NotesVisibilityCard*>();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->text(), QStringLiteral("Показать заметки"));
  runTask(notes.setVisible(true));
  ASSERT_TRUE(shows([&] { return card->text() == QStringLiteral("Скрыть заметки"); }));
  EXPECT_TRUE(card->notesVisible());
  closeOverlays();
}

// --- screenshots ---------------------------------------------------------------------------------

class ChatScreenShots : public ChatScreenTest {
protected:
  // Rows with chips, a pill, unread counts, a Telegram channel and a pending invite.
  void seed() {
    pinned = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
    chats.addMessage(pinned, anna.slot, Json{{"text", "Созвон в пять"}});
    call = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Созвон"));
    chats.addMessage(call, anna.slot, Json{{"text", "Подключайтесь"}});
    const int64_t telegram =
        chats.createChat(me.slot, {}, QStringLiteral("external_channel"), QStringLiteral("Telegram News"));
    chats.chat(telegram)->details = Json{{"source_type", "telegram"}};
    chats.addMessage(telegram, me.slot, Json{{"text", "Свежий пост"}});
    chats.setUnreadCount(telegram, me.slot, 12);
    const int64_t channel =
        chats.createChat(me.slot, {anna.slot}, QStringLiteral("channel"), QStringLiteral("Новости"));
    chats.addMessage(channel, anna.slot, Json{{"text", "Анонс"}});
    direct = chats.createChat(me.slot, {anna.slot}, QStringLiteral("direct"), QStringLiteral("Анна"));
    chats.addMessage(direct, anna.slot, Json{{"text", "Привет!"}});
    chats.setUnreadCount(direct, me.slot, 3);
    chats.createChat(anna.slot, {me.slot}, QStringLiteral("direct"), {});
    callServer.startCall(anna.slot, call,
                         Json{{"call_id", "live"},
                              {"status", "active"},
                              {"created_at", clock.nowUtc().toString(Qt::ISODateWithMs).toStdString()}});
  }
  void decorate() {
    folder = *ChatScreenRules::folderIdOf(*runTask(screen->controller().createFolder(QStringLiteral("Работа"))));
    runTask(screen->controller().setChatFolder(pinned, folder));
    runTask(screen->controller().list()->setChatPinned(pinned, true));
    runTask(screen->controller().list()->setChatMutedUntil(pinned, clock.nowUtc().addDays(1)));
    ASSERT_TRUE(shows([&] {
      const ChatListItemVM* row = screen->controller().row(pinned);
      const ChatListItemVM* live = screen->controller().row(call);
      return row && row->pinnedAt && row->mutedUntil && live && live->activeCall;
    }));
  }
  int64_t pinned = 0, call = 0, direct = 0, folder = 0;
};

TEST_F(ChatScreenShots, StatesOfTheListInBothThemes) {
  seed();
  for (bool dark : {false, true}) {
    makeScreen(true, dark, {420, 820}, false);
    EXPECT_EQ(screen->skeletons().size(), 8u);
    shot(QStringLiteral("skeletons"), dark);

    makeScreen(true, dark, {420, 820}, true, QStringLiteral("ничего такого"));
    ASSERT_TRUE(shows([&] { return screen->emptyState(); }));
    shot(QStringLiteral("search_empty"), dark);
  }
  for (bool dark : {false, true}) {
    makeScreen(true, dark, {420, 820}, true, {}, direct);
    ASSERT_TRUE(loaded(6));
    if (!folder) decorate();
    ASSERT_TRUE(shows([&] { return screen->invitesBanner()->isVisible(); }));
    shot(QStringLiteral("rows_narrow"), dark);

    screen->showInvitesSheet();
    shot(QStringLiteral("invites_sheet"), dark);
    closeOverlays();
    screen->showCreateFolderDialog();
    shot(QStringLiteral("create_folder_dialog"), dark);
    closeOverlays();
    screen->showRenameFolderDialog(screen->controller().folders()[0]);
    shot(QStringLiteral("rename_folder_dialog"), dark);
    closeOverlays();
    const Json folderMap = screen->controller().folders()[0];
    screen->showFolderContextMenu(folderMap, QRect(screen->mapToGlobal(QPoint(60, 160)), QSize(1, 1)));
    shot(QStringLiteral("folder_menu"), dark);
    closeOverlays();
    screen->showFolderActions(folderMap);
    shot(QStringLiteral("folder_actions"), dark);
    closeOverlays();
    screen->showFolderMuteOptions(folderMap);
    shot(QStringLiteral("folder_mute"), dark);
    closeOverlays();
    screen->showAddChatsToFolderSheet(folder);
    shot(QStringLiteral("add_chats"), dark);
    closeOverlays();
    screen->showAddToFolderSheet(*screen->controller().row(pinned));
    shot(QStringLiteral("move_to_folder"), dark);
    closeOverlays();
    screen->showDeleteFolderDialog(folderMap);
    shot(QStringLiteral("delete_folder_dialog"), dark);
    closeOverlays();

    // The split view's list pane and the standalone page with its background, folders and bar.
    makeScreen(true, dark, {340, 820}, true, {}, direct);
    ASSERT_TRUE(loaded(6));
    shot(QStringLiteral("rows_split"), dark);
    // A new list asks the server for the folders made since the client's answer memo.
    expireFetchMemo();
    makeScreen(false, dark, {420, 820});
    ASSERT_TRUE(loaded(6));
    ASSERT_TRUE(shows([&] { return screen->foldersBar()->isVisible(); }));
    shot(QStringLiteral("standalone"), dark);
  }
}

TEST_F(ChatScreenShots, TheEmptyListInBothThemes) {
  for (bool dark : {false, true}) {
    makeScreen(true, dark);
    ASSERT_TRUE(shows([&] {
      return screen->controller().snapshot().body == ChatScreenSnapshot::Body::chatsEmpty && screen->emptyState();
    }));
    shot(QStringLiteral("empty"), dark);
  }
}

}  // namespace
