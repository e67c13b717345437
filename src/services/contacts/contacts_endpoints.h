#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

class ApiService;

// The account's contact list on the server, `/contacts`, written once: the list as the contact
// book's sync, the read-back after adding by id, the QR card's user id lookup and a group's
// addable contacts read it, and the adding of a contact. Answers come back as the server sent
// them (`contactsServerListFromSyncResponse` reads a list). Holds only a reference to the REST
// client, so a temporary serves one call.
class ContactsEndpoints {
public:
  explicit ContactsEndpoints(ApiService& api) : _api(api) {}

  // `GET /contacts`, within `timeout` (none: the client's own).
  QCoro::Task<Json> list(std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  // `POST /contacts` with the account's `slot_id`.
  QCoro::Task<Json> add(QString slotId) const;

private:
  ApiService& _api;
};

}  // namespace tamrix
