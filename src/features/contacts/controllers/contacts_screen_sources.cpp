/*
 * Binds the contacts screen's ports to the window's contact and key services, so the controller
 * reaches them through plain callbacks.
 */
#include "features/contacts/controllers/contacts_screen_sources.h"

#include "services/contacts/contacts_service.h"
#include "services/keys/contact_keys_service.h"

namespace tamrix {

ContactsScreenPorts ContactsScreenSources::ports(Clock* clock) {
  ContactsScreenPorts ports;
  // The callbacks capture these pointers and not `this`, so they may outlive this object but not
  // the services.
  ContactsService* contacts = &_contacts;
  ContactKeysService* keys = &_keys;
  ports.loadRows = [contacts]() -> QCoro::Task<std::vector<Json>> {
    // The service is called before the first co_await, so the coroutine does not touch the
    // closure's captures once it resumes.
    auto loading = contacts->loadContactsForUi(false);
    std::vector<Json> rows = co_await loading;
    co_return rows;
  };
  ports.sync = [contacts](bool force) -> QCoro::Task<void> {
    auto syncing = contacts->syncWithServer(force);
    co_await syncing;
  };
  ports.syncFlags = [contacts] {
    return ContactsScreenPorts::SyncFlags{contacts->lastSyncKeptLocalSnapshot(), contacts->lastSyncServerListEmpty(),
                                          contacts->lastSyncOutcome()};
  };
  ports.verified = [keys](int64_t userId) -> QCoro::Task<std::optional<bool>> {
    auto reading = keys->getContactPublicKey(userId);
    const std::optional<ContactPublicKey> key = co_await reading;
    std::optional<bool> verified;
    if (key) verified = key->isVerified;
    co_return verified;
  };
  ports.clock = clock;
  return ports;
}

}  // namespace tamrix
