#pragma once

#include "core/json.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// One contact the add-members sheet offers: its account id (the selection key) and its map.
struct AddMembersCandidate {
  QString slotId;
  Json contact;
};

// The state of the add-members sheet: the contacts that may be added (those without an account
// id dropped) and the chosen account ids. "Добавить" submits a copy of the choice and only
// while something is chosen; cancelling gives nothing.
class AddMembersSelection {
public:
  explicit AddMembersSelection(const std::vector<Json>& contacts);

  // The account id of a contact map: `slot_id`, else `id`, in text form, trimmed, upper-cased.
  static QString slotIdOf(const Json& contact);

  const std::vector<AddMembersCandidate>& entries() const { return _entries; }
  const QSet<QString>& selectedIds() const { return _selected; }
  bool canSubmit() const { return !_selected.isEmpty(); }
  // The picker reports the whole new set at each change.
  void setSelectedIds(QSet<QString> ids) { _selected = std::move(ids); }
  void toggle(const QString& slotId);
  std::optional<QSet<QString>> submit() const;

private:
  std::vector<AddMembersCandidate> _entries;
  QSet<QString> _selected;
};

}  // namespace tamrix
