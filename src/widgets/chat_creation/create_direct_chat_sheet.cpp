/*
 * Builds the sheet for opening a direct chat and keeps it in step with its state object. Input
 * from the picker, the retry button and the footer goes straight into `_state`; its `changed`
 * signal comes back to `_sync()`, which rewrites the widgets from what the state then says. The
 * outcome leaves through `finished`, passed on from the state unchanged.
 */
#include "widgets/chat_creation/create_direct_chat_sheet.h"

#include "widgets/chat_creation/chat_participant_picker.h"
#include "widgets/chat_creation/sheet_action_footer.h"
#include "widgets/glass/glass_bottom_sheet.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"

#include <QVBoxLayout>

namespace tamrix {

CreateDirectChatSheet::CreateDirectChatSheet(CreateDirectChatSheetState::Operations operations, QWidget* parent)
    : QWidget(parent), _state(std::move(operations)) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  _loadingLine = new GlassText(QString(), 13, 400, [](const GlassStyle& s) { return s.scheme.onSurface; });
  column->addWidget(_loadingLine);
  // The empty text is read from the state object, unlike the other four static texts, so `_sync()`
  // sets it again on each change.
  _picker = new ChatParticipantPicker({CreateDirectChatSheetState::heading(), CreateDirectChatSheetState::searchHint(),
                                       _state.emptyText(), CreateDirectChatSheetState::noResultsText(),
                                       CreateDirectChatSheetState::infoText()},
                                      ChatParticipantSelectionMode::single);
  column->addWidget(_picker);
  // `_sync()` shows this button only while there is a load error and disables it while contacts
  // are loading.
  _retry = new GlassOutlineButton(QStringLiteral("Повторить загрузку контактов"), [this] { _state.loadContacts(); });
  column->addWidget(_retry);
  _error = new GlassText(QString(), 14, 600, [](const GlassStyle& s) { return s.scheme.error; });
  column->addWidget(_error);
  column->addStretch();

  _footer = new SheetActionFooter(QStringLiteral("Открыть чат"), 0.35);
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::personAdd;
  options.title = QStringLiteral("Личный чат");
  options.maxSize = 0.86;
  options.minSize = 0.35;
  options.initialSize = 0.62;
  options.contentPadding = QMargins(16, 8, 16, 8);
  options.footer = _footer;
  _sheet = new GlassBottomSheet(options, content, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(_sheet);

  connect(_picker, &ChatParticipantPicker::selectionChanged, this, [this](QStringList ids) {
    _state.setSelectedIds(std::move(ids));
  });
  connect(_footer, &SheetActionFooter::cancelled, this, [this] { _state.cancel(); });
  connect(_footer, &SheetActionFooter::submitted, this, [this] { _state.submit(); });
  connect(&_state, &CreateDirectChatSheetState::changed, this, [this] { _sync(); });
  connect(&_state, &CreateDirectChatSheetState::finished, this, &CreateDirectChatSheet::finished);
  // The connections are made before `start()`, so a change it reports at once already reaches
  // `_sync()`. The call here gives the widgets their first values without relying on such a
  // report.
  _sync();
  _state.start();
}

// Rewrites the widgets in full on each call, so it needs no knowledge of what changed. An absent
// optional gives an empty text and a hidden line.
void CreateDirectChatSheet::_sync() {
  const std::optional<QString> loading = _state.loadingLine();
  _loadingLine->setText(loading.value_or(QString()));
  _loadingLine->setVisible(loading.has_value());
  _picker->setEmptyText(_state.emptyText());
  _picker->setEntries(_state.entries());
  _picker->setSelectedIds(_state.selectedIds());
  _picker->setPickerEnabled(_state.pickerEnabled());
  // A load error only brings up the retry button; the `_error` line is for submit errors.
  _retry->setVisible(_state.loadError().has_value());
  _retry->setEnabled(!_state.isLoadingContacts());
  _error->setText(_state.submitError().value_or(QString()));
  _error->setVisible(_state.submitError().has_value());
  _footer->setCanSubmit(_state.canSubmit());
  _footer->setBusy(_state.isSubmitting());
}

}  // namespace tamrix
