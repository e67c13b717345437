#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class ApiService;

// The own profile's calls of the service: the avatar gallery and its main picture, a file
// upload, the profile's fields, the published public key, and the account's deletion. Gallery ids
// enter paths only as decimal integers (others fail with "avatar id out of range"); answers come
// back as the server sent them.
class ProfileApi : public QObject {
  Q_OBJECT
public:
  explicit ProfileApi(ApiService& api, QObject* parent = nullptr);

  // What relative picture addresses resolve against.
  QString baseUrl() const;

  QCoro::Task<Json> avatars();
  QCoro::Task<Json> upload(QString file);
  QCoro::Task<Json> addAvatar(Json body);
  QCoro::Task<Json> setMainAvatar(int64_t id);
  QCoro::Task<Json> deleteAvatar(int64_t id);
  // PATCH /crypto-users/me.
  QCoro::Task<Json> patchMe(Json body);
  QCoro::Task<Json> publishKey(QString publicKey);
  // The account slot's clean-up before the account itself goes.
  QCoro::Task<Json> deleteCleanup();
  QCoro::Task<Json> deleteMe();

  // "/users/me/avatars/<id>"; none for an id that is no server id.
  static std::optional<QString> avatarPath(int64_t id);

private:
  ApiService& _api;
};

}  // namespace tamrix
