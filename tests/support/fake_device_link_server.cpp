/*
 * Plays the server side of linking a new device: start records a pairing, approve attaches the
 * sealed package for a signed-in account, and pull hands it to whoever knows the secret. The four
 * handlers share one map keyed by pairing id. Status and pull go through a common check of expiry
 * and secret, while approve identifies the caller by bearer token instead. The routes must be
 * installed before start is answered, since its reply contains the service's base URL.
 */
#include "support/fake_device_link_server.h"

#include "support/fake_auth_server.h"

#include <QCryptographicHash>

namespace tamrix::testing {
namespace {

FakeResponse failure(int status, const char* detail) { return FakeResponse::json(Json{{"detail", detail}}, status); }

// A body that is no object, a missing key and a value that is no string all give an empty string,
// so the callers have a single case to test for.
QString text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return {};
  return QString::fromStdString(body[key].get<std::string>());
}

}  // namespace

FakeDeviceLinkServer::FakeDeviceLinkServer(FakeAuthServer& auth, std::function<QDateTime()> now)
    : _auth(auth), _clock(std::move(now)) {}

// A clock given to the constructor lets a test move past the expiry without waiting.
QDateTime FakeDeviceLinkServer::_now() const { return _clock ? _clock() : QDateTime::currentDateTimeUtc(); }

void FakeDeviceLinkServer::install(FakeService& service) {
  _service = &service;
  service.on("POST", "/api/v1/device-link/start", [this](const RecordedRequest& r) { return _start(r); });
  service.on("POST", "/api/v1/device-link/status", [this](const RecordedRequest& r) { return _status(r); });
  service.on("POST", "/api/v1/device-link/approve", [this](const RecordedRequest& r) { return _approve(r); });
  service.on("POST", "/api/v1/device-link/pull", [this](const RecordedRequest& r) { return _pull(r); });
}

// Also finds pairings that have expired, as expiry is judged by the handlers and does not remove
// the entry. The pointer is valid until a pull erases the pairing.
const FakeDeviceLinkServer::Pairing* FakeDeviceLinkServer::pairing(const QString& id) const {
  auto it = _pairings.find(id);
  return it == _pairings.end() ? nullptr : &it->second;
}

FakeResponse FakeDeviceLinkServer::_start(const RecordedRequest& request) {
  const Json body = request.json().value_or(Json());
  Pairing pairing;
  pairing.id = text(body, "pairing_id");
  pairing.secretHash = text(body, "pairing_secret_hash").toLower();
  pairing.deviceId = text(body, "device_id");
  pairing.deviceName = text(body, "device_name");
  pairing.deviceType = text(body, "device_type");
  // A SHA-256 hash is 32 bytes, so 64 hex digits; the length is checked, the digits are not. The
  // hash was put in lower case above because toHex() produces lower case and `_checked` compares
  // the text exactly.
  if (pairing.id.isEmpty() || pairing.secretHash.size() != 64) return failure(400, "Некорректный запрос");
  pairing.expiresAt = _now().addSecs(5 * 60);
  // Starting again with the same id replaces the pairing, including an approval it already had.
  _pairings[pairing.id] = pairing;
  return FakeResponse::json(Json{{"pairing_id", pairing.id.toStdString()},
                                 {"expires_at", pairing.expiresAt.toString(Qt::ISODateWithMs).toStdString()},
                                 {"server_url", _service->baseUrl().toStdString()}});
}

FakeDeviceLinkServer::Pairing* FakeDeviceLinkServer::_checked(const Json& body, FakeResponse& refusal) {
  auto it = _pairings.find(text(body, "pairing_id"));
  // Expiry comes before the secret, so an expired pairing gives 404 even with a wrong secret. The
  // limit itself still counts as live: a pairing started at 12:00:00.000 is accepted at
  // 12:05:00.000 and refused a millisecond later.
  if (it == _pairings.end() || _now() > it->second.expiresAt) {
    refusal = failure(404, "Сессия привязки не найдена или истекла");
    return nullptr;
  }
  const QString hash = QString::fromLatin1(
      QCryptographicHash::hash(text(body, "pairing_secret").toUtf8(), QCryptographicHash::Sha256).toHex());
  if (hash != it->second.secretHash) {
    refusal = failure(403, "Неверный secret");
    return nullptr;
  }
  return &it->second;
}

FakeResponse FakeDeviceLinkServer::_status(const RecordedRequest& request) {
  FakeResponse refusal;
  Pairing* found = _checked(request.json().value_or(Json()), refusal);
  if (!found) return refusal;
  return FakeResponse::json(Json{
      {"status", found->approvedBy.isEmpty() ? "waiting" : "approved"},
      {"device", {{"device_name", found->deviceName.toStdString()}, {"device_type", found->deviceType.toStdString()}}},
      {"expires_at", found->expiresAt.toString(Qt::ISODateWithMs).toStdString()}});
}

FakeResponse FakeDeviceLinkServer::_approve(const RecordedRequest& request) {
  const std::optional<QString> slot = _auth.slotOfBearer(request);
  if (!slot) return failure(401, "Требуется авторизация");
  const Json body = request.json().value_or(Json());
  auto it = _pairings.find(text(body, "pairing_id"));
  if (it == _pairings.end() || _now() > it->second.expiresAt)
    return failure(404, "Сессия привязки не найдена или истекла");
  // The first approval stands; a second one cannot replace the package.
  if (!it->second.approvedBy.isEmpty()) return failure(409, "Сессия привязки уже подтверждена");
  const QString package = text(body, "encrypted_package");
  if (package.isEmpty()) return failure(400, "Некорректный запрос");
  // Nothing is written until the checks have passed, so a refused request leaves the pairing
  // waiting. A filled `approvedBy` is also what status and pull read as "approved".
  it->second.approvedBy = *slot;
  it->second.encryptedPackage = package;
  return FakeResponse::json(Json{{"ok", true}});
}

FakeResponse FakeDeviceLinkServer::_pull(const RecordedRequest& request) {
  FakeResponse refusal;
  Pairing* found = _checked(request.json().value_or(Json()), refusal);
  if (!found) return refusal;
  if (found->approvedBy.isEmpty()) return FakeResponse::json(Json{{"status", "waiting"}});
  // The package is handed out once; the pairing is gone after it.
  const Json reply{{"status", "approved"}, {"encrypted_package", found->encryptedPackage.toStdString()}};
  // `found` points into the map, so the reply had to be built before this line. Later status and
  // pull requests for the id get 404.
  _pairings.erase(found->id);
  return FakeResponse::json(reply);
}

}  // namespace tamrix::testing
