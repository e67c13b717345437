/*
 * Wraps service pointers in the callables that the details controller awaits. A missing service
 * leaves its ports unset, and the controller skips those parts. The callables capture raw
 * pointers, so the services have to outlive the ports and every task started from them.
 */
#include "features/contacts/controllers/contact_details_sources.h"

#include "features/chat/chat_service.h"
#include "features/contacts/data/contacts_api.h"
#include "services/contacts/contacts_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/storage/local_cache_service.h"

#include <QPointer>

namespace tamrix {

ContactDetailsSources::SheetPorts ContactDetailsSources::sheetPorts(ContactsApi* remote, ContactsService* contacts,
                                                                    ContactKeysService* keys) {
  // The guards are resolved on each call of the returned factory, so a service destroyed before
  // then counts as missing. `keys` is a plain pointer and must outlive the factory. Chats,
  // decision and last sync stay unset for these sheets.
  QPointer<ContactsApi> guardedRemote(remote);
  QPointer<ContactsService> guardedContacts(contacts);
  return [guardedRemote, guardedContacts, keys](QObject*) {
    Services services;
    services.remote = guardedRemote.data();
    services.contacts = guardedContacts.data();
    services.keys = keys;
    return ports(services);
  };
}

ContactDetailsPorts ContactDetailsSources::ports(Services services) {
  ContactDetailsPorts ports;
  ContactsApi* remote = services.remote;
  if (remote) ports.baseUrl = remote->baseUrl();
  if (ContactsService* contacts = services.contacts) {
    // A lambda coroutine reads its captures from the closure, not from its own frame, so the
    // std::function must live until the task ends; _refresh ensures this with its local copy of
    // the ports.
    ports.contact = [contacts](QString slot) -> QCoro::Task<std::optional<Contact>> {
      auto loading = contacts->loadLocalContacts();
      // The book has to be loaded before getContact looks the slot up in it.
      co_await loading;
      std::optional<Contact> found = contacts->getContact(slot);
      co_return found;
    };
  }
  if (remote) {
    ports.about = [remote](QString slot) { return remote->about(std::move(slot)); };
    ports.avatars = [remote](int64_t userId) { return remote->avatars(userId); };
  }
  if (ContactKeysService* keys = services.keys) {
    ports.storedKey = [keys](int64_t userId) -> QCoro::Task<std::optional<ContactPublicKey>> {
      auto reading = keys->getContactPublicKey(userId);
      std::optional<ContactPublicKey> key = co_await reading;
      co_return key;
    };
  }
  if (ChatService* chat = services.chat) {
    ports.chats = [chat]() -> QCoro::Task<Json> {
      auto listing = chat->getChats();
      Json chats = co_await listing;
      co_return chats;
    };
  }
  ports.decision = services.decision;
  if (LocalCacheService* cache = services.cache) ports.lastSync = [cache] { return cache->getLastSyncTime(); };
  return ports;
}

}  // namespace tamrix
