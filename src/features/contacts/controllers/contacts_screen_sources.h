#pragma once

#include "features/contacts/controllers/contacts_screen_controller.h"
#include "features/contacts/data/contacts_api.h"

#include <QCoroTask>

namespace tamrix {

class ContactKeysService;
class ContactsService;

// The contacts screen's sources and server actions over the window's services.
class ContactsScreenSources {
public:
  using OpenedChat = ContactsApi::OpenedChat;

  ContactsScreenSources(ContactsApi& remote, ContactsService& contacts, ContactKeysService& keys)
      : _remote(remote), _contacts(contacts), _keys(keys) {}

  ContactsScreenPorts ports(Clock* clock);
  // None when the answer names no chat.
  QCoro::Task<std::optional<OpenedChat>> openChatBySlot(QString slotId) { return _remote.openChatBySlot(slotId); }
  QCoro::Task<void> rename(QString slotId, QString nickname) { return _remote.rename(slotId, nickname); }
  QCoro::Task<void> remove(QString slotId) { return _remote.remove(slotId); }
  ContactsService& contacts() const { return _contacts; }

private:
  ContactsApi& _remote;
  ContactsService& _contacts;
  ContactKeysService& _keys;
};

}  // namespace tamrix
