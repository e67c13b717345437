/*
 * Turns contact maps into candidates keyed by a normalised account id and keeps the set of chosen
 * ids, which `submit` copies out.
 */
#include "features/chat_creation/controllers/add_members_selection.h"

namespace tamrix {

namespace {

QString textForm(const Json& v) {
  // Strings are taken directly because `dump` would keep their JSON quotes; a number such as 42
  // becomes "42".
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_null()) return {};
  return QString::fromStdString(v.dump());
}

}  // namespace

QString AddMembersSelection::slotIdOf(const Json& contact) {
  if (!contact.is_object()) return {};
  // A null `slot_id` counts as absent, so `id` is tried next.
  if (contact.contains("slot_id") && !contact["slot_id"].is_null())
    return textForm(contact["slot_id"]).trimmed().toUpper();
  if (contact.contains("id") && !contact["id"].is_null()) return textForm(contact["id"]).trimmed().toUpper();
  return {};
}

AddMembersSelection::AddMembersSelection(const std::vector<Json>& contacts) {
  for (const Json& c : contacts) {
    QString id = slotIdOf(c);
    if (!id.isEmpty()) _entries.push_back({std::move(id), c});
  }
}

void AddMembersSelection::toggle(const QString& slotId) {
  // `remove` returns true only when the id was in the set, so one call both tests and deselects.
  if (!_selected.remove(slotId)) _selected.insert(slotId);
}

std::optional<QSet<QString>> AddMembersSelection::submit() const {
  if (!canSubmit()) return std::nullopt;
  return QSet<QString>(_selected);
}

}  // namespace tamrix
