#pragma once

#include "features/contacts/controllers/contact_details_controller.h"

#include <functional>

class QObject;

namespace tamrix {

class ApiService;
class ChatService;
class ContactKeysService;
class ContactsService;
class CurrentIdentity;
class LocalCacheService;
class UnifiedDecryptService;

// The contact details page's sources over the window's services: the book, the server profile,
// the key store, the chat list, the avatar gallery and the send decision. Ids enter paths only as
// encoded segments (slot ids) and decimal integers (user ids).
class ContactDetailsSources {
public:
  struct Services {
    ApiService* api = nullptr;
    ContactsService* contacts = nullptr;
    ChatService* chat = nullptr;
    ContactKeysService* keys = nullptr;  // owned by the caller for the page's life
    UnifiedDecryptService* decrypt = nullptr;
    CurrentIdentity* identity = nullptr;
    LocalCacheService* cache = nullptr;
  };

  ContactDetailsSources() = delete;

  static ContactDetailsPorts ports(Services services);
  // The ports of one open user profile sheet: the book, the server profile, the gallery and the
  // stored contact keys over these services (`owner` keeps what the sheet needs for its life).
  using SheetPorts = std::function<ContactDetailsPorts(QObject* owner)>;
  static SheetPorts sheetPorts(ApiService* api, ContactsService* contacts, ContactKeysService* keys);
  // "/crypto-users/<slot>" and "/users/<id>/avatars"; none for an id that cannot enter a path.
  static std::optional<QString> profilePath(const QString& slotId);
  static std::optional<QString> avatarsPath(int64_t userId);
};

}  // namespace tamrix
