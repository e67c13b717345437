/*
 * Works out the device keys a message is sealed for, and carries on with partial data when the
 * server request fails. resolveRecipientKeys drives it: it reads the stored contact keys, loads
 * the server's device list into a KeyTable, lets mergeStoredKeys weigh one against the other, and
 * has fetchServerPublicKeys fill in users still without a key. If the table stays empty,
 * _fallbackWithoutKeys takes over. Both routes end in _ensureCurrentDeviceRecipient, which puts
 * the sender's current device on the list and may start a detached repair of the server's copy.
 */
#include "services/e2e/message_encryption_service.h"

#include "core/errors/api_exceptions.h"
#include "core/wire_platform.h"
#include "logging/remote_logger_service.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/crypto/e2e_error.h"
#include "services/storage/current_identity.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <set>

// Recipient key resolution: stored contact keys, the server's per-device and per-user lists and
// the device's own key, merged into the ordered list of device keys a message is encrypted for.
namespace tamrix {
namespace {

// Accepts the forms an id or version may arrive in: 7 gives 7, 7.9 is cut to 7, and " 42 " gives
// 42, while "4.2", an empty text, a boolean or null give no value.
std::optional<int64_t> safeParseInt(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Infinity and NaN have no integer form, and casting them would be undefined behaviour.
    if (!std::isfinite(d)) return std::nullopt;
    return static_cast<int64_t>(std::trunc(d));
  }
  if (value.is_string()) {
    bool ok = false;
    const qlonglong parsed = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return parsed;
  }
  return std::nullopt;
}

// Yields a shared null for a missing key or a non-object, so callers can read a field without
// checking first. Otherwise the reference points into map and must not outlive it.
const Json& messageEncryptionMember(const Json& map, const char* key) {
  static const Json none;
  if (!map.is_object()) return none;
  auto it = map.find(key);
  return it == map.end() ? none : *it;
}

// Strict on purpose of type: the text "true" or the number 1 does not count as a claim.
bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// The source "qr" alone is enough for trust here, which is why readDeviceEntry must not let that
// text through from the server.
bool isTrusted(const ContactPublicKey& key) { return key.isVerified || key.source == QLatin1String("qr"); }

// A server record as the merge sees it. The server's trust claims never make a key verified by
// themselves: they count only beside a key this device confirmed by QR with the same text.
struct ServerRecord {
  ContactPublicKey key;
  bool claimsVerified = false;
};

struct UserRecords {
  int64_t userId = 0;
  std::vector<ServerRecord> records;
  // Set for users found in the server's device list, and not for keys from the per-user request.
  // The merge reads it to tell "the server lists other devices" from "the server knows nothing of
  // this user".
  bool hasServerRecords = false;
};

// A per-user table in first-insertion order of the users.
class KeyTable {
public:
  // The pointer leads into the vector, so a later get() that adds a user can invalidate it.
  // Callers have to finish with it before that.
  UserRecords* find(int64_t userId) {
    for (auto& entry : _users) {
      if (entry.userId == userId) return &entry;
    }
    return nullptr;
  }
  UserRecords& get(int64_t userId) {
    if (auto* found = find(userId)) return *found;
    _users.push_back(UserRecords{userId, {}, false});
    return _users.back();
  }
  // A user entry may exist with no records, so finding the entry is not enough.
  bool hasKeysFor(int64_t userId) {
    auto* found = find(userId);
    return found && !found->records.empty();
  }
  bool empty() const {
    return std::all_of(_users.begin(), _users.end(), [](const UserRecords& u) { return u.records.empty(); });
  }

private:
  std::vector<UserRecords> _users;
};

// Turns one entry of the device list into a record. A wrong type of entry or public_key throws,
// while missing fields get defaults: user id 0, an empty key text, version 1. A throw stops the
// reading loop in resolveRecipientKeys, but the entries read before it stay in its list.
ServerRecord readDeviceEntry(const Json& entry) {
  if (!entry.is_object()) throw E2eError::format(QStringLiteral("device entry is not a map"));
  ServerRecord out;
  ContactPublicKey& key = out.key;
  key.userId = safeParseInt(messageEncryptionMember(entry, "user_id")).value_or(0);
  const Json& publicKey = messageEncryptionMember(entry, "public_key");
  if (!publicKey.is_null() && !publicKey.is_string()) throw E2eError::format(QStringLiteral("public_key is not text"));
  key.publicKey = jsonString(publicKey).value_or(QString());
  if (auto device = e2eTextForm(messageEncryptionMember(entry, "device_id"))) key.deviceId = *device;
  key.version = safeParseInt(messageEncryptionMember(entry, "key_version")).value_or(1);
  const QString source =
      jsonString(messageEncryptionMember(entry, "source")).value_or(QStringLiteral("server_multi_device"));
  // A QR source sent by the server is renamed, since isTrusted and isMutualQrVerifiedKey judge by
  // that text and would take the record for one confirmed on this device. The claim itself
  // survives in claimsVerified.
  const bool sourceClaimsQr = source == QLatin1String("qr") || source == QLatin1String("qr_mutual");
  key.source = sourceClaimsQr ? QStringLiteral("server_multi_device") : source;
  key.updatedAt = e2eParseIsoTime(messageEncryptionMember(entry, "updated_at"));
  out.claimsVerified = isTrue(messageEncryptionMember(entry, "is_verified")) ||
                       isTrue(messageEncryptionMember(entry, "is_mutual_qr_verified")) ||
                       isTrue(messageEncryptionMember(entry, "is_mutual_verified")) || sourceClaimsQr;
  key.isRemoteTrusted = isTrue(messageEncryptionMember(entry, "is_remote_trusted"));
  return out;
}

// Applies the stored keys one by one to the table of server records. An untrusted key can replace
// its equal or fill a gap. A trusted one either marks the matching server record, stands in when
// the server lists nothing, or, when the server claims verification too, becomes the sole key of
// that user. The table must already hold the device list.
void mergeStoredKeys(KeyTable& table, const std::vector<std::pair<int64_t, ContactPublicKey>>& stored,
                     const std::optional<int64_t>& currentUserId, const LeveledLogger& _log) {
  for (const auto& [userId, local] : stored) {
    auto* user = table.find(userId);
    // Compares the key texts exactly, without trimming. The result points into the user's records
    // and goes stale as soon as they are reassigned.
    auto sameText = [user, &text = local.publicKey]() -> ServerRecord* {
      if (!user) return nullptr;
      for (auto& r : user->records) {
        if (r.key.publicKey == text) return &r;
      }
      return nullptr;
    };
    const QString uid = QString::number(userId);
    if (!isTrusted(local)) {
      if (ServerRecord* match = sameText()) {
        // A tie leaves the server's record in place. With equal trust, a local version 3 replaces
        // a server version 2, but the same version with the same time does not.
        if (MessageEncryptionService::compareContactKeys(local, match->key) > 0) {
          _log.info(QStringLiteral("🔑 Локальный ключ (%1) заменяет серверный (%2) для пользователя %3")
                        .arg(local.source, match->key.source, uid));
          *match = ServerRecord{local, false};
        } else {
          _log.fine(
              QStringLiteral("🔑 Серверный ключ (%1) используется для пользователя %2, локальный (%3) проигнорирован")
                  .arg(match->key.source, uid, local.source));
        }
      } else if (user && user->hasServerRecords) {
        // The server lists this user's devices and not this key: a revoked device stops receiving.
        _log.fine(QStringLiteral("🔑 Локальный ключ (%1) пользователя %2 не входит в список устройств сервера, пропущен")
                      .arg(local.source, uid));
      } else {
        // The server listed no devices for this user, so the stored key is taken. It also keeps
        // the user out of the later per-user request.
        table.get(userId).records.push_back(ServerRecord{local, false});
        _log.fine(QStringLiteral("🔑 Добавлен локальный ключ для пользователя %1").arg(uid));
      }
      continue;
    }
    ServerRecord* match = sameText();
    if (match && !match->claimsVerified) {
      // The device key is the one confirmed by QR here: the member is verified, and every device
      // the server lists keeps receiving.
      match->key.isVerified = true;
      _log.info(QStringLiteral("🔑 QR-подтверждённый ключ user=%1 совпадает с ключом устройства на сервере").arg(uid));
      continue;
    }
    if (!match) {
      if (!user || !user->hasServerRecords) {
        ContactPublicKey single = local;
        single.source = QStringLiteral("qr_unilateral");
        single.isVerified = false;
        single.isMutualQrVerified = false;
        auto& target = table.get(userId);
        target.records = {ServerRecord{single, false}};
        _log.info(
            QStringLiteral("🔑 Односторонний QR без серверного ключа для user=%1: использую локальный как fallback")
                .arg(uid));
      } else {
        _log.info(QStringLiteral("🔑 Односторонний QR для user=%1: оставляю серверный multi-device режим").arg(uid));
      }
      continue;
    }
    // For the sender's own account the list is left whole, because narrowing it to one key would
    // shut the account's other devices out of the message.
    if (currentUserId && userId == *currentUserId) {
      _log.info(QStringLiteral("🔒 E2E mutual QR: user=%1 — текущий аккаунт, сохраняю multi-device список с "
                               "сервера (без замены на одно устройство)")
                    .arg(uid));
      continue;
    }
    // Built field by field from both sides: the key text and contact data come from the stored
    // key, the version from the server. The device id is the server's if it has one, since that is
    // the id the key is listed under there.
    ContactPublicKey single;
    single.userId = local.userId;
    single.publicKey = local.publicKey;
    single.name = local.name;
    single.email = local.email;
    single.updatedAt = local.updatedAt;
    single.deviceId = match->key.deviceId ? match->key.deviceId : local.deviceId;
    single.version = match->key.version;
    single.source = QStringLiteral("qr_mutual");
    single.isVerified = true;
    single.isMutualQrVerified = true;
    single.isRemoteTrusted = true;
    // This destroys the record match points to, so whatever is needed from it has to be copied
    // into single first. From here on the user's other devices receive no key for the message.
    user->records = {ServerRecord{single, false}};
    _log.info(QStringLiteral("🔒 E2E mutual QR: локальный ключ для user=%1 подтвержден взаимно, серверные ключи скрыты")
                  .arg(uid));
  }
}

// Starting from an explicit array makes an empty list go out as [] and not as null.
Json idList(const std::vector<int64_t>& ids) {
  Json list = Json::array();
  for (int64_t id : ids) list.push_back(id);
  return list;
}

}  // namespace

// Uses the same field names and the same "v2" key format as the body of an encrypted text, without
// the encrypted text itself.
Json EncryptedFileOnDisk::payloadFields() const {
  return Json{{"encrypted", true},
              {"nonce", toStd(nonce)},
              {"mac", toStd(mac)},
              {"encrypted_keys", encryptedKeys},
              {"encrypted_keys_meta", encryptedKeysMeta},
              {"encrypted_keys_format", "v2"}};
}

MessageEncryptionService::MessageEncryptionService(std::shared_ptr<EncryptionService> encryption,
                                                   ContactKeysService contacts, DeviceIdHelper& deviceIds, Clock& clock)
    : _encryption(std::move(encryption)), _contacts(std::move(contacts)), _deviceIds(deviceIds), _clock(clock) {}

// Positive means a is the better key, 0 that neither is. Trust outranks version and version
// outranks time, so a trusted version 1 beats an untrusted version 9. A missing time counts as the
// epoch and loses to any later date.
int MessageEncryptionService::compareContactKeys(const ContactPublicKey& a, const ContactPublicKey& b) {
  const bool aTrusted = isTrusted(a);
  const bool bTrusted = isTrusted(b);
  if (aTrusted != bTrusted) return aTrusted ? 1 : -1;
  if (a.version != b.version) return a.version > b.version ? 1 : -1;
  const int64_t aTime = a.updatedAt ? a.updatedAt->toMSecsSinceEpoch() : 0;
  const int64_t bTime = b.updatedAt ? b.updatedAt->toMSecsSinceEpoch() : 0;
  if (aTime == bTime) return 0;
  return aTime > bTime ? 1 : -1;
}

bool MessageEncryptionService::isMutualQrVerifiedKey(const ContactPublicKey& key) {
  return key.isMutualQrVerified || key.source == QLatin1String("qr_mutual");
}

// The stored text is trimmed before the lookup, so the set has to hold trimmed texts as well. An
// empty key confirms nothing.
bool MessageEncryptionService::confirmsServerDevice(const ContactPublicKey& stored,
                                                    const std::set<QString>& serverDeviceKeys) {
  const QString key = stored.publicKey.trimmed();
  return isTrusted(stored) && !key.isEmpty() && serverDeviceKeys.count(key) > 0;
}

bool MessageEncryptionService::isVerifiedRecipientKey(const ContactPublicKey& resolved) {
  // Server records are read without trust, so a verified one got it from a key confirmed here.
  return isMutualQrVerifiedKey(resolved) || resolved.isVerified;
}

// The names are tried in this order and an unreadable value moves on to the next: {"id": 9,
// "user_id": 5} gives 5, and {"user_id": "x", "id": 9} gives 9.
std::optional<int64_t> MessageEncryptionService::resolveMemberUserId(const Json& memberMap) {
  for (const char* key : {"user_id", "userId", "member_id", "memberId", "id"}) {
    if (auto id = safeParseInt(messageEncryptionMember(memberMap, key))) return id;
  }
  return std::nullopt;
}

// Keeps the first occurrence of each id in list order and puts the current user last if absent:
// members 7, 3, 7 with current user 5 give 7, 3, 5. Entries without a readable id are dropped
// silently.
std::vector<int64_t> MessageEncryptionService::recipientUserIds(const Json& members,
                                                                const std::optional<int64_t>& currentUserId) {
  std::vector<int64_t> ids;
  if (members.is_array()) {
    for (const Json& m : members) {
      auto id = resolveMemberUserId(m);
      if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    }
  }
  if (currentUserId && std::find(ids.begin(), ids.end(), *currentUserId) == ids.end()) ids.push_back(*currentUserId);
  return ids;
}

// The id kept by the identity comes first, and the "id" field of the user record is the
// substitute.
std::optional<int64_t> MessageEncryptionService::currentUserIdOf(const CurrentIdentity& identity) {
  if (auto id = identity.currentUserId()) return id;
  return safeParseInt(messageEncryptionMember(identity.currentUser(), "id"));
}

// Describes this account's own key as a recipient. The time is the moment of the call, not the age
// of the key.
ContactPublicKey MessageEncryptionService::_ownRecord(int64_t userId, const QString& publicKey,
                                                      const std::optional<QString>& deviceId, const QString& source,
                                                      int64_t version) const {
  ContactPublicKey record;
  record.userId = userId;
  record.publicKey = publicKey;
  record.deviceId = deviceId;
  record.version = version;
  record.source = source;
  record.updatedAt = _clock.nowUtc();
  return record;
}

// Returns the keys grouped by user in member order, possibly several per user. A failed request
// only narrows the sources, but the call throws ApiServiceOfflineException once the alive flag has
// dropped. api must stay valid until the task ends.
QCoro::Task<std::vector<ContactPublicKey>> MessageEncryptionService::resolveRecipientKeys(
    Json members, ApiService& api, std::vector<int64_t> userIds, std::optional<int64_t> currentUserId) {
  if (userIds.empty()) co_return {};
  // The local copy of the shared flag can still be read after a co_await when this object is gone.
  // It has to be tested after waiting on the server and before members such as _log are touched.
  const std::shared_ptr<const bool> alive = _alive;

  const auto stored = co_await _contacts.getContactKeysForUserIds(userIds);

  std::vector<ServerRecord> serverList;
  // The ids are sorted and made unique so that the request key does not depend on member order: 7,
  // 3, 5 and 5, 7, 3 both end in "3,5,7" and can share one answer.
  std::vector<int64_t> sorted = userIds;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  QStringList sortedText;
  for (int64_t id : sorted) sortedText << QString::number(id);
  try {
    // Built apart from the co_await: GCC 12 mishandles braced temporaries inside the awaited expression.
    Json body = Json::object();
    body["userIds"] = idList(sorted);
    const QString requestKey = QStringLiteral("batch-devices:") + sortedText.join(QLatin1Char(','));
    auto request = api.postCoalesced(std::move(body), requestKey,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(kDeviceListCacheLife));
    const Json answer = co_await std::move(request);
    const Json& devices = messageEncryptionMember(answer, "devices");
    // An absent list passes as "no devices", while any other type counts as a failed answer.
    if (!devices.is_null() && !devices.is_array()) throw E2eError::format(QStringLiteral("devices is not a list"));
    if (devices.is_array()) {
      for (const Json& entry : devices) serverList.push_back(readDeviceEntry(entry));
    }
  } catch (const std::exception& error) {
    // The flag comes before the warning because _log belongs to this object. If it still holds,
    // the error ends here and the stored keys carry the resolution on.
    if (!*alive) throw;
    _log.warning(QStringLiteral("⚠️ Ошибка multi-device API: ") + errorText(error));
  }
  if (!*alive) throw ApiServiceOfflineException();

  KeyTable table;
  for (const ServerRecord& record : serverList) {
    auto& user = table.get(record.key.userId);
    user.records.push_back(record);
    user.hasServerRecords = true;
  }

  // Has to run after hasServerRecords is set, or a stored key that the server no longer lists
  // would be added back as a recipient.
  mergeStoredKeys(table, stored, currentUserId, _log);

  std::vector<int64_t> without;
  for (int64_t id : userIds) {
    if (!table.hasKeysFor(id)) without.push_back(id);
  }
  if (!without.empty()) {
    auto fetching = fetchServerPublicKeys(api, without);
    auto fetched = co_await fetching;
    if (!*alive) throw ApiServiceOfflineException();
    // These keys come in after the merge, so they are not weighed against stored ones. They go to
    // users who had no key at all.
    for (auto& key : fetched) table.get(key.userId).records.push_back({key, false});
  }

  // Reached when not one user has a key from any source. A single key for a single user is enough
  // to skip it.
  if (table.empty()) {
    auto fallback = _fallbackWithoutKeys(members, api, userIds, currentUserId);
    auto keys = co_await fallback;
    co_return keys;
  }

  std::vector<ContactPublicKey> result;
  std::set<int64_t> seen;
  std::set<int64_t> appended;
  if (members.is_array()) {
    for (const Json& m : members) {
      auto id = resolveMemberUserId(m);
      // A member listed twice would otherwise get the same device keys twice.
      if (!id || !seen.insert(*id).second) continue;
      if (auto* user = table.find(*id); user && !user->records.empty()) {
        for (const auto& r : user->records) result.push_back(r.key);
        appended.insert(*id);
      }
    }
  }
  // Tests appended, not seen, so it also covers a current user who is a member but has no records.
  // The own public key then serves without a device id, and an empty one is left out.
  if (currentUserId && !appended.contains(*currentUserId)) {
    if (auto* user = table.find(*currentUserId); user && !user->records.empty()) {
      for (const auto& r : user->records) result.push_back(r.key);
    } else {
      const QString own = (co_await _encryption->getPublicKey()).value_or(QString());
      if (!own.isEmpty()) result.push_back(_ownRecord(*currentUserId, own, std::nullopt, QStringLiteral("local")));
    }
  }

  // Comes last because it searches the finished list for the current device.
  co_await _ensureCurrentDeviceRecipient(result, currentUserId, api);
  _log.info(QStringLiteral("✅ Итого %1 получателей (%2 локальных + %3 серверных устройств)")
                .arg(result.size())
                .arg(stored.size())
                .arg(serverList.size()));
  co_return result;
}

// Fetches keys per user, not per device. Any error gives an empty list as long as the service is
// alive, and since out lives inside the try, one malformed entry discards the whole answer.
QCoro::Task<std::vector<ContactPublicKey>> MessageEncryptionService::fetchServerPublicKeys(
    ApiService& api, std::vector<int64_t> userIds) {
  if (userIds.empty()) co_return {};
  const std::shared_ptr<const bool> alive = _alive;
  try {
    Json body = Json::object();
    body["userIds"] = idList(userIds);
    auto request = api.post(QStringLiteral("/encryption/keys/batch"), std::move(body));
    const Json answer = co_await std::move(request);
    const Json& keys = messageEncryptionMember(answer, "keys");
    if (!keys.is_null() && !keys.is_array()) throw E2eError::format(QStringLiteral("keys is not a list"));
    std::vector<ContactPublicKey> out;
    if (keys.is_null()) co_return out;
    for (const Json& entry : keys) {
      if (!entry.is_object()) throw E2eError::format(QStringLiteral("key entry is not a map"));
      const Json& publicKey = messageEncryptionMember(entry, "public_key");
      if (!publicKey.is_null() && !publicKey.is_string())
        throw E2eError::format(QStringLiteral("public_key is not text"));
      const QString text = jsonString(publicKey).value_or(QString());
      // A user without a key text is skipped, so callers see that user as uncovered and not as
      // having an empty key.
      if (text.isEmpty()) continue;
      ContactPublicKey key;
      key.userId = safeParseInt(messageEncryptionMember(entry, "user_id")).value_or(0);
      key.publicKey = text;
      key.version = safeParseInt(messageEncryptionMember(entry, "key_version")).value_or(1);
      key.updatedAt = e2eParseIsoTime(messageEncryptionMember(entry, "updated_at"));
      // The creation time stands in for a missing update time, which compareContactKeys would
      // otherwise treat as the epoch.
      if (!key.updatedAt) key.updatedAt = e2eParseIsoTime(messageEncryptionMember(entry, "created_at"));
      key.source = QStringLiteral("server");
      out.push_back(std::move(key));
    }
    co_return out;
  } catch (const std::exception& error) {
    if (!*alive) throw;
    _log.warning(QStringLiteral("⚠️ Не удалось получить ключи с сервера: ") +
                 errorText(error));
  }
  co_return {};
}

// Last resort with one best key per user: fetched keys are saved as contacts, then compared with
// what the store holds. The result follows member order, like the main route.
QCoro::Task<std::vector<ContactPublicKey>> MessageEncryptionService::_fallbackWithoutKeys(
    Json members, ApiService& api, std::vector<int64_t> userIds, std::optional<int64_t> currentUserId) {
  _log.warning(
      QStringLiteral("⚠️ Не найдено ключей ни локально, ни на сервере, fallback на старую "
                     "логику"));
  const std::shared_ptr<const bool> alive = _alive;
  const auto fetched = co_await fetchServerPublicKeys(api, userIds);
  if (!*alive) throw ApiServiceOfflineException();
  std::vector<ContactPublicKey> toStore;
  for (const auto& key : fetched) {
    // The account's own key is not saved among the contacts.
    if (!currentUserId || key.userId != *currentUserId) toStore.push_back(key);
  }
  if (!toStore.empty()) co_await _contacts.applyContactKeys(toStore);
  // Read after the write has finished, so the comparison works on the store as the write left it.
  const auto stored = co_await _contacts.getContactKeysForUserIds(userIds);

  std::map<int64_t, ContactPublicKey> best;
  for (const auto& key : fetched) best[key.userId] = key;
  for (const auto& [userId, key] : stored) {
    auto it = best.find(userId);
    // A stored key has to be strictly better. On a tie the fetched one stays.
    if (it == best.end() || compareContactKeys(key, it->second) > 0) best[userId] = key;
  }
  if (currentUserId && !best.contains(*currentUserId)) {
    const QString own = (co_await _encryption->getPublicKey()).value_or(QString());
    if (!own.isEmpty()) best[*currentUserId] = _ownRecord(*currentUserId, own, std::nullopt, QStringLiteral("local"));
  }

  std::vector<ContactPublicKey> result;
  std::set<int64_t> seen;
  if (members.is_array()) {
    for (const Json& m : members) {
      auto id = resolveMemberUserId(m);
      if (!id || !seen.insert(*id).second) continue;
      if (auto it = best.find(*id); it != best.end()) result.push_back(it->second);
    }
  }
  co_await _ensureCurrentDeviceRecipient(result, currentUserId, api);
  co_return result;
}

// An empty id and a failed read both end as no value, so the caller has one case to handle. The
// failure is logged but not passed on.
QCoro::Task<std::optional<QString>> MessageEncryptionService::_deviceIdOrNone(const QString& failureLine) {
  try {
    const QString id = co_await _deviceIds.getDeviceId();
    if (!id.isEmpty()) co_return id;
  } catch (const std::exception& error) {
    _log.fine(failureLine + errorText(error));
  }
  co_return std::nullopt;
}

namespace {

// Runs with nobody awaiting it, so it takes its texts by value and catches the errors itself.
// QPointer turns null if the ApiService goes away, while deviceIds is a plain pointer that must
// stay valid while the name is read. On failure the note in posted is removed only if it still
// holds this pair, so a newer pair noted meanwhile is kept.
QCoro::Task<void> repairCurrentDeviceKeyOnServer(QPointer<ApiService> api, DeviceIdHelper* deviceIds, QString deviceId,
                                                 QString publicKey, std::shared_ptr<QHash<QString, QString>> posted,
                                                 QString postedKey, QString postedValue) {
  try {
    const QString name = co_await deviceIds->getDeviceName();
    // Tested after the wait, since the ApiService may have been destroyed while the name was being
    // read.
    if (!api) co_return;
    Json body = Json::object();
    body["publicKey"] = toStd(publicKey);
    body["deviceId"] = toStd(deviceId);
    body["deviceName"] = toStd(name);
    body["deviceType"] = wire::kClientPlatform;
    auto request = api->post(QStringLiteral("/encryption/devices/repair-key"), std::move(body));
    co_await std::move(request);
    remoteLogger().i(QStringLiteral("SELF_DEVICE_KEY_REPAIR_SENT"), Json{{"deviceId", toStd(deviceId)}});
  } catch (const std::exception& error) {
    remoteLogger().w(QStringLiteral("SELF_DEVICE_KEY_REPAIR_FAILED"), std::nullopt, std::nullopt,
                     Json{{"deviceId", toStd(deviceId)}, {"error", toStd(errorText(error))}});
    // Not delivered: the next send may try again.
    if (posted->value(postedKey) == postedValue) posted->remove(postedKey);
  }
}

}  // namespace

// Makes sure the list carries this device with its local key: it adds a missing entry and
// overwrites one whose key differs. Without a current user, a device id or an own key, the list
// stays as it is.
QCoro::Task<void> MessageEncryptionService::_ensureCurrentDeviceRecipient(std::vector<ContactPublicKey>& list,
                                                                          std::optional<int64_t> currentUserId,
                                                                          ApiService& api) {
  if (!currentUserId) co_return;
  const QString failureLine =
      QStringLiteral("⚠️ Не удалось получить device_id для self-recipient: ");
  auto reading = _deviceIdOrNone(failureLine);
  const auto deviceId = co_await reading;
  if (!deviceId) co_return;
  const QString own = (co_await _encryption->getPublicKey()).value_or(QString());
  if (own.isEmpty()) co_return;

  // Both the account and the device id must match. An own entry without a device id is not taken
  // for the current device.
  auto it = std::find_if(list.begin(), list.end(), [&](const ContactPublicKey& k) {
    return k.userId == *currentUserId && k.deviceId == deviceId;
  });
  const QString key = QString::number(*currentUserId) + QLatin1Char(':') + *deviceId;
  if (it == list.end()) {
    list.push_back(_ownRecord(*currentUserId, own, deviceId, QStringLiteral("local_current_device")));
    _log.info(QStringLiteral("🔑 Добавлен локальный ключ текущего устройства для E2E self-playback: ") + key);
    co_return;
  }
  if (it->publicKey.trimmed() == own.trimmed()) co_return;
  // Saved now because the entry is overwritten below, and the log still needs the source it had.
  const QString serverSource = it->source;
  // The server's device list is kept for 45 s: every send within that time meets the same stale
  // key. The repair goes once per device and pair of keys, again only when one of them changes.
  const QString pair = it->publicKey.trimmed() + QLatin1Char('\n') + own.trimmed();
  *it = _ownRecord(*currentUserId, own, deviceId, QStringLiteral("local_current_device_repaired"), it->version + 1);
  // The entry in the list is already corrected at this point, so the return skips just the logs
  // and the post.
  if (_selfDeviceRepairs->value(key) == pair) co_return;
  // Noted before the post starts, so another send during the request does not start a second one.
  _selfDeviceRepairs->insert(key, pair);
  remoteLogger().w(
      QStringLiteral("SELF_DEVICE_KEY_MISMATCH_REPLACED"), std::nullopt, std::nullopt,
      Json{{"userId", *currentUserId}, {"deviceId", toStd(*deviceId)}, {"serverSource", toStd(serverSource)}});
  _log.warning(QStringLiteral("⚠️ Серверный ключ текущего устройства отличается от локального; заменён локальным "
                              "для "
                              "self-playback: ") +
               key);
  // Detached: the corrected entry is used at once, the server learns of it when it can.
  repairCurrentDeviceKeyOnServer(QPointer<ApiService>(&api), &_deviceIds, *deviceId, own, _selfDeviceRepairs, key,
                                 pair);
}

}  // namespace tamrix
