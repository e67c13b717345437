#pragma once

#include "features/contacts/controllers/contact_details_controller.h"

#include <functional>

class QObject;

namespace tamrix {

class ChatService;
class ContactKeysService;
class ContactsApi;
class ContactsService;
class LocalCacheService;

// The contact details page's sources over the window's services: the book, the server profile,
// the key store, the chat list, the avatar gallery and the send decision.
class ContactDetailsSources {
public:
  struct Services {
    // The server profile and the gallery.
    ContactsApi* remote = nullptr;
    ContactsService* contacts = nullptr;
    ChatService* chat = nullptr;
    ContactKeysService* keys = nullptr;  // owned by the caller for the page's life
    // Whether a message to these members goes end to end encrypted.
    std::function<QCoro::Task<OutgoingEncryptionDecision>(Json members)> decision;
    LocalCacheService* cache = nullptr;
  };

  ContactDetailsSources() = delete;

  static ContactDetailsPorts ports(Services services);
  // The ports of one open user profile sheet: the book, the server profile, the gallery and the
  // stored contact keys over these services (`owner` keeps what the sheet needs for its life).
  using SheetPorts = std::function<ContactDetailsPorts(QObject* owner)>;
  static SheetPorts sheetPorts(ContactsApi* remote, ContactsService* contacts, ContactKeysService* keys);
};

}  // namespace tamrix
