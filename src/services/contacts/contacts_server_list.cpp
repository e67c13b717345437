/*
 * Finds the contact list in a response body and reads its rows one at a time, dropping a row
 * without a key but keeping one whose last-seen time does not parse.
 */
#include "services/contacts/contacts_server_list.h"

#include "models/contact.h"
#include "utils/map_readers.h"

namespace tamrix {
namespace {

std::optional<QDateTime> serverListLenientTime(const Json* value) {
  const auto text = mapread::textForm(value);
  if (!text) return std::nullopt;
  QDateTime parsed = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
  if (!parsed.isValid()) return std::nullopt;
  return parsed.toLocalTime();
}

}  // namespace

std::pair<Json, ContactsServerListSemantics> contactsServerListFromSyncResponse(const Json& body) {
  using S = ContactsServerListSemantics;
  if (body.is_array()) return {body, S::wellformedList};
  if (body.is_object()) {
    // The presence of `contacts` decides, not its type: with `contacts` null and `data` an array,
    // `data` is not tried and the answer is ambiguous.
    if (body.contains("contacts")) {
      const Json& list = body["contacts"];
      if (list.is_array()) return {list, S::wellformedList};
    } else if (body.contains("data")) {
      const Json& list = body["data"];
      if (list.is_array()) return {list, S::wellformedList};
    }
  }
  // The array is empty here as for an account without contacts, so callers must check the second
  // value before removing anything.
  return {Json::array(), S::ambiguousMissingOrInvalidList};
}

std::optional<ContactsServerRow> ContactsServerRow::read(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  ContactsServerRow out;
  out.key = mapread::textOr(mapread::firstPresent(row, {"slot_id", "id"})).toUpper();
  // Rows are matched by this key, so an empty one could stand for no contact.
  if (out.key.isEmpty()) return std::nullopt;
  out.userId = contactUserIdFrom(mapread::firstPresent(row, {"user_id", "linked_user_id"}));
  out.displayName = mapread::textForm(mapread::present(row, "display_name"));
  out.publicKey = mapread::textForm(mapread::present(row, "public_key"));
  out.isOnline = mapread::isTrue(row, "is_online");
  out.lastSeen = serverListLenientTime(mapread::present(row, "last_seen_at"));
  return out;
}

}  // namespace tamrix
