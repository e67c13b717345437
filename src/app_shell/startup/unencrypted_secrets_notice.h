#pragma once

#include "services/notifications/in_app_notification_payload.h"

namespace tamrix {

// The banner that tells the person their keys and tokens are kept in plain files on this computer,
// because no Secret Service could keep them. It stays until dismissed and comes back on every
// start while that is so.
class UnencryptedSecretsNotice {
public:
  static inline const QString kId = QStringLiteral("secure_store_unencrypted");

  static InAppNotificationPayload payload();
};

}  // namespace tamrix
