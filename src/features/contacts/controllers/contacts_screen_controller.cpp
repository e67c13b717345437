/*
 * Drives a contact list: _load shows the local rows first, syncs with the server, reads the rows
 * again and sets the flags from which body() picks a view. Each new row list goes through _apply,
 * which also starts a separate read of verification statuses. Typed search text reaches the filter
 * through a debounce timer and is remembered between screens, while an embedded controller filters
 * by the query its host sets. Views reread the state after changed(), and the static coroutines
 * recheck their QPointer after each wait.
 */
#include "features/contacts/controllers/contacts_screen_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <exception>

namespace tamrix {
namespace {

QString contactsFailureText(const std::exception_ptr& failure) {
  return exceptionMessage(failure, QStringLiteral("Неизвестная ошибка"));
}

QString rowSlot(const Json& row) { return mapread::textOr(mapread::firstPresent(row, {"slot_id", "id"})); }

std::vector<QString> slotsOf(const std::vector<Json>& rows) {
  std::vector<QString> slots;
  slots.reserve(rows.size());
  for (const Json& row : rows) slots.push_back(rowSlot(row));
  return slots;
}

// A user_id that safeInt cannot read does not end the search; linked_user_id is tried next.
std::optional<int64_t> rowUserId(const Json& row) {
  for (const char* key : {"user_id", "linked_user_id"})
    if (const Json* value = mapread::present(row, key))
      if (auto id = safeInt(*value)) return id;
  return std::nullopt;
}

}  // namespace

ContactsScreenController::ContactsScreenController(ContactsScreenPorts ports, bool embedded,
                                                   ContactsScreenMemory* memory, QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _embedded(embedded), _memory(memory) {
  // An embedded controller leaves the remembered search alone. The memory is not owned and may be
  // null, but must otherwise outlive this object, because later searches write to it.
  if (!_embedded && _memory) {
    _typed = _memory->lastSearch;
    _search = _memory->lastSearch.toLower();
    _searchActive = !_search.isEmpty();
  }
  // Without a clock there is no timer, and edits are applied at once.
  if (_ports.clock) {
    _debounce = _ports.clock->createTimer(this);
    _debounce->setSingleShot(true);
    connect(_debounce, &ClockTimer::timeout, this, [this] { _applySearch(); });
  }
}

QCoro::Task<void> ContactsScreenController::load(bool forceServerSync, bool showLoadingSpinner) {
  return _load(QPointer<ContactsScreenController>(this), forceServerSync, showLoadingSpinner);
}

// Does not signal the new rows itself; the callers emit changed() after it. The verification read
// is not awaited and gets its own copy, since _rows may be replaced while it runs.
void ContactsScreenController::_apply(std::vector<Json> rows) {
  _rows = std::move(rows);
  _loading = false;
  _loadVerification(QPointer<ContactsScreenController>(this), _rows);
}

QCoro::Task<void> ContactsScreenController::_load(QPointer<ContactsScreenController> self, bool force, bool spinner) {
  if (!self) co_return;
  // An empty list gets the spinner even if the caller did not ask for it. With rows on screen a
  // quiet reload keeps them and the earlier flags until results arrive.
  const bool showSpinner = spinner || self->_rows.empty();
  if (showSpinner) {
    self->_loading = true;
    self->_error.reset();
    self->_syncFailedBanner = false;
    self->_syncFailedEmpty = false;
    Q_EMIT self->changed();
  }
  const ContactsScreenPorts ports = self->_ports;
  bool kept = false;
  try {
    auto first = ports.loadRows();
    std::vector<Json> local = co_await first;
    if (!self) co_return;
    // Has to be noted before `local` is moved from below.
    const bool firstEmpty = local.empty();
    if (!local.empty()) {
      self->_apply(std::move(local));
      Q_EMIT self->changed();
    } else if (showSpinner) {
      self->_loading = false;
      Q_EMIT self->changed();
    }
    auto syncing = ports.sync(force);
    co_await syncing;
    if (!self) co_return;
    auto second = ports.loadRows();
    std::vector<Json> synced = co_await second;
    if (!self) co_return;
    // An empty second read does not wipe a filled list: if 12 local rows were shown and the read
    // after the sync gives none, the 12 stay and just the loading flag is cleared.
    if (!synced.empty() || firstEmpty || self->_rows.empty())
      self->_apply(std::move(synced));
    else
      self->_loading = false;
    const ContactsScreenPorts::SyncFlags flags = ports.syncFlags ? ports.syncFlags() : ContactsScreenPorts::SyncFlags{};
    kept = flags.keptLocalSnapshot;
    const bool shown = !self->_rows.empty();
    // The banner goes with rows kept from the local snapshot. The empty variant needs no rows, no
    // word from the server that its list is empty, and either a kept snapshot or an outcome other
    // than "ok"; a missing outcome alone does not count as a failure.
    self->_syncFailedBanner = kept && shown;
    self->_syncFailedEmpty =
        !shown && !flags.serverListEmpty && (kept || (flags.outcome && *flags.outcome != QLatin1String("ok")));
    Q_EMIT self->changed();
  } catch (...) {
    const QString text = contactsFailureText(std::current_exception());
    AppLogger::instance().e(QStringLiteral("Ошибка загрузки контактов: ") + text);
    if (!self) co_return;
    // With rows on screen the failure is just logged and they stay. Without rows, a kept snapshot
    // replaces the error text with the sync-failed flags.
    if (self->_rows.empty()) {
      const ContactsScreenPorts::SyncFlags flags =
          ports.syncFlags ? ports.syncFlags() : ContactsScreenPorts::SyncFlags{};
      kept = flags.keptLocalSnapshot;
      self->_error = kept ? std::nullopt : std::optional<QString>(text);
      self->_syncFailedBanner = kept;
      self->_syncFailedEmpty = kept && !flags.serverListEmpty;
    }
    self->_loading = false;
    Q_EMIT self->changed();
  }
}

QCoro::Task<void> ContactsScreenController::_loadVerification(QPointer<ContactsScreenController> self,
                                                              std::vector<Json> rows) {
  if (!self || !self->_ports.verified) co_return;
  const auto verifiedOf = self->_ports.verified;
  // The ordered slot ids identify the list these statuses belong to: an added, removed or moved
  // row makes the result outdated, a changed name does not.
  const std::vector<QString> computedFor = slotsOf(rows);
  std::map<int64_t, bool> statuses;
  for (const Json& row : rows) {
    const auto userId = rowUserId(row);
    if (!userId) continue;
    auto reading = verifiedOf(*userId);
    const std::optional<bool> verified = co_await reading;
    if (!self) co_return;
    // An unknown status is stored as not verified; rows without a user id get no entry.
    statuses[*userId] = verified.value_or(false);
  }
  // Statuses of an older list are dropped: the rows changed while they were read.
  if (slotsOf(self->_rows) != computedFor) co_return;
  if (statuses == self->_verification) co_return;
  self->_verification = std::move(statuses);
  Q_EMIT self->changed();
}

void ContactsScreenController::setEmbeddedQuery(const QString& query) {
  if (query == _embeddedQuery) return;
  _embeddedQuery = query;
  Q_EMIT changed();
}

void ContactsScreenController::searchTextEdited(const QString& text) {
  _typed = text;
  // Emptying the field takes effect immediately, without waiting for the debounce.
  if (text.isEmpty()) {
    searchCleared();
    return;
  }
  if (_debounce)
    _debounce->start(kSearchDebounce);
  else
    _applySearch();
}

void ContactsScreenController::searchCleared() {
  // A pending timer would otherwise fire later and signal once more for nothing.
  if (_debounce) _debounce->stop();
  _typed.clear();
  _search.clear();
  _searchActive = false;
  if (_memory) _memory->lastSearch.clear();
  Q_EMIT changed();
}

void ContactsScreenController::_applySearch() {
  _search = _typed.toLower();
  _searchActive = !_search.isEmpty();
  if (_memory) _memory->lastSearch = _search;
  Q_EMIT changed();
}

QString ContactsScreenController::searchText() const {
  // Trimming happens here and not on input: " Anna " is stored as " anna " and matched as "anna".
  // A query of spaces counts as active, yet filters nothing out.
  return (_embedded ? _embeddedQuery : _search).trimmed().toLower();
}

bool ContactsScreenController::searchActive() const { return _embedded ? !_embeddedQuery.isEmpty() : _searchActive; }

std::vector<Json> ContactsScreenController::filteredRows() const {
  const QString query = searchText();
  if (query.isEmpty()) return _rows;
  std::vector<Json> kept;
  for (const Json& row : _rows) {
    for (const char* key : {"display_name", "name", "slot_id", "email"}) {
      if (mapread::textOr(mapread::present(row, key)).toLower().contains(query)) {
        kept.push_back(row);
        // One matching field is enough; leaving the inner loop keeps a row that matches in several
        // fields from being added twice.
        break;
      }
    }
  }
  return kept;
}

ContactsScreenController::Body ContactsScreenController::body() const {
  // The order of these tests sets the precedence: loading hides an error, an error hides the rows,
  // and an empty search result is reported only when there are rows to search.
  if (_loading) return Body::loading;
  if (_error) return Body::error;
  if (_rows.empty()) return _syncFailedEmpty ? Body::syncFailedEmpty : Body::empty;
  if (searchActive() && filteredRows().empty()) return Body::searchEmpty;
  return Body::rows;
}

QString ContactsScreenController::navigationTarget(int selected, int index, bool splitLayout) {
  // An empty string means stay here. Index 3, for example, gives "/?tab=3" in the split layout and
  // "/settings" otherwise, while index 1 leads somewhere only in the split layout.
  if (index == selected) return {};
  switch (index) {
    case 0:
      return QStringLiteral("/");
    case 1:
      return splitLayout ? QStringLiteral("/?tab=1") : QString();
    case 3:
      return splitLayout ? QStringLiteral("/?tab=3") : QStringLiteral("/settings");
    default:
      return {};
  }
}

QString ContactsScreenController::slotFieldText(const QString& typed) {
  QString out;
  for (const QChar c : typed) {
    const char16_t u = c.unicode();
    // Only ASCII letters and digits pass, so look-alike Cyrillic letters are dropped. "ab-12 cd9"
    // becomes "AB12CD", the sixth kept character ending the loop.
    const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
    if (!allowed) continue;
    out += c.toUpper();
    if (out.size() == 6) break;
  }
  return out;
}

// Tests the length after trimming, not the characters: " ab12cd " is accepted as "AB12CD". `error`
// may be null and is left untouched on success.
std::optional<QString> ContactsScreenController::acceptedSlotId(const QString& typed, QString* error) {
  const QString value = typed.trimmed().toUpper();
  if (value.size() != 6) {
    if (error) *error = QStringLiteral("ID должен содержать 6 символов");
    return std::nullopt;
  }
  return value;
}

QString ContactsScreenController::addErrorText(const QString& failure) {
  // The markers below are written in lower case to match this copy. The first group that matches
  // wins, so a text with both "[404]" and "timeout" is reported as user not found.
  const QString lower = failure.toLower();
  if (lower.contains(QStringLiteral("контакт уже добавлен"))) return QStringLiteral("Контакт уже добавлен");
  if (lower.contains(QStringLiteral("пользователь не найден")) || lower.contains(QStringLiteral("[404]")))
    return QStringLiteral("Пользователь не найден");
  for (const char* marker : {"сервер недоступен", "timeout", "transport fallback", "[502]", "[503]", "[504]"})
    if (lower.contains(QString::fromUtf8(marker)))
      return QStringLiteral("Сервер недоступен. Проверьте интернет и попробуйте ещё раз.");
  return QStringLiteral("Ошибка добавления контакта");
}

}  // namespace tamrix
