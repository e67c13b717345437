// The task creation sheet without widgets: when "Создать" may run, how the chat and assignees
// follow each other, what is submitted, a failure kept in the sheet and the recent inputs.
#include "features/tasks/controllers/create_task_chat_sheet_state.h"

#include "core/errors/app_exception.h"
#include "services/search/recent_search_history.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <map>

namespace tamrix::testing {
namespace {

// Exercises the state behind the creation sheet with an in-memory history and a scripted submit
// function in place of the service. Inputs go in through setters, canSubmit and the notice follow
// from them, and submit passes a trimmed submission to the callback. A result comes back through
// the finished signal, which the fixture records, while an exception becomes the error text and
// leaves the sheet open. The history receives the inputs of a successful submission.
class MemoryHistory : public RecentSearchHistory {
public:
  QStringList entries(const QString& key) override { return kept[key]; }
  void remember(const QString& key, const QString& text) override { kept[key].prepend(text); }
  std::map<QString, QStringList> kept;
};

// Борис (2) is in both chats and Анна (1) in chat 10 alone, so a change from 10 to 20 shows which
// selected assignees survive.
std::vector<CreateTaskTargetChatOption> chats() {
  return {{10, "Команда", {{1, "Анна", "ID: AA", "AA", "", true}, {2, "Борис", std::nullopt, "U2", "", false}}},
          {20, "Борис", {{2, "Борис", std::nullopt, "U2", "", false}}}};
}

class CreateTaskChatSheetStateTest : public ::testing::Test {
protected:
  CreateTaskChatSheetStateTest()
      : state(
            chats(), [this](CreateTaskSubmission s) { return submitted(std::move(s)); }, &history) {
    QObject::connect(&state, &CreateTaskChatSheetState::finished,
                     [this](std::optional<CreateTaskChatResult> r) { results.push_back(r); });
  }
  QCoro::Task<CreateTaskChatResult> submitted(CreateTaskSubmission s) {
    submissions.push_back(s);
    // The submission is recorded before this point, so a failed attempt can be inspected too. The
    // exception is kept in the returned task and surfaces when submit awaits it.
    if (failWith) throw AppException(*failWith);
    co_return CreateTaskChatResult{5, 9, s.title, "Задачи", "task"};
  }

  MemoryHistory history;
  std::vector<CreateTaskSubmission> submissions;
  std::optional<QString> failWith;
  std::vector<std::optional<CreateTaskChatResult>> results;
  // Declared last because its constructor takes the callback and the history pointer: the members
  // they use must be built before it and destroyed after it.
  CreateTaskChatSheetState state;
};

TEST_F(CreateTaskChatSheetStateTest, CreateRunsForATitleAndForASharedTaskOnlyWithChatAndAssignee) {
  EXPECT_EQ(state.mode(), CreateTaskMode::local);
  EXPECT_FALSE(state.canSubmit());
  state.setTitleText(QStringLiteral("   "));
  EXPECT_FALSE(state.canSubmit()) << "a blank title";
  state.setTitleText(QStringLiteral(" Отчёт "));
  EXPECT_TRUE(state.canSubmit());
  state.setMode(CreateTaskMode::shared);
  EXPECT_FALSE(state.canSubmit());
  EXPECT_EQ(state.assigneesNotice(), QStringLiteral("Сначала выберите чат, из которого нужно выбрать исполнителей."));
  state.setSelectedChat(10);
  EXPECT_EQ(state.assigneesNotice(), std::nullopt);
  EXPECT_FALSE(state.canSubmit());
  // Keys are matched against the members of the chosen chat: AA gives 1, U2 gives 2, and an
  // unknown key is dropped without an error.
  state.setSelectedAssigneeKeys({QStringLiteral("AA"), QStringLiteral("U2"), QStringLiteral("nobody")});
  EXPECT_EQ(state.selectedAssigneeIds(), (std::set<int64_t>{1, 2}));
  EXPECT_TRUE(state.canSubmit());

  state.setSelectedChat(20);
  EXPECT_EQ(state.selectedAssigneeIds(), std::set<int64_t>{2}) << "only members of the new chat stay";
  EXPECT_EQ(state.selectedAssigneeKeys(), QStringList{QStringLiteral("U2")});
  state.setMode(CreateTaskMode::local);
  state.setMode(CreateTaskMode::shared);
  EXPECT_EQ(state.selectedChatId(), std::nullopt) << "back to shared starts with no chat";
  EXPECT_TRUE(state.selectedAssigneeIds().empty());

  CreateTaskChatSheetState none({}, {}, nullptr);
  none.setMode(CreateTaskMode::shared);
  EXPECT_EQ(none.assigneesNotice(), QStringLiteral("Нет подходящих direct/group чатов для совместной задачи."));
}

TEST_F(CreateTaskChatSheetStateTest, SubmitsTrimmedValuesAndKeepsTheInputs) {
  state.setTitleText(QStringLiteral(" Отчёт "));
  state.setDescriptionText(QStringLiteral("  к пятнице "));
  const QDateTime at(QDate(2025, 3, 5), QTime(9, 7, 42));
  state.setRemindAt(at);
  EXPECT_EQ(CreateTaskChatSheetState::formatReminder(*state.remindAt()), QStringLiteral("05.03.2025 09:07"));
  runTask(state.submit());
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(submissions[0].title, QStringLiteral("Отчёт"));
  EXPECT_EQ(submissions[0].description, QStringLiteral("к пятнице"));
  EXPECT_EQ(submissions[0].remindAt->time(), QTime(9, 7)) << "seconds zero";
  EXPECT_EQ(submissions[0].mode, CreateTaskMode::local);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->taskId, 5);
  // The history keeps the text as it was typed, blanks included, although the submission carried
  // the trimmed form.
  EXPECT_EQ(history.kept["task_title"], QStringList{QStringLiteral(" Отчёт ")});
  EXPECT_EQ(history.kept["task_description"], QStringList{QStringLiteral("  к пятнице ")});
}

TEST_F(CreateTaskChatSheetStateTest, AFailureStaysInTheSheetWithoutItsLabelAndABlankDescriptionIsNotKept) {
  state.setTitleText(QStringLiteral("Отчёт"));
  state.setDescriptionText(QStringLiteral("   "));
  // Both the "Exception:" label and the two spaces after it must be gone from the text that is
  // shown.
  failWith = QStringLiteral("Exception:  Нет сети");
  runTask(state.submit());
  EXPECT_EQ(state.error(), QStringLiteral("Нет сети"));
  EXPECT_FALSE(state.isSubmitting());
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(submissions[0].description, std::nullopt);
  failWith.reset();
  // The title is still in the state after the failure, so a second submit succeeds without new
  // input and gives the first result.
  runTask(state.submit());
  EXPECT_EQ(results.size(), 1u);
  EXPECT_FALSE(history.kept.count("task_description"));
  state.cancel();
  EXPECT_EQ(results.size(), 1u) << "a closed sheet finishes once";
}

}  // namespace
}  // namespace tamrix::testing
