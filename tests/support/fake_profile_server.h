#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QMetaObject>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace tamrix::testing {

class FakeAuthServer;
class FakeFileServer;
class FakeRealtimeEndpoint;

// The accounts' own profiles, answered with real state per account of the fake sign-in server:
// `PATCH /crypto-users/me` {display_name|name, about, avatar_url, avatar_file_id} (each optional)
// edits the profile that `/auth/me` and `/crypto-users/<slot>` read back; the avatar gallery
// (`GET`/`POST /users/me/avatars`, `PATCH /users/me/avatars/<id>/main`,
// `DELETE /users/me/avatars/<id>`, `GET /users/<user id>/avatars`) keeps at most five entries of
// which exactly one is main while any is left, and the main one is the profile's picture;
// `POST /account/slot/delete-cleanup` {reason} and `DELETE /crypto-users/me` free the slot and
// revoke its sessions. An account's `last_seen_at` is stamped when a realtime connection of it
// closes.
class FakeProfileServer {
public:
  static constexpr int kGalleryLimit = 5;

  struct Avatar {
    int64_t id = 0;
    QString url;
    QString fileId;
    bool main = false;
    int64_t order = 0;
    QString createdAt;
  };

  FakeProfileServer(FakeAuthServer& auth, FakeFileServer& files) : _auth(auth), _files(files) {}
  ~FakeProfileServer();
  FakeProfileServer(const FakeProfileServer&) = delete;
  FakeProfileServer& operator=(const FakeProfileServer&) = delete;

  // Installs the endpoints under "/api/v1"; this object must outlive them.
  void install(FakeService& service);
  // Stamps `last_seen_at` of accounts whose realtime connection closes.
  void followPresence(FakeRealtimeEndpoint& realtime);

  // The gallery of `slot`, main entry first, then by display order.
  std::vector<Avatar> avatarsOf(const QString& slot) const;
  // Whether a stored upload is some account's gallery picture (anyone may then download it).
  bool isAvatarFile(const QString& fileId) const;
  // The next `POST /users/me/avatars` answers `status` and stores nothing, as a server that
  // refuses an entry after the client already changed the gallery.
  void refuseNextAdd(int status = 500) { _refuseNextAdd = status; }
  // The reasons of the clean-up requests that freed a slot, in order.
  const std::vector<QString>& cleanupReasons() const { return _cleanupReasons; }

private:
  FakeResponse _route(const RecordedRequest& request);
  FakeResponse _patchMe(const RecordedRequest& request);
  FakeResponse _deleteMe(const RecordedRequest& request);
  FakeResponse _cleanup(const RecordedRequest& request);
  FakeResponse _listOf(const QString& slot) const;
  FakeResponse _add(const QString& slot, const RecordedRequest& request);
  FakeResponse _makeMain(const QString& slot, int64_t id);
  FakeResponse _remove(const QString& slot, int64_t id);
  void _setMain(const QString& slot, int64_t id);
  void _forget(const QString& slot);
  static Json _entryJson(const Avatar& avatar);

  FakeAuthServer& _auth;
  FakeFileServer& _files;
  std::map<QString, std::vector<Avatar>> _avatars;  // slot -> entries, in order added
  std::vector<QString> _cleanupReasons;
  std::vector<QMetaObject::Connection> _connections;
  int64_t _nextId = 1;
  int _refuseNextAdd = 0;
};

}  // namespace tamrix::testing
