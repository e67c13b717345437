/*
 * Answers the cloud backup routes from maps held in memory. Setup, status and upload find their
 * slot through the account bearer token, which the auth server resolves. Sign-in instead takes a
 * slot id and cloud password from the body, compares hashes and records a new session token for
 * that slot. Download accepts only such a session token, so a client must set a password and sign
 * in before it can fetch anything.
 */
#include "support/fake_cloud_backup_server.h"

#include "support/fake_auth_server.h"

#include <QUrl>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tamrix::testing {
namespace {

FakeResponse failure(int status, const char* message, const char* code) {
  return FakeResponse::json(Json{{"error", {{"message", message}, {"code", code}}}}, status);
}

// Yields an empty string for a non-object body, a missing key or a non-string value, so handlers
// need only one check for bad input.
QString text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return {};
  return QString::fromStdString(body[key].get<std::string>());
}

QByteArray randomBytes(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()) != 1) bytes.fill('\0');
  return bytes;
}

// The same password and salt give the same 32 bytes, the SHA-256 output length, which lets `_auth`
// derive the hash again and compare.
QByteArray hashPassword(const QString& password, const QByteArray& salt) {
  const QByteArray utf8 = password.toUtf8();
  QByteArray out(32, '\0');
  PKCS5_PBKDF2_HMAC(utf8.constData(), utf8.size(), reinterpret_cast<const unsigned char*>(salt.constData()),
                    salt.size(), 10000, EVP_sha256(), out.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace

// Only a reference is kept, so the auth server must outlive this object.
FakeCloudBackupServer::FakeCloudBackupServer(FakeAuthServer& auth) : _authServer(auth) {}

void FakeCloudBackupServer::install(FakeService& service) {
  service.on("POST", "/api/v1/backups/cloud/access/setup", [this](const RecordedRequest& r) { return _setup(r); });
  service.on("GET", "/api/v1/backups/cloud/access/status", [this](const RecordedRequest& r) { return _status(r); });
  service.on("POST", "/api/v1/backups/cloud/auth", [this](const RecordedRequest& r) { return _auth(r); });
  service.on("POST", "/api/v1/backups/cloud", [this](const RecordedRequest& r) { return _upload(r); });
  service.on("GET", "/api/v1/backups/cloud/*", [this](const RecordedRequest& r) { return _download(r); });
}

// A creation time set by the test is kept; only an invalid one is replaced by the current time.
void FakeCloudBackupServer::store(const QString& slot, StoredBackup backup) {
  if (!backup.createdAt.isValid()) backup.createdAt = QDateTime::currentDateTimeUtc();
  _slots[slot].backups.push_back(std::move(backup));
}

Json FakeCloudBackupServer::_entryJson(const StoredBackup& backup) {
  // The size goes out as a decimal string, so 1024 bytes become "1024", and an absent comment
  // becomes null.
  Json entry{{"id", backup.id.toStdString()},
             {"filename", backup.filename.toStdString()},
             {"comment", backup.comment ? Json(backup.comment->toStdString()) : Json()},
             {"sizeBytes", QString::number(backup.bytes.size()).toStdString()},
             {"createdAt", backup.createdAt.toString(Qt::ISODateWithMs).toStdString()}};
  return entry;
}

FakeResponse FakeCloudBackupServer::_setup(const RecordedRequest& request) {
  const std::optional<QString> slot = _authServer.slotOfBearer(request);
  if (!slot) return failure(401, "Требуется авторизация", "unauthorized");
  const QString password = text(request.json().value_or(Json()), "cloud_password");
  // A missing password reads as empty and is refused here too. The length counts UTF-16 units:
  // seven fail, eight pass.
  if (password.size() < 8) return failure(400, "Пароль cloud backup должен быть минимум 8 символов", "weak_password");
  Slot& state = _slots[*slot];
  // Running setup again replaces salt and hash together, while the slot's backups stay.
  state.salt = randomBytes(16);
  state.hash = hashPassword(password, state.salt);
  return FakeResponse::json(Json{{"ok", true}});
}

FakeResponse FakeCloudBackupServer::_status(const RecordedRequest& request) {
  const std::optional<QString> slot = _authServer.slotOfBearer(request);
  if (!slot) return failure(401, "Требуется авторизация", "unauthorized");
  // Indexing creates an empty slot if there was none, so presence in the map does not mean
  // configured; a non-empty hash does.
  return FakeResponse::json(Json{{"slot_id", slot->toStdString()}, {"configured", !_slots[*slot].hash.isEmpty()}});
}

FakeResponse FakeCloudBackupServer::_auth(const RecordedRequest& request) {
  const Json body = request.json().value_or(Json());
  const QString slot = text(body, "slot_id");
  auto found = _slots.find(slot);
  // Uses `find` so that an unknown id adds no slot. Unknown slot, unset password and wrong
  // password share one answer.
  if (found == _slots.end() || found->second.hash.isEmpty() ||
      hashPassword(text(body, "cloud_password"), found->second.salt) != found->second.hash)
    return failure(401, "Неверный ID или пароль cloud backup", "invalid_credentials");
  // 24 random bytes give a token of 48 hex characters.
  const QString token = QString::fromLatin1(randomBytes(24).toHex());
  _sessions[token] = slot;
  Json list = Json::array();
  for (const StoredBackup& backup : found->second.backups) list.push_back(_entryJson(backup));
  return FakeResponse::json(
      Json{{"slot_id", slot.toStdString()}, {"session_token", token.toStdString()}, {"backups", list}});
}

FakeResponse FakeCloudBackupServer::_upload(const RecordedRequest& request) {
  const std::optional<QString> slot = _authServer.slotOfBearer(request);
  if (!slot) return failure(401, "Требуется авторизация", "unauthorized");
  const Json body = request.json().value_or(Json());
  // Decoding stops at the first invalid character, so malformed base64 gets the same 400 as an
  // empty backup.
  const auto bytes = QByteArray::fromBase64Encoding(text(body, "encrypted_backup_base64").toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes || bytes.decoded.isEmpty()) return failure(400, "Пустой бэкап", "invalid_backup");
  StoredBackup backup;
  backup.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  backup.filename = text(body, "filename");
  // An empty comment string is kept as a comment; a missing or non-string one stays unset.
  if (body.contains("comment") && body["comment"].is_string()) backup.comment = text(body, "comment");
  backup.bytes = *bytes;
  backup.metadata = body.contains("metadata") ? body["metadata"] : Json();
  backup.createdAt = QDateTime::currentDateTimeUtc();
  _slots[*slot].backups.push_back(backup);
  return FakeResponse::json(Json{{"backup", _entryJson(backup)}});
}

FakeResponse FakeCloudBackupServer::_download(const RecordedRequest& request) {
  // The id is one percent-encoded segment: read it from the target as sent, not the decoded path.
  const QByteArray prefix("/api/v1/backups/cloud/");
  const QByteArray suffix("/download");
  // Cuts the query off first, or the suffix test would fail. For ".../cloud/a%2Fb/download?x=1"
  // the raw id is "a%2Fb" and the decoded id "a/b".
  QByteArray target =
      request.target.left(request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
  if (!target.startsWith(prefix) || !target.endsWith(suffix)) return failure(404, "Not Found", "not_found");
  // Recorded before the session checks, so tests can read it even after a 401.
  _lastDownloadTarget = request.target;
  const QByteArray rawId = target.mid(prefix.size(), target.size() - prefix.size() - suffix.size());
  // Must run before decoding: a literal slash means extra segments, while an encoded one belongs
  // to the id.
  if (rawId.contains('/')) return failure(404, "Бэкап не найден", "not_found");
  const QString id = QUrl::fromPercentEncoding(rawId);
  QByteArray auth = request.header("Authorization");
  if (!auth.startsWith("Bearer ")) return failure(401, "Требуется сессия cloud backup", "unauthorized");
  auto session = _sessions.find(QString::fromLatin1(auth.mid(7)));
  if (session == _sessions.end()) return failure(401, "Требуется сессия cloud backup", "unauthorized");
  // Searches only the session's own slot, so another slot's id gives 404. With duplicate ids the
  // earliest stored wins.
  for (const StoredBackup& backup : _slots[session->second].backups)
    if (backup.id == id) return FakeResponse::text(backup.bytes, 200, "application/octet-stream");
  return failure(404, "Бэкап не найден", "not_found");
}

}  // namespace tamrix::testing
