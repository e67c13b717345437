// The group sheets and dialogs of the conversation and the Telegram banner, drawn offscreen in
// both themes over a group conversation and a channel copy on the loopback chat server, with what
// their taps answer.
#include "features/conversation/screens/conversation_group_sheets.h"

#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/widgets/add_members_sheet.h"
#include "features/chat_creation/widgets/sheet_action_footer.h"
#include "features/conversation/screen_state/conversation_session_fixture.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/screens/conversation_action_tile.h"
#include "features/conversation/screens/conversation_header_bar.h"
#include "features/conversation/widgets/telegram_sync_banner.h"
#include "features/tasks/data/task_service.h"
#include "features/tasks/widgets/create_task_chat_sheet.h"
#include "services/notifications/app_notification_service.h"
#include "support/fake_task_server.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Puts one conversation at a time on a host widget, backed by the fixture's chat and task servers,
// and finds the sheets that open over it. The tests open a sheet directly through
// ConversationGroupSheets or by tapping the shown screen, wait for its overlay, click its tiles or
// buttons, and then read the answer from the awaited task, a handler's variable or the server's
// state. Each show() replaces host, session and screen together, so a widget pointer taken before
// it must not be used afterwards.
class GroupSheets : public ConversationTest {
protected:
  // The base runs first because the steps after it already use its two users a and b. The group is
  // made here with exactly these two, which is why the members sheet opened from the menu lists
  // two rows and one member is left after the removal.
  void SetUp() override {
    ConversationTest::SetUp();
    tasks.install(service);
    // The notification service is reached through one static instance. Pointing it at the
    // fixture's member lets a test read toasts.current(), and TearDown() takes the pointer back
    // before that member is destroyed.
    AppNotificationService::setInstance(&toasts);
    auth.account(b->slot)->displayName = QStringLiteral("Anna");
    group = chats.createChat(a->slot, {b->slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  }
  // Deleting the host also deletes the screen, its child, which was built on *session, so the
  // session may only go after it. A test that never called show() leaves host null, which delete
  // accepts.
  void TearDown() override {
    delete host;
    session.reset();
    host = nullptr;
    AppNotificationService::setInstance(nullptr);
    ConversationTest::TearDown();
  }

  // Builds a fresh host, session and screen for the chat and returns once the scheduler is idle.
  // The reference is good until the next show() or TearDown(). params is a copy whose chatId is
  // overwritten with the argument, so callers need not set it.
  ChatConversationScreen& show(bool dark, int64_t chatId, ChatConversationScreenParams params = {}) {
    delete host;
    // The conversation shown before reads its controller until it goes, and opening the next one
    // replaces that controller: close it first, as the page does.
    session.reset();
    GlassStyle style = GlassStyle::forDark(dark);
    // Has to be set before the host is constructed, because the host gets its style there.
    style.reduceAnimations = true;
    host = new GlassThemeHost(style);
    host->resize(480, 760);
    a->openAndStart(chatId);
    ChatConversationScreenPorts ports{clock};
    ports.chatService = a->chat.get();
    ports.numericUserId = a->userId;
    ports.currentUserId = QString::number(a->userId);
    ports.slotId = a->slot;
    ports.server = std::make_shared<ConversationServer>(a->api.get());
    // Made by the first show() and kept for the later ones of the same test. The ports carry only
    // a raw pointer, so ownership stays with the fixture.
    if (!taskService) taskService = std::make_unique<TaskService>(*a->api, clock);
    ports.tasks = taskService.get();
    params.chatId = chatId;
    session = openSession(*a, params, ports);
    screen = new ChatConversationScreen(*session, {}, host);
    screen->setGeometry(host->rect());
    host->show();
    // Reports a drawn frame by hand, then waits until the scheduler has nothing pending, so that
    // taps and pictures meet a settled screen.
    FrameScheduler::instance().frameRendered();
    EXPECT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
    return *screen;
  }

  // Returns the first overlay under the host that is not closing, or null if there is none or no
  // host yet. An overlay that is closing can still be among the host's children, and without the
  // check a test could take the sheet it has just dismissed for the one it waits for. With several
  // sheets open the result need not be the topmost.
  GlassOverlay* overlay() const {
    if (!host) return nullptr;
    for (GlassOverlay* o : host->findChildren<GlassOverlay*>())
      if (!o->isClosing()) return o;
    return nullptr;
  }
  // The loop ends only because close() takes an overlay out of what overlay() returns, so each
  // pass meets another sheet until none is left.
  void closeAll() {
    while (GlassOverlay* o = overlay()) o->close();
    EXPECT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  }
  // A tile of any open sheet, the newest first.
  ConversationActionTile* tile(const QString& label) const {
    if (!host) return nullptr;
    auto overlays = host->findChildren<GlassOverlay*>();
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it) {
      // A sheet on its way out may hold a tile with the same label as one still open; skipping it
      // keeps the click from landing on the wrong sheet.
      if ((*it)->isClosing()) continue;
      for (auto* t : (*it)->findChildren<ConversationActionTile*>())
        if (t->label() == label) return t;
    }
    return nullptr;
  }
  void picture(const QString& name, bool dark) {
    // The name "task_sheet" in the light theme becomes group_task_sheet_light. The check is only
    // that saving gave a non-empty result; no pixels are compared.
    EXPECT_FALSE(saveScreenshot(host, QStringLiteral("group_") + name + (dark ? "_dark" : "_light")).isEmpty());
  }

  AppNotificationService toasts{clock};
  FakeTaskServer tasks{auth, chats};
  // Declared before session, whose ports point to it, so that it is destroyed after the session.
  std::unique_ptr<TaskService> taskService;
  std::unique_ptr<ConversationSession> session;
  GlassThemeHost* host = nullptr;
  // A child of host and never deleted on its own. It dangles from the moment the host is deleted
  // until show() sets it again.
  ChatConversationScreen* screen = nullptr;
  int64_t group = 0;
};

// The first half opens four sets of rows in both themes and looks for a tile per row. The second
// half awaits pickAction() twice, once for a row that answers nothing and once for a row that
// answers with its action.
TEST_F(GroupSheets, ActionsSheetRowsAndWhatTheirTapsAnswer) {
  for (const bool dark : {false, true}) {
    show(dark, group);
    const std::vector<std::pair<const char*, std::vector<GroupActionRow>>> sheets = {
        {"actions_admin", ConversationGroupRules::actionsSheet(false, false, true, true, false)},
        {"actions_member", ConversationGroupRules::actionsSheet(false, false, false, false, true)},
        {"actions_task_chat", ConversationGroupRules::actionsSheet(true, true, false, true, false)},
        {"actions_with_photo", ConversationGroupRules::actionsSheet(false, false, false, true, true)},
    };
    for (const auto& [name, rows] : sheets) {
      ConversationGroupSheets::openActionsSheet(host, rows);
      ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
      for (const auto& row : rows) EXPECT_NE(tile(row.label), nullptr) << row.label.toStdString();
      picture(name, dark);
      // tile() searches all open sheets, so a sheet left over from one set of rows could supply a
      // label that is missing from the next.
      closeAll();
    }
  }
  show(false, group);
  // A row without the right only closes the sheet.
  auto answer = ConversationGroupSheets::pickAction(
      host, ConversationGroupRules::actionsSheet(false, false, false, false, false));
  ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Фото группы (только админ)")) != nullptr; }));
  // The click has to come before runTask(): the task is finished by the tap, and waiting for it
  // first would leave nobody to tap.
  QTest::mouseClick(tile(QStringLiteral("Фото группы (только админ)")), Qt::LeftButton);
  EXPECT_EQ(runTask(std::move(answer)), std::nullopt);
  auto rename = ConversationGroupSheets::pickAction(
      host, ConversationGroupRules::actionsSheet(false, false, false, false, false));
  ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Переименовать")) != nullptr; }));
  QTest::mouseClick(tile(QStringLiteral("Переименовать")), Qt::LeftButton);
  // The same five false flags as before still offer renaming, and this row does answer with its
  // action.
  EXPECT_EQ(runTask(std::move(rename)), GroupAction::rename);
}

// Follows one task from the header menu through the task sheet to the server and the toast. The
// chat is of type "task" and is made before show(), so that the sheet can be checked for leaving
// it out while offering the group from SetUp().
TEST_F(GroupSheets, AddTaskInTheTasksChatOpensTheTaskSheetAndPostsTheTask) {
  const int64_t tasksChat = chats.createChat(a->slot, {}, QStringLiteral("task"), QStringLiteral("Задачи"));
  ChatConversationScreenParams params;
  params.type = QStringLiteral("task");
  ChatConversationScreen& s = show(false, tasksChat, params);
  s.showGroupHeaderActionsSheet();
  ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Добавить задачу")) != nullptr; }));
  QTest::mouseClick(tile(QStringLiteral("Добавить задачу")), Qt::LeftButton);
  CreateTaskChatSheet* sheet = nullptr;
  // The predicate stores what it finds, so sheet is set as soon as the wait succeeds.
  ASSERT_TRUE(waitUntil([&] { return (sheet = host->findChild<CreateTaskChatSheet*>()) != nullptr; }));
  std::vector<int64_t> targets;
  for (const auto& chat : sheet->state().chats()) targets.push_back(chat.id);
  EXPECT_NE(std::find(targets.begin(), targets.end(), group), targets.end()) << "the group from GET /chat";
  EXPECT_EQ(std::find(targets.begin(), targets.end(), tasksChat), targets.end()) << "the tasks chat is no target";
  picture(QStringLiteral("task_sheet"), false);
  sheet->state().setTitleText(QStringLiteral("Купить хлеб"));
  // The padding is there to be trimmed: "  x  " has to arrive at the server as "x".
  sheet->state().setDescriptionText(QStringLiteral("  x  "));
  // The submit button is an area inside the footer and not a widget of its own, so the click goes
  // to the footer, at the centre of submitRect() in the footer's coordinates.
  QTest::mouseClick(sheet->footer(), Qt::LeftButton, {}, sheet->footer()->submitRect().center().toPoint());
  ASSERT_TRUE(waitUntil([&] { return tasks.tasksPosted().size() == 1; }));
  // The body is compared as text, so the order of the keys counts and an extra key would fail. No
  // target chat was picked, and the expected body has mode "local" and names no chat.
  EXPECT_EQ(dumpJson(tasks.tasksPosted()[0]),
            QByteArray(R"({"title":"Купить хлеб","mode":"local","description":"x"})"));
  // The server can have the task before the client has handled the response, so the toast needs a
  // wait of its own.
  ASSERT_TRUE(waitUntil([&] { return toasts.current() != nullptr; }));
  EXPECT_EQ(toasts.current()->message, QStringLiteral("Задача создана"));
}

// Builds the sheet's content by hand, without asking the server. The three members cover the cases
// that matter for removal: the own row, another member with an id, and one without. canManage also
// decides whether there is a photo and whether the hint is shown.
GroupMembersSheetVM membersVM(bool canManage, bool archived) {
  GroupMembersSheetVM vm;
  vm.title = QStringLiteral("Команда");
  vm.canManage = canManage;
  vm.hasPhoto = canManage;
  vm.photoCaption = ConversationGroupRules::photoCaption(vm.hasPhoto);
  const Json members =
      Json::array({Json{{"user_id", 1}, {"slot_id", "ME0001"}, {"display_name", "Я"}, {"role", "admin"}},
                   Json{{"user_id", 2}, {"slot_id", "ANNA01"}, {"display_name", "Anna"}, {"is_online", true}},
                   Json{{"slot_id", "NOID01"}, {"display_name", "Без id"}}});
  // The 1 is the own user id and matches the first member's user_id, which makes row 0 the own
  // row.
  vm.rows = ConversationGroupRules::memberRows(members, 1, canManage, nullptr);
  // This count is given by hand and has to be kept equal to the number of members listed above.
  vm.heading = ConversationGroupRules::membersHeading(3);
  if (!canManage)
    vm.hint = QStringLiteral("Управление участниками доступно только администратору или создателю группы.");
  vm.archived = archived;
  return vm;
}

// In each theme, draws the members sheet in three variants, then the sheet for adding members once
// with two candidates and once with none.
TEST_F(GroupSheets, MembersAndAddSheets) {
  for (const bool dark : {false, true}) {
    show(dark, group);
    const std::vector<std::tuple<const char*, bool, bool>> cases = {
        {"members_with_right", true, false}, {"members_without_right", false, false}, {"members_archived", true, true}};
    for (const auto& [name, canManage, archived] : cases) {
      // Row indexes start at 0, so -1 can only mean that the handler has not been called. The
      // variable is new for each case, and the handler refers to it, so the sheet has to be closed
      // before the pass ends.
      int removed = -1;
      ConversationGroupSheets::MembersSheetHandlers handlers;
      handlers.removeMember = [&](int index) { removed = index; };
      ConversationGroupSheets::openMembersSheet(host, membersVM(canManage, archived), handlers);
      ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
      auto* view = overlay()->findChild<GroupMembersView*>(QStringLiteral("group_members"));
      ASSERT_NE(view, nullptr);
      picture(name, dark);
      if (canManage) {
        // Only Anna's row has a remove button: not the own row, not the row without id.
        QTest::mouseClick(view, Qt::LeftButton, {}, view->removeButtonRect(0).center().toPoint());
        QTest::mouseClick(view, Qt::LeftButton, {}, view->removeButtonRect(2).center().toPoint());
        // Checked before the third click, which sets removed to 1 and would cover up an answer
        // wrongly given for row 0 or row 2.
        EXPECT_EQ(removed, -1);
        QTest::mouseClick(view, Qt::LeftButton, {}, view->removeButtonRect(1).center().toPoint());
        EXPECT_EQ(removed, 1);
      }
      closeAll();
    }

    std::vector<std::vector<QString>> submitted;
    ConversationGroupSheets::openAddMembersSheet(
        host, {GroupAddCandidate{"CARL01", "Carl", "carl01"}, GroupAddCandidate{"DORA01", "Dora", "DORA01"}},
        [&](std::vector<QString> slots) -> QCoro::Task<bool> {
          // Each submit adds one inner list, so the final comparison shows both how often the
          // handler ran and what it was given.
          submitted.push_back(slots);
          // Returning true reports success, and the sheet is then expected to close by itself.
          co_return true;
        });
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    auto* add = overlay()->findChild<GroupAddMembersView*>(QStringLiteral("group_add_members"));
    auto* footer = overlay()->findChild<AddMembersFooter*>();
    ASSERT_TRUE(add && footer);
    EXPECT_FALSE(footer->canSubmit());
    // With nobody chosen the footer cannot submit, and a click on the button's area must not reach
    // the handler.
    QTest::mouseClick(footer, Qt::LeftButton, {}, footer->submitRect().center().toPoint());
    EXPECT_TRUE(submitted.empty());
    // The rows are tapped from the bottom up on purpose: the slots are submitted in the order of
    // the taps, DORA01 before CARL01, and not in the order of the list.
    QTest::mouseClick(add, Qt::LeftButton, {}, add->rowRect(1).center().toPoint());
    QTest::mouseClick(add, Qt::LeftButton, {}, add->rowRect(0).center().toPoint());
    EXPECT_TRUE(footer->canSubmit());
    picture("add_candidates", dark);
    QTest::mouseClick(footer, Qt::LeftButton, {}, footer->submitRect().center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
    EXPECT_EQ(submitted, (std::vector<std::vector<QString>>{{"DORA01", "CARL01"}}));

    // Nothing is submitted from this sheet, so it can do with a null handler.
    ConversationGroupSheets::openAddMembersSheet(host, {}, nullptr);
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    picture("add_none", dark);
    closeAll();
  }
}

// Each dialog is started, awaited on screen and then answered, because the question's task
// finishes only once the dialog is answered or dismissed. The dialog for removing a member is only
// drawn here; its confirmation is exercised from the group menu in the next test.
TEST_F(GroupSheets, DialogsAndTheArchiveSheet) {
  for (const bool dark : {false, true}) {
    show(dark, group);
    auto renaming = ConversationGroupSheets::askRename(host, QStringLiteral("Команда"));
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    auto* field = overlay()->findChild<GlassTextField*>(QStringLiteral("rename_field"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("Команда"));
    picture("rename_dialog", dark);
    // The spaces around the title are expected to be trimmed, so the answer is "Команда 2".
    field->setText(QStringLiteral("  Команда 2  "));
    // "Сохранить", the dialog's one gradient button.
    const auto saves = overlay()->findChildren<GlassGradientButton*>();
    ASSERT_EQ(saves.size(), 1);
    QTest::mouseClick(saves[0], Qt::LeftButton);
    EXPECT_EQ(runTask(std::move(renaming)), QStringLiteral("Команда 2"));
    // The unchanged title sends nothing.
    auto unchanged = ConversationGroupSheets::askRename(host, QStringLiteral("Команда"));
    // The first dialog may still be closing at this point; overlay() passes over it, so this wait
    // is for the new one.
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    // Saves without editing the field, so the text still equals the title handed to askRename(),
    // and the answer is nullopt instead of that title.
    QTest::mouseClick(overlay()->findChildren<GlassGradientButton*>().at(0), Qt::LeftButton);
    EXPECT_EQ(runTask(std::move(unchanged)), std::nullopt);
    closeAll();

    ConversationGroupSheets::openRemoveMemberDialog(host, QStringLiteral("Anna"));
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    picture("remove_member_dialog", dark);
    closeAll();
    // askYes() reduces the dialog's outcome to a bool, so a dismissal and a refusal need no
    // separate handling by its caller.
    auto photo = ConversationGroupSheets::askYes(ConversationGroupSheets::openRemovePhotoDialog(host));
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    picture("remove_photo_dialog", dark);
    overlay()->close();  // dismissed: no
    EXPECT_FALSE(runTask(std::move(photo)));
    closeAll();

    auto archive = ConversationGroupSheets::askUnarchive(host);
    ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Из архива")) != nullptr; }));
    picture("archive_sheet", dark);
    QTest::mouseClick(tile(QStringLiteral("Из архива")), Qt::LeftButton);
    EXPECT_TRUE(runTask(std::move(archive)));
    closeAll();
  }
}

// Runs the whole path on one screen: group menu, members sheet, confirmation, removal on the
// server, then the archive menu of the same members sheet. The members sheet stays open
// throughout, so the later lookups have to tell it apart from the sheets above it.
TEST_F(GroupSheets, FromTheGroupMenuToRemovingAMemberAndOutOfTheArchive) {
  chats.chat(group)->roles[a->slot] = QStringLiteral("admin");
  // The chat is archived on the server as well as in the screen's params, so that the end of the
  // test can watch the stored flag change from true to false.
  chats.chat(group)->preferences[a->slot] = Json{{"archived", true}};
  ChatConversationScreenParams params;
  params.type = QStringLiteral("group");
  params.title = QStringLiteral("Команда");
  params.archived = true;
  auto& s = show(true, group, params);
  runTask(a->controller->chatMembers().reload(true));
  runTask(a->controller->chatMembers().reload(true));

  s.showGroupHeaderActionsSheet();
  ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Участники")) != nullptr; }));
  QTest::mouseClick(tile(QStringLiteral("Участники")), Qt::LeftButton);
  GroupMembersView* view = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // At first overlay() can still give the actions sheet, or null between the two sheets. Both
    // count as not yet, and the wait goes on until an overlay with the members view appears.
    view = overlay() ? overlay()->findChild<GroupMembersView*>(QStringLiteral("group_members")) : nullptr;
    return view != nullptr;
  }));
  ASSERT_TRUE(view->vm().canManage);
  ASSERT_EQ(view->vm().rows.size(), 2u);
  picture("members_from_menu", true);
  // Row 1 is the other member, b; the check after the confirmation finds only a's slot left in the
  // group.
  QTest::mouseClick(view, Qt::LeftButton, {}, view->removeButtonRect(1).center().toPoint());
  GlassOverlay* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // Looked up by name because overlay() gives the first open overlay, which may be the members
    // sheet beneath the dialog.
    dialog = host->findChild<GlassOverlay*>(QStringLiteral("remove_member_dialog"));
    return dialog != nullptr;
  }));
  picture("remove_member_from_menu", true);
  const auto confirms = dialog->findChildren<GlassGradientButton*>();
  ASSERT_EQ(confirms.size(), 1);
  QTest::mouseClick(confirms[0], Qt::LeftButton);
  // Waits for the client's own list to shrink from two to one, and then compares the server's
  // list, so both sides are covered.
  ASSERT_TRUE(waitUntil([&] { return a->controller->chatMembers().members().size() == 1; }));
  EXPECT_EQ(chats.chat(group)->members, std::vector<QString>{a->slot});

  // The archive menu of the members sheet, still open.
  QWidget* membersSheet = view;
  while (membersSheet && !qobject_cast<GlassOverlay*>(membersSheet)) membersSheet = membersSheet->parentWidget();
  // The climb above goes from the view through its parents to the overlay holding it, and ends in
  // null if there is none. Unlike overlay(), it cannot return a dialog that happens to be open.
  ASSERT_NE(membersSheet, nullptr);
  // Searched within the members sheet only, so that a header icon elsewhere under the host is not
  // taken for its menu.
  auto* menu = membersSheet->findChild<HeaderIconAction*>();
  ASSERT_NE(menu, nullptr);
  QTest::mouseClick(menu, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Из архива")) != nullptr; }));
  QTest::mouseClick(tile(QStringLiteral("Из архива")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return chats.chat(group)->preferences[a->slot]["archived"] == false; }));
  // The test closes nothing itself: once the chat is out of the archive, the archive sheet and the
  // members sheet both have to go.
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
}

// The tap on the title is tried on a group, where the rename dialog must open, and on a direct
// chat, where nothing may open.
TEST_F(GroupSheets, TitleTapOfAGroupOpensTheRenameDialog) {
  ChatConversationScreenParams params;
  params.type = QStringLiteral("group");
  params.title = QStringLiteral("Команда");
  auto& s = show(false, group, params);
  runTask(a->controller->chatMembers().reload(true));
  // The header's own title takes the tap.
  const auto titleOf = [](ChatConversationScreen& screen) {
    // Looked up again at each call, so that no pointer into the header of an earlier screen is
    // kept; the result is null while there is no such widget.
    return screen.headerBar()->findChild<QWidget*>(QStringLiteral("conversation_title"));
  };
  ASSERT_TRUE(waitUntil([&] { return titleOf(s) && titleOf(s)->isVisible(); }));
  QTest::mouseClick(titleOf(s), Qt::LeftButton, Qt::NoModifier, titleOf(s)->rect().center());
  ASSERT_TRUE(
      waitUntil([&] { return overlay() && overlay()->findChild<GlassTextField*>(QStringLiteral("rename_field")); }));
  closeAll();
  // The direct chat of the fixture: nothing.
  ChatConversationScreenParams direct;
  direct.type = QStringLiteral("direct");
  auto& d = show(false, chat, direct);
  ASSERT_TRUE(waitUntil([&] { return titleOf(d) && titleOf(d)->isVisible(); }));
  // The screen hears the tap before this test does.
  bool tapped = false;
  // Connected to the screen's header after the screen has been built, because Qt calls slots in
  // the order of their connection. With host as the context, the connection ends together with the
  // host.
  QObject::connect(d.headerBar(), &ConversationHeaderBar::titleTapped, host, [&] { tapped = true; });
  QTest::mouseClick(titleOf(d), Qt::LeftButton, Qt::NoModifier, titleOf(d)->rect().center());
  ASSERT_TRUE(waitUntil([&] { return tapped; }));
  // That nothing opens cannot be waited for. Once tapped is true the screen has had its turn, and
  // this round of events gives anything it may have posted the chance to show up before the check.
  QCoreApplication::processEvents();
  EXPECT_EQ(overlay(), nullptr);
}

// Shows the same channel four times in each theme. The sync status, error and time reach the
// screen through its params, so one chat on the server is enough for all the states.
TEST_F(GroupSheets, BannerStatesOverAChannelCopy) {
  const int64_t channel = chats.createChat(a->slot, {}, QStringLiteral("channel"), QStringLiteral("Новости"));
  const std::vector<std::tuple<const char*, const char*, const char*, const char*>> states = {
      {"banner_running", "running", "", ""},
      {"banner_failed", "failed", "FLOOD_WAIT_420", "2026-01-01T10:00:00Z"},
      {"banner_failed_no_error", "failed", "", "2026-01-01T10:00:00Z"},
      {"banner_other", "queued", "", ""},
  };
  for (const bool dark : {false, true}) {
    for (const auto& [name, status, error, synced] : states) {
      ChatConversationScreenParams params;
      params.type = QStringLiteral("channel");
      params.title = QStringLiteral("Новости");
      params.sourceType = QStringLiteral("telegram");
      params.sourceRef = QStringLiteral("@news");
      params.syncStatus = QString::fromUtf8(status);
      params.lastError = QString::fromUtf8(error);
      params.lastSyncedAt = QString::fromUtf8(synced);
      auto& s = show(dark, channel, params);
      ASSERT_NE(s.telegramBanner(), nullptr);
      EXPECT_TRUE(s.telegramBanner()->isVisible()) << name;
      // The expected banner comes from the same rule, fed with this pass's params, so the
      // comparison proves that the screen passes its values on correctly and says nothing about
      // the wording.
      EXPECT_EQ(s.telegramBanner()->vm(), TelegramChannelSync::bannerFor(
                                              params.sourceType, params.syncStatus,
                                              ChatConversationScreenState::normalizeOptionalText(params.lastError),
                                              ChatConversationScreenState::normalizeOptionalText(params.lastSyncedAt)));
      // Mouse events have to pass through the banner to whatever lies beneath it.
      EXPECT_TRUE(s.telegramBanner()->testAttribute(Qt::WA_TransparentForMouseEvents));
      picture(name, dark);
    }
  }
}

}  // namespace
