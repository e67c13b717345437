/*
 * Runs a form made of a title field and a multiple-choice contact picker on top of a state object
 * that holds the input. Typed text, picked ids and footer presses are handed to the state; its
 * changed signal makes _sync refresh the picker section and the footer, and its finished signal is
 * forwarded as the sheet's own.
 */
#include "features/chat_creation/widgets/create_group_chat_sheet.h"

#include "features/chat_creation/widgets/mount_creation_sheet.h"
#include "features/chat_creation/widgets/participant_picker_section.h"
#include "features/chat_creation/widgets/sheet_action_footer.h"
#include "features/composer/widgets/input_history_suggestions.h"
#include "services/search/recent_input_history_service.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace tamrix {

CreateGroupChatSheet::CreateGroupChatSheet(CreateGroupChatSheetState::Operations operations,
                                           RecentInputHistoryService* history, QWidget* parent)
    : QWidget(parent), _state(std::move(operations), history) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  GlassTextField::Options title;
  title.hint = QStringLiteral("Название группы");
  title.prefixIcon = GlassIcon::chatBubble;
  _title = new GlassTextField(title);
  column->addWidget(_title);
  // Without a history service the form has no suggestion list. With one, the list gets the same
  // service as the state and the key the state class defines, so the two must keep sharing that
  // key. The cast gives null if the field's editor is not a QLineEdit.
  if (history) {
    column->addWidget(new InputHistorySuggestions(
        *history, QString::fromLatin1(CreateGroupChatSheetState::kTitleHistoryKey),
        qobject_cast<QLineEdit*>(_title->editor()), 5, QStringLiteral("Недавние значения")));
  }
  column->addWidget(
      new GlassText(QStringLiteral("Участники"), 16, 700, [](const GlassStyle& s) { return s.scheme.onSurface; }));
  // The last argument is the retry action: pressing the section's retry button asks the state to
  // load the contacts again.
  _contacts = new ParticipantPickerSection(
      {CreateGroupChatSheetState::heading(), CreateGroupChatSheetState::searchHint(), _state.emptyText(),
       CreateGroupChatSheetState::noResultsText(), CreateGroupChatSheetState::infoText()},
      ChatParticipantSelectionMode::multiple, [this] { _state.loadContacts(); });
  column->addWidget(_contacts);
  column->addStretch();

  _footer = new SheetActionFooter(QStringLiteral("Создать"), 0.35);
  _sheet = mountCreationSheet(this, content, _footer, GlassIcon::personAdd, QStringLiteral("Новая группа"), 0.88);

  connect(_title, &GlassTextField::textChanged, this, [this](const QString& text) { _state.setTitleText(text); });
  connect(_contacts->picker(), &ChatParticipantPicker::selectionChanged, this,
          [this](QStringList ids) { _state.setSelectedIds(std::move(ids)); });
  connect(_footer, &SheetActionFooter::cancelled, this, [this] { _state.cancel(); });
  connect(_footer, &SheetActionFooter::submitted, this, [this] { _state.submit(); });
  connect(&_state, &CreateGroupChatSheetState::changed, this, [this] { _sync(); });
  connect(&_state, &CreateGroupChatSheetState::finished, this, &CreateGroupChatSheet::finished);
  // First sync, then start: the widgets take the initial state before loading can change it, and
  // the connections above already catch whatever start() emits.
  _sync();
  _state.start();
}

ChatParticipantPicker* CreateGroupChatSheet::picker() const { return _contacts->picker(); }

// Pulls everything from the state on each change instead of tracking what changed. The title is
// left out: it flows one way, from the field to the state, so typing is not overwritten here.
void CreateGroupChatSheet::_sync() {
  _contacts->sync(_state.contacts(), _state.emptyText(), _state.selectedIds(), _state.pickerEnabled(),
                  _state.submitError());
  _footer->setCanSubmit(_state.canSubmit());
  _footer->setBusy(_state.isSubmitting());
}

}  // namespace tamrix
