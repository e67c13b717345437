// The task creation sheet as a person uses it (mode cards, title, chat and assignees, "Создать"),
// the reminder picked through the day and time dialog, the title dialog, and their pictures in
// both themes.
#include "features/tasks/widgets/create_task_chat_sheet.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/widgets/chat_participant_picker.h"
#include "features/chat_creation/widgets/sheet_action_footer.h"
#include "features/chat_creation/widgets/sheet_root.h"
#include "features/tasks/controllers/chat_list_task_creation.h"
#include "features/tasks/controllers/task_fixture.h"
#include "features/tasks/widgets/task_due_time_dialog.h"
#include "features/tasks/widgets/task_mode_cards.h"
#include "features/tasks/widgets/task_reminder_row.h"
#include "features/tasks/widgets/task_title_dialog.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QMouseEvent>
#include <QTimeEdit>

#include <gtest/gtest.h>

namespace tamrix::testing {
namespace {

// Sends a press and a release straight to the widget, so the handlers have run when this returns.
// The point is in the widget's own coordinates. The press reports the left button as held and the
// release reports none, as Qt does for a real click.
void click(QWidget* w, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &up);
}

// Анна has the id 1 and the key "AA12BB". Tests select people by such keys, while a submission
// carries their ids.
std::vector<CreateTaskTargetChatOption> chats() {
  return {{10, "Команда", {{1, "Анна", "ID: AA12BB", "AA12BB", "", true}, {2, "Борис", std::nullopt, "U2", "", false}}},
          {20, "Вера", {{3, "Вера", "ID: CC34DD", "CC34DD", "", false}}}};
}

using Root = tamrix::testing::SheetRoot;

// Plays the service behind the sheet. The submission is recorded before the failure is thrown, so
// refused attempts are counted too. The exception is thrown inside the coroutine and reaches
// whoever awaits it, not the code that made the call. The parameters taken by value live in the
// coroutine, but seen must outlive it.
QCoro::Task<CreateTaskChatResult> created(CreateTaskSubmission s, std::vector<CreateTaskSubmission>* seen,
                                          std::optional<QString> failure) {
  seen->push_back(s);
  if (failure) throw AppException(*failure);
  co_return CreateTaskChatResult{7, 9, s.title, QStringLiteral("Задачи"), QStringLiteral("task")};
}

// Takes the place of the day and time dialog and answers at once with the given value.
QCoro::Task<std::optional<QDateTime>> picked(std::optional<QDateTime> at) { co_return at; }

TEST(CreateTaskChatSheet, ASharedTaskIsChosenAndSubmittedThroughTheControls) {
  Root root(false);
  std::vector<CreateTaskSubmission> seen;
  std::optional<QString> failure =
      QStringLiteral("Exception: Нет сети. Задача будет создана автоматически при восстановлении соединения.");
  ManualClock clock;
  // The submit callback refers to failure and copies it at each call, so changing that variable
  // later changes how the next submission ends.
  auto* sheet = new CreateTaskChatSheet(
      chats(), [&](CreateTaskSubmission s) { return created(std::move(s), &seen, failure); }, nullptr,
      [](QDateTime, QDate, QDate) { return picked(QDateTime(QDate(2025, 3, 5), QTime(9, 7))); }, &clock);
  root.place(sheet);
  root.host.show();
  std::vector<std::optional<CreateTaskChatResult>> results;
  QObject::connect(sheet, &CreateTaskChatSheet::finished, [&](auto r) { results.push_back(r); });
  SheetActionFooter* footer = sheet->footer();
  EXPECT_FALSE(footer->canSubmit()) << "no title yet";
  // The padding is there to show up later: the submission is expected to hold the trimmed title.
  sheet->titleField()->setText(QStringLiteral("  Отчёт "));
  EXPECT_TRUE(footer->canSubmit()) << "typing a title enables it at once";

  // Switching to a shared task turns the submit button off again although the title is set,
  // because a chat and an assignee are now needed too.
  click(sheet->modeCards(), sheet->modeCards()->cardRect(CreateTaskMode::shared).center());
  EXPECT_EQ(sheet->state().mode(), CreateTaskMode::shared);
  EXPECT_FALSE(footer->canSubmit());
  EXPECT_TRUE(sheet->chatChoice()->isVisibleTo(sheet));
  EXPECT_FALSE(sheet->assigneesPicker()->isVisibleTo(sheet)) << "no chat chosen yet";
  // The first entry is "Команда", the chat with id 10. Choosing it brings up the picker for its
  // members.
  sheet->chatChoice()->setCurrentIndex(0);
  EXPECT_TRUE(sheet->assigneesPicker()->isVisibleTo(sheet));
  sheet->assigneesPicker()->setSelectedIds({QStringLiteral("AA12BB")});
  // The sheet learns of a selection through this signal, so the test emits it with the same key it
  // has just set.
  Q_EMIT sheet->assigneesPicker()->selectionChanged({QStringLiteral("AA12BB")});
  EXPECT_TRUE(footer->canSubmit());

  click(sheet->reminderRow(), QPointF(60, 20));
  // The reminder comes from an awaited coroutine, so the row is polled rather than read straight
  // after the click.
  ASSERT_TRUE(waitUntil([&] { return sheet->reminderRow()->reminder().has_value(); }));
  EXPECT_EQ(sheet->reminderRow()->reminder(), QStringLiteral("05.03.2025 09:07"));

  click(footer, footer->submitRect().center());
  ASSERT_TRUE(waitUntil([&] { return sheet->state().error().has_value(); }));
  // The "Exception: " prefix of the thrown text is removed before the message is shown.
  EXPECT_EQ(*sheet->state().error(),
            QStringLiteral("Нет сети. Задача будет создана автоматически при восстановлении соединения."));
  EXPECT_TRUE(results.empty()) << "the sheet stays open";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, QStringLiteral("Отчёт"));
  EXPECT_EQ(seen[0].chatId, 10);
  // The key "AA12BB" has been turned into the user id 1.
  EXPECT_EQ(seen[0].assigneeIds, std::vector<int64_t>{1});
  EXPECT_EQ(seen[0].remindAt, QDateTime(QDate(2025, 3, 5), QTime(9, 7)));

  // The failed attempt left the form filled in, so a second click alone is enough to send it
  // again.
  failure.reset();
  click(footer, footer->submitRect().center());
  ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
  // The signal carries an optional, so the test makes sure there is a result before reading the
  // task id.
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(results[0]->taskId, 7);
}

TEST(CreateTaskChatSheet, ModeCardsAndTheReminderRowAreReadAndUsedAsControls) {
  Root root(false);
  ManualClock clock;
  std::vector<CreateTaskSubmission> seen;
  auto* sheet = new CreateTaskChatSheet(
      chats(), [&](CreateTaskSubmission s) { return created(std::move(s), &seen, std::nullopt); }, nullptr, {}, &clock);
  root.place(sheet);
  root.host.show();
  TaskModeCards* modes = sheet->modeCards();
  // Index 0 is the local mode, chosen at the start, and index 1 the shared one. Activating a card
  // through this interface has to change the sheet's state just as a click does.
  EXPECT_TRUE(modes->paintedControl(0).checked);
  EXPECT_FALSE(modes->paintedControl(1).checked);
  modes->activatePaintedControl(1);
  EXPECT_EQ(sheet->state().mode(), CreateTaskMode::shared);
  EXPECT_TRUE(modes->paintedControl(1).checked);

  TaskReminderRow* reminder = sheet->reminderRow();
  EXPECT_EQ(reminder->paintedControlCount(), 1);
  EXPECT_EQ(reminder->paintedControl(0).name, QStringLiteral("Добавить напоминание"));
  // The reminder is set on the state directly, so this sheet needs no date picker. The row has to
  // follow the state: with a reminder it gains a second control, which clears it.
  sheet->state().setRemindAt(QDateTime(QDate(2025, 3, 5), QTime(9, 7)));
  ASSERT_EQ(reminder->paintedControlCount(), 2);
  EXPECT_EQ(reminder->paintedControl(0).description, QStringLiteral("05.03.2025 09:07"));
  EXPECT_EQ(reminder->paintedControl(1).name, QStringLiteral("Очистить"));
  reminder->activatePaintedControl(1);
  // Clearing goes through to the sheet's state, which is what a submission is made from, and not
  // just to the row's text.
  EXPECT_EQ(sheet->state().remindAt(), std::nullopt);
}

TEST(CreateTaskChatSheet, TheAdaptiveDialogKeepsItsWidthBetween360And720) {
  // The width stops at 720 and the dialog is centred: (1200 - 720) / 2 is 240 and (1000 - 860) / 2
  // is 70. In a 300 by 300 window the lower limits win, so the dialog is larger than the window.
  EXPECT_EQ(CreateTaskChatSheet::adaptivePlacement(QSize(1200, 1000)), QRect(240, 70, 720, 860));
  EXPECT_EQ(CreateTaskChatSheet::adaptivePlacement(QSize(300, 300)).width(), 360);
  EXPECT_EQ(CreateTaskChatSheet::adaptivePlacement(QSize(300, 300)).height(), 320);
}

TEST(TaskDialogs, TheDueTimeDialogGivesThePickedLocalDayAndMinute) {
  Root root(true);
  root.host.show();
  const QDateTime start(QDate(2025, 3, 1), QTime(13, 0));
  // A QCoro task runs at once up to its first wait, so the overlay already exists when ask returns
  // and can be looked up on the next line.
  auto asking = TaskDueTimeDialog::ask(&root.host, start, QDate(2025, 2, 28), QDate(2035, 2, 26), {});
  auto* overlay = root.host.findChild<GlassOverlay*>();
  ASSERT_TRUE(overlay);
  QCalendarWidget* calendar = TaskDueTimeDialog::calendarOf(overlay);
  ASSERT_TRUE(calendar);
  EXPECT_EQ(calendar->minimumDate(), QDate(2025, 2, 28));
  EXPECT_EQ(calendar->maximumDate(), QDate(2035, 2, 26));
  EXPECT_EQ(calendar->selectedDate(), start.date());
  calendar->setSelectedDate(QDate(2025, 3, 7));
  TaskDueTimeDialog::timeOf(overlay)->setTime(QTime(14, 30));
  // The value handed to close is what the waiting ask returns. It is put together here from the
  // calendar's day and the time field, in local time.
  overlay->close(QDateTime(calendar->selectedDate(), TaskDueTimeDialog::timeOf(overlay)->time(), Qt::LocalTime));
  EXPECT_EQ(runTask(std::move(asking)), QDateTime(QDate(2025, 3, 7), QTime(14, 30)));

  // A due time before yesterday opens on the first selectable day.
  auto early = TaskDueTimeDialog::ask(&root.host, QDateTime(QDate(2020, 1, 1), QTime(8, 0)), QDate(2025, 2, 28),
                                      QDate(2035, 2, 26), {});
  // The newest overlay is the last child, so this does not pick up the first dialog's overlay
  // should it still be around.
  auto* second = root.host.findChildren<GlassOverlay*>().last();
  EXPECT_EQ(TaskDueTimeDialog::calendarOf(second)->selectedDate(), QDate(2025, 2, 28));
  second->close();
  // Closing without a value means nothing was picked, and ask then gives an empty optional.
  EXPECT_EQ(runTask(std::move(early)), std::nullopt);
}

TEST(TaskDialogs, TheTitleDialogClosesWithTheTrimmedText) {
  Root root(false);
  root.host.show();
  auto asking = TaskTitleDialog::ask(&root.host, QStringLiteral("Отчёт"));
  auto* field = root.host.findChild<GlassTextField*>(QStringLiteral("task_title_field"));
  ASSERT_TRUE(field);
  // The dialog opens with the present title in its field, so a person edits it instead of typing
  // it anew.
  EXPECT_EQ(field->text(), QStringLiteral("Отчёт"));
  field->setText(QStringLiteral("  Итоги квартала "));
  auto* overlay = root.host.findChild<GlassOverlay*>();
  overlay->close(field->text().trimmed());
  // As with the due time, ask returns the value the overlay was closed with.
  EXPECT_EQ(runTask(std::move(asking)), QStringLiteral("Итоги квартала"));
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesTask, TheSheetAndTheDialogsInBothThemes) {
  ManualClock clock;
  for (bool dark : {false, true}) {
    const QString theme = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    // Declared outside the blocks below because the sheet's callback keeps a reference to it; the
    // sheet is gone before it is.
    std::vector<CreateTaskSubmission> seen;
    {
      // Each picture gets its own root in its own block, so the widgets of one are destroyed
      // before the next is built.
      Root root(dark);
      auto* sheet = new CreateTaskChatSheet(
          chats(), [&](CreateTaskSubmission s) { return created(std::move(s), &seen, std::nullopt); }, nullptr, {},
          &clock);
      root.place(sheet);
      root.host.show();
      sheet->titleField()->setText(QStringLiteral("Купить билеты"));
      sheet->state().setRemindAt(QDateTime(QDate(2025, 3, 5), QTime(9, 7)));
      // Lets pending layout and paint events run, so the picture shows the state just set.
      QApplication::processEvents();
      EXPECT_FALSE(saveScreenshot(&root.host, QStringLiteral("create_task_sheet_local") + theme).isEmpty());
      // The same sheet is reused for the second picture, so the title and reminder from the first
      // are still on it.
      sheet->state().setMode(CreateTaskMode::shared);
      sheet->chatChoice()->setCurrentIndex(0);
      sheet->state().setSelectedAssigneeKeys({QStringLiteral("AA12BB")});
      QApplication::processEvents();
      EXPECT_FALSE(saveScreenshot(&root.host, QStringLiteral("create_task_sheet_shared") + theme).isEmpty());
    }
    {
      Root root(dark);
      root.host.show();
      // Here the dialog is only opened and nobody waits for its answer; it goes away with the
      // root.
      TaskTitleDialog::open(&root.host, QStringLiteral("Отчёт: Q1/2025"));
      QApplication::processEvents();
      EXPECT_FALSE(saveScreenshot(&root.host, QStringLiteral("task_title_dialog") + theme).isEmpty());
    }
    {
      Root root(dark);
      root.host.show();
      TaskDueTimeDialog::open(&root.host, QDateTime(QDate(2025, 3, 7), QTime(14, 30)), QDate(2025, 3, 1),
                              QDate(2035, 2, 26), {});
      QApplication::processEvents();
      EXPECT_FALSE(saveScreenshot(&root.host, QStringLiteral("task_reschedule_dialog") + theme).isEmpty());
    }
  }
}

class ChatListTaskSheetTest : public TaskFixture {};

TEST_F(ChatListTaskSheetTest, FromTheChatListASharedTaskLandsInTheTasksChatWhichOpens) {
  // The chat has to exist on the fake server as well as in the row below, because the task is
  // really posted there.
  const int64_t team = routes.chats->createChat(me, {peer}, QStringLiteral("group"), QStringLiteral("Команда"));
  ChatListItemVM row;
  row.chatId = team;
  row.type = QStringLiteral("group");
  row.title = QStringLiteral("Команда");
  // Members are given by user id without a separate key, which is why the assignee is selected
  // below as "U" followed by the id.
  row.summary = ChatSummary::fromMap(Json{
      {"members", Json::array({Json{{"user_id", userId(me)}}, Json{{"user_id", userId(peer)}, {"name", "Анна"}}})}});
  std::vector<Json> opened;
  ChatListTaskCreation::Ports ports;
  ports.tasks = tasks.get();
  ports.rows = [row] { return std::vector<ChatListItemVM>{row}; };
  ports.ownUserId = [this] { return std::optional<int64_t>(userId(me)); };
  // Records the navigation instead of opening anything, so the test can check the chat, its type
  // and the extra data.
  ports.navigateToChat = [&](int64_t chatId, QString, QString type, Json extra) {
    opened.push_back(Json{{"chat", chatId}, {"type", toStd(type)}, {"extra", extra}});
  };
  ChatListTaskCreation creation(ports);
  Root root(false);
  root.host.resize(1200, 900);
  root.host.show();
  // The sheet can be found as soon as this returns. The task itself ends later, once the sheet is
  // finished and the navigation is done, so it is kept and run to its end after the click.
  auto opening = CreateTaskChatSheet::openFromChatList(&root.host, &creation, nullptr);
  auto* sheet = root.host.findChild<CreateTaskChatSheet*>();
  ASSERT_TRUE(sheet);
  // The width is read only after the pending layout events have run.
  QApplication::processEvents();
  EXPECT_EQ(sheet->width(), 720) << "the chat list's adaptive dialog";
  sheet->titleField()->setText(QStringLiteral("Отчёт"));
  sheet->state().setMode(CreateTaskMode::shared);
  sheet->chatChoice()->setCurrentIndex(0);
  // Set on the state and not through the picker, since picking by hand is covered by the first
  // test.
  sheet->state().setSelectedAssigneeKeys({QStringLiteral("U%1").arg(userId(peer))});
  ASSERT_TRUE(sheet->footer()->canSubmit());
  click(sheet->footer(), sheet->footer()->submitRect().center());
  runTask(std::move(opening));

  ASSERT_EQ(routes.tasks->tasksPosted().size(), 1u);
  // Two chats are involved: the task is posted for the chosen group, while the chat that opens is
  // the user's tasks chat, where the card lands.
  EXPECT_EQ(routes.tasks->tasksPosted()[0]["chat_id"], team) << "the chosen chat";
  const int64_t tasksChat = routes.tasks->tasksChatOf(me);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["chat"], tasksChat);
  EXPECT_EQ(opened[0]["type"], "task");
  const auto& cards = routes.chats->chat(tasksChat)->messages;
  ASSERT_EQ(cards.size(), 1u);
  // The id passed along with the navigation is the one on the posted card, so the opened chat can
  // find the new task.
  EXPECT_EQ(opened[0]["extra"]["task_id"], cards[0]["linked_task_id"]);
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Задача \"Отчёт\" создана")});
}

}  // namespace
}  // namespace tamrix::testing
