#include "app_shell/notification_router/active_account_gate.h"

#include "app_shell/notification_router/call_event_readers.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "utils/tmx_identity_scope.h"

#include <QPointer>

namespace tamrix {
namespace {

std::optional<QString> nonEmptySlot(std::optional<QString> text) {
  if (text && text->trimmed().isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

ActiveAccountGate::ActiveAccountGate(ActiveAccountsLoader activeAccounts, platform::Preferences* prefs, QObject* parent)
    : QObject(parent), _activeAccounts(std::move(activeAccounts)), _prefs(prefs) {}

QCoro::Task<bool> ActiveAccountGate::isPayloadForActiveAccount(Json payload, QString label) {
  QPointer<ActiveAccountGate> self(this);
  const TmxIdentityScope scope = TmxIdentityScope::fromRecipientPayload(payload);
  const auto userId = scope.userId();
  const auto slotId = scope.slotId();
  const QString eventType = CallEventReaders::eventType(payload, label);
  const bool callEvent = CallEventReaders::isCallEventType(eventType);
  if (!userId && !slotId) co_return true;
  try {
    QList<AccountProfileMeta> accounts;
    if (_activeAccounts) accounts = co_await _activeAccounts();
    if (!self) co_return true;
    if (accounts.isEmpty()) co_return true;
    bool matched = false;
    for (const AccountProfileMeta& account : accounts) {
      if (!account.isActive()) continue;
      const QString accountSlot = account.slotId.trimmed().toUpper();
      if ((slotId && accountSlot == *slotId) || (userId && account.linkedUserId && *account.linkedUserId == *userId)) {
        matched = true;
        break;
      }
    }
    if (!matched && callEvent) {
      const auto currentUser = _prefs ? _prefs->getInt(QStringLiteral("current_user_id")) : std::nullopt;
      const auto currentSlot =
          _prefs ? nonEmptySlot(_prefs->getString(QStringLiteral("current_user_slot_id"))) : std::nullopt;
      const bool singleAccount = accounts.size() == 1;
      const bool byUser = userId && currentUser && *userId == *currentUser;
      const bool bySlot = slotId && currentSlot && *slotId == currentSlot->trimmed().toUpper();
      const bool single = !slotId && singleAccount && eventType == QLatin1String("call_invite");
      if (byUser || bySlot || single) {
        AppLogger::instance().w(
            QStringLiteral("⚠️ Fail-open for call payload from %1 (event=%2, recipient_user_id=%3, "
                           "recipient_slot_id=%4, single_account=%5)")
                .arg(label, eventType, userId ? QString::number(*userId) : QStringLiteral("null"),
                     slotId.value_or(QStringLiteral("null")),
                     singleAccount ? QStringLiteral("true") : QStringLiteral("false")));
        co_return true;
      }
    }
    co_return matched;
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Failed to resolve target account for payload (%1): %2")
                                .arg(label, QString::fromUtf8(error.what())));
    co_return true;
  }
}

}  // namespace tamrix
