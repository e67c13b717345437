/*
 * Connects a state object to a single-choice contact picker and an action footer inside a bottom
 * sheet. Picks and footer presses go to the state as calls; the state answers with changed, on
 * which _sync copies its current values into the widgets, or with finished, which is passed on as
 * this sheet's own signal. Whether submitting is possible or under way is read from the state, not
 * worked out here.
 */
#include "features/chat_creation/widgets/create_direct_chat_sheet.h"

#include "features/chat_creation/widgets/mount_creation_sheet.h"
#include "features/chat_creation/widgets/participant_picker_section.h"
#include "features/chat_creation/widgets/sheet_action_footer.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"

#include <QVBoxLayout>

namespace tamrix {

CreateDirectChatSheet::CreateDirectChatSheet(CreateDirectChatSheetState::Operations operations, QWidget* parent)
    : QWidget(parent), _state(std::move(operations)) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // These texts fill the picker's Texts struct by position, so their order must match its fields.
  // The empty text is just a starting value, since _sync passes the current one again.
  _contacts = new ParticipantPickerSection(
      {CreateDirectChatSheetState::heading(), CreateDirectChatSheetState::searchHint(), _state.emptyText(),
       CreateDirectChatSheetState::noResultsText(), CreateDirectChatSheetState::infoText()},
      ChatParticipantSelectionMode::single, [this] { _state.loadContacts(); });
  column->addWidget(_contacts);
  column->addStretch();

  _footer = new SheetActionFooter(QStringLiteral("Открыть чат"), 0.35);
  _sheet = mountCreationSheet(this, content, _footer, GlassIcon::personAdd, QStringLiteral("Личный чат"), 0.86);

  connect(_contacts->picker(), &ChatParticipantPicker::selectionChanged, this,
          [this](QStringList ids) { _state.setSelectedIds(std::move(ids)); });
  connect(_footer, &SheetActionFooter::cancelled, this, [this] { _state.cancel(); });
  connect(_footer, &SheetActionFooter::submitted, this, [this] { _state.submit(); });
  connect(&_state, &CreateDirectChatSheetState::changed, this, [this] { _sync(); });
  connect(&_state, &CreateDirectChatSheetState::finished, this, &CreateDirectChatSheet::finished);
  // The signals are connected before start(), so nothing it emits at once is missed, and the
  // widgets already show the initial state by then.
  _sync();
  _state.start();
}

ChatParticipantPicker* CreateDirectChatSheet::picker() const { return _contacts->picker(); }

void CreateDirectChatSheet::_sync() {
  _contacts->sync(_state.contacts(), _state.emptyText(), _state.selectedIds(), _state.pickerEnabled(),
                  _state.submitError());
  _footer->setCanSubmit(_state.canSubmit());
  _footer->setBusy(_state.isSubmitting());
}

}  // namespace tamrix
