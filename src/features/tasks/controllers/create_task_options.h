#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// The values the task creation sheet is given and gives back.
enum class CreateTaskMode { local, shared };

// An assignable member of a shared task's chat.
struct CreateTaskChatMemberOption {
  int64_t id = 0;
  QString name;
  std::optional<QString> subtitle;
  QString slotId;
  QString avatarUrl;
  bool online = false;
  bool operator==(const CreateTaskChatMemberOption&) const = default;
};

// A chat a shared task may be published in.
struct CreateTaskTargetChatOption {
  int64_t id = 0;
  QString title;
  std::vector<CreateTaskChatMemberOption> members;
  bool operator==(const CreateTaskTargetChatOption&) const = default;
};

// What the sheet submits: the title trimmed, the description trimmed or none.
struct CreateTaskSubmission {
  QString title;
  CreateTaskMode mode = CreateTaskMode::local;
  std::optional<QString> description;
  std::optional<QDateTime> remindAt;
  std::optional<int64_t> chatId;
  std::optional<std::vector<int64_t>> assigneeIds;
};

struct CreateTaskChatResult {
  int64_t taskId = 0;
  int64_t chatId = 0;
  QString title;
  QString label;
  QString chatType;
  bool operator==(const CreateTaskChatResult&) const = default;
};

}  // namespace tamrix
