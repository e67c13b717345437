/*
 * Serves avatar galleries, public user cards, profile edits and account deletion. Requests are
 * tied to an account by their bearer token, and galleries are kept here by slot, while names, the
 * current picture and the last-seen time live in the auth server's account. A change of the main
 * avatar is therefore copied into that account, and the two must be kept in step. Uploaded files
 * are only looked up in the file server, to check who owns them.
 */
#include "support/fake_profile_server.h"

#include "support/fake_auth_server.h"
#include "support/fake_file_server.h"
#include "support/fake_realtime_endpoint.h"

#include <QDateTime>
#include <QObject>

#include <algorithm>
#include <utility>

namespace tamrix::testing {
namespace {

FakeResponse detail(int status, const char* text) { return FakeResponse::json(Json{{"detail", text}}, status); }

QString isoNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// A path segment that must be a decimal id; 0 when it is not one.
int64_t idSegment(const QString& segment) {
  // Turning the number back into text admits one spelling only: "7" gives 7, while "007", "+7",
  // "-7" and "0" give 0.
  bool ok = false;
  const qlonglong id = segment.toLongLong(&ok);
  return ok && id > 0 && QString::number(id) == segment ? id : 0;
}

std::optional<QString> text(const Json& body, const char* key) {
  // An absent key stays distinct from an empty text, which lets a profile edit leave a field alone
  // or clear it. The check also keeps `at` from throwing.
  if (!body.is_object() || !body.contains(key)) return std::nullopt;
  return jsonString(body.at(key));
}

}  // namespace

FakeProfileServer::~FakeProfileServer() {
  // The connections use the realtime endpoint as their context, so Qt would not cut them when this
  // object goes, and the lambda would be left with a dangling `this`.
  for (const auto& connection : _connections) QObject::disconnect(connection);
}

void FakeProfileServer::install(FakeService& service) {
  auto handler = [this](const RecordedRequest& request) { return _route(request); };
  // One handler takes everything below users/, and `_route` sorts out paths and methods. The
  // handlers hold `this`, so this object must outlive their use.
  service.on("*", "/api/v1/users/*", handler);
  service.on("PATCH", "/api/v1/crypto-users/me", [this](const RecordedRequest& r) { return _patchMe(r); });
  service.on("DELETE", "/api/v1/crypto-users/me", [this](const RecordedRequest& r) { return _deleteMe(r); });
  service.on("POST", "/api/v1/account/slot/delete-cleanup", [this](const RecordedRequest& r) { return _cleanup(r); });
}

void FakeProfileServer::followPresence(FakeRealtimeEndpoint& realtime) {
  _connections.push_back(
      QObject::connect(&realtime, &FakeRealtimeEndpoint::accountLeft, &realtime, [this](const QString& slot) {
        // The account may have been deleted before its connection closed.
        if (auto* account = _auth.account(slot)) account->lastSeenAt = isoNow();
      }));
}

std::vector<FakeProfileServer::Avatar> FakeProfileServer::avatarsOf(const QString& slot) const {
  // Lookup ignores case and outer spaces: " aaaaa1 " finds "AAAAA1".
  auto it = _avatars.find(slot.trimmed().toUpper());
  if (it == _avatars.end()) return {};
  std::vector<Avatar> sorted = it->second;
  // The main picture comes first, the rest by display order: with orders 0, 1, 2 and the last one
  // main, the result is 2, 0, 1. Equal orders keep the order in which they were added. Only a copy
  // is sorted.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Avatar& a, const Avatar& b) {
    if (a.main != b.main) return a.main;
    return a.order < b.order;
  });
  return sorted;
}

bool FakeProfileServer::isAvatarFile(const QString& fileId) const {
  // Pictures added by URL alone have an empty file id, which an empty argument would otherwise
  // match.
  if (fileId.isEmpty()) return false;
  for (const auto& [slot, entries] : _avatars)
    for (const Avatar& avatar : entries)
      if (avatar.fileId == fileId) return true;
  return false;
}

Json FakeProfileServer::_entryJson(const Avatar& avatar) {
  Json entry{{"id", avatar.id},
             {"avatar_url", toStd(avatar.url)},
             {"is_main", avatar.main},
             {"display_order", avatar.order},
             {"created_at", toStd(avatar.createdAt)}};
  // The key is left out, not sent empty, for a picture without a stored file.
  if (!avatar.fileId.isEmpty()) entry["avatar_file_id"] = toStd(avatar.fileId);
  return entry;
}

FakeResponse FakeProfileServer::_route(const RecordedRequest& request) {
  // Checked before the path is looked at, so even an unknown path answers 401 without a valid
  // token.
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  // users/<id>/avatars, users/me/avatars, users/me/avatars/<id>, users/me/avatars/<id>/main
  const QStringList parts = request.path.mid(QStringLiteral("/api/v1/users/").size()).split(QLatin1Char('/'));
  // users/<id>: a registered account's public card, by its numeric user id.
  if (parts.size() == 1 && request.method == QLatin1String("GET") && parts[0] != QLatin1String("me")) {
    const int64_t userId = idSegment(parts[0]);
    if (userId == 0) return detail(422, FakeAuthServer::kBadRequest);
    for (const QString& slot : _auth.slotIds()) {
      const FakeAuthServer::Account* account = _auth.account(slot);
      if (account->userId != userId) continue;
      Json user{{"id", userId}, {"user_id", userId}, {"slot_id", toStd(slot)}, {"name", toStd(account->displayName)}};
      if (!account->avatarUrl.isEmpty()) user["avatar_url"] = toStd(account->avatarUrl);
      return FakeResponse::json(user);
    }
    return detail(404, FakeAuthServer::kUnknownUser);
  }
  // For users/me/avatars/5/main the parts are "me", "avatars", "5" and "main".
  if (parts.size() < 2 || parts[1] != QLatin1String("avatars")) return detail(404, "Not Found");
  if (parts[0] != QLatin1String("me")) {
    // Someone else's gallery can only be listed; changes go through "me".
    if (parts.size() != 2 || request.method != QLatin1String("GET")) return detail(405, "Method Not Allowed");
    const int64_t userId = idSegment(parts[0]);
    if (userId == 0) return detail(422, FakeAuthServer::kBadRequest);
    for (const QString& slot : _auth.slotIds())
      if (_auth.account(slot)->userId == userId) return _listOf(slot);
    return detail(404, FakeAuthServer::kUnknownUser);
  }
  if (parts.size() == 2) {
    if (request.method == QLatin1String("GET")) return _listOf(*owner);
    if (request.method == QLatin1String("POST")) return _add(*owner, request);
    return detail(405, "Method Not Allowed");
  }
  // The third part exists here: fewer than two were refused above, and exactly two have been
  // answered.
  const int64_t id = idSegment(parts[2]);
  if (id == 0) return detail(422, FakeAuthServer::kBadRequest);
  if (parts.size() == 4 && parts[3] == QLatin1String("main") && request.method == QLatin1String("PATCH"))
    return _makeMain(*owner, id);
  if (parts.size() == 3 && request.method == QLatin1String("DELETE")) return _remove(*owner, id);
  return detail(405, "Method Not Allowed");
}

FakeResponse FakeProfileServer::_listOf(const QString& slot) const {
  Json list = Json::array();
  for (const Avatar& avatar : avatarsOf(slot)) list.push_back(_entryJson(avatar));
  return FakeResponse::json(Json{{"avatars", list}});
}

FakeResponse FakeProfileServer::_add(const QString& slot, const RecordedRequest& request) {
  // A scripted refusal works once, as the exchange sets it back to 0. It comes before any
  // validation, so a malformed request uses it up too.
  if (const int status = std::exchange(_refuseNextAdd, 0)) return detail(status, "Не удалось сохранить аватар");
  const Json body = request.json().value_or(Json());
  const QString url = text(body, "avatar_url").value_or(QString()).trimmed();
  if (url.isEmpty()) return detail(422, FakeAuthServer::kBadRequest);
  const QString fileId = text(body, "avatar_file_id").value_or(QString()).trimmed();
  // A picture of the gallery is an upload the account stored, never someone else's file.
  if (!fileId.isEmpty()) {
    const auto* stored = _files.file(fileId);
    // A missing file and another account's file get the same answer.
    if (!stored || stored->ownerSlot != slot) return detail(404, "Файл не найден");
  }
  auto& entries = _avatars[slot];
  if (static_cast<int>(entries.size()) >= kGalleryLimit) return detail(400, "Достигнут лимит аватаров");
  Avatar avatar;
  avatar.id = _nextId++;
  avatar.url = url;
  avatar.fileId = fileId;
  int64_t order = 0;
  // One past the highest order in use: with 0 and 4 present the new picture gets 5, and in an
  // empty gallery 0.
  for (const Avatar& other : entries) order = std::max(order, other.order + 1);
  // An integer sent by the client is taken as it is, even if another picture already has it.
  if (body.contains("display_order") && body["display_order"].is_number_integer())
    order = body["display_order"].get<int64_t>();
  avatar.order = order;
  avatar.createdAt = isoNow();
  // The first picture becomes main whatever the request says. Otherwise only a JSON true counts,
  // not 1 or "true".
  const bool makeMain = (body.contains("is_main") && body["is_main"] == Json(true)) || entries.empty();
  entries.push_back(avatar);
  if (makeMain) _setMain(slot, avatar.id);
  // Answered from the stored entry, because `_setMain` marks that one and not the local copy.
  for (const Avatar& stored : entries)
    if (stored.id == avatar.id) return FakeResponse::json(_entryJson(stored), 201);
  return detail(500, "lost");
}

// Leaves one picture marked as main and copies its URL and file id into the account. The id must
// be in the gallery: an unknown one would unmark every picture yet leave the account's old avatar
// in place.
void FakeProfileServer::_setMain(const QString& slot, int64_t id) {
  auto* account = _auth.account(slot);
  for (Avatar& avatar : _avatars[slot]) {
    avatar.main = avatar.id == id;
    if (avatar.main && account) {
      account->avatarUrl = avatar.url;
      account->avatarFileId = avatar.fileId;
    }
  }
}

FakeResponse FakeProfileServer::_makeMain(const QString& slot, int64_t id) {
  auto& entries = _avatars[slot];
  const auto it = std::find_if(entries.begin(), entries.end(), [id](const Avatar& a) { return a.id == id; });
  // Checked here because `_setMain` relies on the id being present.
  if (it == entries.end()) return detail(404, "Аватар не найден");
  _setMain(slot, id);
  const auto* account = _auth.account(slot);
  Json reply{{"avatar_url", toStd(account ? account->avatarUrl : QString())}};
  if (account && !account->avatarFileId.isEmpty()) reply["avatar_file_id"] = toStd(account->avatarFileId);
  return FakeResponse::json(reply);
}

FakeResponse FakeProfileServer::_remove(const QString& slot, int64_t id) {
  auto& entries = _avatars[slot];
  const auto it = std::find_if(entries.begin(), entries.end(), [id](const Avatar& a) { return a.id == id; });
  if (it == entries.end()) return detail(404, "Аватар не найден");
  // Read before the erase, which invalidates the iterator.
  const bool wasMain = it->main;
  entries.erase(it);
  if (wasMain) {
    // No picture is main now, so the lowest display order takes over: if the main one is removed
    // and 3 and 1 remain, 1 becomes main.
    const auto sorted = avatarsOf(slot);
    if (!sorted.empty()) {
      _setMain(slot, sorted.front().id);
    } else if (auto* account = _auth.account(slot)) {
      // The last picture is gone, so the account must not go on naming it.
      account->avatarUrl.clear();
      account->avatarFileId.clear();
    }
  }
  return FakeResponse::json(Json{{"ok", true}});
}

// Changes only the fields present in the body; the gallery is not touched, even when the avatar
// is.
FakeResponse FakeProfileServer::_patchMe(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  auto* account = _auth.account(*owner);
  if (!account) return detail(404, FakeAuthServer::kUnknownUser);
  const Json body = request.json().value_or(Json());
  if (!body.is_object()) return detail(422, FakeAuthServer::kBadRequest);
  // "display_name" wins whenever it is present, even if blank: {"display_name":" ","name":"Ann"}
  // leaves the old name in place.
  const auto name = text(body, "display_name") ? text(body, "display_name") : text(body, "name");
  if (name && !name->trimmed().isEmpty()) account->displayName = name->trimmed();
  // Unlike the name, this text may be set to empty.
  if (const auto about = text(body, "about")) account->about = about->trimmed();
  if (const auto url = text(body, "avatar_url")) {
    account->avatarUrl = url->trimmed();
    // URL and file id change together; without a new file id the old one is cleared, so it cannot
    // stay beside another picture's URL.
    account->avatarFileId = text(body, "avatar_file_id").value_or(QString()).trimmed();
  }
  return FakeResponse::json(Json{{"user", _auth.userJson(*account)}});
}

// Drops the gallery along with the account, so nothing of it remains under that slot. Both ways of
// deleting an account end here.
void FakeProfileServer::_forget(const QString& slot) {
  _avatars.erase(slot);
  _auth.removeAccount(slot);
}

FakeResponse FakeProfileServer::_deleteMe(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  _forget(*owner);
  return FakeResponse::json(Json{{"ok", true}});
}

FakeResponse FakeProfileServer::_cleanup(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  const auto reason = text(request.json().value_or(Json()), "reason");
  // Refused before anything is removed, so a request without a reason leaves the account intact.
  if (!reason || reason->trimmed().isEmpty()) return detail(422, FakeAuthServer::kBadRequest);
  // Kept apart from the account's data, so the reason can still be read after the account is gone.
  _cleanupReasons.push_back(reason->trimmed());
  _forget(*owner);
  return FakeResponse::json(Json{{"ok", true}});
}

}  // namespace tamrix::testing
