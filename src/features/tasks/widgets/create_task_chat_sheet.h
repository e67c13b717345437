#pragma once

#include "features/tasks/controllers/create_task_chat_sheet_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;

namespace tamrix {

class ChatListTaskCreation;
class ChatParticipantPicker;
class Clock;
class GlassBottomSheet;
class GlassOverlay;
class GlassText;
class GlassTextField;
class RecentInputHistoryService;
class SheetActionFooter;
class TaskModeCards;
class TaskReminderRow;

// "Новая задача": the mode cards, the title and description with their recent values, the
// reminder, and for a shared task the chat drop-down with the assignees picker; "Создать" hands
// the values to the opener's submit action. Finishes with the created task, or with nothing.
class CreateTaskChatSheet : public QWidget {
  Q_OBJECT
public:
  // The day and time pickers of the reminder: none when closed.
  using PickReminder = std::function<QCoro::Task<std::optional<QDateTime>>(QDateTime start, QDate first, QDate last)>;

  CreateTaskChatSheet(std::vector<CreateTaskTargetChatOption> chats, CreateTaskChatSheetState::Submit submit,
                      RecentInputHistoryService* history, PickReminder pickReminder, Clock* clock,
                      QWidget* parent = nullptr);

  CreateTaskChatSheetState& state() { return _state; }
  GlassBottomSheet* sheet() const { return _sheet; }
  TaskModeCards* modeCards() const { return _modes; }
  GlassTextField* titleField() const { return _title; }
  GlassTextField* descriptionField() const { return _description; }
  TaskReminderRow* reminderRow() const { return _reminder; }
  QComboBox* chatChoice() const { return _chat; }
  ChatParticipantPicker* assigneesPicker() const { return _assignees; }
  SheetActionFooter* footer() const { return _footer; }
  // Runs the reminder pickers (day from now, up to 3650 days ahead).
  QCoro::Task<void> pickReminder();

  // Opens the sheet over the window: from the conversation a bottom sheet, from the chat list the
  // adaptive dialog (16 from the sides, 360 to 720 wide, 0.86 of the height). Completes when it
  // closes.
  enum class Presentation { bottomSheet, adaptiveDialog };
  static QCoro::Task<std::optional<CreateTaskChatResult>> ask(QPointer<QWidget> window,
                                                              std::vector<CreateTaskTargetChatOption> chats,
                                                              CreateTaskChatSheetState::Submit submit,
                                                              RecentInputHistoryService* history,
                                                              Presentation presentation);
  // The chat list's "Задачи": the targets from its rows, the adaptive dialog, then the toast, the
  // refresh and the tasks chat opened.
  static QCoro::Task<void> openFromChatList(QPointer<QWidget> window, QPointer<ChatListTaskCreation> creation,
                                            RecentInputHistoryService* history);
  static GlassOverlay* open(QWidget* window, CreateTaskChatSheet* sheet, Presentation presentation);
  // The adaptive dialog's box in a window of `size`.
  static QRect adaptivePlacement(const QSize& size);

Q_SIGNALS:
  void finished(std::optional<CreateTaskChatResult> result);

protected:
  void showEvent(QShowEvent* event) override;

private:
  void _sync();

  CreateTaskChatSheetState _state;
  PickReminder _pickReminder;
  Clock* _clock;
  TaskModeCards* _modes;
  GlassTextField* _title;
  GlassTextField* _description;
  TaskReminderRow* _reminder;
  QWidget* _sharedBox;
  QComboBox* _chat;
  GlassText* _notice;
  ChatParticipantPicker* _assignees;
  GlassText* _hint;
  GlassText* _error;
  SheetActionFooter* _footer;
  GlassBottomSheet* _sheet;
};

}  // namespace tamrix
