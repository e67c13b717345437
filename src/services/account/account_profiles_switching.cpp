// Switching the installed account to a saved one, and removing a saved account.
#include "core/await_within.h"
#include "core/clock.h"
#include "logging/logger.h"
#include "platform/box_store.h"
#include "platform/preferences.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/account/token_manager.h"
#include "services/crypto/key_cache_scope.h"
#include "services/storage/secure_storage_service.h"
#include "utils/map_readers.h"
#include "utils/tmx_identity_scope.h"

#include <QPointer>

namespace tamrix {
namespace {

const QStringList kInstalledItems = {QStringLiteral("ed25519_private_key"), QStringLiteral("ed25519_public_key"),
                                     QStringLiteral("user_slot_id"),        QStringLiteral("rsa_private_key_v1"),
                                     QStringLiteral("rsa_public_key_v1"),   QStringLiteral("rsa_key_history_count")};
const QStringList kInstalledAccountPrefs = {QStringLiteral("secure_fallback_degraded_at"),
                                            QStringLiteral("current_user_id"),
                                            QStringLiteral("current_user_display_name")};
const char* const kBoxPatterns[] = {"chats_{SLOT}", "messages_{SLOT}", "contacts_{SLOT}", "media_meta_{SLOT}",
                                    "call_history_{SLOT}"};

QString switchingDescribe(const std::exception& e) {
  if (const auto* app = dynamic_cast<const AppException*>(&e)) return app->toString();
  return QString::fromUtf8(e.what());
}

}  // namespace

QStringList AccountProfilesService::perSlotBoxNames(const QString& normalizedSlot) {
  QStringList names;
  for (const char* pattern : kBoxPatterns) {
    names.push_back(QString::fromLatin1(pattern).replace(QLatin1String("{SLOT}"), normalizedSlot));
  }
  return names;
}

QCoro::Task<bool> AccountProfilesService::switchToAccount(QString slotId, LoginCallback loginWithSignature,
                                                          RestartCallback restartSessionKeepingKeys,
                                                          VerifyCallback verifyToken) {
  QPointer<AccountProfilesService> self(this);
  const QString target = normalizeSlot(slotId);
  const Json list = co_await readAccountsRaw();
  if (!self) co_return false;
  const int index = _findRecord(list, target);
  if (target.isEmpty() || index < 0) co_return false;
  const Json record = list[index];
  const QString state = normalizeState(mapread::textOrEmpty(record, "state"));
  if (state == QLatin1String(AccountProfileState::revoked)) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ AccountProfiles: switch rejected for revoked account (slot=%1)").arg(target));
    co_return false;
  }
  const Json secrets = co_await _accountSecrets(target, record);
  if (!self) co_return false;
  const Json snapshot = secrets.value("secure", Json());
  if (!snapshot.is_object() || snapshot.empty()) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ AccountProfiles: switch rejected — no secure snapshot (slot=%1, state=%2)")
            .arg(target, state));
    co_return false;
  }

  // The account being left must be saved before any of its secrets go: a switch that cannot save
  // it stops here, so that it can still be returned to.
  const QString leaving = normalizeSlot((co_await readWithFallbackKey()).value_or(QString()));
  if (!self) co_return false;
  if (!leaving.isEmpty()) {
    QString failure;
    try {
      const bool saved = co_await upsertCurrentAccount(leaving);
      if (!self) co_return false;
      if (!saved) failure = QStringLiteral("the installed account could not be saved");
    } catch (const std::exception& e) {
      if (!self) co_return false;
      failure = switchingDescribe(e);
    }
    if (!failure.isEmpty()) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ AccountProfiles: failed to snapshot current account before switch: %1").arg(failure));
      co_return false;
    }
  }

  _keyScope.switchTo(std::nullopt);
  _keyScope.invalidate(QStringLiteral("account_switch_prepare"));

  co_await clearSecureWithFallback(kInstalledItems);
  if (!self) co_return false;
  co_await clearPrefixedSecureWithFallback();
  if (!self) co_return false;
  co_await _tokens.clearTokens();
  if (!self) co_return false;

  for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
    const QString name = QString::fromStdString(it.key()).trimmed();
    const QString value = TmxIdentityScope::textForm(it.value()).value_or(QString());
    if (name.isEmpty() || value.isEmpty()) continue;
    co_await writeSecureWithFallback(name, value);
    if (!self) co_return false;
  }
  const QString token = mapread::textOrEmpty(secrets, "token");
  const QString refresh = mapread::textOrEmpty(secrets, "refresh_token");
  const QString userData = mapread::textOrEmpty(secrets, "user_data");
  if (!token.isEmpty()) co_await _tokens.saveToken(token);
  if (!self) co_return false;
  if (!refresh.isEmpty()) co_await _tokens.saveRefreshToken(refresh);
  if (!self) co_return false;
  if (!userData.isEmpty()) co_await _tokens.saveUserData(userData);
  if (!self) co_return false;

  co_await restartSessionKeepingKeys(false);
  if (!self) co_return false;

  bool result = false;
  const bool hasToken = co_await _tokens.hasToken();
  if (!self) co_return false;
  if (hasToken) {
    try {
      const auto verified = co_await awaitWithin<bool>(_clock, std::chrono::milliseconds(kVerifyLimitMs), verifyToken);
      if (!self) co_return false;
      result = verified.value_or(false);
    } catch (const std::exception& e) {
      if (!self) co_return false;
      AppLogger::instance().w(
          QStringLiteral("⚠️ AccountProfiles: verifyToken failed: %1").arg(switchingDescribe(e)));
    }
  }
  if (!result) {
    try {
      const auto signedIn =
          co_await awaitWithin<bool>(_clock, std::chrono::milliseconds(kLoginLimitMs), loginWithSignature);
      if (!self) co_return false;
      result = signedIn.value_or(false);
    } catch (const std::exception& e) {
      if (!self) co_return false;
      AppLogger::instance().w(
          QStringLiteral("⚠️ AccountProfiles: loginWithSignature failed: %1").arg(switchingDescribe(e)));
    }
  }
  if (!result) co_return false;

  const QString installed = normalizeSlot((co_await readWithFallbackKey()).value_or(QString()));
  if (!self) co_return false;
  if (installed != target) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ AccountProfiles: switch verification failed (expected=%1, actual=%2)")
            .arg(target, installed.isEmpty() ? QStringLiteral("null") : installed));
    co_return false;
  }
  co_await setActiveSlotId(target);
  if (!self) co_return false;
  co_await upsertCurrentAccount(target);
  if (!self) co_return false;
  _keyScope.switchTo(target);
  _keyScope.invalidate(QStringLiteral("account_switch_complete"));
  co_return true;
}

QCoro::Task<bool> AccountProfilesService::removeAccount(QString slotId) {
  QPointer<AccountProfilesService> self(this);
  const QString slot = normalizeSlot(slotId);
  if (slot.isEmpty()) co_return false;
  Json list = co_await readAccountsRaw();
  if (!self) co_return false;
  const QString active = getActiveSlotId().value_or(QString());
  const QString installed = normalizeSlot((co_await readWithFallbackKey()).value_or(QString()));
  if (!self) co_return false;
  const bool isInstalled = active == slot || installed == slot;

  Json kept = Json::array();
  for (const auto& record : list) {
    if (normalizeSlot(mapread::textOrEmpty(record, "slot_id")) != slot) kept.push_back(record);
  }
  if (kept.size() == list.size()) co_return false;
  writeAccountsRaw(kept);

  if (isInstalled) {
    co_await _purgeActiveRuntimeCredentials();
    if (!self) co_return false;
    co_await _activeSlot.setActive(std::nullopt);
    if (!self) co_return false;
  }
  try {
    co_await deleteAccountSecrets(slot);
  } catch (const std::exception&) {
  }
  if (!self) co_return false;
  _purgeRemovedAccountArtifacts(slot);
  Q_EMIT accountRemoved(slot);
  co_return true;
}

QCoro::Task<void> AccountProfilesService::_purgeActiveRuntimeCredentials() {
  QPointer<AccountProfilesService> self(this);
  co_await _tokens.clearTokens();
  if (!self) co_return;
  co_await clearSecureWithFallback(kInstalledItems);
  if (!self) co_return;
  co_await clearPrefixedSecureWithFallback();
  if (!self) co_return;
  for (const QString& key : kInstalledAccountPrefs) _removePref(key);
}

void AccountProfilesService::_purgeRemovedAccountArtifacts(const QString& slot) { _deletePerSlotBoxes(slot); }

void AccountProfilesService::_deletePerSlotBoxes(const QString& slot) {
  if (!_boxStore) return;
  for (const QString& name : perSlotBoxNames(slot)) {
    try {
      // An open box goes first, whatever the case its holder used for the name.
      for (const QString& open : _boxStore->boxNames()) {
        if (open.toLower() == name.toLower() && _boxStore->isBoxOpen(open)) _boxStore->closeBox(open);
      }
      if (!_boxStore->deleteBoxFromDisk(name)) throw AppException(_boxStore->lastError());
    } catch (const std::exception& e) {
      const QString text = switchingDescribe(e);
      if (text.contains(QLatin1String("Must not be null"))) continue;
      AppLogger::instance().w(QStringLiteral("⚠️ AccountProfiles: local box cleanup skipped (box=%1, slot=%2): %3")
                                  .arg(name, slot, text));
    }
  }
}

}  // namespace tamrix
