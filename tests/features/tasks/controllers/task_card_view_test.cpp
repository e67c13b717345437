// What a task card shows of its task: title, status, due time in local time, assignees.
#include "features/tasks/controllers/task_card_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tamrix {
namespace {

// The cases give no title, so only the assignee and status lines are compared here. The title
// taken from the message text is checked at the end, on a null task.
TEST(TaskCardView, AssigneesStatusAndTitle) {
  struct Case {
    const char* name;
    Json task;
    QString assignees;
    QString status;
  };
  // Names are trimmed and blank ones dropped before the label is chosen: "Анна" and " " leave one
  // name, so the label is singular, while two names are joined under the plural. A status that is
  // absent or not known reads as "В ожидании".
  const std::vector<Case> cases = {
      {"one name left", {{"assignee_names", {"Анна", " "}}}, "Исполнитель: Анна", "Статус: В ожидании"},
      {"two names",
       {{"assignee_names", {"Анна", "Борис"}}, {"status", "done"}},
       "Исполнители: Анна, Борис",
       "Статус: Выполнена"},
      {"assigned_to_name",
       {{"assigned_to_name", " Пётр "}, {"status", "in_progress"}},
       "Исполнитель: Пётр",
       "Статус: В работе"},
      {"none", {{"status", "cancelled"}}, "", "Статус: Отменена"},
      {"unknown status", {{"status", "archived"}}, "", "Статус: В ожидании"},
  };
  for (const auto& c : cases) {
    const TaskCardView view = TaskCardView::of(c.task, QStringLiteral("из сообщения"));
    EXPECT_EQ(view.assigneesLine.toStdString(), c.assignees.toStdString()) << c.name;
    EXPECT_EQ(view.statusLine.toStdString(), c.status.toStdString()) << c.name;
  }
  EXPECT_FALSE(TaskCardView::of(Json{{"status", "archived"}}, {}).done);
  const TaskCardView fromMessage = TaskCardView::of(Json(), QStringLiteral("из сообщения"));
  EXPECT_EQ(fromMessage.title, QStringLiteral("из сообщения"));
  EXPECT_EQ(fromMessage.statusLine, QStringLiteral("Статус: В ожидании"));
  EXPECT_TRUE(fromMessage.dueLine.isEmpty());
}

TEST(TaskCardView, AtMostFourAvatarsFromTheirFirstAddress) {
  // Six entries go in. The string is skipped and the first four maps are kept, so index 2 is
  // "/c.png", index 3 is "D" without an address, and "E" is cut off.
  const Json members = Json::array({Json{{"avatar_url", " /a.png "}, {"name", "A"}}, Json{{"avatarUrl", "/b.png"}},
                                    "not a map", Json{{"avatar", "/c.png"}}, Json{{"name", "D"}}, Json{{"name", "E"}}});
  const auto view = TaskCardView::of(Json{{"assignee_avatar_members", members}}, {});
  ASSERT_EQ(view.avatars.size(), 4u);
  EXPECT_EQ(view.avatars[0], (TaskCardView::Avatar{"/a.png", "A"}));
  EXPECT_EQ(view.avatars[2].url, QStringLiteral("/c.png"));
  EXPECT_EQ(view.avatars[3].name, QStringLiteral("D"));
}

TEST(TaskCardView, DueTimesShowInLocalTime) {
  const QByteArray old = qgetenv("TZ");
  qputenv("TZ", "Asia/Vladivostok");  // UTC+10 all year
  // The C library keeps the zone it has read, so tzset is called after each change of TZ.
  tzset();
  // 04:30 UTC plus ten hours is 14:30. The 2020 due_date shows that due_at wins when both are
  // present.
  const auto view = TaskCardView::of(Json{{"due_at", "2025-03-07T04:30:00.000Z"}, {"due_date", "2020-01-01"}}, {});
  EXPECT_EQ(view.dueLine, QStringLiteral("Срок: 07.03.2025 14:30"));
  EXPECT_EQ(TaskCardView::of(Json{{"due_date", "2025-03-07T14:30:00"}}, {}).dueLine,
            QStringLiteral("Срок: 07.03.2025 14:30"))
      << "a time without a zone is local already";
  EXPECT_EQ(TaskCardView::of(Json{{"due_at", "not a date"}}, {}).due, std::nullopt);
  // qgetenv gives the same empty value for an unset variable, so the variable is removed again and
  // not left set to an empty string. The checks above are EXPECT and not ASSERT, so a failed one
  // still reaches this restore.
  if (old.isEmpty()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", old);
  }
  tzset();
}

}  // namespace
}  // namespace tamrix
