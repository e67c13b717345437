/*
 * Maps the profile's operations to requests on one shared ApiService and returns their tasks
 * without waiting, so a failed request surfaces at the caller's co_await. The service is held by
 * reference and must outlive this object.
 */
#include "features/profile/data/profile_api.h"

#include "services/api/api_service.h"
#include "services/contacts/own_contact_card_service.h"
#include "services/uploads/file_upload_endpoint.h"

#include <stdexcept>

namespace tamrix {
namespace {

const QString kGallery = QStringLiteral("/users/me/avatars");

std::runtime_error badId() { return std::runtime_error("avatar id out of range"); }

}  // namespace

ProfileApi::ProfileApi(ApiService& api, QObject* parent) : QObject(parent), _api(api) {}

QString ProfileApi::baseUrl() const { return _api.baseUrl(); }

std::optional<QString> ProfileApi::avatarPath(int64_t id) {
  // Id 7 gives /users/me/avatars/7, while 0 and -3 give nullopt and so never reach a path.
  if (id < 1) return std::nullopt;
  return kGallery + QLatin1Char('/') + QString::number(id);
}

QCoro::Task<Json> ProfileApi::avatars() { return _api.get(kGallery); }

QCoro::Task<Json> ProfileApi::upload(QString file) { return FileUploadEndpoint(_api).upload(std::move(file)); }

QCoro::Task<Json> ProfileApi::addAvatar(Json body) { return _api.post(kGallery, std::move(body)); }

QCoro::Task<Json> ProfileApi::setMainAvatar(int64_t id) {
  const auto path = avatarPath(id);
  // This method is no coroutine, so the throw comes straight from the call, before a task exists,
  // and not at the co_await. deleteAvatar does the same.
  if (!path) throw badId();
  // Id 7 goes to /users/me/avatars/7/main; the id is in the path, so the body stays an empty
  // object.
  return _api.patch(*path + QStringLiteral("/main"), Json::object());
}

QCoro::Task<Json> ProfileApi::deleteAvatar(int64_t id) {
  const auto path = avatarPath(id);
  if (!path) throw badId();
  return _api.del(*path);
}

QCoro::Task<Json> ProfileApi::patchMe(Json body) {
  return _api.patch(QStringLiteral("/crypto-users/me"), std::move(body));
}

QCoro::Task<Json> ProfileApi::publishKey(QString publicKey) {
  return OwnContactCardService::publishPublicKey(_api, std::move(publicKey));
}

QCoro::Task<Json> ProfileApi::deleteCleanup() {
  return _api.post(QStringLiteral("/account/slot/delete-cleanup"), Json{{"reason", "self_delete"}});
}

QCoro::Task<Json> ProfileApi::deleteMe() { return _api.del(QStringLiteral("/crypto-users/me")); }

}  // namespace tamrix
