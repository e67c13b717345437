#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace tamrix {

// What the body of `GET /contacts` was: a list, or something the book must not be emptied by.
enum class ContactsServerListSemantics { wellformedList, ambiguousMissingOrInvalidList };

// The contact list of a `GET /contacts` body: a bare array, else `contacts` when present (an
// array), else `data` (an array). Any other shape is ambiguous and gives an empty list.
std::pair<Json, ContactsServerListSemantics> contactsServerListFromSyncResponse(const Json& body);

// One row of that list as the contact book reads it: keyed by the upper-cased `slot_id` (else
// `id`); every other field may be missing.
struct ContactsServerRow {
  QString key;
  std::optional<int64_t> userId;
  std::optional<QString> displayName;
  std::optional<QString> publicKey;
  bool isOnline = false;
  std::optional<QDateTime> lastSeen;  // local time

  // None for a row that is no object or has no key.
  static std::optional<ContactsServerRow> read(const Json& row);
};

}  // namespace tamrix
