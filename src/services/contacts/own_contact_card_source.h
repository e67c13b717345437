#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tamrix {

// Where the own QR screen gets the signed-in user's card text from.
class OwnContactCardSource {
public:
  virtual ~OwnContactCardSource() = default;
  // The full card for `slotId` named `displayName`; the slot link when no card could be built.
  // Never fails.
  virtual QCoro::Task<QString> generateCardText(QString slotId, std::optional<QString> displayName) = 0;
};

}  // namespace tamrix
