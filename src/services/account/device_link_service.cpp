#include "services/account/device_link_service.h"

#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/account/account_package_seal.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/storage/secure_storage_service.h"
#include "utils/json_text_form.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

#include <vector>

namespace tamrix {
namespace {

const char* const kPackageItems[] = {"ed25519_private_key", "ed25519_public_key", "user_slot_id", "rsa_private_key_v1",
                                     "rsa_public_key_v1"};
constexpr const char* kFallbackPrefix = "secure_fallback_";
// The marker the key stores read: fallback copies are newer than what secure storage holds.
constexpr const char* kDegradedMarkerPref = "secure_fallback_degraded_at";

// A JSON value as text: strings as they are, null as empty, anything else in its JSON form.
bool isContactItem(const QString& name) {
  return name.startsWith(QLatin1String("contact_public_key_")) ||
         name.startsWith(QLatin1String("contact_identity_key_"));
}

}  // namespace

DeviceLinkService::DeviceLinkService(ApiService& api, SecureStorageService& storage, TokenManager& tokens,
                                     platform::Preferences& preferences)
    : _api(api), _storage(storage), _tokens(tokens), _preferences(preferences) {}

bool DeviceLinkService::isPackageItem(const QString& name) {
  for (const char* required : kPackageItems)
    if (name == QLatin1String(required)) return true;
  if (name == QLatin1String("rsa_key_history_count")) return true;
  static const QRegularExpression numbered(
      QStringLiteral("^(rsa_private_key_history_|contact_public_key_|contact_identity_key_)[0-9]+$"));
  return numbered.match(name).hasMatch();
}

bool DeviceLinkService::isOwnServerUrl(const QString& url) const {
  const QString trimmed = url.trimmed();
  if (trimmed.isEmpty()) return true;
  const QUrl parsed(trimmed, QUrl::StrictMode);
  const QString host = parsed.host().toLower();
  if (!parsed.isValid() || host.isEmpty()) return false;
  if (host == QUrl(_api.resolvedBaseUrl()).host().toLower()) return true;
  for (const QString& managed : ApiConfig::enabledRoutingHosts())
    if (host == managed.trimmed().toLower()) return true;
  return false;
}

bool DeviceLinkService::isKeychainRefusal(const std::exception_ptr& error) {
  static const char* const kTexts[] = {"-34018", "required entitlement", "-25299", "already exists in the keychain"};
  auto anyOf = [](const QString& text) {
    for (const char* needle : kTexts)
      if (text.contains(QLatin1String(needle))) return true;
    return false;
  };
  try {
    std::rethrow_exception(error);
  } catch (const SecureStorageException& refusal) {
    // The codes of the store this platform has (the desktop's secret service gives QtKeychain's),
    // classified where every other caller of the store has them classified.
    return SecureStorageService::isStoreRefusal(refusal.error()) || anyOf(refusal.message().toLower());
  } catch (...) {
    return anyOf(exceptionMessage(std::current_exception(), {}).toLower());
  }
}

QString DeviceLinkService::encryptAccountPackage(const Json& package, const QString& secret) {
  return AccountPackageSeal::seal(package, secret);
}

Json DeviceLinkService::decryptAccountPackage(const QString& encryptedPackage, const QString& secret) const {
  return AccountPackageSeal::open(encryptedPackage, secret);
}

QCoro::Task<void> DeviceLinkService::importAccountPackage(Json package) {
  AppLogger& log = AppLogger::instance();

  std::exception_ptr clearFailure;
  try {
    co_await _tokens.clearTokens();
  } catch (...) {
    clearFailure = std::current_exception();
  }
  if (clearFailure) {
    if (!isKeychainRefusal(clearFailure)) std::rethrow_exception(clearFailure);
    log.w(QStringLiteral("⚠️ DeviceLink import: clearTokens failed, continue with fallback (") +
          exceptionMessage(clearFailure, QStringLiteral("unknown")) + QLatin1Char(')'));
    for (const char* item : {"auth_token", "refresh_token", "user_data"})
      _preferences.remove(QLatin1String(kFallbackPrefix) + QLatin1String(item));
    _preferences.remove(QStringLiteral("auth_token"));
  }

  if (!package.is_object() || !package.contains("secure_storage") || !package["secure_storage"].is_object())
    throw AppException(QStringLiteral("secure_storage отсутствует"));

  struct Item {
    QString key;
    QString value;
    std::optional<QString> previous;
  };
  std::vector<Item> items;
  QStringList skipped;
  const Json& secure = package["secure_storage"];
  for (auto it = secure.begin(); it != secure.end(); ++it) {
    const QString key = toQString(it.key());
    const QString value = jsonTextOrEmpty(it.value());
    if (value.isEmpty()) continue;
    // A package could name any item (a session token, another account's secrets); only the items a
    // package is built from are taken, the rest never reach the store.
    if (!isPackageItem(key)) {
      skipped << key;
      continue;
    }
    items.push_back({key, value, std::nullopt});
  }
  if (!skipped.isEmpty()) {
    Json names = Json::array();
    for (const QString& name : skipped) names.push_back(name.toStdString());
    log.w(QStringLiteral("DeviceLink import: items skipped"), Json{{"items", names}});
  }

  // What the import replaces is read first, so that a failed write can put it back.
  std::vector<Item> writes;
  for (Item& item : items) {
    item.previous = co_await _storage.readChecked(item.key);
    // A contact's key is trusted as first seen; a package never swaps it for a different one.
    if (isContactItem(item.key) && item.previous && !item.previous->isEmpty() && *item.previous != item.value) {
      log.w(QStringLiteral("DeviceLink import: stored contact key kept"), Json{{"item", item.key.toStdString()}});
      continue;
    }
    writes.push_back(item);
  }

  std::exception_ptr writeFailure;
  size_t written = 0;
  for (; written < writes.size(); ++written) {
    std::exception_ptr failure;
    try {
      co_await _storage.write(writes[written].key, writes[written].value);
    } catch (...) {
      failure = std::current_exception();
    }
    const QString fallback = QLatin1String(kFallbackPrefix) + writes[written].key;
    if (!failure) {
      _preferences.remove(fallback);
      continue;
    }
    // A store that refuses the item (a Keychain refusal) does not end the import: the value is
    // kept as the item's fallback copy, which the key stores read and move into secure storage
    // once it takes them again, and the marker tells them to prefer the copies meanwhile.
    if (isKeychainRefusal(failure) && _preferences.setString(fallback, writes[written].value)) {
      log.w(QStringLiteral("⚠️ DeviceLink import: secure write refused, fallback copy kept"),
            Json{{"item", writes[written].key.toStdString()},
                 {"error", exceptionMessage(failure, QStringLiteral("unknown")).toStdString()}});
      _preferences.setString(QLatin1String(kDegradedMarkerPref),
                             QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
      continue;
    }
    writeFailure = failure;
    break;
  }
  if (writeFailure) {
    log.w(QStringLiteral("DeviceLink import: write failed, restoring replaced items"),
          Json{{"item", writes[written].key.toStdString()},
               {"error", exceptionMessage(writeFailure, QStringLiteral("unknown")).toStdString()}});
    for (size_t i = written; i-- > 0;) {
      const Item& item = writes[i];
      _preferences.remove(QLatin1String(kFallbackPrefix) + item.key);
      try {
        if (item.previous)
          co_await _storage.write(item.key, *item.previous);
        else
          co_await _storage.remove(item.key);
      } catch (...) {
        log.w(QStringLiteral("DeviceLink import: restore failed"), Json{{"item", item.key.toStdString()}});
      }
    }
    std::rethrow_exception(writeFailure);
  }

  if (!package.contains("prefs") || !package["prefs"].is_object()) co_return;
  const Json& prefs = package["prefs"];
  auto stringPref = [&prefs](const char* key) -> QString {
    return prefs.contains(key) && prefs[key].is_string() ? toQString(prefs[key].get<std::string>()) : QString();
  };
  auto boolPref = [&prefs](const char* key) -> std::optional<bool> {
    if (prefs.contains(key) && prefs[key].is_boolean()) return prefs[key].get<bool>();
    return std::nullopt;
  };
  if (const QString language = stringPref("app_language"); !language.isEmpty())
    _preferences.setString(QStringLiteral("app_language"), language);
  if (auto selected = boolPref("language_selected"))
    _preferences.setBool(QStringLiteral("language_selected"), *selected);
  if (auto dark = boolPref("isDarkMode")) _preferences.setBool(QStringLiteral("isDarkMode"), *dark);
  if (const QString theme = stringPref("customThemeConfig"); !theme.isEmpty())
    _preferences.setString(QStringLiteral("customThemeConfig"), theme);
  if (prefs.contains("savedThemes") && prefs["savedThemes"].is_array()) {
    QStringList themes;
    for (const Json& theme : prefs["savedThemes"]) themes << jsonTextOrEmpty(theme);
    _preferences.setStringList(QStringLiteral("savedThemes"), themes);
  }
  if (const QString server = stringPref("selected_server"); !server.trimmed().isEmpty()) {
    const QString normalized = ApiConfig::normalizePublicBaseUrl(server);
    // A package must not move this installation onto a server it does not otherwise use.
    if (isOwnServerUrl(normalized))
      _preferences.setString(QStringLiteral("selected_server"), normalized);
    else
      log.w(QStringLiteral("DeviceLink import: selected_server refused"));
  }
}

}  // namespace tamrix
