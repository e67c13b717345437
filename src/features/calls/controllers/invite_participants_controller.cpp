/*
 * Builds the list of contacts that can be added to a call and turns the picked ones into slot ids
 * and user ids. load() fills the list through the call port, setSelected() stores the pick, and
 * selection() joins the two when the result is wanted. Slot ids are compared trimmed and in upper
 * case throughout, so slotOf() is the one place that defines what counts as the same contact.
 */
#include "features/calls/controllers/invite_participants_controller.h"

#include "core/errors/app_exception.h"

#include <exception>
#include <map>

namespace tamrix {

InviteParticipantsController::InviteParticipantsController(CallScreenPort* calls, QObject* parent)
    : QObject(parent), _calls(calls) {}

// The presence of the key decides, not its value: {"id": " ab1 "} gives "AB1", while {"slot_id":
// null, "id": 7} gives an empty string, with no second look at "id".
QString InviteParticipantsController::slotOf(const Json& contact) {
  if (!contact.is_object()) return {};
  const auto it = contact.contains("slot_id") ? contact.find("slot_id") : contact.find("id");
  if (it == contact.end() || it->is_null()) return {};
  QString text;
  if (it->is_string())
    text = QString::fromStdString(it->get<std::string>());
  else if (it->is_number_integer())
    text = QString::number(it->get<int64_t>());
  else
    text = QString::fromStdString(it->dump());
  return text.trimmed().toUpper();
}

// A text that is not a whole number counts as no id: "42" gives 42, while "0", "abc" and 4.5 give
// nothing.
std::optional<int64_t> InviteParticipantsController::parseUserId(const Json& contact) {
  if (!contact.is_object()) return std::nullopt;
  const auto it = contact.contains("user_id") ? contact.find("user_id") : contact.find("linked_user_id");
  if (it == contact.end() || it->is_null()) return std::nullopt;
  std::optional<int64_t> value;
  if (it->is_number_integer()) {
    value = it->get<int64_t>();
  } else {
    const QString text =
        it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    bool ok = false;
    const qlonglong parsed = text.toLongLong(&ok);
    if (ok) value = parsed;
  }
  if (!value || *value < 1) return std::nullopt;
  return value;
}

std::vector<ChatParticipantEntry> InviteParticipantsController::entries() const {
  std::vector<ChatParticipantEntry> out;
  for (const Json& contact : _contacts) {
    ChatParticipantEntry entry = ChatParticipantEntry::fromContactMap(contact);
    if (!entry.slotId.isEmpty()) out.push_back(std::move(entry));
  }
  return out;
}

void InviteParticipantsController::setSelected(QStringList ids) {
  _selected = std::move(ids);
  Q_EMIT changed();
}

// The result follows the order of the contacts, not the order of picking. Picked ids that are no
// longer among the contacts are dropped, and if none is left there is no selection at all.
std::optional<InviteParticipantsSelection> InviteParticipantsController::selection() const {
  if (_selected.isEmpty()) return std::nullopt;
  std::map<QString, const Json*> bySlot;
  for (const Json& contact : _contacts) {
    const QString slot = slotOf(contact);
    if (!slot.isEmpty()) bySlot[slot] = &contact;
  }
  InviteParticipantsSelection out;
  std::set<int64_t> seen;
  for (const ChatParticipantEntry& entry : entries()) {
    if (!_selected.contains(entry.slotId)) continue;
    out.slotIds.push_back(entry.slotId);
    const auto it = bySlot.find(entry.slotId);
    const std::optional<int64_t> userId = it == bySlot.end() ? std::nullopt : parseUserId(*it->second);
    // The slot id is handed back even when no user id is known, so the two lists can differ in
    // length and must not be paired by index.
    if (userId && seen.insert(*userId).second) out.userIds.push_back(*userId);
  }
  if (out.slotIds.empty()) return std::nullopt;
  return out;
}

QString InviteParticipantsController::inviteCaption() const {
  return QStringLiteral("Пригласить (") + QString::number(_selected.size()) + QLatin1Char(')');
}

QCoro::Task<void> InviteParticipantsController::load() {
  QPointer<InviteParticipantsController> self(this);
  // Each run takes a new number. If a second load starts while the first waits, the first finds 1
  // against 2 at its end and leaves the state, including the loading flag, to the second.
  const int epoch = ++_epoch;
  _loading = true;
  _error.reset();
  Q_EMIT changed();
  std::exception_ptr failure;
  std::vector<Json> kept;
  try {
    QPointer<CallScreenPort> calls = _calls;
    if (!calls) throw AppException(QStringLiteral("Сервис звонков недоступен"));
    const CallScreenMedia media = calls->media();
    const QString own = media.currentSlotId.value_or(QString()).trimmed().toUpper();
    std::set<QString> inCall;
    for (const QString& slot : media.allowedParticipantSlotIds) {
      const QString normal = slot.trimmed().toUpper();
      if (!normal.isEmpty()) inCall.insert(normal);
    }
    auto loading = calls->loadContactsForUi(true);
    Json rows = co_await loading;
    // Both objects can be destroyed during the wait, so they are tested again before the port is
    // used.
    if (!self || !calls) co_return;
    // The cache may hold only the people already in the call: the server is asked every time,
    // and the cached rows stand only when it cannot answer.
    const bool cached = rows.is_array() && !rows.empty();
    std::exception_ptr syncFailure;
    try {
      auto syncing = calls->syncContactsWithServer(true);
      co_await syncing;
    } catch (...) {
      syncFailure = std::current_exception();
    }
    if (!self || !calls) co_return;
    if (syncFailure && !cached) std::rethrow_exception(syncFailure);
    if (!syncFailure) {
      auto reloading = calls->loadContactsForUi(false);
      rows = co_await reloading;
      if (!self) co_return;
    }
    if (rows.is_array()) {
      for (const Json& row : rows) {
        Json copy = row;
        const QString slot = slotOf(copy);
        // This also drops rows that are not JSON objects, so the write to "slot_id" below meets
        // only objects.
        if (slot.isEmpty()) continue;
        copy["slot_id"] = slot.toStdString();
        if (!own.isEmpty() && slot == own) continue;
        if (inCall.count(slot)) continue;
        const auto status = copy.find("status");
        if (status != copy.end() && status->is_string() && status->get<std::string>() == "blocked") continue;
        kept.push_back(std::move(copy));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Rows gathered before a failure stay in the local list and are never published.
  if (!self || epoch != self->_epoch) co_return;
  self->_loading = false;
  if (failure) {
    self->_error = exceptionMessage(failure, QStringLiteral("Неизвестная ошибка"));
    self->_contacts.clear();
  } else {
    self->_contacts = std::move(kept);
  }
  Q_EMIT self->changed();
}

}  // namespace tamrix
