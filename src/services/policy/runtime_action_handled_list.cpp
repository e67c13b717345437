/*
 * Remembers handled action ids as a string list in the preferences, which is read afresh on each
 * query and rewritten on each mark, with no copy held in memory.
 */
#include "services/policy/runtime_action_handled_list.h"

#include "platform/preferences.h"
#include "utils/policy_readers.h"

namespace tamrix {
namespace {

std::optional<QString> idOf(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find("id");
  if (it == map.end() || it->is_null()) return std::nullopt;
  // Trimming comes before the empty test, so an id of blanks counts as missing.
  const QString id = policyValueText(*it).trimmed();
  return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

}  // namespace

std::optional<QString> RuntimeActionHandledList::extractActionId(const Json& event) {
  if (event.is_object()) {
    auto action = event.find("action");
    if (action != event.end() && action->is_object()) {
      // An `action` object without a usable id does not end the search; the event's own `id` is
      // tried next.
      if (auto id = idOf(*action)) return id;
    }
  }
  return idOf(event);
}

bool RuntimeActionHandledList::wasHandled(const QString& id) const {
  return _prefs.getStringList(kPrefKey).value_or(QStringList()).contains(id);
}

void RuntimeActionHandledList::markHandled(const QString& id) {
  QStringList ids = _prefs.getStringList(kPrefKey).value_or(QStringList());
  // Removing the id first keeps it in the list once and renews its age when it is marked again.
  ids.removeAll(id);
  ids.append(id);
  // With 201 ids, `mid(1)` drops the single oldest one.
  if (ids.size() > kCapacity) ids = ids.mid(ids.size() - kCapacity);
  _prefs.setStringList(kPrefKey, ids);
}

}  // namespace tamrix
