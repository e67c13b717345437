#pragma once

#include "features/chat_creation/controllers/create_direct_chat_sheet_state.h"

#include <QWidget>

namespace tamrix {

class ChatParticipantPicker;
class ParticipantPickerSection;
class GlassBottomSheet;
class SheetActionFooter;

// "Личный чат": one contact chosen in the picker, then "Открыть чат". Finishes with the chat, or
// with nothing when cancelled; the owner shows the toast and opens the chat.
class CreateDirectChatSheet : public QWidget {
  Q_OBJECT
public:
  explicit CreateDirectChatSheet(CreateDirectChatSheetState::Operations operations, QWidget* parent = nullptr);

  CreateDirectChatSheetState& state() { return _state; }
  ChatParticipantPicker* picker() const;
  SheetActionFooter* footer() const { return _footer; }

Q_SIGNALS:
  void finished(std::optional<CreateDirectChatResult> result);

private:
  void _sync();

  CreateDirectChatSheetState _state;
  ParticipantPickerSection* _contacts;
  SheetActionFooter* _footer;
  GlassBottomSheet* _sheet;
};

}  // namespace tamrix
