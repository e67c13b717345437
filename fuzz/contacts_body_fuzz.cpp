// The contact book's readers of outside JSON: the list of a `GET /contacts` body
// (`contactsServerListFromSyncResponse`), each row as the sync reads it (`ContactsServerRow`), and
// each map as a stored contact (`Contact::fromJson`). A body is a list only when it holds one, and
// an ambiguous one never empties the book; a row is keyed by an upper-cased id; a stored contact is
// read or refused with its own error, and once written it reads back to itself.

#include "fuzz_support.h"
#include "models/contact.h"
#include "services/contacts/contacts_server_list.h"

namespace {

using tamrix::Contact;
using tamrix::Json;

const QDateTime kNow = QDateTime(QDate(2025, 3, 5), QTime(12, 30, 15, 250));

void readRow(const Json& row) {
  if (const std::optional<tamrix::ContactsServerRow> read = tamrix::ContactsServerRow::read(row)) {
    TAMRIX_FUZZ_CHECK(row.is_object());
    TAMRIX_FUZZ_CHECK(!read->key.isEmpty() && read->key == read->key.toUpper());
    if (read->lastSeen) TAMRIX_FUZZ_CHECK(read->lastSeen->isValid());
  }
  Contact contact;
  try {
    contact = Contact::fromJson(row, kNow);
  } catch (const tamrix::ContactFormatError&) {
    return;
  }
  const Json stored = contact.toJson();
  const Contact again = Contact::fromJson(stored, kNow);
  TAMRIX_FUZZ_CHECK(again.toJson() == stored);
  TAMRIX_FUZZ_CHECK(again.id == contact.id && again.userId == contact.userId);
  TAMRIX_FUZZ_CHECK(again.displayName == contact.displayName && again.serverPublicKey == contact.serverPublicKey);
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<Json> body = tamrix::parseJson(tamrix::fuzz::bytesOf(data, size));
  if (!body) return 0;
  using S = tamrix::ContactsServerListSemantics;
  const auto [list, semantics] = tamrix::contactsServerListFromSyncResponse(*body);
  TAMRIX_FUZZ_CHECK(list.is_array());
  if (semantics == S::ambiguousMissingOrInvalidList) {
    TAMRIX_FUZZ_CHECK(list.empty());
    TAMRIX_FUZZ_CHECK(!body->is_array());
  } else if (body->is_array()) {
    TAMRIX_FUZZ_CHECK(list == *body);
  } else {
    TAMRIX_FUZZ_CHECK(body->is_object());
    TAMRIX_FUZZ_CHECK(list == body->value("contacts", Json()) || list == body->value("data", Json()));
  }
  for (const Json& row : list) readRow(row);
  readRow(*body);
  return 0;
}
