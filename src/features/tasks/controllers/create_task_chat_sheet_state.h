#pragma once

#include "features/tasks/controllers/create_task_options.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

class RecentSearchHistory;

// The task creation sheet without its widgets: the mode, title, description, reminder, the chat
// and assignees of a shared task, "Создать" handing the values to the opener's submit action, and
// the recent inputs kept after a creation. Starts as a local task.
class CreateTaskChatSheetState : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kTitleHistoryKey = "task_title";
  static constexpr const char* kDescriptionHistoryKey = "task_description";

  using Submit = std::function<QCoro::Task<CreateTaskChatResult>(CreateTaskSubmission submission)>;

  CreateTaskChatSheetState(std::vector<CreateTaskTargetChatOption> chats, Submit submit, RecentSearchHistory* history,
                           QObject* parent = nullptr);

  const std::vector<CreateTaskTargetChatOption>& chats() const { return _chats; }
  CreateTaskMode mode() const { return _mode; }
  const QString& titleText() const { return _title; }
  const QString& descriptionText() const { return _description; }
  const std::optional<QDateTime>& remindAt() const { return _remindAt; }
  const std::optional<int64_t>& selectedChatId() const { return _selectedChatId; }
  const CreateTaskTargetChatOption* selectedChat() const;
  const std::vector<CreateTaskChatMemberOption>& availableAssignees() const;
  const std::set<int64_t>& selectedAssigneeIds() const { return _assignees; }
  // The picker's keys (slot ids) of the chosen assignees.
  QStringList selectedAssigneeKeys() const;
  bool isSubmitting() const { return _isSubmitting; }
  const std::optional<QString>& error() const { return _error; }
  bool isClosed() const { return _closed; }

  bool canSubmit() const;
  void setMode(CreateTaskMode mode);
  void setTitleText(QString text);
  void setDescriptionText(QString text);
  void setRemindAt(std::optional<QDateTime> at);
  void setSelectedChat(std::optional<int64_t> chatId);
  // The picker reports slot ids; the sheet keeps user ids of the chosen chat's members.
  void setSelectedAssigneeKeys(const QStringList& keys);

  // The card under the chat drop-down of a shared task: a notice, or none while the picker shows.
  std::optional<QString> assigneesNotice() const;
  QString hintLine() const;
  // "05.03.2025 09:07".
  static QString formatReminder(const QDateTime& local);

  QCoro::Task<void> submit();
  void cancel();

Q_SIGNALS:
  void changed();
  void finished(std::optional<CreateTaskChatResult> result);

private:
  std::vector<CreateTaskTargetChatOption> _chats;
  Submit _submit;
  RecentSearchHistory* _history;
  CreateTaskMode _mode = CreateTaskMode::local;
  QString _title;
  QString _description;
  std::optional<QDateTime> _remindAt;
  std::optional<int64_t> _selectedChatId;
  std::set<int64_t> _assignees;
  bool _isSubmitting = false;
  std::optional<QString> _error;
  bool _closed = false;
};

}  // namespace tamrix
