#pragma once

#include "features/contacts/controllers/contacts_screen_controller.h"

#include <QCoroTask>

namespace tamrix {

class ApiService;
class ContactKeysService;
class ContactsService;

// The contacts screen's sources and server actions over the window's services. Slot ids enter
// `/contacts/<slot>` only as encoded path segments.
class ContactsScreenSources {
public:
  // The chat `POST /chat/by-slot` answered: its id and the title to show.
  struct OpenedChat {
    int64_t chatId = 0;
    QString title;
  };

  ContactsScreenSources(ApiService& api, ContactsService& contacts, ContactKeysService& keys)
      : _api(api), _contacts(contacts), _keys(keys) {}

  ContactsScreenPorts ports(Clock* clock);
  // None when the answer names no chat.
  QCoro::Task<std::optional<OpenedChat>> openChatBySlot(QString slotId);
  static QCoro::Task<std::optional<OpenedChat>> openChatBySlot(ApiService& api, QString slotId);
  QCoro::Task<void> rename(QString slotId, QString nickname);
  QCoro::Task<void> remove(QString slotId);
  ContactsService& contacts() const { return _contacts; }

  static std::optional<QString> contactPath(const QString& slotId);

private:
  ApiService& _api;
  ContactsService& _contacts;
  ContactKeysService& _keys;
};

}  // namespace tamrix
