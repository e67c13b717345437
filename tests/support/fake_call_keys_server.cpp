/*
 * Stores key bundles per call and lists them back, and reports the devices of the asking account
 * from the account store. A request is tied to an account by its bearer token before its path or
 * body is looked at, and the publisher's user id comes from that account, not from the body. A
 * stored bundle is announced through the callback at once, even while the answer is held back.
 */
#include "support/fake_call_keys_server.h"

#include "support/fake_auth_server.h"

namespace tamrix::testing {
namespace {

FakeResponse error(int status, const char* detail) { return FakeResponse::json(Json{{"error", detail}}, status); }

}  // namespace

void FakeCallKeysServer::install(FakeService& service) {
  service.on("GET", "/api/v1/encryption/devices/my", [this](const RecordedRequest& r) { return _myDevices(r); });
  service.on("*", "/api/v1/encryption/calls/*", [this](const RecordedRequest& r) {
    FakeResponse answer = _callKeys(r);
    // Attached to whatever came back, so error answers wait at the gate as well.
    if (_hold) answer.heldBy(_hold);
    return answer;
  });
}

FakeResponse FakeCallKeysServer::_myDevices(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  const FakeAuthServer::Account* owner = _auth.account(*slot);
  Json devices = Json::array();
  if (owner) {
    for (const auto& [deviceId, publicKey] : owner->encryptionKeys) {
      // The at() calls need a version and a time for each device in encryptionKeys; a device
      // without them would throw here.
      devices.push_back(Json{{"device_id", toStd(deviceId)},
                             {"public_key", toStd(publicKey)},
                             {"key_version", owner->encryptionKeyVersions.at(deviceId)},
                             {"updated_at", toStd(owner->encryptionKeyTimes.at(deviceId))}});
    }
  }
  return FakeResponse::json(Json{{"devices", devices}});
}

FakeResponse FakeCallKeysServer::_callKeys(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  // "/api/v1/encryption/calls/<id>/keys"
  const QStringList parts = request.path.split(QLatin1Char('/'));
  // The leading slash makes the first part empty, so a full path splits into seven parts: "", api,
  // v1, encryption, calls, the id at 5 and "keys" at 6.
  if (parts.size() != 7 || parts[6] != QLatin1String("keys") || parts[5].isEmpty())
    return FakeResponse::json(Json{{"detail", "Not Found"}}, 404);
  const QString callId = parts[5];
  if (_mayUseCall && !_mayUseCall(callId, *slot)) return error(403, "У вас нет доступа к этому звонку");
  if (request.method == QLatin1String("GET")) {
    Json keys = Json::array();
    // A call without bundles answers an empty list, and find() keeps a mere read from adding an
    // entry to the map.
    if (auto it = _calls.find(callId); it != _calls.end()) {
      for (const Json& entry : it->second) {
        keys.push_back(entry);
        if (_listRewrite) _listRewrite(keys.back());
      }
    }
    return FakeResponse::json(Json{{"call_id", toStd(callId)}, {"keys", keys}});
  }
  if (request.method != QLatin1String("POST")) return error(405, FakeAuthServer::kBadRequest);
  // An unreadable body becomes a null value, fails the object test and ends in 422.
  const Json body = request.json().value_or(Json());
  if (!body.is_object() || !body.contains("device_id") || !body["device_id"].is_string() ||
      !body.contains("metadata") || !body["metadata"].is_object())
    return error(422, FakeAuthServer::kBadRequest);
  const FakeAuthServer::Account* owner = _auth.account(*slot);
  if (!owner) return error(404, FakeAuthServer::kUnknownUser);
  Json entry = Json::object();
  entry["user_id"] = owner->userId;
  entry["device_id"] = body["device_id"];
  entry["key_version"] = body.value("key_version", Json(1));
  entry["metadata"] = body["metadata"];
  for (const char* optional : {"pfs_mode", "ephemeral_public_key"}) {
    if (body.contains(optional)) entry[optional] = body[optional];
  }
  std::vector<Json>& entries = _calls[callId];
  for (Json& earlier : entries) {
    if (earlier.value("user_id", Json()) == entry["user_id"] &&
        earlier.value("device_id", Json()) == entry["device_id"]) {
      earlier = entry;
      // Called once the bundle is stored, so a client that fetches on hearing the announcement
      // finds it.
      if (_onPublished) _onPublished(callId, owner->userId);
      return FakeResponse::json(Json{{"ok", true}});
    }
  }
  entries.push_back(std::move(entry));
  if (_onPublished) _onPublished(callId, owner->userId);
  return FakeResponse::json(Json{{"ok", true}});
}

}  // namespace tamrix::testing
