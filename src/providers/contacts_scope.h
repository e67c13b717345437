#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tamrix {

// Scopes the contact book to the signed-in account: none clears it, another slot reloads it.
class ContactsScope {
public:
  virtual ~ContactsScope() = default;
  virtual QCoro::Task<void> applyAuthUserScope(std::optional<QString> slotId) = 0;
};

}  // namespace tamrix
