/*
 * Builds the banner as plain data and leaves showing it to the caller.
 */
#include "app_shell/startup/unencrypted_secrets_notice.h"

namespace tamrix {

InAppNotificationPayload UnencryptedSecretsNotice::payload() {
  InAppNotificationPayload notice;
  // The id is the same on each call, so every payload built here stands for one and the same
  // notice.
  notice.id = kId;
  notice.type = InAppNotificationType::warning;
  notice.icon = BannerIcons::warningAmberOutlined;
  notice.title = QStringLiteral("Ключи хранятся без шифрования");
  notice.message = QStringLiteral(
      "Ключи и токены аккаунта сохранены на этом компьютере без шифрования: служба хранения секретов "
      "недоступна. Установите связку ключей, чтобы защитить их.");
  notice.dismissible = true;
  notice.priority = InAppNotificationPriority::high;
  return notice;
}

}  // namespace tamrix
