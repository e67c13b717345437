/*
 * Plays the server side of key-based sign-in from in-memory maps, together with the profile,
 * device and encryption-key routes that depend on it. A client registers a public key, asks for a
 * challenge, signs it and receives an access and a refresh token; the other routes, apart from
 * token refresh, turn the bearer token back into an account slot before they answer. Both tokens
 * of a session carry one family number, so revoking that number ends the session without touching
 * its token entries. Slots are trimmed and upper-cased before they serve as map keys. Answers
 * scripted for a path go out first, in place of the real endpoint.
 */
#include "support/fake_auth_server.h"

#include "support/fake_service.h"

#include <QDateTime>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

namespace tamrix::testing {
namespace {

QByteArray randomBytes(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) bytes.fill('\0');
  return bytes;
}

// 24 random bytes make exactly 32 Base64 characters (24 * 8 / 6), so no padding arises. The
// URL-safe alphabet lets the token travel in a header or JSON without escaping.
QString randomToken(const char* prefix) {
  return QString::fromLatin1(prefix) +
         QString::fromLatin1(randomBytes(24).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Each byte picks one of 36 characters by its remainder: 37 % 36 = 1 gives 'B'. The result is
// already upper case, the form account() looks up. Uniqueness is not checked here; addAccount
// draws again when a slot is taken.
QString randomSlot() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QString slot;
  for (unsigned char byte : randomBytes(6)) slot += QLatin1Char(alphabet[byte % 36]);
  return slot;
}

// Expects the raw key and signature, not their Base64 text. The lengths are checked first because
// Ed25519 fixes them at 32 and 64 bytes; a wrong length counts as a failed verification.
bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                  static_cast<size_t>(publicKey.size())),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
  // separate digest for this key type. For the same reason the message goes through the one-shot
  // EVP_DigestVerify rather than in pieces.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match: 0 is a wrong signature and a negative value an error, so converting the
  // result straight to bool would accept errors.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          static_cast<size_t>(signature.size()), reinterpret_cast<const unsigned char*>(message.data()),
                          static_cast<size_t>(message.size())) == 1;
}

FakeResponse error(int status, const char* detail) { return FakeResponse::json(Json{{"error", detail}}, status); }

// Absent, null and non-text values all come back as nullopt, so a caller using value_or(QString())
// treats them like empty text. The object test comes first because a missing or unreadable body
// reaches this as a null Json.
std::optional<QString> textField(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return std::nullopt;
  return jsonString(body[key]);
}

// The body is an object with exactly these keys.
bool hasExactKeys(const Json& body, std::initializer_list<const char*> keys) {
  // Equal counts plus every listed key present leave no room for an extra one: with two keys
  // listed, a body of three fails on size and a body with one misspelt key fails on contains. The
  // listed keys must be distinct for this to hold.
  if (!body.is_object() || body.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!body.contains(key)) return false;
  }
  return true;
}

}  // namespace

void FakeAuthServer::install(FakeService& service) {
  using Endpoint = FakeResponse (FakeAuthServer::*)(const RecordedRequest&);
  // Wraps an endpoint so that a scripted answer replaces it entirely: no token is checked, no
  // state changes and no counter moves for that request. The registered handler keeps a pointer to
  // this object, which must therefore live as long as the service can deliver requests.
  auto route = [this, &service](const char* method, const char* path, Endpoint endpoint) {
    service.on(method, path, [this, endpoint](const RecordedRequest& request) {
      // The lookup uses the path of the request, not the registered pattern, so answers for a
      // wildcard route are scripted under the concrete path. The method plays no part: GET and
      // DELETE on one path would share a queue.
      auto scripted = _scripted.find(request.path);
      if (scripted != _scripted.end() && !scripted->second.empty()) {
        FakeResponse answer = scripted->second.front();
        scripted->second.pop_front();
        return answer;
      }
      return (this->*endpoint)(request);
    });
  };
  route("POST", "/api/v1/auth/register-key", &FakeAuthServer::_registerKey);
  route("POST", "/api/v1/auth/challenge", &FakeAuthServer::_challenge);
  route("POST", "/api/v1/auth/verify-signature", &FakeAuthServer::_verifySignature);
  route("POST", "/api/v1/auth/refresh-token", &FakeAuthServer::_refreshToken);
  route("GET", "/api/v1/auth/me", &FakeAuthServer::_me);
  route("GET", "/api/v1/crypto-users/*", &FakeAuthServer::_cryptoUser);
  route("POST", "/api/v1/encryption/devices/register", &FakeAuthServer::_registerEncryptionDevice);
  route("POST", "/api/v1/encryption/devices/repair-key", &FakeAuthServer::_repairEncryptionKey);
  route("POST", "/api/v1/encryption/keys/batch-devices", &FakeAuthServer::_batchDevices);
  route("POST", "/api/v1/encryption/keys/batch", &FakeAuthServer::_batchKeys);
  route("GET", "/api/v1/auth/devices", &FakeAuthServer::_devices);
  route("DELETE", "/api/v1/auth/devices/*", &FakeAuthServer::_revokeOwnDevice);
}

// Answers are appended, so repeated calls for one path add to what is still waiting. They are used
// up in order, one per request, after which the real endpoint answers again.
void FakeAuthServer::scriptNext(const QString& path, const std::vector<FakeResponse>& answers) {
  auto& queue = _scripted[path];
  queue.insert(queue.end(), answers.begin(), answers.end());
}

// Returns the slot actually given, which callers must use: an empty or already taken slotId is
// replaced by a random one. " ab12cd " becomes "AB12CD" if that is free.
QString FakeAuthServer::addAccount(const QByteArray& publicKey, const QString& slotId) {
  QString slot = slotId.trimmed().toUpper();
  while (slot.isEmpty() || _accounts.contains(slot)) slot = randomSlot();
  Account account;
  account.slotId = slot;
  account.userId = _nextUserId++;
  account.publicKey = publicKey;
  account.displayName = QStringLiteral("User ") + slot;
  _accounts[slot] = account;
  return slot;
}

// Accepts a slot in any case and with surrounding spaces; null when there is no such account. The
// pointer leads into the map, so it must not be used after removeAccount has erased that account.
FakeAuthServer::Account* FakeAuthServer::account(const QString& slotId) {
  auto it = _accounts.find(slotId.trimmed().toUpper());
  return it == _accounts.end() ? nullptr : &it->second;
}

std::vector<QString> FakeAuthServer::slotIds() const {
  std::vector<QString> slots;
  for (const auto& [slot, account] : _accounts) slots.push_back(slot);
  return slots;
}

// Leaves refresh tokens and families alone, so a client that gets a 401 afterwards can still
// refresh and go on with the same session.
void FakeAuthServer::expireAccessTokens() {
  for (auto& [token, access] : _access) access.expired = true;
}

// Opens a family of its own with no refresh token, so this session cannot be renewed. The slot is
// not checked against the accounts; _me answers 404 for a token whose slot has none.
QString FakeAuthServer::issueAccessToken(const QString& slotId) {
  const QString token = randomToken("at_");
  _access[token] = Access{slotId.trimmed().toUpper(), _nextFamily++, false};
  return token;
}

std::pair<QString, QString> FakeAuthServer::issueTokenPair(const QString& slotId) {
  const Json session = _issueSession(slotId.trimmed().toUpper(), _nextFamily++);
  return {*jsonString(session["token"]), *jsonString(session["refresh_token"])};
}

// Expiry belongs to a single token, revocation to its whole family. The family is looked up at
// each check, which is why adding one number to _revoked cuts off every access token of a session
// at once.
bool FakeAuthServer::isAccessTokenValid(const QString& token) const {
  auto it = _access.find(token);
  return it != _access.end() && !it->second.expired && !_revoked.contains(it->second.family);
}

// id and user_id hold the same number; the text slot is separate. Empty profile fields are left
// out rather than sent as empty text.
Json FakeAuthServer::_userJson(const Account& account) const {
  Json user{{"id", account.userId},
            {"user_id", account.userId},
            {"slot_id", toStd(account.slotId)},
            {"display_name", toStd(account.displayName)}};
  if (!account.about.isEmpty()) user["about"] = toStd(account.about);
  if (!account.avatarUrl.isEmpty()) user["avatar_url"] = toStd(account.avatarUrl);
  if (!account.avatarFileId.isEmpty()) user["avatar_file_id"] = toStd(account.avatarFileId);
  return user;
}

void FakeAuthServer::removeAccount(const QString& slotId) {
  const QString slot = slotId.trimmed().toUpper();
  // Tokens are not erased but refused through their families. A later account under the same slot
  // therefore does not bring the old tokens back to life.
  if (!_accounts.erase(slot)) return;
  for (const auto& [token, access] : _access)
    if (access.slot == slot) _revoked.insert(access.family);
  for (const auto& [token, refresh] : _refresh)
    if (refresh.slot == slot) _revoked.insert(refresh.family);
}

// The caller chooses the family: a new number for a sign-in, the existing one for a refresh.
// Earlier access tokens of the family stay valid until they are expired or the family is revoked.
Json FakeAuthServer::_issueSession(const QString& slotId, int64_t family) {
  const QString token = randomToken("at_");
  const QString refresh = randomToken("rt_");
  _access[token] = Access{slotId, family, false};
  _refresh[refresh] = Refresh{slotId, family, false};
  return Json{{"token", toStd(token)}, {"refresh_token", toStd(refresh)}};
}

std::optional<QString> FakeAuthServer::_slotOfBearer(const RecordedRequest& request) const {
  const QByteArray header = request.header("Authorization");
  if (!header.startsWith("Bearer ")) return std::nullopt;
  return slotOfToken(QString::fromUtf8(header.mid(7)).trimmed());
}

std::optional<QString> FakeAuthServer::slotOfToken(const QString& token) const {
  if (!isAccessTokenValid(token)) return std::nullopt;
  return _access.at(token).slot;
}

// Creates the account but issues no tokens; the client still has to pass challenge and
// verify-signature. A wrong set of fields gives 422, while a key that does not decode to 32 bytes
// gives 400. In the reply the outer user_id is the text slot, whereas user.user_id is the number.
FakeResponse FakeAuthServer::_registerKey(const RecordedRequest& request) {
  const Json body = request.json().value_or(Json());
  if (!hasExactKeys(body, {"public_key", "display_name", "device_id", "device_name", "device_type"})) {
    return error(422, kBadRequest);
  }
  const auto keyText = textField(body, "public_key");
  const QByteArray key = QByteArray::fromBase64(keyText.value_or(QString()).toLatin1());
  if (key.size() != 32) return error(400, kBadRequest);
  const QString slot = addAccount(key);
  _rememberDevice(_accounts[slot], body);
  return FakeResponse::json(Json{{"user_id", toStd(slot)}, {"user", _userJson(_accounts[slot])}});
}

FakeResponse FakeAuthServer::_challenge(const RecordedRequest& request) {
  const Json body = request.json().value_or(Json());
  const auto slot = textField(body, "user_id");
  if (!slot || !_accounts.contains(slot->trimmed().toUpper())) return error(404, kUnknownUser);
  const QString challenge = QString::fromLatin1(randomBytes(32).toBase64());
  // Keyed by the challenge text, so one slot may have several outstanding at once, each tied to
  // the slot that asked for it.
  _challenges[challenge] = slot->trimmed().toUpper();
  ++_challengesIssued;
  return FakeResponse::json(Json{{"challenge", toStd(challenge)}});
}

FakeResponse FakeAuthServer::_verifySignature(const RecordedRequest& request) {
  const Json body = request.json().value_or(Json());
  if (!hasExactKeys(body, {"user_id", "challenge", "signature", "device_id", "device_name", "device_type"})) {
    return error(422, kBadRequest);
  }
  const QString slot = textField(body, "user_id").value_or(QString()).trimmed().toUpper();
  const QString challenge = textField(body, "challenge").value_or(QString());
  const QString deviceId = textField(body, "device_id").value_or(QString());
  Account* owner = account(slot);
  if (!owner) return error(404, kUnknownUser);
  auto issued = _challenges.find(challenge);
  // A challenge presented under another slot is refused before the erase below, so it remains
  // usable by the slot it was issued to.
  if (issued == _challenges.end() || issued->second != slot) return error(401, kBadChallenge);
  // One verification per challenge, whatever its outcome.
  _challenges.erase(issued);
  const auto signature = QByteArray::fromBase64Encoding(textField(body, "signature").value_or(QString()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
  // The signed message is the Base64 text of the challenge as sent, not the 32 bytes it encodes. A
  // client that decodes it before signing fails here.
  if (!signature || !verifyEd25519(owner->publicKey, challenge.toUtf8(), *signature)) {
    return error(401, kWrongSignature);
  }
  // These refusals come after the signature check, so only a holder of the account key learns that
  // the device is revoked or unlinked. The challenge is spent by then, and a retry needs a new
  // one.
  if (owner->revokedDevices.contains(deviceId)) return error(403, kDeviceRevoked);
  if (owner->deviceLinkRequired) return error(403, kDeviceNotLinked);
  _rememberDevice(*owner, body);
  Json reply = _issueSession(slot, _nextFamily++);
  reply["user"] = _userJson(*owner);
  return FakeResponse::json(reply);
}

// Each refresh token works once and is exchanged for a new pair of the same family. Say family 7
// holds rt_a: using it yields rt_b, also in family 7; presenting rt_a again revokes 7, and rt_b
// stops working with it. Later attempts stop at the first check, so the callback and the count do
// not repeat for that family.
FakeResponse FakeAuthServer::_refreshToken(const RecordedRequest& request) {
  ++_refreshRequests;
  const QString presented = textField(request.json().value_or(Json()), "refresh_token").value_or(QString());
  auto it = _refresh.find(presented);
  if (it == _refresh.end() || _revoked.contains(it->second.family)) return error(401, kRefreshRevoked);
  if (it->second.used) {
    // A rotated token came back: someone holds a copy, so the whole session goes.
    if (onSessionRevoked) onSessionRevoked(it->second.slot, QStringLiteral("refresh_token_reuse"));
    _revoked.insert(it->second.family);
    ++_revokedFamilies;
    return error(401, kRefreshRevoked);
  }
  it->second.used = true;
  // Copied so that the slot and family do not depend on a map entry while _issueSession adds new
  // tokens to the same map.
  const Refresh used = it->second;
  Json reply = _issueSession(used.slot, used.family);
  if (Account* owner = account(used.slot)) reply["user"] = _userJson(*owner);
  return FakeResponse::json(reply);
}

FakeResponse FakeAuthServer::_me(const RecordedRequest& request) {
  const auto slot = _slotOfBearer(request);
  if (!slot) return error(401, kInvalidToken);
  Account* owner = account(*slot);
  if (!owner) return error(404, kUnknownUser);
  return FakeResponse::json(Json{{"user", _userJson(*owner)}});
}

FakeResponse FakeAuthServer::_cryptoUser(const RecordedRequest& request) {
  if (!_slotOfBearer(request)) return error(401, kInvalidToken);
  const QString slot = request.path.section(QLatin1Char('/'), -1);
  Account* owner = account(slot);
  // An unknown slot is answered with a null user, unlike the 404 of _me, so a client has to look
  // inside the body.
  if (!owner) return FakeResponse::json(Json{{"user", nullptr}});
  Json user{{"user_id", owner->userId}, {"slot_id", toStd(owner->slotId)}, {"display_name", toStd(owner->displayName)}};
  // Sent even when empty here, whereas _userJson omits an empty about.
  user["about"] = toStd(owner->about);
  if (!owner->avatarUrl.isEmpty()) user["avatar_url"] = toStd(owner->avatarUrl);
  if (!owner->lastSeenAt.isEmpty()) user["last_seen_at"] = toStd(owner->lastSeenAt);
  return FakeResponse::json(Json{{"user", user}});
}

FakeResponse FakeAuthServer::_registerEncryptionDevice(const RecordedRequest& request) {
  const auto slot = _slotOfBearer(request);
  if (!slot) return error(401, kInvalidToken);
  const Json body = request.json().value_or(Json());
  const auto deviceId = textField(body, "deviceId");
  const auto publicKey = textField(body, "publicKey");
  if (!deviceId || !publicKey || publicKey->isEmpty()) return error(400, kBadRequest);
  // The account is dereferenced without a check: removeAccount revokes the tokens of its slot, so
  // a removed account's bearer has already been turned away above.
  _storeEncryptionKey(*account(*slot), *deviceId, *publicKey, false);
  return FakeResponse::json(Json{{"ok", true}});
}

// Register and repair differ only in the version. A first key gets 1, registering the device again
// keeps 1 even with a different key, and a repair then makes it 2. Repairing an unknown device
// also starts at 1.
void FakeAuthServer::_storeEncryptionKey(Account& owner, const QString& deviceId, const QString& publicKey,
                                         bool repair) {
  // Must be read before the key is stored, since the next line makes every device look known.
  const bool known = owner.encryptionKeys.contains(deviceId);
  owner.encryptionKeys[deviceId] = publicKey;
  owner.encryptionKeyVersions[deviceId] = known && repair ? owner.encryptionKeyVersions[deviceId] + 1
                                          : known         ? owner.encryptionKeyVersions[deviceId]
                                                          : 1;
  owner.encryptionKeyTimes[deviceId] = _keyTime;
  owner.latestEncryptionDevice = deviceId;
}

FakeResponse FakeAuthServer::_repairEncryptionKey(const RecordedRequest& request) {
  const auto slot = _slotOfBearer(request);
  if (!slot) return error(401, kInvalidToken);
  const Json body = request.json().value_or(Json());
  const auto deviceId = textField(body, "deviceId");
  const auto publicKey = textField(body, "publicKey");
  if (!deviceId || !publicKey || publicKey->isEmpty()) return error(400, kBadRequest);
  _storeEncryptionKey(*account(*slot), *deviceId, *publicKey, true);
  return FakeResponse::json(Json{{"ok", true}});
}

FakeAuthServer::Account* FakeAuthServer::_accountOfUser(int64_t userId) {
  for (auto& [slot, owner] : _accounts) {
    if (owner.userId == userId) return &owner;
  }
  return nullptr;
}

// Entries that are not integers are dropped and repeats are kept: [5, "6", 5] gives 5, 5, so a
// batch answer lists user 5 twice. A malformed body gives an empty list, not an error.
std::vector<int64_t> FakeAuthServer::_requestedUserIds(const RecordedRequest& request) const {
  std::vector<int64_t> ids;
  const Json body = request.json().value_or(Json());
  if (!body.is_object() || !body.contains("userIds") || !body["userIds"].is_array()) return ids;
  for (const Json& id : body["userIds"]) {
    if (id.is_number_integer()) ids.push_back(id.get<int64_t>());
  }
  return ids;
}

// Lists every encryption device of each requested user, while _batchKeys gives one key per user.
// Unknown users are skipped silently.
FakeResponse FakeAuthServer::_batchDevices(const RecordedRequest& request) {
  if (!_slotOfBearer(request)) return error(401, kInvalidToken);
  Json devices = Json::array();
  for (int64_t userId : _requestedUserIds(request)) {
    Account* owner = _accountOfUser(userId);
    if (!owner) continue;
    for (const auto& [deviceId, publicKey] : owner->encryptionKeys) {
      Json entry{{"user_id", userId},
                 {"device_id", toStd(deviceId)},
                 {"public_key", toStd(publicKey)},
                 {"key_version", owner->encryptionKeyVersions[deviceId]},
                 {"updated_at", toStd(owner->encryptionKeyTimes[deviceId])}};
      if (auto extra = owner->deviceEntryExtras.find(deviceId); extra != owner->deviceEntryExtras.end()) {
        // Applied last, so an extra with the name of a standard field replaces it in the answer.
        for (auto it = extra->second.begin(); it != extra->second.end(); ++it) entry[it.key()] = it.value();
      }
      devices.push_back(std::move(entry));
    }
  }
  return FakeResponse::json(Json{{"devices", devices}});
}

FakeResponse FakeAuthServer::_batchKeys(const RecordedRequest& request) {
  if (!_slotOfBearer(request)) return error(401, kInvalidToken);
  Json keys = Json::array();
  for (int64_t userId : _requestedUserIds(request)) {
    Account* owner = _accountOfUser(userId);
    if (!owner || owner->latestEncryptionDevice.isEmpty()) continue;
    // The device stored most recently, by register or repair, speaks for the user; a user with no
    // stored key was skipped above.
    const QString& device = owner->latestEncryptionDevice;
    keys.push_back(Json{{"user_id", userId},
                        {"public_key", toStd(owner->encryptionKeys[device])},
                        {"key_version", owner->encryptionKeyVersions[device]},
                        {"created_at", toStd(owner->encryptionKeyTimes[device])}});
  }
  return FakeResponse::json(Json{{"keys", keys}});
}

// Adds the device or updates it in place, so repeated sign-ins with one device_id leave a single
// entry with the newest name, type and time.
void FakeAuthServer::_rememberDevice(Account& owner, const Json& body) {
  const QString deviceId = textField(body, "device_id").value_or(QString());
  const QString deviceName = textField(body, "device_name").value_or(QString());
  const QString deviceType = textField(body, "device_type").value_or(QString());
  const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  auto known = std::find_if(owner.signedInDevices.begin(), owner.signedInDevices.end(),
                            [&](const Account::SignedInDevice& d) { return d.deviceId == deviceId; });
  if (known == owner.signedInDevices.end()) {
    owner.signedInDevices.push_back({deviceId, deviceName, now, deviceType});
  } else {
    known->deviceName = deviceName;
    known->deviceType = deviceType;
    known->lastSeenAt = now;
  }
}

FakeResponse FakeAuthServer::_devices(const RecordedRequest& request) {
  const auto slot = _slotOfBearer(request);
  if (!slot) return error(401, kInvalidToken);
  Account* owner = account(*slot);
  if (!owner) return error(404, kUnknownUser);
  Json devices = Json::array();
  for (const Account::SignedInDevice& device : owner->signedInDevices) {
    devices.push_back(Json{{"device_id", toStd(device.deviceId)},
                           {"device_name", toStd(device.deviceName)},
                           {"device_type", toStd(device.deviceType)},
                           {"is_active", !owner->revokedDevices.contains(device.deviceId)},
                           {"last_active_at", toStd(device.lastSeenAt)}});
  }
  return FakeResponse::json(Json{{"devices", devices}});
}

FakeResponse FakeAuthServer::_revokeOwnDevice(const RecordedRequest& request) {
  const auto slot = _slotOfBearer(request);
  if (!slot) return error(401, kInvalidToken);
  Account* owner = account(*slot);
  if (!owner) return error(404, kUnknownUser);
  // The id is one path segment as the client encoded it; anything longer is no device route.
  const QString prefix = QStringLiteral("/api/v1/auth/devices/");
  // The raw target is used so that an encoded slash stays part of the id: "a%2Fb" passes the
  // single-segment test and is decoded to "a/b" only afterwards. The query is cut off first.
  const QString target = QString::fromUtf8(request.target).section(QLatin1Char('?'), 0, 0);
  const QString encoded = target.startsWith(prefix) ? target.mid(prefix.size()) : QString();
  if (encoded.isEmpty() || encoded.contains(QLatin1Char('/'))) return error(404, kBadRequest);
  const QString deviceId = QUrl::fromPercentEncoding(encoded.toUtf8());
  const bool known = std::any_of(owner->signedInDevices.begin(), owner->signedInDevices.end(),
                                 [&](const Account::SignedInDevice& d) { return d.deviceId == deviceId; });
  if (!known) return error(404, "Устройство не найдено");
  revokeDevice(*slot, deviceId);
  return FakeResponse::json(Json{{"success", true}});
}

// Bars the device from its next verify-signature; access and refresh tokens already issued are not
// touched. The callback runs before the device is marked, and the account must still exist when it
// returns.
void FakeAuthServer::revokeDevice(const QString& slotId, const QString& deviceId) {
  Account* owner = account(slotId);
  if (!owner) return;
  if (onSessionRevoked) onSessionRevoked(owner->slotId, QStringLiteral("device_revoked"));
  owner->revokedDevices.insert(deviceId);
}

}  // namespace tamrix::testing
