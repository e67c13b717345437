/*
 * Collects the device keys a call's secrets are sealed for, tracks which participants are
 * confirmed by QR, brings this device's key on the server in line with the local one, and signs
 * and checks bytes. loadRecipientKeys merges the contact store, the server's device list and this
 * device, recording the QR state of users as it goes. _signerKeys narrows a recipient list to one
 * sender for _verifiesWithAny. Coroutines that use members after a suspension hold a QPointer and
 * stop when the manager is gone. loadRecipientKeys and ensureKeySyncBeforeCall also compare
 * _epoch, which clear() bumps, before writing per-call state.
 */
#include "calls/keys/call_encryption_manager.h"

#include "calls/keys/call_key_wire.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/encryption_service.h"
#include "services/storage/current_identity.h"

#include <algorithm>
#include <exception>

namespace tamrix {
namespace {

// Marks a public key text in the expected form. loadRecipientKeys skips server entries and stored
// contact keys that do not start with it.
const QString kRsaPublicPrefix = QStringLiteral("RSA-PUBLIC:");

QString encryptionErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// Confirmed by a QR scan on this device: the contact store keeps trust from nowhere else.
bool isQrVerified(const ContactPublicKey& key) { return key.isVerified || key.source == QLatin1String("qr"); }

QString joinIds(const std::vector<int64_t>& ids, const QString& separator) {
  QStringList parts;
  for (int64_t id : ids) parts << QString::number(id);
  return parts.join(separator);
}

// Starts from an explicit array, so an empty list is sent as [] and not as null.
Json idList(const std::vector<int64_t>& ids) {
  Json list = Json::array();
  for (int64_t id : ids) list.push_back(id);
  return list;
}

// Drops repeats but keeps the order of first appearance: {7, 3, 7} becomes {7, 3}. The search is
// linear for each id, which suits lists the size of a call.
std::vector<int64_t> uniqueInOrder(const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  for (int64_t id : ids) {
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

}  // namespace

// Apart from the contact service, which is held by value, the collaborators are kept as references
// and have to outlive the manager.
CallEncryptionManager::CallEncryptionManager(Collaborators collaborators, Log log, QObject* parent)
    : QObject(parent),
      _api(collaborators.api),
      _session(collaborators.session),
      _decrypt(collaborators.decrypt),
      _encryption(collaborators.encryption),
      _contacts(collaborators.contacts),
      _deviceIds(collaborators.deviceIds),
      _clock(collaborators.clock),
      _log(std::move(log)),
      _ephemeralKeys(collaborators.clock) {}

CallEncryptionManager::~CallEncryptionManager() { _ephemeralKeys.disposeAll(); }

void CallEncryptionManager::_logLine(const QString& text) const {
  _logger.info(text);
  if (_log) _log(text);
}

std::optional<int64_t> CallEncryptionManager::_ownUserId() const { return _session.currentUserId(); }

QCoro::Task<QString> CallEncryptionManager::_deviceId() {
  auto reading = _deviceIds.getDeviceId();
  QString id = co_await reading;
  co_return id;
}

// The functions are kept rather than their current answers, so a setting changed during a call can
// take effect. clear() leaves them in place, and they serve the following calls too.
void CallEncryptionManager::setStrictModes(std::function<bool()> envelopes, std::function<bool()> bundles) {
  _strictEnvelopes = std::move(envelopes);
  _strictBundles = std::move(bundles);
}

void CallEncryptionManager::clear() {
  // Lookups still suspended from the ended call captured the old number. When they resume, the
  // comparison fails and they leave the fresh state below alone.
  ++_epoch;
  _signers.clear();
  _refusedKeyUserIds.clear();
  _qrVerifiedByUser.clear();
  _unverifiedParticipantIds.clear();
  _hasKeyMismatchWarning = false;
  _keyMismatchUserId.reset();
  _hasFingerprintMismatchWarning = false;
  _hasUnverifiedParticipants = false;
  _recipientKeysCache.clear();
  _myKeyOnServer.reset();
  _myKeyCheck.reset();
  _keyRecords.clear();
  _ownKeys.reset();
  _hasPublishedKeys = false;
  _isPublishingKeys = false;
  _isFetchingKeys = false;
  _ephemeralKeys.disposeAll();
}

bool CallEncryptionManager::allKeysQrVerified() const {
  // std::all_of is true for an empty range, which would report a call as verified before any key
  // was looked up.
  if (_qrVerifiedByUser.empty()) return false;
  return std::all_of(_qrVerifiedByUser.begin(), _qrVerifiedByUser.end(),
                     [](const auto& entry) { return entry.second; });
}

void CallEncryptionManager::setFingerprintMismatchWarning(std::optional<int64_t> participantId) {
  (void)participantId;
  // The flag is not tied to a participant, so the id is ignored. It stays raised until clear()
  // lowers it.
  _hasFingerprintMismatchWarning = true;
  Q_EMIT changed();
}

QString CallEncryptionManager::shortHash(const QString& keyText) {
  // FNV-1a over the UTF-8 bytes: stable across runs and machines, which Qt's seeded hash is not.
  quint32 hash = 2166136261u;
  for (const char byte : keyText.toUtf8()) {
    // The cast matters for bytes from 0x80 up: where char is signed they would be extended to
    // 0xFFFFFFxx and change the upper bits of the hash as well. The multiplication then wraps
    // modulo 2^32, as FNV expects of unsigned arithmetic. The text "a" gives e40c292c.
    hash ^= static_cast<quint8>(byte);
    hash *= 16777619u;
  }
  // Padded with zeros to a fixed width: a hash of 0x1a2b prints as 00001a2b.
  return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0')).trimmed().left(8);
}

// Works in four steps: read the stored contact keys, ask the server for the users' devices, merge
// the two per user, then put this device in for the signed-in user. A failed server request is
// only logged, so the result can still hold the QR-confirmed keys and this device. An empty
// request returns at once, without adding this device.
QCoro::Task<std::vector<ContactPublicKey>> CallEncryptionManager::loadRecipientKeys(std::vector<int64_t> userIds) {
  if (userIds.empty()) co_return std::vector<ContactPublicKey>{};
  QPointer<CallEncryptionManager> self(this);
  // Taken before the first suspension; a later value could already belong to the next call.
  const quint64 epoch = _epoch;
  const std::optional<int64_t> ownId = _ownUserId();
  std::vector<int64_t> lookup = uniqueInOrder(userIds);
  if (ownId && std::find(lookup.begin(), lookup.end(), *ownId) == lookup.end()) lookup.push_back(*ownId);

  // A store that cannot be read fails the lookup: sealing for the server's keys alone would
  // drop the QR-confirmed ones without a word.
  auto readingStored = _contacts.getContactKeysForUserIds(lookup);
  const std::vector<std::pair<int64_t, ContactPublicKey>> stored = co_await readingStored;
  if (!self) co_return std::vector<ContactPublicKey>{};
  std::vector<int64_t> qrUsers;
  for (const auto& [id, key] : stored) {
    if (isQrVerified(key)) qrUsers.push_back(id);
  }
  if (!qrUsers.empty())
    _logLine(QStringLiteral("🔐 E2E: QR-верифицированные пользователи: [") + joinIds(qrUsers, QStringLiteral(", ")) +
             QLatin1Char(']'));

  // Sorting makes the coalescing key depend on the set of users and not on the order they were
  // asked in: {9, 4} and {4, 9} both give "batch-devices:4,9".
  std::vector<int64_t> sorted = lookup;
  std::sort(sorted.begin(), sorted.end());
  std::vector<ContactPublicKey> serverKeys;
  try {
    auto asking = _api.postCoalesced(Json{{"userIds", idList(sorted)}},
                                     QStringLiteral("batch-devices:") + joinIds(sorted, QStringLiteral(",")),
                                     kBatchDevicesCacheLifetime);
    const Json reply = co_await asking;
    if (!self) co_return std::vector<ContactPublicKey>{};
    const Json devices = reply.is_object() && reply.contains("devices") ? reply["devices"] : Json();
    if (devices.is_array()) {
      for (const Json& item : devices) {
        if (!item.is_object()) continue;
        const auto userId = callkeys::idAt(item, "user_id");
        const auto publicKey = callkeys::textAt(item, "public_key");
        // An entry without a user id or with a key in another form is skipped alone; the rest of
        // the reply is still used.
        if (!userId || !publicKey || !publicKey->startsWith(kRsaPublicPrefix)) continue;
        ContactPublicKey key;
        key.userId = *userId;
        key.publicKey = *publicKey;
        key.deviceId = callkeys::textAt(item, "device_id");
        key.version = callkeys::idAt(item, "key_version").value_or(1);
        key.source = callkeys::textAt(item, "source").value_or(QStringLiteral("server"));
        key.isVerified = callkeys::isTrueAt(item, "is_verified");
        key.isMutualQrVerified =
            callkeys::isTrueAt(item, "is_mutual_qr_verified") || callkeys::isTrueAt(item, "is_mutual_verified");
        key.isRemoteTrusted = callkeys::isTrueAt(item, "is_remote_trusted");
        key.updatedAt = _clock.nowUtc();
        serverKeys.push_back(std::move(key));
      }
    }
  } catch (...) {
    if (!self) co_return std::vector<ContactPublicKey>{};
    _logLine(QStringLiteral("⚠️ E2E: ошибка batch-devices: ") +
             encryptionErrorText(std::current_exception()));
  }

  // A vector keeps the users in the order they were first met, which becomes the order of the
  // result. The reference groupOf returns is good only until a call that adds another user, since
  // growing the vector can move the groups.
  std::vector<std::pair<int64_t, std::vector<ContactPublicKey>>> groups;
  auto groupOf = [&groups](int64_t userId) -> std::vector<ContactPublicKey>& {
    for (auto& [id, keys] : groups) {
      if (id == userId) return keys;
    }
    groups.emplace_back(userId, std::vector<ContactPublicKey>{});
    return groups.back().second;
  };
  for (const ContactPublicKey& key : serverKeys) groupOf(key.userId).push_back(key);

  // When the call ended meanwhile the keys still serve the caller, but the next call's state
  // stays untouched.
  const bool sameCall = epoch == _epoch;
  for (const auto& [userId, storedKey] : stored) {
    if (!storedKey.publicKey.startsWith(kRsaPublicPrefix)) continue;
    if (!isQrVerified(storedKey)) {
      // A stored key that was never scanned marks the user as not verified and is not added to the
      // recipients; the server's keys for that user remain.
      if (sameCall) _qrVerifiedByUser[userId] = false;
      continue;
    }
    std::vector<ContactPublicKey>& group = groupOf(userId);
    // Matching is by the key text itself, not by device id, because the key is what the scan
    // confirmed.
    auto match = std::find_if(group.begin(), group.end(), [&wanted = storedKey.publicKey](const ContactPublicKey& key) {
      return key.publicKey == wanted;
    });
    const QString uid = QString::number(userId);
    if (match != group.end()) {
      const bool mutual = match->isMutualQrVerified || match->source == QLatin1String("qr_mutual");
      // A scan made only on this side leaves the user's state false, although the merged key below
      // is marked verified. Both sides must have scanned for allKeysQrVerified to count the user.
      if (sameCall) _qrVerifiedByUser[userId] = mutual;
      // The key text and its time come from the contact store, while the device id, version and
      // remote trust come from the server's entry. The merged key replaces that entry in place, so
      // the device is not sealed for twice.
      ContactPublicKey merged;
      merged.userId = userId;
      merged.publicKey = storedKey.publicKey;
      merged.deviceId = match->deviceId;
      merged.version = match->version;
      merged.isRemoteTrusted = match->isRemoteTrusted;
      merged.updatedAt = storedKey.updatedAt;
      merged.isVerified = true;
      merged.isMutualQrVerified = mutual;
      merged.source = mutual ? QStringLiteral("qr_mutual") : QStringLiteral("qr_verified");
      const QString device = match->deviceId.value_or(QStringLiteral("null"));
      *match = merged;
      _logLine((mutual ? QStringLiteral("🔐 E2E mutual: QR-ключ user=%1 сопоставлен с device=%2")
                       : QStringLiteral("🔐 E2E unilateral: QR-ключ user=%1 сопоставлен с device=%2"))
                   .arg(uid, device));
      continue;
    }
    _logLine(QStringLiteral(
                 "⚠️ E2E: QR-ключ user=%1 не найден среди серверных устройств")
                 .arg(uid));
    // Only short hashes go into the remote log, enough to compare the stored key with the server's
    // without revealing either.
    Json serverHashes = Json::array();
    for (const ContactPublicKey& key : group) serverHashes.push_back(toStd(shortHash(key.publicKey)));
    remoteLogger().w(QStringLiteral("E2E: QR key not found in server devices"), std::nullopt, std::nullopt,
                     Json{{"userId", userId},
                          {"localKeyHash", toStd(shortHash(storedKey.publicKey))},
                          {"serverKeyHashes", serverHashes},
                          {"serverDeviceCount", group.size()}});
    if (sameCall) {
      _hasKeyMismatchWarning = true;
      _keyMismatchUserId = userId;
      _qrVerifiedByUser[userId] = false;
    }
    // The confirmed key joins the server's keys instead of replacing them, so the sealed data
    // covers both. It carries whatever device id the store holds for it.
    group.push_back(storedKey);
  }
  for (const auto& [userId, keys] : groups) {
    // Users known only through the server get an explicit false, so a single one keeps
    // allKeysQrVerified from being true. A state recorded earlier in the call is kept. With nobody
    // signed in, ownId is empty and differs from every id.
    if (sameCall && userId != ownId && !_qrVerifiedByUser.count(userId)) _qrVerifiedByUser[userId] = false;
  }

  // Exactly this device for this user: the user's other devices never read a call's keys.
  if (ownId) {
    auto readingOwn = _encryption.getPublicKey();
    const std::optional<QString> ownKey = co_await readingOwn;
    if (!self) co_return std::vector<ContactPublicKey>{};
    if (ownKey && !ownKey->isEmpty()) {
      auto readingDevice = _deviceIds.getDeviceId();
      const QString deviceId = co_await readingDevice;
      if (!self) co_return std::vector<ContactPublicKey>{};
      ContactPublicKey own;
      own.userId = *ownId;
      own.publicKey = *ownKey;
      own.deviceId = deviceId;
      own.version = 1;
      own.source = QStringLiteral("self");
      own.updatedAt = _clock.nowUtc();
      own.isVerified = true;
      // Assigned rather than appended: this drops the other devices the server listed for this
      // user, and groupOf creates the group if there was none.
      groupOf(*ownId) = {own};
    }
  }

  std::vector<ContactPublicKey> result;
  QStringList items;
  for (const auto& [userId, keys] : groups) {
    for (const ContactPublicKey& key : keys) {
      result.push_back(key);
      // The four-argument form of arg fills all places in one pass, so a "%2" inside a device id
      // is not taken for a placeholder. A verified key of user 7 on device d1 prints as
      // 7:d1(QR✓)[k:...], the dots being its short hash.
      items << QStringLiteral("%1:%2(%3)[k:%4]")
                   .arg(QString::number(key.userId), key.deviceId.value_or(QStringLiteral("no-dev")),
                        key.isVerified ? QStringLiteral("QR✓") : QStringLiteral("srv"), shortHash(key.publicKey));
    }
  }
  _logLine(QStringLiteral("🔑 Получатели (%1): [").arg(result.size()) + items.join(QStringLiteral(", ")) +
           QLatin1Char(']'));
  co_return result;
}

// A scan on this device is enough here, unlike the state loadRecipientKeys records, which asks for
// a mutual one. No member is used after the suspension, so no QPointer is needed.
QCoro::Task<std::map<int64_t, bool>> CallEncryptionManager::checkQrStatusForParticipants(std::vector<int64_t> userIds) {
  std::map<int64_t, bool> status;
  // Filled first so that a user without a stored key is reported as false and not left out. For
  // {4, 9} with only 9 confirmed the result is {4: false, 9: true}.
  for (int64_t id : userIds) status[id] = false;
  try {
    auto reading = _contacts.getContactKeysForUserIds(userIds);
    const std::vector<std::pair<int64_t, ContactPublicKey>> stored = co_await reading;
    for (const auto& [id, key] : stored) status[id] = isQrVerified(key);
  } catch (...) {
    for (auto& entry : status) entry.second = false;
  }
  co_return status;
}

// Rebuilds the set of unverified participants from the contact store. With this user as 1,
// participants {1, 2, 2, 3} and only 3 confirmed, the others are {2, 3}, the set becomes {2} and
// the result is false.
QCoro::Task<bool> CallEncryptionManager::checkAndUpdateVerificationStatus(std::vector<int64_t> participantIds) {
  QPointer<CallEncryptionManager> self(this);
  _unverifiedParticipantIds.clear();
  _hasUnverifiedParticipants = false;
  const std::optional<int64_t> ownId = _ownUserId();
  std::vector<int64_t> others;
  const std::vector<int64_t> participants = uniqueInOrder(participantIds);
  for (int64_t id : participants) {
    if (id != ownId) others.push_back(id);
  }
  if (others.empty()) co_return true;
  auto checking = checkQrStatusForParticipants(others);
  const std::map<int64_t, bool> status = co_await checking;
  // The manager is gone, so nothing can be recorded; false keeps the caller from taking the
  // participants as verified.
  if (!self) co_return false;
  for (const auto& [id, verified] : status) {
    if (!verified) _unverifiedParticipantIds.insert(id);
  }
  bool result = true;
  if (_unverifiedParticipantIds.empty()) {
    _logLine(QStringLiteral("✅ Все участники QR-верифицированы"));
  } else {
    result = false;
    _hasUnverifiedParticipants = true;
    const std::vector<int64_t> ids(_unverifiedParticipantIds.begin(), _unverifiedParticipantIds.end());
    _logLine(QStringLiteral("⚠️ Неверифицированные участники: {") +
             joinIds(ids, QStringLiteral(", ")) + QLatin1Char('}'));
    remoteLogger().w(QStringLiteral("Call: Unverified participants detected"), std::nullopt, std::nullopt,
                     Json{{"unverifiedIds", idList(ids)}, {"totalParticipants", others.size()}});
  }
  Q_EMIT changed();
  co_return result;
}

// Compares this device's key with the server's entry and registers or repairs it as needed.
// Failures are logged and not passed on, so the awaiting caller cannot tell them from success by
// the return.
QCoro::Task<void> CallEncryptionManager::ensureKeySyncBeforeCall() {
  QPointer<CallEncryptionManager> self(this);
  const quint64 epoch = _epoch;
  try {
    auto readingKey = _encryption.getPublicKey();
    const std::optional<QString> ownKey = co_await readingKey;
    if (!self) co_return;
    auto readingDevice = _deviceIds.getDeviceId();
    const QString deviceId = co_await readingDevice;
    if (!self) co_return;
    if (!ownKey || ownKey->isEmpty() || deviceId.isEmpty()) {
      _logLine(QStringLiteral("⚠️ Нет локального ключа для синхронизации"));
      co_return;
    }
    // Carries the outcome past the handler, since co_await cannot be used inside a catch block. It
    // stays false if the query or the registration or repair that follows it throws, and the
    // fallback below then tries to register once more.
    bool checked = false;
    try {
      auto asking = _api.get(QStringLiteral("/encryption/devices/my"));
      const Json reply = co_await asking;
      if (!self) co_return;
      std::optional<QString> serverKey;
      // Kept apart from serverKey because a device can be listed without a public key. The empty
      // serverKey then differs from the local one, and the device is repaired rather than treated
      // as unknown.
      bool listed = false;
      const Json devices = reply.is_object() && reply.contains("devices") ? reply["devices"] : Json();
      if (devices.is_array()) {
        for (const Json& item : devices) {
          if (callkeys::textAt(item, "device_id") != deviceId) continue;
          listed = true;
          serverKey = callkeys::textAt(item, "public_key");
          break;
        }
      }
      auto naming = _deviceIds.getDeviceName();
      const QString deviceName = co_await naming;
      if (!self) co_return;
      if (!listed) {
        _logLine(QStringLiteral("🔄 Устройство не найдено на сервере — регистрируем..."));
        auto registering = _api.registerOrRepairEncryptionDevice(deviceId, deviceName, *ownKey);
        co_await registering;
        if (!self) co_return;
        _logLine(QStringLiteral("✅ Устройство зарегистрировано / синхронизировано"));
      } else if (serverKey == *ownKey) {
        _logLine(QStringLiteral("✅ Ключ на сервере актуален"));
        // Recorded only if no clear() ran meanwhile; otherwise the next call would start with an
        // answer it never asked for.
        if (epoch == _epoch) _myKeyOnServer = true;
      } else {
        _logLine(
            QStringLiteral("⚠️ Ключ на сервере отличается — явный repair после блокировки "
                           "register"));
        remoteLogger().w(QStringLiteral("E2E: серверный device key отличался локального — repair-key/register"),
                         std::nullopt, std::nullopt, Json{{"deviceId", toStd(deviceId)}});
        auto repairing = _api.registerOrRepairEncryptionDevice(deviceId, deviceName, *ownKey);
        co_await repairing;
        if (!self) co_return;
        _logLine(QStringLiteral("✅ Серверный public_key приведён к локальному (repair-key/register)"));
        if (epoch == _epoch) _myKeyOnServer = true;
      }
      checked = true;
    } catch (...) {
      if (!self) co_return;
      _logLine(QStringLiteral("⚠️ Ошибка проверки ключа: ") +
               encryptionErrorText(std::current_exception()) + QStringLiteral(", пробуем регистрацию..."));
    }
    if (checked) co_return;
    // The last try: it does not depend on what the server listed, and a failure here ends the sync
    // with a log line.
    try {
      auto naming = _deviceIds.getDeviceName();
      const QString deviceName = co_await naming;
      if (!self) co_return;
      auto registering = _api.registerOrRepairEncryptionDevice(deviceId, deviceName, *ownKey);
      co_await registering;
      if (!self) co_return;
      _logLine(QStringLiteral("✅ Устройство зарегистрировано / repair-key выполнен"));
    } catch (...) {
      if (!self) co_return;
      _logLine(QStringLiteral("⚠️ Ошибка регистрации: ") +
               encryptionErrorText(std::current_exception()));
    }
  } catch (...) {
    if (!self) co_return;
    // Reached mainly when the local key or the device id cannot be read, as server errors are
    // handled by the inner blocks.
    const QString error = encryptionErrorText(std::current_exception());
    _logLine(QStringLiteral("⚠️ Ошибка синхронизации ключей: ") + error);
    remoteLogger().e(QStringLiteral("E2E: Key sync before call failed"), error);
  }
}

// Returns the RSA-PSS-SHA256 signature as Base64, the form _verifiesWithAny decodes, or nothing
// when this device holds no private key. Errors from parsing the key or from signing are not
// caught here and reach the awaiting caller.
QCoro::Task<std::optional<QString>> CallEncryptionManager::_sign(QByteArray bytes) {
  auto reading = _encryption.getPrivateKey();
  const std::optional<QString> privateKey = co_await reading;
  if (!privateKey || privateKey->isEmpty()) co_return std::nullopt;
  const crypto::Pkey key = EncryptionService::pemToPrivateKey(*privateKey);
  const QString signature = crypto::encodeBase64(crypto::rsaPssSha256Sign(key, bytes));
  co_return signature;
}

QCoro::Task<std::vector<ContactPublicKey>> CallEncryptionManager::_signerKeys(int64_t userId) {
  // The same lookup that decides whom to seal for: the user's server devices and the key
  // confirmed by QR here; for this user, this device alone.
  auto loading = _loadRecipientKeysForSignalingCached(userId);
  const std::vector<ContactPublicKey> keys = co_await loading;
  std::vector<ContactPublicKey> own;
  for (const ContactPublicKey& key : keys) {
    // A recipient lookup for someone else also brings in this user's own device. Without the
    // filter, a signature made here could pass as that sender's: for sender 7 and own id 1, the
    // keys of 1 have to go.
    if (key.userId == userId) own.push_back(key);
  }
  co_return own;
}

// The signature does not say which device made it, so each key is tried until one fits. An empty
// key list, text that does not decode or an empty signature gives false.
bool CallEncryptionManager::_verifiesWithAny(const std::vector<ContactPublicKey>& keys, const QByteArray& bytes,
                                             const QString& signature) {
  const std::optional<QByteArray> raw = crypto::decodeBase64(signature);
  if (!raw || raw->isEmpty()) return false;
  for (const ContactPublicKey& key : keys) {
    try {
      if (crypto::rsaPssSha256Verify(EncryptionService::pemToPublicKey(key.publicKey), bytes, *raw)) return true;
    } catch (const std::exception&) {
      // A key that does not parse verifies nothing; the next one may.
    }
  }
  return false;
}

}  // namespace tamrix
