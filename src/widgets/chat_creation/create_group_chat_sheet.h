#pragma once

#include "features/chat/presentation/controllers/create_group_chat_sheet_state.h"

#include <QWidget>

namespace tamrix {

class ChatParticipantPicker;
class GlassBottomSheet;
class GlassOutlineButton;
class GlassText;
class GlassTextField;
class InputHistorySuggestions;
class RecentInputHistoryService;
class SheetActionFooter;

// "Новая группа": the title with its recent values, the members chosen in the picker, then
// "Создать". Finishes with the new chat, or with nothing when cancelled.
class CreateGroupChatSheet : public QWidget {
  Q_OBJECT
public:
  CreateGroupChatSheet(CreateGroupChatSheetState::Operations operations, RecentInputHistoryService* history,
                       QWidget* parent = nullptr);

  CreateGroupChatSheetState& state() { return _state; }
  ChatParticipantPicker* picker() const { return _picker; }
  GlassTextField* titleField() const { return _title; }
  SheetActionFooter* footer() const { return _footer; }

Q_SIGNALS:
  void finished(std::optional<CreateGroupChatResult> result);

private:
  void _sync();

  CreateGroupChatSheetState _state;
  GlassTextField* _title;
  ChatParticipantPicker* _picker;
  SheetActionFooter* _footer;
  GlassBottomSheet* _sheet;
  GlassText* _loadingLine;
  GlassOutlineButton* _retry;
  GlassText* _error;
};

}  // namespace tamrix
