/*
 * Keeps every account's chat folders in memory and answers list, create, rename and delete
 * requests on them. One handler serves the bare path and all paths beneath it: it turns the bearer
 * token into a slot and then works on that slot's folders alone. Ids come from one counter shared
 * by all accounts, so no two folders have the same id. A deletion is passed on through a hook, by
 * which the owner of the chats can clear the folder from them.
 */
#include "support/fake_chat_folders.h"

#include "support/fake_auth_server.h"
#include "support/fake_chat_wire.h"

#include <QStringList>

#include <algorithm>

namespace tamrix::testing {

using chatwire::error;

void FakeChatFolders::install(FakeService& service) {
  auto folders = [this](const RecordedRequest& request) { return _answer(request); };
  service.on("*", "/api/v1/chat-folders", folders);
  service.on("*", "/api/v1/chat-folders/*", folders);
}

FakeResponse FakeChatFolders::_answer(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  std::vector<Json>& own = _foldersBySlot[*slot];
  const Json body = request.json().value_or(Json::object());
  // "/api/v1/chat-folders/7" leaves ["7"], and the bare path leaves nothing, with or without a
  // trailing slash.
  const QStringList parts =
      request.path.mid(QStringLiteral("/api/v1/chat-folders").size()).split('/', Qt::SkipEmptyParts);
  if (parts.isEmpty()) {
    if (request.method == "GET") {
      Json list = Json::array();
      for (const Json& folder : own) list.push_back(folder);
      return FakeResponse::json(Json{{"folders", list}});
    }
    if (request.method != "POST") return error(405, FakeAuthServer::kBadRequest);
    const QString name = jsonString(body.value("name", Json())).value_or(QString()).trimmed();
    if (name.isEmpty()) return error(422, FakeAuthServer::kBadRequest);
    own.push_back(Json{{"id", _nextFolderId++}, {"name", toStd(name)}});
    return FakeResponse::json(own.back(), 201);
  }
  bool ok = false;
  const int64_t id = parts[0].toLongLong(&ok);
  // Searches the caller's own folders only, so another account's folder id answers 404 just like
  // an unknown one, a non-number or a longer path.
  auto it = std::find_if(own.begin(), own.end(), [&](const Json& f) { return f.value("id", int64_t{0}) == id; });
  if (!ok || parts.size() != 1 || it == own.end()) return error(404, kFolderNotFound);
  if (request.method == "PATCH") {
    const QString name = jsonString(body.value("name", Json())).value_or(QString()).trimmed();
    if (name.isEmpty()) return error(422, FakeAuthServer::kBadRequest);
    (*it)["name"] = toStd(name);
    return FakeResponse::json(*it);
  }
  if (request.method == "DELETE") {
    // The hook gets the parsed id, since the erase has ended the iterator's validity.
    own.erase(it);
    // Chats filed in the folder go back to no folder.
    if (_folderRemoved) _folderRemoved(*slot, id);
    return FakeResponse::json(Json{{"ok", true}});
  }
  return error(405, FakeAuthServer::kBadRequest);
}

}  // namespace tamrix::testing
