#include "support/fake_chat_server.h"

#include "support/fake_auth_server.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_sse_endpoint.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <set>

namespace tamrix::testing {
namespace {

FakeResponse error(int status, const char* detail) { return FakeResponse::json(Json{{"detail", detail}}, status); }

QString isoNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

QDateTime timeOf(const Json& message) {
  return QDateTime::fromString(toQString(message.value("created_at", std::string())), Qt::ISODateWithMs);
}

QString uuidOf(const Json& message) { return toQString(message.value("uuid", std::string())); }

bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

int intQuery(const RecordedRequest& request, const char* key, int fallback) {
  bool ok = false;
  const int value = request.query.queryItemValue(QString::fromLatin1(key)).toInt(&ok);
  return ok && value >= 0 ? value : fallback;
}

// Server-owned fields of a stored message; a posted body cannot overwrite them.
const std::set<std::string>& reservedKeys() {
  static const std::set<std::string> keys{"id",          "uuid",       "chat_id",   "sender_id", "sender_slot_id",
                                          "sender_name", "created_at", "reactions", "edited"};
  return keys;
}

}  // namespace

FakeChatServer::FakeChatServer(FakeAuthServer& auth, FakeRealtimeEndpoint* realtime)
    : _auth(auth), _realtime(realtime) {
  if (_realtime) {
    _realtime->setAccountOfToken([this](const QString& token) { return _auth.slotOfToken(token); });
    _presenceConnections.push_back(QObject::connect(_realtime, &FakeRealtimeEndpoint::accountConnected, _realtime,
                                                    [this](const QString& slot) { _pushPresence(slot, true); }));
    _presenceConnections.push_back(QObject::connect(_realtime, &FakeRealtimeEndpoint::accountLeft, _realtime,
                                                    [this](const QString& slot) { _pushPresence(slot, false); }));
  }
}

FakeChatServer::~FakeChatServer() {
  for (const auto& connection : _presenceConnections) QObject::disconnect(connection);
}

void FakeChatServer::_pushPresence(const QString& slot, bool online) {
  if (!_presencePushes) return;
  std::set<QString> others;
  for (const auto& [id, chat] : _chats) {
    if (std::find(chat.members.begin(), chat.members.end(), slot) == chat.members.end()) continue;
    others.insert(chat.members.begin(), chat.members.end());
  }
  others.erase(slot);
  if (others.empty()) return;
  const auto* account = _auth.account(slot);
  Json data{{"user_id", account ? account->userId : 0}, {"slot_id", toStd(slot)}, {"is_online", online}};
  if (!online) data["last_seen_at"] = toStd(isoNow());
  _realtime->pushToAccounts(others, QStringLiteral("presence_updated"), data);
}

Json FakeChatServer::secureDefaultPolicy() {
  Json policy = Json::object();
  for (const char* kind : {"text", "image", "file", "voice"}) {
    policy[kind] = Json{{"require_encryption", true}, {"allow_plaintext_on_failure", false}};
  }
  return policy;
}

void FakeChatServer::install(FakeService& service) {
  auto handler = [this](const RecordedRequest& request) { return _route(request); };
  service.on("*", "/api/v1/chat", handler);
  service.on("*", "/api/v1/chat/*", handler);
  for (const bool incoming : {true, false}) {
    service.on("GET", incoming ? "/api/v1/webrtc/calls/incoming" : "/api/v1/webrtc/calls/rejoinable",
               [this, incoming](const RecordedRequest& request) {
                 const auto slot = _auth.slotOfBearer(request);
                 if (!slot) return error(401, FakeAuthServer::kInvalidToken);
                 Json calls = Json::array();
                 if (const auto it = _calls.find(*slot); it != _calls.end()) {
                   for (const Json& call : incoming ? it->second.first : it->second.second) calls.push_back(call);
                 }
                 return FakeResponse::json(Json{{"calls", calls}});
               });
  }
  auto folders = [this](const RecordedRequest& request) { return _folders(request); };
  service.on("*", "/api/v1/chat-folders", folders);
  service.on("*", "/api/v1/chat-folders/*", folders);
  service.on("*", "/api/v1/tasks", [this](const RecordedRequest& request) {
    ++_requestCounts[request.method.toUpper() + QStringLiteral(" /tasks")];
    return _tasks(request);
  });
  service.on("GET", "/api/v1/encryption/contacts/chat/*",
             [this](const RecordedRequest& request) { return _encryptionContacts(request); });
  _avatars.install(service);
  // Every message the signed-in account sent, in every chat, as the encryption settings' "delete
  // all conversations" asks: {"deleted": n}.
  service.on("DELETE", "/api/v1/encryption/messages", [this](const RecordedRequest& request) {
    const auto slot = _auth.slotOfBearer(request);
    if (!slot) return FakeResponse::json(Json{{"detail", FakeAuthServer::kInvalidToken}}, 401);
    return FakeResponse::json(Json{{"deleted", deleteMessagesOf(*slot)}});
  });
}

int FakeChatServer::deleteMessagesOf(const QString& senderSlot) {
  int deleted = 0;
  for (auto& [id, chat] : _chats) {
    auto& messages = chat.messages;
    const auto before = messages.size();
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [&](const Json& message) {
                                    return toQString(message.value("sender_slot_id", std::string())) == senderSlot;
                                  }),
                   messages.end());
    deleted += static_cast<int>(before - messages.size());
  }
  return deleted;
}

void FakeChatServer::setCalls(const QString& slot, std::vector<Json> incoming, std::vector<Json> rejoinable) {
  _calls[slot] = {std::move(incoming), std::move(rejoinable)};
}

void FakeChatServer::setUnreadCount(int64_t chatId, const QString& slot, int count) {
  if (Chat* target = chat(chatId)) target->unread[slot] = count;
}

int FakeChatServer::unreadCount(int64_t chatId, const QString& slot) const {
  const auto it = _chats.find(chatId);
  if (it == _chats.end()) return 0;
  const auto count = it->second.unread.find(slot);
  return count == it->second.unread.end() ? 0 : count->second;
}

int FakeChatServer::readMarks(int64_t chatId, const QString& slot) const {
  const auto it = _readMarks.find({chatId, slot});
  return it == _readMarks.end() ? 0 : it->second;
}

void FakeChatServer::addAvatar(const QString& path, const QByteArray& bytes) { _avatars.put(path, bytes); }

int FakeChatServer::avatarFetches(const QString& path) const { return _avatars.fetches(path); }

FakeResponse FakeChatServer::_folders(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  std::vector<Json>& own = _foldersBySlot[*slot];
  const Json body = request.json().value_or(Json::object());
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
  auto it = std::find_if(own.begin(), own.end(), [&](const Json& f) { return f.value("id", int64_t{0}) == id; });
  if (!ok || parts.size() != 1 || it == own.end()) return error(404, kFolderNotFound);
  if (request.method == "PATCH") {
    const QString name = jsonString(body.value("name", Json())).value_or(QString()).trimmed();
    if (name.isEmpty()) return error(422, FakeAuthServer::kBadRequest);
    (*it)["name"] = toStd(name);
    return FakeResponse::json(*it);
  }
  if (request.method == "DELETE") {
    own.erase(it);
    // Chats filed in the folder go back to no folder.
    for (auto& [chatId, chat] : _chats) {
      auto prefs = chat.preferences.find(*slot);
      if (prefs != chat.preferences.end() && prefs->second.value("folder_id", Json()) == Json(id))
        prefs->second["folder_id"] = nullptr;
    }
    return FakeResponse::json(Json{{"ok", true}});
  }
  return error(405, FakeAuthServer::kBadRequest);
}

int64_t FakeChatServer::createChat(const QString& creatorSlot, const std::vector<QString>& memberSlots,
                                   const QString& type, const QString& title) {
  Chat chat;
  chat.id = _nextChatId++;
  chat.type = type;
  chat.title = title;
  chat.createdBy = creatorSlot;
  chat.members.push_back(creatorSlot);
  for (const QString& slot : memberSlots) {
    if (std::find(chat.members.begin(), chat.members.end(), slot) == chat.members.end()) {
      chat.members.push_back(slot);
      chat.invited.push_back(slot);
    }
  }
  chat.encryptionPolicy = secureDefaultPolicy();
  const int64_t id = chat.id;
  _chats.emplace(id, std::move(chat));
  return id;
}

FakeChatServer::Chat* FakeChatServer::chat(int64_t chatId) {
  auto it = _chats.find(chatId);
  return it == _chats.end() ? nullptr : &it->second;
}

Json FakeChatServer::addMessage(int64_t chatId, const QString& senderSlot, Json body, const QString& createdAt) {
  Chat* target = chat(chatId);
  if (!target) return nullptr;
  return _store(*target, senderSlot, std::move(body), createdAt);
}

int FakeChatServer::postsTo(int64_t chatId) const {
  auto it = _posts.find(chatId);
  return it == _posts.end() ? 0 : it->second;
}

void FakeChatServer::script(const QString& method, const QString& path, Scripted answer) {
  _scripted[method.toUpper() + ' ' + path].push_back(std::move(answer));
}

int FakeChatServer::requestsTo(const QString& method, const QString& path) const {
  auto it = _requestCounts.find(method.toUpper() + ' ' + path);
  return it == _requestCounts.end() ? 0 : it->second;
}

bool FakeChatServer::memberOfChatCarrying(const QString& slot, const QString& fileId) const {
  for (const auto& [id, chat] : _chats) {
    if (std::find(chat.members.begin(), chat.members.end(), slot) == chat.members.end()) continue;
    for (const Json& message : chat.messages) {
      const Json file = message.value("file_id", Json());
      if (jsonString(file).value_or(QString()) == fileId) return true;
    }
  }
  return false;
}

void FakeChatServer::scriptBody(const QString& method, const QString& path, Json body) {
  _scriptedBodies[method.toUpper() + ' ' + path].push_back(std::move(body));
}

FakeResponse FakeChatServer::_route(const RecordedRequest& request) {
  const QString key = request.method.toUpper() + ' ' + request.path.mid(QStringLiteral("/api/v1").size());
  ++_requestCounts[key];
  if (auto body = _scriptedBodies.find(key); body != _scriptedBodies.end() && !body->second.empty()) {
    Json next = std::move(body->second.front());
    body->second.pop_front();
    return FakeResponse::json(next);
  }
  auto scripted = _scripted.find(key);
  if (scripted == _scripted.end() || scripted->second.empty()) return _answer(request);
  const Scripted next = scripted->second.front();
  scripted->second.pop_front();
  FakeResponse response =
      next.status == 0 ? _answer(request) : FakeResponse::json(Json{{"detail", toStd(next.detail)}}, next.status);
  return response.after(next.delayMs);
}

FakeResponse FakeChatServer::_answer(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  const Json body = request.json().value_or(Json::object());
  QStringList parts = request.path.mid(QStringLiteral("/api/v1/chat").size()).split('/', Qt::SkipEmptyParts);

  if (parts.isEmpty()) {
    if (request.method == "POST") return _createChat(*slot, body);
    if (request.method != "GET") return error(405, FakeAuthServer::kBadRequest);
    Json chats = Json::array();
    for (const auto& [id, chat] : _chats) {
      if (std::find(chat.members.begin(), chat.members.end(), *slot) != chat.members.end())
        chats.push_back(_chatJson(chat, *slot));
    }
    return FakeResponse::json(Json{{"chats", chats}});
  }
  if (parts[0] == "invites" && parts.size() == 1 && request.method == "GET") {
    // Each chat another account created with this one, until this one accepts or declines it.
    Json invites = Json::array();
    for (const auto& [id, chat] : _chats) {
      if (std::find(chat.invited.begin(), chat.invited.end(), *slot) == chat.invited.end()) continue;
      const auto* inviter = _auth.account(chat.createdBy);
      Json from = Json{{"slot_id", toStd(chat.createdBy)}};
      if (inviter) {
        from["user_id"] = inviter->userId;
        from["display_name"] = toStd(inviter->displayName);
      }
      invites.push_back(Json{{"chat_id", chat.id},
                             {"invited_by", toStd(chat.createdBy)},
                             {"inviter", from},
                             {"chat", _chatJson(chat, *slot)}});
    }
    return FakeResponse::json(Json{{"invites", invites}});
  }

  if (parts[0] == "by-slot" && parts.size() == 1 && request.method == "POST") return _directBySlot(*slot, body);

  bool ok = false;
  const int64_t chatId = parts[0].toLongLong(&ok);
  Chat* found = ok ? chat(chatId) : nullptr;
  if (!found) return error(404, kChatNotFound);
  Chat& chat = *found;
  if (std::find(chat.members.begin(), chat.members.end(), *slot) == chat.members.end()) {
    return error(403, kNotMember);
  }

  const QString section = parts.value(1);
  if (parts.size() == 1) {
    if (request.method == "GET") return FakeResponse::json(_chatJson(chat, *slot));
    if (request.method == "PATCH") return _patchChat(chat, *slot, body);
    if (request.method == "DELETE") {
      // Gone for the caller; the others keep the chat until the last member deletes it.
      chat.members.erase(std::remove(chat.members.begin(), chat.members.end(), *slot), chat.members.end());
      chat.invited.erase(std::remove(chat.invited.begin(), chat.invited.end(), *slot), chat.invited.end());
      if (chat.members.empty()) _chats.erase(chatId);
      return FakeResponse::json(Json{{"ok", true}});
    }
  } else if ((section == "accept" || section == "decline") && parts.size() == 2 && request.method == "POST") {
    auto invited = std::find(chat.invited.begin(), chat.invited.end(), *slot);
    if (invited == chat.invited.end()) return error(404, kChatNotFound);
    chat.invited.erase(invited);
    // Declining leaves the chat.
    if (section == "decline")
      chat.members.erase(std::remove(chat.members.begin(), chat.members.end(), *slot), chat.members.end());
    return FakeResponse::json(Json{{"ok", true}});
  } else if (section == "read" && parts.size() == 2 && request.method == "POST") {
    ++_readMarks[{chat.id, *slot}];
    chat.unread[*slot] = 0;
    _pushRead(chat, *slot);
    return FakeResponse::json(Json{{"ok", true}});
  } else if (section == "preferences" && parts.size() == 2) {
    return _preferences(chat, *slot, request);
  } else if (section == "members" && parts.size() == 3 && request.method == "DELETE") {
    return _removeMember(chat, parts[2]);
  } else if (section == "import" && parts.size() == 3 && parts[2] == "telegram" && request.method == "POST") {
    return _importTelegram();
  } else if (section == "members" && parts.size() == 2) {
    if (request.method == "POST") {
      const Json slots = body.value("member_slot_ids", Json::array());
      for (const Json& value : slots) {
        const QString member = jsonString(value).value_or(QString()).trimmed().toUpper();
        if (!_auth.account(member)) return error(404, FakeAuthServer::kUnknownUser);
      }
      Json added = Json::array();
      Json already = Json::array();
      for (const Json& value : slots) {
        const QString member = jsonString(value).value_or(QString()).trimmed().toUpper();
        const int64_t userId = _auth.account(member)->userId;
        if (std::find(chat.members.begin(), chat.members.end(), member) == chat.members.end()) {
          chat.members.push_back(member);
          added.push_back(userId);
        } else {
          already.push_back(userId);
        }
      }
      return FakeResponse::json(Json{{"members", _membersJson(chat)},
                                     {"added_user_ids", added},
                                     {"already_member_ids", already},
                                     {"unresolved_slot_ids", Json::array()}});
    }
    return FakeResponse::json(Json{{"members", _membersJson(chat)}});
  } else if (section == "delivered" && parts.size() == 2 && request.method == "POST") {
    return _delivered(chat, *slot);
  } else if (section == "typing" && parts.size() == 2 && request.method == "POST") {
    if (_realtime) {
      std::set<QString> others(chat.members.begin(), chat.members.end());
      others.erase(*slot);
      const auto* sender = _auth.account(*slot);
      _realtime->pushToAccounts(others, QStringLiteral("typing"),
                                Json{{"chat_id", chat.id},
                                     {"user_id", sender ? sender->userId : 0},
                                     {"slot_id", toStd(*slot)},
                                     {"is_typing", isTrue(body.value("is_typing", Json(false)))}});
    }
    return FakeResponse::json(Json{{"ok", true}});
  } else if (section == "messages") {
    if (parts.size() == 2) {
      if (request.method == "GET") return _messages(chat, request);
      if (request.method == "POST") return _post(chat, *slot, body);
    } else if (parts.size() == 3 && parts[2] == "search" && request.method == "GET") {
      const QString query = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
      Json hits = Json::array();
      const auto& hidden = chat.hiddenFor[*slot];
      for (const Json& message : chat.messages) {
        if (isTrue(message.value("encrypted", Json(false))) || query.isEmpty()) continue;
        if (std::find(hidden.begin(), hidden.end(), uuidOf(message)) != hidden.end()) continue;
        if (toQString(message.value("text", std::string())).contains(query, Qt::CaseInsensitive))
          hits.push_back(message);
      }
      return FakeResponse::json(Json{{"messages", hits}});
    } else {
      return _onMessage(chat, *slot, parts[2], parts.mid(3).join('/'), request);
    }
  }
  return error(404, kChatNotFound);
}

FakeResponse FakeChatServer::_createChat(const QString& slot, const Json& body) {
  const QString type = toQString(body.value("type", std::string()));
  if (type != "direct" && type != "group") return error(422, FakeAuthServer::kBadRequest);
  std::vector<QString> members;
  for (const Json& value : body.value("member_slot_ids", Json::array())) {
    const QString member = jsonString(value).value_or(QString()).trimmed().toUpper();
    if (member.isEmpty() || member == slot) continue;
    if (!_auth.account(member)) return error(404, FakeAuthServer::kUnknownUser);
    if (std::find(members.begin(), members.end(), member) == members.end()) members.push_back(member);
  }
  if (type == "direct" && members.size() != 1) return error(422, FakeAuthServer::kBadRequest);
  const QString title = toQString(body.value("title", body.value("name", std::string())));
  const int64_t id = createChat(slot, members, type, title);
  _pushChatCreated(_chats.at(id), slot);
  return FakeResponse::json(_chatJson(_chats.at(id), slot), 201);
}

FakeResponse FakeChatServer::_messages(Chat& chat, const RecordedRequest& request) {
  const int limit = intQuery(request, "limit", 50);
  const int offset = intQuery(request, "offset", 0);
  const QString before = request.query.queryItemValue(QStringLiteral("before"), QUrl::FullyDecoded).trimmed();
  const auto slot = _auth.slotOfBearer(request).value_or(QString());
  const auto& hiddenForSlot = chat.hiddenFor[slot];

  // The cursor is a message id (or uuid) or an ISO-8601 time; older messages only.
  size_t end = chat.messages.size();
  if (!before.isEmpty()) {
    if (Json* cursor = _findMessage(chat, before)) {
      end = static_cast<size_t>(cursor - chat.messages.data());
    } else {
      const QDateTime time = QDateTime::fromString(before, Qt::ISODateWithMs);
      if (!time.isValid()) return error(422, FakeAuthServer::kBadRequest);
      end = 0;
      while (end < chat.messages.size() && timeOf(chat.messages[end]) < time) ++end;
    }
  }
  std::vector<const Json*> visible;
  for (size_t i = 0; i < end; ++i) {
    const Json& message = chat.messages[i];
    if (std::find(hiddenForSlot.begin(), hiddenForSlot.end(), uuidOf(message)) == hiddenForSlot.end())
      visible.push_back(&message);
  }
  // The newest `limit` after skipping `offset` from the newest, oldest first.
  const size_t last = visible.size() > static_cast<size_t>(offset) ? visible.size() - offset : 0;
  const size_t first = last > static_cast<size_t>(limit) ? last - limit : 0;
  Json page = Json::array();
  for (size_t i = first; i < last; ++i) page.push_back(*visible[i]);
  return FakeResponse::json(Json{{"messages", page}});
}

FakeResponse FakeChatServer::_post(Chat& chat, const QString& slot, const Json& body) {
  ++_posts[chat.id];
  if (!body.is_object()) return error(422, FakeAuthServer::kBadRequest);
  const QString clientId = jsonString(body.value("client_message_id", Json())).value_or(QString()).trimmed();
  if (!clientId.isEmpty()) {
    const auto first = _firstBodies.find({chat.id, clientId});
    // Key order is not a difference; any value is.
    if (_strictClientIds && first != _firstBodies.end() &&
        nlohmann::json::parse(first->second.dump()) != nlohmann::json::parse(body.dump()))
      return error(409, "client_message_id already used with another body");
    for (const Json& message : chat.messages) {
      if (jsonString(message.value("client_message_id", Json())).value_or(QString()).trimmed() == clientId)
        return FakeResponse::json(message);
    }
    _firstBodies.emplace(std::make_pair(chat.id, clientId), body);
  }
  // A forward sent anew names its source in the metadata; the service reports it on the message
  // itself, as it does for its own forwards.
  Json stored = body;
  if (const Json metadata = body.value("metadata", Json()); metadata.is_object()) {
    for (const char* key : {"forwarded_from_chat_id", "forwarded_from_message_id", "forwarded_from_sender_id",
                            "forwarded_from_sender_name"}) {
      if (metadata.contains(key) && !stored.contains(key)) stored[key] = metadata[key];
    }
  }
  stored = _store(chat, slot, stored, {});
  _pushToMembers(chat, stored);
  return FakeResponse::json(stored);
}

FakeResponse FakeChatServer::_preferences(Chat& chat, const QString& slot, const RecordedRequest& request) {
  Json& preferences = chat.preferences[slot];
  if (!preferences.is_object()) {
    preferences = Json{{"pinned", false},
                       {"archived", false},
                       {"manual_unread", false},
                       {"folder_id", nullptr},
                       {"muted_until", nullptr}};
  }
  if (request.method == "PATCH") {
    const Json body = request.json().value_or(Json::object());
    if (!body.is_object()) return error(422, FakeAuthServer::kBadRequest);
    for (const char* key : {"pinned", "archived", "manual_unread", "folder_id", "muted_until"}) {
      if (body.contains(key)) preferences[key] = body[key];
    }
    // The moments a pin and an archive mark were set, as the chat lists carry them.
    for (const auto& [flag, at] : {std::pair{"pinned", "pinned_at"}, std::pair{"archived", "archived_at"}}) {
      if (!body.contains(flag)) continue;
      preferences[at] = isTrue(body[flag]) ? Json(toStd(isoNow())) : Json(nullptr);
    }
    if (body.contains("encryption_policy") && body["encryption_policy"].is_object())
      chat.encryptionPolicy = body["encryption_policy"];
    if (isTrue(body.value("clear_history", Json(false)))) {
      if (body.value("clear_scope", std::string()) == "for_everyone") {
        chat.messages.clear();
      } else {
        for (const Json& message : chat.messages) chat.hiddenFor[slot].push_back(uuidOf(message));
      }
    }
  } else if (request.method != "GET") {
    return error(405, FakeAuthServer::kBadRequest);
  }
  Json answer = preferences;
  answer["encryption_policy"] = chat.encryptionPolicy;
  return FakeResponse::json(Json{{"preferences", answer}});
}

FakeResponse FakeChatServer::_onMessage(Chat& chat, const QString& slot, const QString& messageId, const QString& rest,
                                        const RecordedRequest& request) {
  Json* message = _findMessage(chat, messageId);
  if (!message) return error(404, kMessageNotFound);
  const Json body = request.json().value_or(Json::object());
  const bool own = toQString(message->value("sender_slot_id", std::string())) == slot;
  const auto* account = _auth.account(slot);
  const int64_t userId = account ? account->userId : 0;

  if (rest.isEmpty() && request.method == "PATCH") {
    if (!own) return error(403, kNotMember);
    if (isTrue(body.value("encrypted", Json(false)))) {
      // An encrypted edit replaces the ciphertext; the server never sees the new text.
      message->erase("text");
      for (const auto& [key, value] : body.items()) {
        if (!reservedKeys().count(key)) (*message)[key] = value;
      }
    } else {
      (*message)["text"] = body.value("text", std::string());
    }
    (*message)["edited"] = true;
    _pushToOthers(chat, slot, QStringLiteral("chat_message_edited"),
                  Json{{"chatId", chat.id}, {"messageId", toStd(messageId)}, {"message", *message}});
    return FakeResponse::json(*message);
  }
  if (rest.isEmpty() && request.method == "DELETE") {
    const QString uuid = uuidOf(*message);
    if (request.query.queryItemValue(QStringLiteral("scope")) == "for_everyone") {
      if (!own) return error(403, kNotMember);
      chat.messages.erase(chat.messages.begin() + (message - chat.messages.data()));
      _pushToOthers(chat, slot, QStringLiteral("chat_message_deleted"),
                    Json{{"chatId", chat.id}, {"messageId", toStd(messageId)}});
    } else {
      chat.hiddenFor[slot].push_back(uuid);
    }
    return FakeResponse::json(Json{{"ok", true}});
  }
  if (rest == "forward" && request.method == "POST") {
    const Json target = body.value("target_chat_id", Json());
    Chat* to = target.is_number_integer() ? this->chat(target.get<int64_t>()) : nullptr;
    if (!to) return error(404, kChatNotFound);
    if (std::find(to->members.begin(), to->members.end(), slot) == to->members.end()) return error(403, kNotMember);
    Json copy = Json::object();
    for (const auto& [key, value] : message->items()) {
      if (!reservedKeys().count(key) && key != "client_message_id") copy[key] = value;
    }
    copy["forwarded_from_message_id"] = message->value("uuid", std::string());
    copy["forwarded_from_chat_id"] = chat.id;
    const Json stored = _store(*to, slot, copy, {});
    _pushToMembers(*to, stored);
    return FakeResponse::json(stored);
  }
  if (rest == "delivered" && request.method == "POST") {
    // A member acknowledges one message; its sender hears it once, with the send's client id.
    ++_messageDeliveredPosts[{chat.id, messageId}];
    if (!own && !isTrue(message->value("is_delivered", Json(false)))) {
      (*message)["is_delivered"] = true;
      if (_realtime) {
        Json event{{"chatId", chat.id}, {"messageId", toStd(messageId)}, {"deliveredTo", userId}};
        if (message->contains("client_message_id")) event["client_message_id"] = (*message)["client_message_id"];
        _realtime->pushToAccounts(std::set<QString>{toQString(message->value("sender_slot_id", std::string()))},
                                  QStringLiteral("message_delivered"), event);
      }
    }
    return FakeResponse::json(Json{{"ok", true}});
  }
  if (rest == "reactions" && request.method == "POST") {
    const std::string emoji = body.value("emoji", std::string());
    if (emoji.empty()) return error(422, FakeAuthServer::kBadRequest);
    Json& reactions = (*message)["reactions"];
    for (const Json& reaction : reactions) {
      if (reaction.value("user_id", int64_t{0}) == userId && reaction.value("emoji", std::string()) == emoji)
        return FakeResponse::json(*message);
    }
    reactions.push_back(Json{{"user_id", userId}, {"emoji", emoji}, {"created_at", toStd(isoNow())}});
    _pushToOthers(chat, slot, QStringLiteral("message_reaction_added"),
                  Json{{"chatId", chat.id},
                       {"messageId", toStd(messageId)},
                       {"reaction", Json{{"message_id", toStd(messageId)},
                                         {"user_id", userId},
                                         {"emoji", emoji},
                                         {"created_at", reactions.back()["created_at"]}}}});
    return FakeResponse::json(*message);
  }
  if (rest.startsWith(QLatin1String("reactions/")) && request.method == "DELETE") {
    // The path arrives decoded, so the emoji is the rest of it as UTF-8.
    const std::string emoji = toStd(rest.mid(QStringLiteral("reactions/").size()));
    Json& reactions = (*message)["reactions"];
    Json kept = Json::array();
    for (const Json& reaction : reactions) {
      if (!(reaction.value("user_id", int64_t{0}) == userId && reaction.value("emoji", std::string()) == emoji))
        kept.push_back(reaction);
    }
    reactions = kept;
    _pushToOthers(chat, slot, QStringLiteral("message_reaction_removed"),
                  Json{{"chatId", chat.id}, {"messageId", toStd(messageId)}, {"userId", userId}, {"emoji", emoji}});
    return FakeResponse::json(Json{{"ok", true}});
  }
  return error(404, kMessageNotFound);
}

int FakeChatServer::messageDeliveredPosts(int64_t chatId, const QString& messageId) const {
  const auto it = _messageDeliveredPosts.find({chatId, messageId});
  return it == _messageDeliveredPosts.end() ? 0 : it->second;
}

void FakeChatServer::_pushToOthers(const Chat& chat, const QString& slot, const QString& type, const Json& data) {
  if (!_realtime) return;
  std::set<QString> others(chat.members.begin(), chat.members.end());
  others.erase(slot);
  _realtime->pushToAccounts(others, type, data);
}

void FakeChatServer::_pushRead(const Chat& chat, const QString& slot) {
  // Each other sender hears that the reader has read up to the newest message of that sender.
  if (!_realtime) return;
  std::map<QString, std::string> newestBySender;
  for (const Json& message : chat.messages) {
    const QString sender = toQString(message.value("sender_slot_id", std::string()));
    if (sender != slot) newestBySender[sender] = std::to_string(message.value("id", int64_t{0}));
  }
  const auto* reader = _auth.account(slot);
  for (const auto& [sender, uuid] : newestBySender) {
    _realtime->pushToAccounts(std::set<QString>{sender}, QStringLiteral("message_read"),
                              Json{{"chatId", chat.id}, {"messageId", uuid}, {"readBy", reader ? reader->userId : 0}});
  }
}

FakeResponse FakeChatServer::_delivered(Chat& chat, const QString& slot) {
  // Every message to the caller that was not delivered yet is now; each sender hears which.
  std::map<QString, Json> bySender;
  const auto& hidden = chat.hiddenFor[slot];
  for (Json& message : chat.messages) {
    const QString sender = toQString(message.value("sender_slot_id", std::string()));
    if (sender == slot || isTrue(message.value("is_delivered", Json(false)))) continue;
    if (std::find(hidden.begin(), hidden.end(), uuidOf(message)) != hidden.end()) continue;
    message["is_delivered"] = true;
    Json& ids = bySender[sender];
    if (!ids.is_array()) ids = Json::array();
    ids.push_back(message.value("uuid", std::string()));
  }
  const auto* reader = _auth.account(slot);
  int count = 0;
  for (const auto& [sender, uuids] : bySender) {
    count += static_cast<int>(uuids.size());
    if (!_realtime) continue;
    _realtime->pushToAccounts(std::set<QString>{sender}, QStringLiteral("messages_delivered"),
                              Json{{"chat_id", chat.id},
                                   {"message_ids", uuids},
                                   {"user_id", reader ? reader->userId : 0},
                                   {"slot_id", toStd(slot)}});
  }
  return FakeResponse::json(Json{{"ok", true}, {"count", count}});
}

Json FakeChatServer::_chatJson(const Chat& chat, const QString& slot) const {
  Json preferences = Json{{"pinned", false},
                          {"archived", false},
                          {"manual_unread", false},
                          {"folder_id", nullptr},
                          {"muted_until", nullptr}};
  if (auto it = chat.preferences.find(slot); it != chat.preferences.end()) preferences = it->second;
  Json last = chat.messages.empty() ? Json() : chat.messages.back();
  Json map = Json{{"id", chat.id},
              {"type", toStd(chat.type)},
              {"title", toStd(chat.title)},
              {"created_by", toStd(chat.createdBy)},
              {"members", _membersJson(chat)},
              {"encryption_policy", chat.encryptionPolicy},
              {"preferences", preferences},
              {"unread_count", chat.unread.count(slot) ? chat.unread.at(slot) : 0},
              {"last_message", last}};
  // The account's own marks also on the chat map itself, where the chat lists read them, and the
  // time of the newest message as the chat's activity.
  for (const char* key : {"pinned_at", "archived_at", "muted_until", "folder_id", "manual_unread"})
    map[key] = preferences.value(key, Json());
  if (!map["manual_unread"].is_boolean()) map["manual_unread"] = false;
  if (last.is_object() && last.contains("created_at")) map["last_message_at"] = last["created_at"];
  for (auto it = chat.details.begin(); it != chat.details.end(); ++it) map[it.key()] = it.value();
  return map;
}

Json FakeChatServer::_membersJson(const Chat& chat) const {
  Json members = Json::array();
  for (const QString& slot : chat.members) {
    const auto* account = _auth.account(slot);
    Json member = Json{{"user_id", account ? account->userId : 0},
                       {"slot_id", toStd(slot)},
                       {"display_name", toStd(account ? account->displayName : QString())}};
    if (const auto role = chat.roles.find(slot); role != chat.roles.end()) member["role"] = toStd(role->second);
    members.push_back(member);
  }
  return members;
}

FakeResponse FakeChatServer::_encryptionContacts(const RecordedRequest& request) {
  ++_requestCounts[request.method.toUpper() + ' ' + request.path.mid(QStringLiteral("/api/v1").size())];
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  if (request.path.endsWith(QLatin1String("/verification-matrix"))) {
    const QString key = request.method.toUpper() + ' ' + request.path.mid(QStringLiteral("/api/v1").size());
    if (auto body = _scriptedBodies.find(key); body != _scriptedBodies.end() && !body->second.empty()) {
      Json next = std::move(body->second.front());
      body->second.pop_front();
      return FakeResponse::json(next);
    }
    auto scripted = _scripted.find(key);
    if (scripted == _scripted.end() || scripted->second.empty()) return _verificationMatrix(request, *slot);
    const Scripted next = scripted->second.front();
    scripted->second.pop_front();
    FakeResponse response = next.status == 0 ? _verificationMatrix(request, *slot)
                                             : FakeResponse::json(Json{{"detail", toStd(next.detail)}}, next.status);
    return response.after(next.delayMs);
  }
  bool ok = false;
  const int64_t chatId = request.path.section('/', -1).toLongLong(&ok);
  Chat* found = ok ? chat(chatId) : nullptr;
  if (!found) return error(404, kChatNotFound);
  if (std::find(found->members.begin(), found->members.end(), *slot) == found->members.end())
    return error(403, kNotMember);
  // The service keeps no list of whose keys the asking device has stored: every other member
  // with a registered device key is a contact to check locally, one without any lacks keys.
  Json missingContacts = Json::array();
  Json missingUserKeys = Json::array();
  for (const QString& member : found->members) {
    const auto* account = _auth.account(member);
    if (member == *slot || !account) continue;
    (account->encryptionKeys.empty() ? missingUserKeys : missingContacts).push_back(account->userId);
  }
  return FakeResponse::json(
      Json{{"chat_id", chatId}, {"missing_contacts", missingContacts}, {"missing_user_keys", missingUserKeys}});
}

FakeResponse FakeChatServer::_verificationMatrix(const RecordedRequest& request, const QString& slot) {
  bool ok = false;
  const int64_t chatId = request.path.section('/', -2, -2).toLongLong(&ok);
  Chat* found = ok ? chat(chatId) : nullptr;
  if (!found) return error(404, kChatNotFound);
  if (std::find(found->members.begin(), found->members.end(), slot) == found->members.end())
    return error(403, kNotMember);
  // Each member against every other member, from the keys they registered and the exchanges
  // tests recorded (none unless set: no QR pairs are made here).
  Json byUser = Json::array();
  for (const QString& member : found->members) {
    const auto* account = _auth.account(member);
    if (!account) continue;
    Json mutual = Json::array();
    Json outgoing = Json::array();
    Json incoming = Json::array();
    for (const QString& other : found->members) {
      const auto* peer = _auth.account(other);
      if (other == member || !peer) continue;
      const bool out = _verified.count({member, other}) > 0;
      const bool in = _verified.count({other, member}) > 0;
      if (out && in)
        mutual.push_back(peer->userId);
      else if (out)
        outgoing.push_back(peer->userId);
      else if (in)
        incoming.push_back(peer->userId);
    }
    byUser.push_back(Json{{"user_id", account->userId},
                          {"slot_id", toStd(member)},
                          {"has_public_key", !account->encryptionKeys.empty()},
                          {"mutual_with", mutual},
                          {"outgoing_only_with", outgoing},
                          {"incoming_only_with", incoming}});
  }
  return FakeResponse::json(Json{{"chat_id", chatId}, {"by_user", byUser}});
}

FakeResponse FakeChatServer::_directBySlot(const QString& slot, const Json& body) {
  const QString other = jsonString(body.value("contact_slot_id", Json())).value_or(QString()).trimmed().toUpper();
  if (other.isEmpty() || !_auth.account(other)) return error(404, FakeAuthServer::kUnknownUser);
  for (const auto& [id, existing] : _chats) {
    if (existing.type != u"direct" || existing.members.size() != 2) continue;
    const bool both = std::find(existing.members.begin(), existing.members.end(), slot) != existing.members.end() &&
                      std::find(existing.members.begin(), existing.members.end(), other) != existing.members.end();
    if (both) return FakeResponse::json(_chatJson(existing, slot));
  }
  const int64_t id = createChat(slot, {other}, QStringLiteral("direct"));
  return FakeResponse::json(_chatJson(*chat(id), slot));
}

Json* FakeChatServer::_findMessage(Chat& chat, const QString& messageId) {
  for (Json& message : chat.messages) {
    if (uuidOf(message) == messageId || QString::number(message.value("id", int64_t{0})) == messageId) return &message;
  }
  return nullptr;
}

Json FakeChatServer::_store(Chat& chat, const QString& senderSlot, Json body, const QString& createdAt) {
  const auto* sender = _auth.account(senderSlot);
  const int64_t id = _nextMessageId++;
  Json message{{"id", id},
               {"uuid", "msg-" + std::to_string(id)},
               {"chat_id", chat.id},
               {"sender_id", sender ? sender->userId : 0},
               {"sender_slot_id", toStd(senderSlot)},
               {"sender_name", toStd(sender ? sender->displayName : QString())},
               {"created_at", toStd(createdAt.isEmpty() ? isoNow() : createdAt)},
               {"reactions", Json::array()}};
  if (body.is_object()) {
    for (const auto& [key, value] : body.items()) {
      if (!reservedKeys().count(key)) message[key] = value;
    }
  }
  // Kept in time order, so a message added with an older time lands where it belongs.
  const QDateTime time = timeOf(message);
  auto at = std::upper_bound(chat.messages.begin(), chat.messages.end(), time,
                             [](const QDateTime& t, const Json& other) { return t < timeOf(other); });
  chat.messages.insert(at, message);
  for (const QString& member : chat.members) {
    if (member != senderSlot) ++chat.unread[member];
  }
  return message;
}

void FakeChatServer::_pushChatCreated(const Chat& chat, const QString& creatorSlot) {
  if (!_realtime) return;
  std::set<QString> others(chat.members.begin(), chat.members.end());
  others.erase(creatorSlot);
  if (others.empty()) return;
  _realtime->pushToAccounts(others, QStringLiteral("chat_created"), Json{{"chat_id", chat.id}});
}

void FakeChatServer::setSse(FakeSseEndpoint* sse) {
  _sse = sse;
  if (_sse) _sse->setAccountOfToken([this](const QString& token) { return _auth.slotOfToken(token); });
}

void FakeChatServer::_pushToMembers(const Chat& chat, const Json& message) {
  if (_sse) {
    const QString sender = toQString(message.value("sender_slot_id", std::string()));
    std::set<QString> others;
    for (const QString& member : chat.members) {
      if (member != sender) others.insert(member);
    }
    Json event{{"type", "chat_message"}, {"chat_id", chat.id}};
    // The announcement names the message and its sender; an encrypted text stays out of it.
    for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{{"uuid", "message_id"},
                                                                                   {"sender_id", "sender_id"},
                                                                                   {"sender_slot_id", "sender_slot_id"},
                                                                                   {"sender_name", "sender_name"},
                                                                                   {"text", "message"}}) {
      const auto it = message.find(from);
      if (it != message.end() && (it->is_string() || it->is_number())) event[to] = *it;
    }
    if (!others.empty()) _sse->pushToAccounts(others, event);
  }
  if (!_realtime) return;
  _realtime->pushToAccounts(std::set<QString>(chat.members.begin(), chat.members.end()), QStringLiteral("chat_message"),
                            message);
}

}  // namespace tamrix::testing
