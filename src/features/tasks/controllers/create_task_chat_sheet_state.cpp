/*
 * Holds the sheet's inputs and decides when they may change: setters do nothing while a submit
 * runs or after closing, and emit changed when they apply. Assignees are stored as user ids of the
 * selected chat's members, so the chat lookup underlies the picker, the notice and canSubmit. A
 * submit locks the state, then either unlocks it with an error or closes it. Both submit and
 * cancel set the closed flag before emitting finished, so that signal fires at most once.
 */
#include "features/tasks/controllers/create_task_chat_sheet_state.h"

#include "features/chat_creation/controllers/sheet_error_text.h"
#include "logging/logger.h"
#include "services/search/recent_search_history.h"

#include <QPointer>

namespace tamrix {

CreateTaskChatSheetState::CreateTaskChatSheetState(std::vector<CreateTaskTargetChatOption> chats, Submit submit,
                                                   RecentSearchHistory* history, QObject* parent)
    : QObject(parent), _chats(std::move(chats)), _submit(std::move(submit)), _history(history) {}

// An id that is not in the list gives null, just like no selection. The pointer stays valid for
// the life of this object because the list is not changed after construction.
const CreateTaskTargetChatOption* CreateTaskChatSheetState::selectedChat() const {
  if (!_selectedChatId) return nullptr;
  for (const auto& chat : _chats) {
    if (chat.id == *_selectedChatId) return &chat;
  }
  return nullptr;
}

const std::vector<CreateTaskChatMemberOption>& CreateTaskChatSheetState::availableAssignees() const {
  // The function returns a reference, so the empty case needs a vector that outlives the call.
  static const std::vector<CreateTaskChatMemberOption> none;
  const auto* chat = selectedChat();
  return chat ? chat->members : none;
}

QStringList CreateTaskChatSheetState::selectedAssigneeKeys() const {
  QStringList keys;
  // Keys come out in the chat's member order, not in the order they were picked.
  for (const auto& member : availableAssignees()) {
    if (_assignees.count(member.id)) keys << member.slotId;
  }
  return keys;
}

bool CreateTaskChatSheetState::canSubmit() const {
  if (_title.trimmed().isEmpty() || _isSubmitting || _closed) return false;
  if (_mode == CreateTaskMode::local) return true;
  // A shared task needs a chat that is really in the list and at least one assignee.
  return selectedChat() && !_assignees.empty();
}

void CreateTaskChatSheetState::setMode(CreateTaskMode mode) {
  if (_isSubmitting || _closed || mode == _mode) return;
  _mode = mode;
  _error.reset();
  // Title, description and reminder survive the switch; going back to shared starts with no chat
  // chosen.
  if (mode == CreateTaskMode::local) {
    _selectedChatId.reset();
    _assignees.clear();
  }
  Q_EMIT changed();
}

void CreateTaskChatSheetState::setTitleText(QString text) {
  if (_isSubmitting || _closed || text == _title) return;
  _title = std::move(text);
  Q_EMIT changed();
}

void CreateTaskChatSheetState::setDescriptionText(QString text) {
  if (_isSubmitting || _closed || text == _description) return;
  _description = std::move(text);
  Q_EMIT changed();
}

void CreateTaskChatSheetState::setRemindAt(std::optional<QDateTime> at) {
  if (_isSubmitting || _closed) return;
  // Seconds and milliseconds are cut to match the minute precision shown: 09:07:42 becomes
  // 09:07:00.
  if (at) at->setTime(QTime(at->time().hour(), at->time().minute()));
  _remindAt = std::move(at);
  Q_EMIT changed();
}

void CreateTaskChatSheetState::setSelectedChat(std::optional<int64_t> chatId) {
  if (_isSubmitting || _closed) return;
  // The new chat must be set before the loop, since availableAssignees reads it. With 3 and 5
  // chosen, moving to a chat with members 5 and 8 keeps only 5; clearing the chat clears them all.
  _selectedChatId = chatId;
  std::set<int64_t> kept;
  for (const auto& member : availableAssignees()) {
    if (_assignees.count(member.id)) kept.insert(member.id);
  }
  _assignees = std::move(kept);
  Q_EMIT changed();
}

void CreateTaskChatSheetState::setSelectedAssigneeKeys(const QStringList& keys) {
  if (_isSubmitting || _closed) return;
  std::set<int64_t> chosen;
  for (const QString& key : keys) {
    for (const auto& member : availableAssignees()) {
      // Keys that match no member of the selected chat are dropped, and repeated keys collapse in
      // the set.
      if (member.slotId == key) chosen.insert(member.id);
    }
  }
  _assignees = std::move(chosen);
  Q_EMIT changed();
}

std::optional<QString> CreateTaskChatSheetState::assigneesNotice() const {
  // Tested first because an empty list also means no selected chat, and asking the user to choose
  // one would be pointless.
  if (_chats.empty()) return QStringLiteral("Нет подходящих direct/group чатов для совместной задачи.");
  if (!selectedChat()) return QStringLiteral("Сначала выберите чат, из которого нужно выбрать исполнителей.");
  return std::nullopt;
}

QString CreateTaskChatSheetState::hintLine() const {
  if (_mode == CreateTaskMode::local)
    return QStringLiteral("Локальная задача публикуется только в ваш чат \"Задачи\".");
  return QStringLiteral(
      "Совместная задача публикуется в self-чаты \"Задачи\" автора и исполнителей; чат нужен только для явного "
      "выбора участников.");
}

QString CreateTaskChatSheetState::formatReminder(const QDateTime& local) {
  return local.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QCoro::Task<void> CreateTaskChatSheetState::submit() {
  if (!canSubmit()) co_return;
  QPointer<CreateTaskChatSheetState> self(this);
  _isSubmitting = true;
  _error.reset();
  Q_EMIT changed();
  // The typed texts are kept beside the trimmed ones: for " Milk " the task is titled "Milk",
  // while the history is given the text with its spaces.
  const QString typedTitle = _title;
  const QString typedDescription = _description;
  CreateTaskSubmission submission;
  submission.title = typedTitle.trimmed();
  submission.mode = _mode;
  const QString description = typedDescription.trimmed();
  if (!description.isEmpty()) submission.description = description;
  submission.remindAt = _remindAt;
  submission.chatId = _selectedChatId;
  // The set yields ascending ids without duplicates. For a local task the list is present but
  // empty.
  std::vector<int64_t> ids(_assignees.begin(), _assignees.end());
  submission.assigneeIds = std::move(ids);
  std::exception_ptr failure;
  CreateTaskChatResult result;
  try {
    // A missing submit action takes the same path as a failed request, so the sheet unlocks and
    // shows an error.
    if (!_submit) throw std::runtime_error("no task service");
    auto submitting = _submit(std::move(submission));
    result = co_await submitting;
  } catch (...) {
    failure = std::current_exception();
  }
  // This check precedes every member access after the await, for success and failure alike,
  // because the sheet may have been destroyed meanwhile.
  if (!self || self->_closed) co_return;
  if (failure) {
    // Unlocking leaves the inputs as they were, so the user can press again without retyping.
    _isSubmitting = false;
    _error = sheetErrorText(failure);
    Q_EMIT changed();
    co_return;
  }
  // The task exists now: a failed history write must not keep the sheet open for a second one.
  try {
    if (_history) {
      _history->remember(QString::fromLatin1(kTitleHistoryKey), typedTitle);
      if (!description.isEmpty()) _history->remember(QString::fromLatin1(kDescriptionHistoryKey), typedDescription);
    }
  } catch (...) {
    AppLogger::instance().w(QStringLiteral("⚠️ Task inputs not kept in the input history: ") +
                            sheetErrorText(std::current_exception()));
  }
  // Set before the signal, so a slot that calls cancel or submit in response has no effect.
  _closed = true;
  Q_EMIT finished(result);
}

void CreateTaskChatSheetState::cancel() {
  // Closing is refused while a request runs; otherwise a task could be created without its result
  // reaching the opener.
  if (_closed || _isSubmitting) return;
  _closed = true;
  Q_EMIT finished(std::nullopt);
}

}  // namespace tamrix
