#include "features/contacts/controllers/contact_details_sources.h"

#include "features/chat/chat_service.h"
#include "services/api/api_service.h"
#include "services/contacts/contacts_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"

#include <QPointer>

namespace tamrix {
namespace {

}  // namespace

ContactDetailsSources::SheetPorts ContactDetailsSources::sheetPorts(ApiService* api, ContactsService* contacts,
                                                                    ContactKeysService* keys) {
  QPointer<ApiService> guardedApi(api);
  QPointer<ContactsService> guardedContacts(contacts);
  return [guardedApi, guardedContacts, keys](QObject*) {
    Services services;
    services.api = guardedApi.data();
    services.contacts = guardedContacts.data();
    services.keys = keys;
    return ports(services);
  };
}

std::optional<QString> ContactDetailsSources::profilePath(const QString& slotId) {
  const auto segment = ApiService::encodePathSegment(slotId);
  if (!segment) return std::nullopt;
  return QStringLiteral("/crypto-users/") + *segment;
}

std::optional<QString> ContactDetailsSources::avatarsPath(int64_t userId) {
  if (userId < 1) return std::nullopt;
  return QStringLiteral("/users/%1/avatars").arg(userId);
}

ContactDetailsPorts ContactDetailsSources::ports(Services services) {
  ContactDetailsPorts ports;
  ApiService* api = services.api;
  if (api) ports.baseUrl = api->baseUrl();
  if (ContactsService* contacts = services.contacts) {
    ports.contact = [contacts](QString slot) -> QCoro::Task<std::optional<Contact>> {
      auto loading = contacts->loadLocalContacts();
      co_await loading;
      std::optional<Contact> found = contacts->getContact(slot);
      co_return found;
    };
  }
  if (api) {
    ports.about = [api](QString slot) -> QCoro::Task<std::optional<QString>> {
      const auto path = profilePath(slot);
      if (!path) co_return std::nullopt;
      std::optional<QString> about;
      try {
        auto asking = api->get(*path);
        const Json reply = co_await asking;
        const Json* user = mapread::present(reply, "user");
        if (user && user->is_object())
          if (const Json* text = mapread::present(*user, "about")) about = mapread::textOr(text);
      } catch (...) {
        // The map's own text stays.
      }
      co_return about;
    };
    ports.avatars = [api](int64_t userId) -> QCoro::Task<Json> {
      const auto path = avatarsPath(userId);
      if (!path) co_return Json::object();
      auto fetching = api->get(*path);
      Json reply = co_await fetching;
      co_return reply;
    };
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
  if (api && services.decrypt && services.identity) {
    UnifiedDecryptService* decrypt = services.decrypt;
    CurrentIdentity* identity = services.identity;
    ports.decision = [api, decrypt, identity](Json members) -> QCoro::Task<OutgoingEncryptionDecision> {
      auto deciding = decrypt->resolveEncryptionModeForSend(*api, *identity, std::move(members));
      OutgoingEncryptionDecision decision = co_await deciding;
      co_return decision;
    };
  }
  if (LocalCacheService* cache = services.cache) ports.lastSync = [cache] { return cache->getLastSyncTime(); };
  return ports;
}

}  // namespace tamrix
