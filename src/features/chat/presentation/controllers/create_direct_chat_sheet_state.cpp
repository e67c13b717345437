/*
 * Loads contacts for a picker, creates a direct chat with the chosen one, and reports the outcome
 * through `finished`. A load fills `_contacts` and the entries derived from it; a submit looks up
 * its title there and awaits the create operation. Both coroutines check after their await that
 * the object still exists and is not closed. `_closed` is set before `finished` is emitted, so
 * either a submit or a cancel ends the sheet, and only once.
 */
#include "features/chat/presentation/controllers/create_direct_chat_sheet_state.h"

#include "features/chat/presentation/controllers/sheet_error_text.h"

#include <QPointer>

namespace tamrix {

CreateDirectChatSheetState::CreateDirectChatSheetState(Operations operations, QObject* parent)
    : QObject(parent), _operations(std::move(operations)) {}

void CreateDirectChatSheetState::start() { loadContacts(); }

// A contact without an id gets no entry, because it could not be selected, but it still counts in
// `_contacts`, which `loadingLine` tests.
void CreateDirectChatSheetState::_setContacts(std::vector<Json> contacts) {
  _contacts = std::move(contacts);
  _entries.clear();
  for (const Json& map : _contacts) {
    ChatParticipantEntry entry = ChatParticipantEntry::fromContactMap(map);
    if (!entry.slotId.isEmpty()) _entries.push_back(std::move(entry));
  }
}

QCoro::Task<void> CreateDirectChatSheetState::loadContacts() {
  if (_closed) co_return;
  QPointer<CreateDirectChatSheetState> self(this);
  _isLoadingContacts = true;
  _loadError.reset();
  Q_EMIT changed();
  std::exception_ptr failure;
  std::vector<Json> contacts;
  try {
    // Thrown inside the try so that a missing operation ends like a failed load, with the flag
    // cleared and the error text set.
    if (!_operations.loadContacts) throw std::runtime_error("no contact book");
    auto loading = _operations.loadContacts();
    contacts = co_await loading;
  } catch (...) {
    failure = std::current_exception();
  }
  // `self` is tested first: `_closed` is a member and must not be read once the object is
  // destroyed.
  if (!self || _closed) co_return;
  _isLoadingContacts = false;
  if (failure) {
    // A failed reload also drops the contacts of an earlier successful load.
    _setContacts({});
    _loadError = sheetErrorText(failure);
  } else {
    _setContacts(std::move(contacts));
  }
  Q_EMIT changed();
}

void CreateDirectChatSheetState::setSelectedIds(QStringList ids) {
  if (_isSubmitting || _closed) return;
  _selectedIds = std::move(ids);
  Q_EMIT changed();
}

QString CreateDirectChatSheetState::emptyText() const {
  // The error wins over the loading text; `loadContacts` resets it at the start, so a retry shows
  // the loading text again.
  if (_loadError) return QStringLiteral("Не удалось загрузить контакты. Повторите позже.");
  if (_isLoadingContacts) return QStringLiteral("Загружаем контакты...");
  return QStringLiteral("Нет контактов для создания личного чата.");
}

std::optional<QString> CreateDirectChatSheetState::loadingLine() const {
  if (!_isLoadingContacts) return std::nullopt;
  return _contacts.empty() ? QStringLiteral("Загружаем контакты...") : QStringLiteral("Тихо обновляем список контактов...");
}

QCoro::Task<void> CreateDirectChatSheetState::submit() {
  if (!canSubmit() || _closed) co_return;
  QPointer<CreateDirectChatSheetState> self(this);
  _isSubmitting = true;
  _submitError.reset();
  Q_EMIT changed();
  const QString id = _selectedIds.first();
  // The title is fixed before the await, so a contact reload during the creation cannot change it.
  // An id that no entry has serves as its own title.
  QString title = id;
  for (const ChatParticipantEntry& entry : _entries)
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
  if (!self || _closed) co_return;
  if (failure) {
    // The sheet stays open with its selection kept, so the user can submit again.
    _isSubmitting = false;
    _submitError = sheetErrorText(failure);
    Q_EMIT changed();
    co_return;
  }
  _closed = true;
  Q_EMIT finished(CreateDirectChatResult{chatId, title});
}

// Cancelling during a submit does not stop the awaited creation; when it returns, `submit` sees
// `_closed` and emits nothing.
void CreateDirectChatSheetState::cancel() {
  if (_closed) return;
  _closed = true;
  Q_EMIT finished(std::nullopt);
}

}  // namespace tamrix
