/*
 * Builds the `/contacts` requests and returns the REST client's tasks unchanged.
 */
#include "services/contacts/contacts_endpoints.h"

#include "services/api/api_service.h"

namespace tamrix {
namespace {

const QString kContacts = QStringLiteral("/contacts");

}  // namespace

// Not a coroutine itself: the returned task does not refer to `this`, so a temporary may be gone
// before the task is awaited.
QCoro::Task<Json> ContactsEndpoints::list(std::optional<std::chrono::milliseconds> timeout) const {
  ApiGetOptions options;
  if (timeout) options.timeout = *timeout;
  return _api.get(kContacts, std::move(options));
}

QCoro::Task<Json> ContactsEndpoints::add(QString slotId) const {
  Json body = Json::object();
  body["slot_id"] = toStd(slotId);
  return _api.post(kContacts, std::move(body));
}

}  // namespace tamrix
