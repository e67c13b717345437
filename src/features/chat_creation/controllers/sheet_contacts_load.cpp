/*
 * Loads the contacts and keeps the raw maps and the picker entries built from them in step. With a
 * sync, a load that goes well publishes contacts twice: the local book while `_loading` is still
 * true, then the book read again after the sync.
 */
#include "features/chat_creation/controllers/sheet_contacts_load.h"

#include "features/chat_creation/controllers/sheet_error_text.h"

#include <QPointer>

namespace tamrix {

SheetContactsLoad::SheetContactsLoad(Loader loader, Sync sync, QObject* parent)
    : QObject(parent), _loader(std::move(loader)), _sync(std::move(sync)) {}

// Both lists are replaced here together, so the entries match the contacts held. They can be
// fewer, and an index into one is not an index into the other.
void SheetContactsLoad::_set(std::vector<Json> contacts) {
  _contacts = std::move(contacts);
  _entries.clear();
  for (const Json& map : _contacts) {
    ChatParticipantEntry entry = ChatParticipantEntry::fromContactMap(map);
    if (!entry.slotId.isEmpty()) _entries.push_back(std::move(entry));
  }
}

QCoro::Task<void> SheetContactsLoad::load() {
  if (_closed) co_return;
  QPointer<SheetContactsLoad> self(this);
  // The earlier contacts stay during a reload, which is why `loadingLine` can pick the quiet text.
  _loading = true;
  _error.reset();
  Q_EMIT changed();
  std::exception_ptr failure;
  std::vector<Json> contacts;
  try {
    if (!_loader) throw std::runtime_error("no contact book");
    auto loading = _loader();
    contacts = co_await loading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || _closed) co_return;
  if (failure) {
    _loading = false;
    // A failed first read empties both lists, whereas a failed sync keeps what is shown.
    _set({});
    _error = sheetErrorText(failure);
    Q_EMIT changed();
    co_return;
  }
  _set(std::move(contacts));
  if (_sync) {
    // The book as it is meanwhile, with the quiet line over it while the service answers.
    Q_EMIT changed();
    // Local copies keep both callables alive across the waits, even if this object is destroyed
    // meanwhile.
    Sync sync = _sync;
    Loader loader = _loader;
    std::optional<std::vector<Json>> fetched;
    try {
      auto syncing = sync();
      co_await syncing;
      if (!self || _closed) co_return;
      auto reading = loader();
      fetched = co_await reading;
    } catch (...) {
      // The list shown stays; a sync that failed is the book's own concern.
    }
    if (!self || _closed) co_return;
    if (fetched) _set(std::move(*fetched));
  }
  _loading = false;
  Q_EMIT changed();
}

QString SheetContactsLoad::emptyText(const QString& noContacts) const {
  // The error is tested first; `load` resets it, so a retry shows the loading text again.
  if (_error) return QStringLiteral("Не удалось загрузить контакты. Повторите позже.");
  if (_loading) return QStringLiteral("Загружаем контакты...");
  return noContacts;
}

std::optional<QString> SheetContactsLoad::loadingLine() const {
  if (!_loading) return std::nullopt;
  return _contacts.empty() ? QStringLiteral("Загружаем контакты...")
                           : QStringLiteral("Тихо обновляем список контактов...");
}

}  // namespace tamrix
