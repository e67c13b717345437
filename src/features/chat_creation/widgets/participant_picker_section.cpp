/*
 * Stacks a loading line, the contact picker, a retry button and an error line in one column, then
 * keeps them in step with a contacts load. The owner calls sync with the full current state after
 * each change; the widgets are created once and only updated, shown or hidden. Picks leave through
 * the picker itself, which the owner connects to directly.
 */
#include "features/chat_creation/widgets/participant_picker_section.h"

#include "features/chat_creation/controllers/sheet_contacts_load.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"

#include <QVBoxLayout>

namespace tamrix {

ParticipantPickerSection::ParticipantPickerSection(ChatParticipantPicker::Texts texts,
                                                   ChatParticipantSelectionMode mode, std::function<void()> retry,
                                                   QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  _loadingLine = new GlassText(QString(), 13, 400, [](const GlassStyle& s) { return s.scheme.onSurface; });
  column->addWidget(_loadingLine);
  _picker = new ChatParticipantPicker(std::move(texts), mode);
  column->addWidget(_picker);
  _retry = new GlassOutlineButton(QStringLiteral("Повторить загрузку контактов"), std::move(retry));
  column->addWidget(_retry);
  _error = new GlassText(QString(), 14, 600, [](const GlassStyle& s) { return s.scheme.error; });
  column->addWidget(_error);
}

void ParticipantPickerSection::sync(const SheetContactsLoad& contacts, const QString& emptyText,
                                    const QStringList& selected, bool enabled, const std::optional<QString>& error) {
  const std::optional<QString> loading = contacts.loadingLine();
  // An absent line is both cleared and hidden, so an old message cannot linger and the row takes
  // no space in the column.
  _loadingLine->setText(loading.value_or(QString()));
  _loadingLine->setVisible(loading.has_value());
  _picker->setEmptyText(emptyText);
  _picker->setEntries(contacts.entries());
  _picker->setSelectedIds(selected);
  _picker->setPickerEnabled(enabled);
  // Visibility follows the load error, while the enabled flag follows the loading state. If an
  // error is still set during a new load, the button stays in place but cannot start another one.
  _retry->setVisible(contacts.loadError().has_value());
  _retry->setEnabled(!contacts.isLoading());
  _error->setText(error.value_or(QString()));
  _error->setVisible(error.has_value());
}

}  // namespace tamrix
