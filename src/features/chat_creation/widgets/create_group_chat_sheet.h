#pragma once

#include "features/chat_creation/controllers/create_group_chat_sheet_state.h"

#include <QWidget>

namespace tamrix {

class ChatParticipantPicker;
class ParticipantPickerSection;
class GlassBottomSheet;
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
  ChatParticipantPicker* picker() const;
  GlassTextField* titleField() const { return _title; }
  SheetActionFooter* footer() const { return _footer; }

Q_SIGNALS:
  void finished(std::optional<CreateGroupChatResult> result);

private:
  void _sync();

  CreateGroupChatSheetState _state;
  GlassTextField* _title;
  ParticipantPickerSection* _contacts;
  SheetActionFooter* _footer;
  GlassBottomSheet* _sheet;
};

}  // namespace tamrix
