#pragma once

#include "providers/contacts_scope.h"
#include "services/contacts/contacts_service.h"

namespace tamrix {

// Hands the window's contact book to the session as the scope it rebinds at sign-in, account
// switch and sign-out.
class ContactsScopeAdapter final : public ContactsScope {
public:
  explicit ContactsScopeAdapter(ContactsService& contacts) : _contacts(contacts) {}
  QCoro::Task<void> applyAuthUserScope(std::optional<QString> slotId) override {
    return _contacts.applyAuthUserScope(std::move(slotId));
  }

private:
  ContactsService& _contacts;
};

}  // namespace tamrix
