/*
 * Runs the direct chat sheet from the contacts load to one of two endings: a created chat or a
 * cancellation. Changes in the contacts are passed on through `changed`, so a view needs one
 * signal to redraw from. `submit` and `cancel` both set `_closed` before they emit `finished`,
 * which keeps it to one emission.
 */
#include "features/chat_creation/controllers/create_direct_chat_sheet_state.h"

#include "features/chat_creation/controllers/sheet_error_text.h"

#include <QPointer>

namespace tamrix {

CreateDirectChatSheetState::CreateDirectChatSheetState(Operations operations, QObject* parent)
    : QObject(parent),
      _operations(std::move(operations)),
      _contacts(_operations.loadContacts, _operations.syncContacts) {
  QObject::connect(&_contacts, &SheetContactsLoad::changed, this, &CreateDirectChatSheetState::changed);
}

void CreateDirectChatSheetState::start() { loadContacts(); }

void CreateDirectChatSheetState::setSelectedIds(QStringList ids) {
  if (_isSubmitting || _closed) return;
  _selectedIds = std::move(ids);
  Q_EMIT changed();
}

QCoro::Task<void> CreateDirectChatSheetState::submit() {
  if (!canSubmit() || _closed) co_return;
  QPointer<CreateDirectChatSheetState> self(this);
  _isSubmitting = true;
  _submitError.reset();
  Q_EMIT changed();
  const QString id = _selectedIds.first();
  // The id stands in when no entry matches. The title is settled before the wait, so a contacts
  // reload meanwhile cannot alter it.
  QString title = id;
  for (const ChatParticipantEntry& entry : entries())
    if (entry.slotId == id) title = entry.title;
  std::exception_ptr failure;
  int64_t chatId = 0;
  try {
    if (!_operations.createDirectChat) throw std::runtime_error("no chat service");
    auto creating = _operations.createDirectChat(id);
    chatId = co_await creating;
  } catch (...) {
    failure = std::current_exception();
  }
  // `self` is tested first: the object may be gone after the wait, and `_closed` must not be read
  // then.
  if (!self || _closed) co_return;
  if (failure) {
    _isSubmitting = false;
    _submitError = sheetErrorText(failure);
    Q_EMIT changed();
    co_return;
  }
  _closed = true;
  _contacts.close();
  Q_EMIT finished(CreateDirectChatResult{chatId, title});
}

void CreateDirectChatSheetState::cancel() {
  if (_closed) return;
  _closed = true;
  _contacts.close();
  Q_EMIT finished(std::nullopt);
}

}  // namespace tamrix
