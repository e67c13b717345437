/*
 * Keeps the accounts known on this device: a JSON array of plain records in the preferences, and
 * for each slot one secure storage item with its tokens, user record and key snapshot. A change
 * reads the list, alters a record and writes the whole list back, which also raises the change
 * counter and emits its signal. Where both parts change, the secrets are written first and the
 * record second. Reading the list also moves secrets out of older plain records. Several
 * coroutines hold a QPointer to the service and stop after a suspension if it has been destroyed.
 */
#include "services/account/account_profiles_service.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/account/active_slot.h"
#include "services/account/token_manager.h"
#include "services/storage/secure_storage_service.h"
#include "utils/map_readers.h"
#include "utils/tmx_identity_scope.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace tamrix {
namespace {

// upsertCurrentAccount refuses to save an account unless the snapshot holds all of these.
constexpr std::array<const char*, 3> kRequiredItems = {"ed25519_private_key", "ed25519_public_key", "user_slot_id"};
// Copied into the snapshot when present; their absence does not stop a save.
constexpr std::array<const char*, 3> kFixedItems = {"rsa_private_key_v1", "rsa_public_key_v1", "rsa_key_history_count"};
// Families of items whose full names vary, so they are matched by how the name begins.
constexpr std::array<const char*, 3> kItemPrefixes = {"rsa_private_key_history_", "contact_public_key_",
                                                      "contact_identity_key_"};
// Secret fields that earlier versions kept inside the plain record.
constexpr std::array<const char*, 4> kLegacyRecordSecrets = {"secure", "token", "refresh_token", "user_data"};

bool hasItemPrefix(const QString& name) {
  return std::any_of(kItemPrefixes.begin(), kItemPrefixes.end(),
                     [&](const char* prefix) { return name.startsWith(QLatin1String(prefix)); });
}

// An item the account snapshot keeps.
bool isSnapshotItem(const QString& name) {
  auto named = [&](const auto& list) {
    return std::any_of(list.begin(), list.end(), [&](const char* item) { return name == QLatin1String(item); });
  };
  return named(kRequiredItems) || named(kFixedItems) || hasItemPrefix(name);
}

QString describe(const std::exception& e) {
  if (const auto* app = dynamic_cast<const AppException*>(&e)) return app->toString();
  return QString::fromUtf8(e.what());
}

// A store this build cannot use at all: writing there is pointless, not an error.
bool isRecoverableKeychainError(const std::exception& e) {
  if (const auto* storage = dynamic_cast<const SecureStorageException*>(&e)) {
    const auto& error = storage->error();
    return SecureStorageService::isMissingEntitlementError(error) ||
           error.message.toLower().contains(QLatin1String("errsecmissingentitlement"));
  }
  // The text is lowered before the search, so the patterns must be written in lower case.
  const QString text = describe(e).toLower();
  return text.contains(QLatin1String("-34018")) || text.contains(QLatin1String("required entitlement")) ||
         text.contains(QLatin1String("errsecmissingentitlement"));
}

// A missing id reads as empty text, which the callers take as "no slot".
QString slotTextOf(const Json& record) { return mapread::textAt(record, "slot_id").value_or(QString()); }

// Empty text, broken JSON and JSON that is not an object all give nothing, so a returned value can
// be used as an object without another check.
std::optional<Json> decodeObject(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  auto parsed = parseJson(text.toUtf8());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// The map is first read as a user payload; the account scope form is tried only when that gives no
// id.
std::optional<int64_t> extractLinkedUserIdFromMap(const std::optional<Json>& map) {
  if (!map || !map->is_object()) return std::nullopt;
  if (auto id = TmxIdentityScope::fromUserPayload(*map).userId()) return id;
  return TmxIdentityScope::fromAccountScope(*map).userId();
}

// The text is parsed only when the map gives no id, so a map that names a user wins over the text.
std::optional<int64_t> resolveLinkedUserId(const std::optional<Json>& map, const QString& text) {
  if (auto id = extractLinkedUserIdFromMap(map)) return id;
  return extractLinkedUserIdFromMap(decodeObject(text));
}

std::optional<QString> displayNameOf(const std::optional<Json>& user) {
  if (!user || !user->is_object()) return std::nullopt;
  if (auto name = mapread::textAt(*user, "display_name")) return name;
  return mapread::textAt(*user, "name");
}

}  // namespace

// The comparison is exact; normalizeState trims and lowers its text before asking.
bool AccountProfileState::isValid(const QString& state) {
  return state == QLatin1String(active) || state == QLatin1String(loggedOut) || state == QLatin1String(revoked);
}

AccountProfilesService::AccountProfilesService(platform::Preferences& preferences, SecureStorageService& storage,
                                               TokenManager& tokens, ActiveSlot& activeSlot, KeyCacheScope& keyScope,
                                               Clock& clock, QObject* parent)
    : QObject(parent),
      _preferences(preferences),
      _storage(storage),
      _tokens(tokens),
      _activeSlot(activeSlot),
      _keyScope(keyScope),
      _clock(clock) {}

// ---- small rules ----

QString AccountProfilesService::normalizeSlot(const QString& slotId) {
  // Text that TmxIdentityScope does not accept is still used, trimmed and upper-cased: on that
  // path " ab1 " gives "AB1". Blank text ends up empty there, and the methods below treat an empty
  // slot as nothing to do.
  if (auto normalized = TmxIdentityScope::normalizeSlotId(slotId)) return *normalized;
  return slotId.trimmed().toUpper();
}

// A missing or unknown state counts as active, so a record without the field takes part in
// choosing the active slot.
QString AccountProfilesService::normalizeState(const std::optional<QString>& state) {
  const QString text = state.value_or(QString()).trimmed().toLower();
  return AccountProfileState::isValid(text) ? text : QString::fromLatin1(AccountProfileState::active);
}

// The slot must be normalized already: another spelling would name a different secure item.
QString AccountProfilesService::secretItemKey(const QString& normalizedSlot) {
  return QLatin1String(kSecretItemPrefix) + normalizedSlot;
}

// The preferences key under which a plain copy of a secure item may lie.
QString AccountProfilesService::fallbackKey(const QString& item) { return QLatin1String(kFallbackPrefix) + item; }

QString AccountProfilesService::timestampText(const QDateTime& time) {
  // Our clock has millisecond precision, so the microsecond digits are always zero and left out.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// A value that is missing, blank or unreadable becomes the start of 1970 in local time, so such a
// record counts as the oldest instead of failing the whole list.
QDateTime AccountProfilesService::parseTimestamp(const Json& value) {
  static const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
  const auto text = value.is_string() ? jsonString(value) : std::nullopt;
  if (!text || text->trimmed().isEmpty()) return epoch;
  QString trimmed = text->trimmed();
  QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
  if (!parsed.isValid()) {
    // Times written with microseconds: keep the milliseconds.
    static const QRegularExpression micros(QStringLiteral("(\\.\\d{3})\\d+"));
    // For example, "2024-05-01T10:00:00.123456" is tried again as "2024-05-01T10:00:00.123".
    parsed = QDateTime::fromString(trimmed.replace(micros, QStringLiteral("\\1")), Qt::ISODateWithMs);
  }
  return parsed.isValid() ? parsed : epoch;
}

// The text is local time without an offset, and parseTimestamp reads such text back as local time,
// so the two must change together.
QString AccountProfilesService::_now() const { return timestampText(_clock.nowUtc()); }

// Expects `slot` in its normalized, upper-case form; only the stored id is upper-cased here. The
// first match wins, and -1 means there is none.
int AccountProfilesService::_findRecord(const Json& list, const QString& slot) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (slotTextOf(list[i]).toUpper() == slot) return static_cast<int>(i);
  }
  return -1;
}

// A key that is already absent is a success. A failed removal throws, so a plain copy of a secret
// is not left behind silently.
void AccountProfilesService::_removePref(const QString& key) {
  if (!_preferences.containsKey(key)) return;
  if (!_preferences.remove(key)) {
    throw AppException(QStringLiteral("preferences: removing %1 failed: %2").arg(key, _preferences.lastError()));
  }
}

// `user_id` is looked at only when the record has no `linked_user_id` key. If the chosen field
// gives no id, the `user_data` text of an older record is the last source.
std::optional<int64_t> AccountProfilesService::resolveLinkedUserIdFromAccount(const Json& record) {
  std::optional<int64_t> id;
  if (record.contains("linked_user_id")) {
    id = TmxIdentityScope::parseUserId(record["linked_user_id"]);
  } else if (record.contains("user_id")) {
    id = TmxIdentityScope::parseUserId(record["user_id"]);
  }
  if (id) return id;
  return resolveLinkedUserId(std::nullopt, mapread::textAt(record, "user_data").value_or(QString()));
}

std::optional<QString> AccountProfilesService::pickMostRecentActiveSlot(const Json& list) {
  const Json* best = nullptr;
  QDateTime bestTime;
  for (const auto& record : list) {
    if (normalizeState(mapread::textAt(record, "state")) != QLatin1String(AccountProfileState::active)) continue;
    if (slotTextOf(record).trimmed().isEmpty()) continue;
    const QDateTime time = parseTimestamp(record.value("updated_at", Json()));
    // The first candidate is taken even if its time is the 1970 fallback. The strict comparison
    // keeps the earlier record on equal times: for 10:00, 12:00, 12:00 the second is picked.
    if (!best || time > bestTime) {
      best = &record;
      bestTime = time;
    }
  }
  if (!best) return std::nullopt;
  return normalizeSlot(slotTextOf(*best));
}

// ---- the record list ----

QCoro::Task<Json> AccountProfilesService::readAccountsRaw() {
  // Absent, empty or broken text and JSON that is not an array all read as an empty list, and
  // elements that are not objects are dropped, so callers can treat each entry as a record.
  Json list = Json::array();
  const auto text = _preferences.getString(QLatin1String(kAccountsPref));
  if (!text || text->isEmpty()) co_return list;
  const auto parsed = parseJson(text->toUtf8());
  if (!parsed || !parsed->is_array()) co_return list;
  for (const auto& element : *parsed) {
    if (element.is_object()) list.push_back(element);
  }

  QPointer<AccountProfilesService> self(this);
  bool changed = false;
  for (auto& record : list) {
    // Only a record that still carries one of the old fields costs a secure storage read; the
    // others pass through untouched.
    const bool legacy = std::any_of(kLegacyRecordSecrets.begin(), kLegacyRecordSecrets.end(),
                                    [&](const char* key) { return record.contains(key); });
    const QString slot = normalizeSlot(slotTextOf(record));
    if (!legacy || slot.isEmpty()) continue;
    try {
      Json secrets = co_await readAccountSecrets(slot);
      if (!self) co_return list;
      for (const char* key : kLegacyRecordSecrets) {
        // What the secure item already holds wins: an old field only fills a gap, and a null one
        // is not moved.
        if (!record.contains(key) || record[key].is_null() || secrets.contains(key)) continue;
        secrets[key] = record[key];
      }
      // Must come before the erase below. If it throws, the record keeps its fields and the next
      // read of the list tries again.
      co_await writeAccountSecrets(slot, secrets);
      if (!self) co_return list;
      // The user id stays readable without the user record.
      if (!record.contains("user_id") && !record.contains("linked_user_id")) {
        // The id may be found only inside `user_data`, so it has to be taken out before that field
        // is erased.
        if (auto id = resolveLinkedUserIdFromAccount(record)) {
          record["user_id"] = *id;
          record["linked_user_id"] = *id;
        }
      }
      for (const char* key : kLegacyRecordSecrets) record.erase(key);
      changed = true;
    } catch (const std::exception& e) {
      if (!self) co_return list;
      // A failure is logged for this record alone, and the loop goes on with the rest.
      AppLogger::instance().w(
          QStringLiteral("⚠️ AccountProfiles: moving saved secrets of %1 failed: %2").arg(slot, describe(e)));
    }
  }
  // One write covers all the moved records, so listeners get a single signal however many there
  // were.
  if (changed) writeAccountsRaw(list);
  co_return list;
}

// Replaces the whole stored list. The counter and the signal follow only a successful write; a
// failed one throws and leaves both as they were.
void AccountProfilesService::writeAccountsRaw(const Json& list) {
  if (!_preferences.setString(QLatin1String(kAccountsPref), QString::fromUtf8(dumpJson(list)))) {
    throw AppException(QStringLiteral("preferences: writing %1 failed: %2")
                           .arg(QLatin1String(kAccountsPref), _preferences.lastError()));
  }
  ++_changeCounter;
  Q_EMIT changeCounterChanged(_changeCounter);
}

// ---- an account's secret item ----

QCoro::Task<Json> AccountProfilesService::readAccountSecrets(QString slotId) {
  // A missing item and one that does not hold an object both read as an empty object. An exception
  // from the store is not caught, so callers can tell a failed read from an account without
  // secrets.
  const QString slot = normalizeSlot(slotId);
  if (slot.isEmpty()) co_return Json::object();
  const QString item = secretItemKey(slot);
  auto reading = _storage.read(item);
  const auto stored = co_await reading;
  if (auto object = decodeObject(stored.value_or(QString()))) co_return *object;
  co_return Json::object();
}

// Gives the stored secrets completed from the plain record. A caller that rewrites the item has to
// start from this result, since a write replaces the item whole and would lose anything left out.
QCoro::Task<Json> AccountProfilesService::_accountSecrets(QString slot, Json record) {
  Json secrets = co_await readAccountSecrets(slot);
  // A legacy record whose secrets could not be moved yet still answers for them.
  for (const char* key : kLegacyRecordSecrets) {
    if (!secrets.contains(key) && record.contains(key) && !record[key].is_null()) secrets[key] = record[key];
  }
  co_return secrets;
}

// Replaces the whole item, so `secrets` must be the full set and not only the changed fields. The
// parameters are taken by value and thus live in the coroutine until the write ends.
QCoro::Task<void> AccountProfilesService::writeAccountSecrets(QString slotId, Json secrets) {
  const QString slot = normalizeSlot(slotId);
  if (slot.isEmpty()) co_return;
  const QString item = secretItemKey(slot);
  const QString text = QString::fromUtf8(dumpJson(secrets));
  auto writing = _storage.write(item, text);
  co_await writing;
}

// Removes only the secure item; the account's record stays in the list.
QCoro::Task<void> AccountProfilesService::deleteAccountSecrets(QString slotId) {
  const QString slot = normalizeSlot(slotId);
  if (slot.isEmpty()) co_return;
  const QString item = secretItemKey(slot);
  auto removing = _storage.remove(item);
  co_await removing;
}

// ---- secure items of the installed account ----

QCoro::Task<Json> AccountProfilesService::collectSecureSnapshot() {
  QMap<QString, QString> items;
  QPointer<AccountProfilesService> self(this);
  // Only the items the snapshot keeps are read: the store also holds large ones (the contact book)
  // that a start must not read for nothing.
  std::function<bool(const QString&)> wanted = [](const QString& name) { return isSnapshotItem(name); };
  try {
    items = co_await _storage.readMatching(std::move(wanted));
  } catch (const std::exception& e) {
    // A failed read is not fatal here. `items` stays empty, and a snapshot that ends up without
    // the required items makes upsertCurrentAccount skip the save.
    AppLogger::instance().w(QStringLiteral("⚠️ AccountProfiles: secure readAll failed: %1").arg(describe(e)));
  }
  if (!self) co_return Json::object();

  // Plain copies left by earlier versions only fill items the store lacks: what the store holds
  // is newer than any copy. Every copy is deleted once it is no longer needed.
  const QString prefix = QLatin1String(kFallbackPrefix);
  const QString marker = QLatin1String(kDegradedMarkerPref);
  int merged = 0;
  // The loop walks a list taken beforehand, because it removes keys from the preferences as it
  // goes.
  const QStringList keys = _preferences.keys();
  for (const QString& key : keys) {
    // The marker is a flag and not a copy of an item, so it is left out here and dealt with after
    // the loop.
    if (!key.startsWith(prefix) || key == marker) continue;
    const QString item = key.mid(prefix.size());
    const QString value = _preferences.getString(key).value_or(QString());
    if (value.isEmpty()) continue;
    if (!items.value(item).isEmpty()) {
      _removePref(key);
      continue;
    }
    if (!isSnapshotItem(item)) {
      // Left unread above: the store's own value, when it has one, still wins over the copy.
      const std::optional<QString> stored = co_await _storage.read(item);
      if (!self) co_return Json::object();
      if (stored && !stored->isEmpty()) {
        _removePref(key);
        continue;
      }
    }
    // The value joins the snapshot before the write is tried, so it counts even if the store
    // rejects it.
    items.insert(item, value);
    ++merged;
    try {
      co_await _storage.write(item, value);
      if (!self) co_return Json::object();
      // Reached only after the store has taken the value. Until then the plain copy may be the
      // only one and must stay.
      _removePref(key);
    } catch (const SecureStorageException&) {
      // Kept for the next attempt.
    }
    if (!self) co_return Json::object();
  }
  if (merged > 0) {
    AppLogger::instance().d(
        QStringLiteral("AccountProfiles: merged %1 secure fallback keys into account snapshot (preferFallback=false)")
            .arg(merged));
  }
  const QStringList remaining = _preferences.keys();
  const bool copiesLeft = std::any_of(remaining.begin(), remaining.end(), [&](const QString& key) {
    return key.startsWith(prefix) && key != marker && !_preferences.getString(key).value_or(QString()).isEmpty();
  });
  // The marker goes only when no copy with a value remains; one copy the store rejected is enough
  // to keep it.
  if (!copiesLeft) _removePref(marker);

  Json snapshot = Json::object();
  // Empty values are left out, so a name found in the snapshot stands for a real value. The
  // completeness check in upsertCurrentAccount relies on this.
  auto take = [&](const QString& name) {
    const QString value = items.value(name);
    if (!value.isEmpty()) snapshot[toStd(name)] = toStd(value);
  };
  for (const char* name : kRequiredItems) take(QLatin1String(name));
  for (const char* name : kFixedItems) take(QLatin1String(name));
  // The varying names are not known in advance, so they are picked from what was read or merged
  // above.
  for (auto it = items.cbegin(); it != items.cend(); ++it) {
    if (hasItemPrefix(it.key())) take(it.key());
  }
  co_return snapshot;
}

// Despite the name, no plain copy is written. If the store cannot be used at all, the value is
// only logged as not stored and the call returns normally, so a normal return does not prove that
// it was saved. An empty value changes nothing.
QCoro::Task<void> AccountProfilesService::writeSecureWithFallback(QString item, QString value) {
  if (value.isEmpty()) co_return;
  try {
    co_await _storage.write(item, value);
  } catch (const std::exception& e) {
    // Any other error leaves here, before the removal below, so an older plain copy outlives a
    // failed write.
    if (!isRecoverableKeychainError(e)) throw;
    AppLogger::instance().w(QStringLiteral("⚠️ AccountProfiles: secure storage unavailable, \"%1\" not stored: %2")
                                .arg(item, describe(e)));
  }
  // Either way no older copy may stand in for the value.
  _removePref(fallbackKey(item));
}

// A failed removal from the store is ignored so that the remaining items still get their turn. A
// failure to remove the plain copy does throw and ends the loop.
QCoro::Task<void> AccountProfilesService::clearSecureWithFallback(QStringList items) {
  for (const QString& item : items) {
    try {
      co_await _storage.remove(item);
    } catch (const std::exception&) {
    }
    _removePref(fallbackKey(item));
  }
}

// The names come from both the store and the plain copies, so an item that exists only as a copy
// is cleared too. If the store cannot be read, the copies are still handled.
QCoro::Task<void> AccountProfilesService::clearPrefixedSecureWithFallback() {
  QStringList names;
  try {
    const auto items = co_await _storage.readAll(false);
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
      if (hasItemPrefix(it.key())) names.push_back(it.key());
    }
  } catch (const std::exception&) {
  }
  const QString prefix = QLatin1String(kFallbackPrefix);
  for (const QString& key : _preferences.keys()) {
    const QString item = key.mid(prefix.size());
    if (key.startsWith(prefix) && hasItemPrefix(item) && !names.contains(item)) names.push_back(item);
  }
  co_await clearSecureWithFallback(names);
}

QCoro::Task<std::optional<QString>> AccountProfilesService::readWithFallbackKey() {
  // The secure item is authoritative; an old plain copy only answers when the item is missing.
  const QString item = QStringLiteral("user_slot_id");
  auto reading = _storage.read(item);
  const auto secure = co_await reading;
  if (secure && !secure->isEmpty()) co_return secure;
  const auto copy = _preferences.getString(fallbackKey(QStringLiteral("user_slot_id")));
  if (copy && !copy->isEmpty()) co_return copy;
  co_return std::nullopt;
}

// ---- saving the installed account ----

QCoro::Task<bool> AccountProfilesService::upsertCurrentAccount(QString slotId, std::optional<Json> user,
                                                               std::optional<QString> token,
                                                               std::optional<QString> refreshToken,
                                                               std::optional<QString> state) {
  // The steps run in a fixed order: snapshot, tokens and user record, old record, secrets, new
  // record, active slot. A result of false means the new record was not saved.
  const QString slot = normalizeSlot(slotId);
  if (slot.isEmpty()) co_return false;
  QPointer<AccountProfilesService> self(this);

  const Json snapshot = co_await collectSecureSnapshot();
  if (!self) co_return false;
  const bool complete = std::all_of(kRequiredItems.begin(), kRequiredItems.end(),
                                    [&](const char* name) { return snapshot.contains(name); });
  if (!complete) {
    AppLogger::instance().w(QStringLiteral("⚠️ AccountProfiles: skip upsert, required secure keys are missing"));
    co_return false;
  }

  // An absent token means "take the installed one". An empty token is kept as given, and then no
  // token is stored.
  if (!token) token = co_await _tokens.getToken();
  if (!self) co_return false;
  if (!refreshToken) refreshToken = co_await _tokens.getRefreshToken();
  if (!self) co_return false;
  if (user && !user->is_object()) user.reset();
  QString userText;
  if (user) {
    userText = QString::fromUtf8(dumpJson(*user));
  } else {
    // Without a user object the stored user text stands in for it, both for the linked id and for
    // the display name.
    userText = (co_await _tokens.getUserData()).value_or(QString());
    if (!self) co_return false;
  }
  const auto linkedUserId = resolveLinkedUserId(user, userText);

  Json list = co_await readAccountsRaw();
  if (!self) co_return false;
  const int index = _findRecord(list, slot);
  const std::optional<Json> previous = index >= 0 ? std::optional<Json>(list[index]) : std::nullopt;
  const QString previousState =
      previous ? normalizeState(mapread::textAt(*previous, "state")) : QString::fromLatin1(AccountProfileState::active);
  QString previousRefresh;
  if (previous) {
    Json previousSecrets = co_await _accountSecrets(slot, *previous);
    if (!self) co_return false;
    previousRefresh = mapread::textAt(previousSecrets, "refresh_token").value_or(QString()).trimmed();
  }

  // Without a `state` argument the account keeps the state it had, so saving a logged-out account
  // again does not make it active. A new account starts as active.
  const QString newState = state ? normalizeState(state) : previousState;
  // An update that brings no refresh token keeps the one saved earlier, because the secret item is
  // rebuilt below and would otherwise lose it.
  if (!refreshToken || refreshToken->isEmpty()) {
    refreshToken = previousRefresh.isEmpty() ? std::nullopt : std::optional<QString>(previousRefresh);
  }
  // The name is taken from `display_name`, then `name`, and the slot itself serves when the user
  // record has neither.
  QString displayName = slot;
  if (auto name = displayNameOf(user ? user : decodeObject(userText))) displayName = *name;

  const QString now = _now();
  // The record is built anew, so a field of the old one survives only if it is copied here
  // explicitly.
  Json record = Json::object();
  record["slot_id"] = toStd(slot);
  record["display_name"] = toStd(displayName);
  record["updated_at"] = toStd(now);
  record["state"] = toStd(newState);
  if (linkedUserId) {
    record["user_id"] = *linkedUserId;
    record["linked_user_id"] = *linkedUserId;
  }
  if (previous) {
    // An update that says nothing about the state keeps the reason and time of its last change.
    if (!state) {
      for (const char* key : {"state_reason", "state_changed_at"}) {
        if (previous->contains(key)) record[key] = (*previous)[key];
      }
    } else if (newState != previousState) {
      record["state_changed_at"] = toStd(now);
    }
  }

  // The user record is kept with the account's secrets, never in the plain record.
  Json secrets = Json::object();
  secrets["secure"] = snapshot;
  if (token && !token->isEmpty()) secrets["token"] = toStd(*token);
  if (refreshToken) secrets["refresh_token"] = toStd(*refreshToken);
  if (!userText.isEmpty()) secrets["user_data"] = toStd(userText);
  // Written before the list: if this throws, the list is unchanged and no new record stands there
  // without its secrets.
  co_await writeAccountSecrets(slot, secrets);
  if (!self) co_return false;

  if (index >= 0) {
    list[index] = record;
  } else {
    list.push_back(record);
  }
  writeAccountsRaw(list);

  // Saving an account in the active state also makes it the active slot, so an upsert can switch
  // accounts.
  if (newState == QLatin1String(AccountProfileState::active)) {
    co_await _activeSlot.setActive(slot);
  } else if (getActiveSlotId() == slot) {
    // The account in use is no longer active, so the most recently updated active one takes over.
    // `list` already holds the new state, which keeps this slot from being chosen again.
    auto next = pickMostRecentActiveSlot(list);
    if (next && next->isEmpty()) next.reset();
    co_await _activeSlot.setActive(next);
  }
  co_return true;
}

// ---- changing records ----

QCoro::Task<bool> AccountProfilesService::setAccountState(QString slotId, QString state, QString reason) {
  // Changes only the record: the account's secrets and the active slot stay as they are. An empty
  // or unknown slot gives false and writes nothing.
  const QString slot = normalizeSlot(slotId);
  if (slot.isEmpty()) co_return false;
  const QString newState = normalizeState(state);
  QPointer<AccountProfilesService> self(this);
  Json list = co_await readAccountsRaw();
  if (!self) co_return false;
  const int index = _findRecord(list, slot);
  if (index < 0) co_return false;
  const QString now = _now();
  Json& record = list[index];
  record["state"] = toStd(newState);
  record["state_changed_at"] = toStd(now);
  if (!reason.trimmed().isEmpty()) record["state_reason"] = toStd(reason.trimmed());
  record["updated_at"] = toStd(now);
  writeAccountsRaw(list);
  co_return true;
}

// No coroutine itself: it passes on the task of setAccountState, whose parameters are taken by
// value and own the moved strings.
QCoro::Task<bool> AccountProfilesService::markRevoked(QString slotId, QString reason) {
  return setAccountState(std::move(slotId), QString::fromLatin1(AccountProfileState::revoked), std::move(reason));
}

QCoro::Task<bool> AccountProfilesService::markLoggedOut(QString slotId) {
  return setAccountState(std::move(slotId), QString::fromLatin1(AccountProfileState::loggedOut),
                         QStringLiteral("manual_logout"));
}

// Replaces the access token alone and keeps the other secrets. An empty token is refused, so this
// cannot be used to clear one.
QCoro::Task<bool> AccountProfilesService::updateAccountToken(QString slotId, QString token) {
  const QString slot = normalizeSlot(slotId);
  if (slot.isEmpty() || token.isEmpty()) co_return false;
  QPointer<AccountProfilesService> self(this);
  Json list = co_await readAccountsRaw();
  if (!self) co_return false;
  const int index = _findRecord(list, slot);
  if (index < 0) co_return false;
  // Read merged with the record, because the write below replaces the item as a whole.
  Json secrets = co_await _accountSecrets(slot, list[index]);
  if (!self) co_return false;
  secrets["token"] = toStd(token);
  co_await writeAccountSecrets(slot, secrets);
  if (!self) co_return false;
  // The token is not in the record, but the new time puts this account ahead when the most recent
  // active slot is picked, and the list write notifies listeners.
  list[index]["updated_at"] = toStd(_now());
  writeAccountsRaw(list);
  co_return true;
}

// The new name also renews `updated_at`, so a renamed account moves to the front of getAccounts. A
// blank name is refused.
QCoro::Task<bool> AccountProfilesService::renameAccount(QString slotId, QString displayName) {
  const QString slot = normalizeSlot(slotId);
  const QString name = displayName.trimmed();
  if (slot.isEmpty() || name.isEmpty()) co_return false;
  QPointer<AccountProfilesService> self(this);
  Json list = co_await readAccountsRaw();
  if (!self) co_return false;
  const int index = _findRecord(list, slot);
  if (index < 0) co_return false;
  list[index]["display_name"] = toStd(name);
  list[index]["updated_at"] = toStd(_now());
  writeAccountsRaw(list);
  co_return true;
}

// ---- readers ----

QCoro::Task<QList<AccountProfileMeta>> AccountProfilesService::getAccounts() {
  const Json list = co_await readAccountsRaw();
  QList<AccountProfileMeta> out;
  for (const auto& record : list) {
    const QString slot = slotTextOf(record);
    // A record without a slot cannot be addressed by the other methods, so it is not shown.
    if (slot.isEmpty()) continue;
    AccountProfileMeta meta;
    meta.slotId = slot;
    // Falls back step by step: a record with only `name` shows that, and one with neither field
    // shows its slot.
    meta.displayName = mapread::textAt(record, "display_name").value_or(mapread::textAt(record, "name").value_or(slot));
    meta.updatedAt = parseTimestamp(record.value("updated_at", Json()));
    meta.state = normalizeState(mapread::textAt(record, "state"));
    meta.linkedUserId = resolveLinkedUserIdFromAccount(record);
    out.push_back(meta);
  }
  // Newest first. The stable sort keeps the stored order for equal times, such as several records
  // that all fell back to 1970.
  std::stable_sort(out.begin(), out.end(),
                   [](const AccountProfileMeta& a, const AccountProfileMeta& b) { return a.updatedAt > b.updatedAt; });
  co_return out;
}

QCoro::Task<QList<AccountProfileMeta>> AccountProfilesService::getActiveAccounts() {
  QList<AccountProfileMeta> accounts = co_await getAccounts();
  accounts.removeIf([](const AccountProfileMeta& meta) { return !meta.isActive(); });
  co_return accounts;
}

// Ids of zero or below match nothing. The accounts come newest first, so if two active ones belong
// to the same user, the one updated last is returned.
QCoro::Task<std::optional<QString>> AccountProfilesService::resolveActiveSlotByUserId(int64_t userId) {
  if (userId <= 0) co_return std::nullopt;
  const auto accounts = co_await getActiveAccounts();
  for (const auto& meta : accounts) {
    if (meta.linkedUserId == userId) co_return normalizeSlot(meta.slotId);
  }
  co_return std::nullopt;
}

// Pairs each active account with its tokens, in stored order and not by time. An account without
// an access token is left out, since it could not authenticate a request.
QCoro::Task<QList<AccountAuthContext>> AccountProfilesService::getActiveAuthContexts() {
  QPointer<AccountProfilesService> self(this);
  const Json list = co_await readAccountsRaw();
  QList<AccountAuthContext> out;
  if (!self) co_return out;
  for (const auto& record : list) {
    const QString slot = slotTextOf(record);
    if (slot.isEmpty()) continue;
    if (normalizeState(mapread::textAt(record, "state")) != QLatin1String(AccountProfileState::active)) continue;
    const Json secrets = co_await _accountSecrets(slot, record);
    // If the service goes away midway, the caller gets the contexts gathered so far, so the list
    // can be incomplete.
    if (!self) co_return out;
    const QString token = mapread::textAt(secrets, "token").value_or(QString());
    if (token.isEmpty()) continue;
    const QString refresh = mapread::textAt(secrets, "refresh_token").value_or(QString()).trimmed();
    out.push_back(AccountAuthContext{slot, token, refresh.isEmpty() ? std::nullopt : std::optional<QString>(refresh)});
  }
  co_return out;
}

// ---- the active slot ----

QCoro::Task<void> AccountProfilesService::setActiveSlotId(std::optional<QString> slotId) {
  // Passes the slot on as given, without checking that the list has a record for it.
  co_await _activeSlot.setActive(std::move(slotId));
}

// The slot held in memory answers first; the stored preference is read only when there is none,
// and is normalized so that it compares equal to slots elsewhere in this class.
std::optional<QString> AccountProfilesService::getActiveSlotId() const {
  if (_activeSlot.current()) return _activeSlot.current();
  const auto stored = _preferences.getString(QLatin1String(ActiveSlot::kActiveSlotPref));
  if (!stored || stored->isEmpty()) return std::nullopt;
  const QString slot = normalizeSlot(*stored);
  if (slot.isEmpty()) return std::nullopt;
  return slot;
}

}  // namespace tamrix
