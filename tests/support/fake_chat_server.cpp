/*
 * Holds chats, messages and each account's marks in memory and answers the chat API from them. A
 * request is counted first and may be met by an answer a test scripted for it; otherwise the
 * bearer token is resolved to a slot, membership of the chat is checked, and the path section
 * after the chat id picks the handler. Messages are stored in time order, which the insertion and
 * the choice of a chat's last message both rely on. New messages and chats are announced over the
 * realtime and SSE endpoints where these are set. Route handlers and hooks point back at this
 * object, so it must outlive their use.
 */
#include "support/fake_chat_server.h"

#include "support/fake_auth_server.h"
#include "support/fake_chat_wire.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_sse_endpoint.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <map>
#include <set>

namespace tamrix::testing {

using chatwire::error;
using chatwire::isoNow;
using chatwire::reservedKeys;
using chatwire::timeOf;

// The realtime endpoint is optional. With one, this object tells it which account a token belongs
// to and turns its connect and leave signals into presence pushes.
FakeChatServer::FakeChatServer(FakeAuthServer& auth, FakeRealtimeEndpoint* realtime)
    : _auth(auth), _realtime(realtime), _folders(auth) {
  if (_realtime) {
    _realtime->setAccountOfToken([this](const QString& token) { return _auth.slotOfToken(token); });
    // The endpoint is the context object of these connections, so they would last as long as it
    // does; they are stored for the destructor to cut.
    _presenceConnections.push_back(QObject::connect(_realtime, &FakeRealtimeEndpoint::accountConnected, _realtime,
                                                    [this](const QString& slot) { _pushPresence(slot, true); }));
    _presenceConnections.push_back(QObject::connect(_realtime, &FakeRealtimeEndpoint::accountLeft, _realtime,
                                                    [this](const QString& slot) { _pushPresence(slot, false); }));
  }
  // Chats filed in a deleted folder go back to no folder.
  _folders.setFolderRemoved([this](const QString& slot, int64_t folderId) {
    // Touches only the preferences of the account that deleted the folder. A chat with no
    // folder_id reads as null, which never equals a number, and is left alone.
    for (auto& [chatId, chat] : _chats) {
      auto prefs = chat.preferences.find(slot);
      if (prefs != chat.preferences.end() && prefs->second.value("folder_id", Json()) == Json(folderId))
        prefs->second["folder_id"] = nullptr;
    }
  });
}

// The lambdas capture this object, and a presence signal after its end would call into freed
// memory.
FakeChatServer::~FakeChatServer() {
  for (const auto& connection : _presenceConnections) QObject::disconnect(connection);
}

// Tells everyone who shares a chat with the account that it came or went. The constructor connects
// this only when there is a realtime endpoint, so the pointer is used without a check.
void FakeChatServer::_pushPresence(const QString& slot, bool online) {
  if (!_presencePushes) return;
  // A set, so that an account sharing several chats is told once. With chats {A, B} and {A, B, C},
  // a change of A goes to B and C, one push each.
  std::set<QString> others;
  for (const auto& [id, chat] : _chats) {
    if (std::find(chat.members.begin(), chat.members.end(), slot) == chat.members.end()) continue;
    others.insert(chat.members.begin(), chat.members.end());
  }
  others.erase(slot);
  if (others.empty()) return;
  const auto* account = _auth.account(slot);
  Json data{{"user_id", account ? account->userId : 0}, {"slot_id", toStd(slot)}, {"is_online", online}};
  // The time is sent only on leaving; while online there is no last-seen time to show.
  if (!online) data["last_seen_at"] = toStd(isoNow());
  _realtime->pushToAccounts(others, QStringLiteral("presence_updated"), data);
}

// Each kind of message requires encryption and forbids falling back to plain text. createChat
// gives this to every chat it makes.
Json FakeChatServer::secureDefaultPolicy() {
  Json policy = Json::object();
  for (const char* kind : {"text", "image", "file", "voice"}) {
    policy[kind] = Json{{"require_encryption", true}, {"allow_plaintext_on_failure", false}};
  }
  return policy;
}

// The bare path and the wildcard are registered separately with the same handler, because the chat
// list lives at "/chat" itself and the rest beneath it.
void FakeChatServer::install(FakeService& service) {
  auto handler = [this](const RecordedRequest& request) { return _route(request); };
  service.on("*", "/api/v1/chat", handler);
  service.on("*", "/api/v1/chat/*", handler);
  // Both call lists answer empty to a signed-in account and 401 to others.
  for (const bool incoming : {true, false}) {
    service.on("GET", incoming ? "/api/v1/webrtc/calls/incoming" : "/api/v1/webrtc/calls/rejoinable",
               [this](const RecordedRequest& request) {
                 if (!_auth.slotOfBearer(request)) return error(401, FakeAuthServer::kInvalidToken);
                 return FakeResponse::json(Json{{"calls", Json::array()}});
               });
  }
  _folders.install(service);
  service.on("GET", "/api/v1/encryption/contacts/chat/*",
             [this](const RecordedRequest& request) { return _encryptionContacts(request); });
  service.on("POST", "/api/v1/encryption/messages/rewrap-keys",
             [this](const RecordedRequest& request) { return _rewrapKeys(request); });
  _avatars.install(service);
  // Every message the signed-in account sent, in every chat, as the encryption settings' "delete
  // all conversations" asks: {"deleted": n}.
  service.on("DELETE", "/api/v1/encryption/messages", [this](const RecordedRequest& request) {
    const auto slot = _auth.slotOfBearer(request);
    if (!slot) return FakeResponse::json(Json{{"detail", FakeAuthServer::kInvalidToken}}, 401);
    return FakeResponse::json(Json{{"deleted", deleteMessagesOf(*slot)}});
  });
}

// Removes the sender's messages from every chat, whether or not the sender is still a member, and
// returns how many went. Unread counts stay as they were.
int FakeChatServer::deleteMessagesOf(const QString& senderSlot) {
  int deleted = 0;
  for (auto& [id, chat] : _chats) {
    auto& messages = chat.messages;
    const auto before = messages.size();
    // The messages kept stay in their order, so the list is still sorted by time for _store.
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [&](const Json& message) {
                                    return toQString(message.value("sender_slot_id", std::string())) == senderSlot;
                                  }),
                   messages.end());
    deleted += static_cast<int>(before - messages.size());
  }
  return deleted;
}

// An unknown chat is ignored without a sign, so a mistyped id shows up only as a count that stays
// 0.
void FakeChatServer::setUnreadCount(int64_t chatId, const QString& slot, int count) {
  if (Chat* target = chat(chatId)) target->unread[slot] = count;
}

// Returns 0 both for an unknown chat and for an account with no count yet.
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

// Puts the creator first and lists the others as invited. Repeats and the creator's own slot are
// dropped: creator A with members {B, B, A} gives members A, B and invited B. Nothing is pushed
// from here.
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
  // Read before the move, since the chat's contents are handed over to the map on the next line.
  const int64_t id = chat.id;
  _chats.emplace(id, std::move(chat));
  return id;
}

FakeChatServer::Chat* FakeChatServer::chat(int64_t chatId) {
  auto it = _chats.find(chatId);
  return it == _chats.end() ? nullptr : &it->second;
}

// Stores without any push, for history that should already be there when a client loads the chat.
// Returns null for an unknown chat.
Json FakeChatServer::addMessage(int64_t chatId, const QString& senderSlot, Json body, const QString& createdAt) {
  Chat* target = chat(chatId);
  if (!target) return nullptr;
  return _store(*target, senderSlot, std::move(body), createdAt);
}

// Stores like addMessage, stamped with the current time, and then announces the message, as if the
// sender had just written it from another device.
Json FakeChatServer::postAs(int64_t chatId, const QString& senderSlot, Json body) {
  Chat* target = chat(chatId);
  if (!target) return nullptr;
  const Json stored = _store(*target, senderSlot, std::move(body), {});
  _pushToMembers(*target, stored);
  return stored;
}

int FakeChatServer::postsTo(int64_t chatId) const {
  auto it = _posts.find(chatId);
  return it == _posts.end() ? 0 : it->second;
}

// The key must be built as _route builds it: method in upper case, a space, and the path without
// "/api/v1", for example "POST /chat/5/messages". Several answers for one key queue up.
void FakeChatServer::script(const QString& method, const QString& path, Scripted answer) {
  _scripted[method.toUpper() + ' ' + path].push_back(std::move(answer));
}

// Counts every request that reached _route, including those given a scripted answer or refused.
int FakeChatServer::requestsTo(const QString& method, const QString& path) const {
  auto it = _requestCounts.find(method.toUpper() + ' ' + path);
  return it == _requestCounts.end() ? 0 : it->second;
}

// True if a chat the slot belongs to has a message naming the file, so access to a file follows
// chat membership. A file_id that is not a string is read as empty.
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

// Queues a whole JSON body to be returned in place of the real answer. These bodies use the same
// keys as script().
void FakeChatServer::scriptBody(const QString& method, const QString& path, Json body) {
  _scriptedBodies[method.toUpper() + ' ' + path].push_back(std::move(body));
}

// Order matters here: the request is counted, then a queued body is used, then a scripted answer,
// and only then the real one. A queued body is sent without a look at the bearer token.
FakeResponse FakeChatServer::_route(const RecordedRequest& request) {
  const QString key = request.method.toUpper() + ' ' + request.path.mid(QStringLiteral("/api/v1").size());
  ++_requestCounts[key];
  if (auto body = _scriptedBodies.find(key); body != _scriptedBodies.end() && !body->second.empty()) {
    Json next = std::move(body->second.front());
    body->second.pop_front();
    return FakeResponse::json(next);
  }
  auto scripted = _scripted.find(key);
  if (scripted == _scripted.end()) return _answer(request);
  std::deque<Scripted>& queue = scripted->second;
  // Takes the first entry with no condition or whose condition accepts this request. Entries that
  // don't match stay queued, so a script can wait for one particular request among others on the
  // same path.
  const auto taken = std::find_if(queue.begin(), queue.end(),
                                  [&request](const Scripted& s) { return !s.matches || s.matches(request); });
  if (taken == queue.end()) return _answer(request);
  // Copied out because the erase below invalidates the iterator.
  const Scripted next = *taken;
  queue.erase(taken);
  // Carries out the request but hides its result behind the scripted error. A message posted this
  // way is stored although the client sees, say, a 503, which is the case a client's retry has to
  // cope with.
  if (next.status != 0 && next.actedOn) (void)_answer(request);
  // Status 0 means no error: the real answer is given, and the script only adds its delay or hold.
  FakeResponse response =
      next.status == 0 ? _answer(request) : FakeResponse::json(Json{{"detail", toStd(next.detail)}}, next.status);
  return response.after(next.delayMs).heldBy(next.hold);
}

FakeResponse FakeChatServer::_answer(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  // A missing or malformed body becomes an empty object, so handlers can read fields with
  // defaults.
  const Json body = request.json().value_or(Json::object());
  // "/api/v1/chat/5/messages/9" becomes ["5", "messages", "9"]; the bare path gives an empty list.
  const QStringList parts = request.path.mid(QStringLiteral("/api/v1/chat").size()).split('/', Qt::SkipEmptyParts);

  // The account's own chats: the list and a new chat, the invitations, the direct chat by slot.
  if (parts.isEmpty()) return _chatList(*slot, request, body);
  // These two words stand where a chat id would, so they are tried before the number is parsed;
  // otherwise they would end as 404.
  if (parts[0] == "invites" && parts.size() == 1 && request.method == "GET") return _invites(*slot);
  if (parts[0] == "by-slot" && parts.size() == 1 && request.method == "POST") return _directBySlot(*slot, body);

  bool ok = false;
  const int64_t chatId = parts[0].toLongLong(&ok);
  Chat* found = ok ? chat(chatId) : nullptr;
  if (!found) return error(404, kChatNotFound);
  // Checked once for all handlers below, which can take it that the account is a member. An
  // unknown chat is 404 and a chat the account is not in is 403.
  if (std::find(found->members.begin(), found->members.end(), *slot) == found->members.end()) {
    return error(403, kNotMember);
  }
  // One chat's endpoints, by the family the section after its id names.
  using Family = FakeResponse (FakeChatServer::*)(const ChatCall&);
  // Accept and decline share one handler, which still has the path to tell them apart. The empty
  // key stands for the chat itself.
  static const std::map<QString, Family> families{
      {QString(), &FakeChatServer::_chatItself},
      {QStringLiteral("accept"), &FakeChatServer::_invitationAnswer},
      {QStringLiteral("decline"), &FakeChatServer::_invitationAnswer},
      {QStringLiteral("read"), &FakeChatServer::_readMark},
      {QStringLiteral("preferences"), &FakeChatServer::_chatPreferences},
      {QStringLiteral("members"), &FakeChatServer::_members},
      {QStringLiteral("import"), &FakeChatServer::_imports},
      {QStringLiteral("delivered"), &FakeChatServer::_deliveredAll},
      {QStringLiteral("typing"), &FakeChatServer::_typing},
      {QStringLiteral("messages"), &FakeChatServer::_messageFamily},
      {QStringLiteral("voice"), &FakeChatServer::_voiceListened},
  };
  // For "/chat/5" there is no second part and value(1) gives an empty string, which finds the
  // first entry.
  const auto family = families.find(parts.value(1));
  if (family == families.end()) return error(404, kChatNotFound);
  return (this->*family->second)(ChatCall{*found, *slot, parts, request, body});
}

FakeResponse FakeChatServer::_chatList(const QString& slot, const RecordedRequest& request, const Json& body) {
  if (request.method == "POST") return _createChat(slot, body);
  if (request.method != "GET") return error(405, FakeAuthServer::kBadRequest);
  Json chats = Json::array();
  for (const auto& [id, chat] : _chats) {
    if (std::find(chat.members.begin(), chat.members.end(), slot) != chat.members.end())
      chats.push_back(_chatJson(chat, slot));
  }
  return FakeResponse::json(Json{{"chats", chats}});
}

// Lists the chats where the account is still among the invited. The chat's creator is given as the
// inviter.
FakeResponse FakeChatServer::_invites(const QString& slot) {
  Json invites = Json::array();
  for (const auto& [id, chat] : _chats) {
    if (std::find(chat.invited.begin(), chat.invited.end(), slot) == chat.invited.end()) continue;
    const auto* inviter = _auth.account(chat.createdBy);
    // An inviter without an account is still named by slot, just without a user id and name.
    Json from = Json{{"slot_id", toStd(chat.createdBy)}};
    if (inviter) {
      from["user_id"] = inviter->userId;
      from["display_name"] = toStd(inviter->displayName);
    }
    invites.push_back(Json{{"chat_id", chat.id},
                           {"invited_by", toStd(chat.createdBy)},
                           {"inviter", from},
                           {"chat", _chatJson(chat, slot)}});
  }
  return FakeResponse::json(Json{{"invites", invites}});
}

// Checks everything before it creates anything, so a refused request leaves no half-made chat
// behind.
FakeResponse FakeChatServer::_createChat(const QString& slot, const Json& body) {
  const QString type = toQString(body.value("type", std::string()));
  if (type != "direct" && type != "group") return error(422, FakeAuthServer::kBadRequest);
  std::vector<QString> members;
  for (const Json& value : body.value("member_slot_ids", Json::array())) {
    // Slots are trimmed and put in upper case, so " bbbbb2 " finds the account BBBBB2. Values that
    // are not strings become empty and are skipped.
    const QString member = jsonString(value).value_or(QString()).trimmed().toUpper();
    if (member.isEmpty() || member == slot) continue;
    if (!_auth.account(member)) return error(404, FakeAuthServer::kUnknownUser);
    if (std::find(members.begin(), members.end(), member) == members.end()) members.push_back(member);
  }
  // Counted after the creator and repeats are dropped, so a direct chat with oneself is refused. A
  // group may start with no other member.
  if (type == "direct" && members.size() != 1) return error(422, FakeAuthServer::kBadRequest);
  // "title" wins, and "name" is read when there is no title.
  const QString title = toQString(body.value("title", body.value("name", std::string())));
  const int64_t id = createChat(slot, members, type, title);
  // The others are told once the chat is stored, so a client that fetches the list on the push
  // finds it there.
  _pushChatCreated(_chats.at(id), slot);
  return FakeResponse::json(_chatJson(_chats.at(id), slot), 201);
}

// Describes a chat as one account sees it: preferences, unread count and last message depend on
// the slot, the rest is common to all members.
Json FakeChatServer::_chatJson(const Chat& chat, const QString& slot) const {
  Json preferences = Json{{"pinned", false},
                          {"archived", false},
                          {"manual_unread", false},
                          {"folder_id", nullptr},
                          {"muted_until", nullptr}};
  // Saved preferences replace the defaults as a whole and are not merged with them, so a key
  // missing from them is missing here too.
  if (auto it = chat.preferences.find(slot); it != chat.preferences.end()) preferences = it->second;
  // The newest message the account still sees: one it deleted for itself is not its last.
  Json last;
  const auto hidden = chat.hiddenFor.find(slot);
  // Walks from the newest back to the first message not hidden. If all are hidden or there are
  // none, last stays null and no last_message_at is set.
  for (auto it = chat.messages.rbegin(); it != chat.messages.rend(); ++it) {
    if (hidden != chat.hiddenFor.end() &&
        std::find(hidden->second.begin(), hidden->second.end(), chatwire::uuidOf(*it)) != hidden->second.end())
      continue;
    last = *it;
    break;
  }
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
  // The loop gives null for a missing mark. This one is a yes or no, so anything but a boolean
  // becomes false.
  if (!map["manual_unread"].is_boolean()) map["manual_unread"] = false;
  if (last.is_object() && last.contains("created_at")) map["last_message_at"] = last["created_at"];
  // Applied last, so a detail set on the chat overrides a computed field of the same name.
  for (auto it = chat.details.begin(); it != chat.details.end(); ++it) map[it.key()] = it.value();
  return map;
}

// A member without an account is still listed, with user id 0 and an empty name. Role and
// is_online are added only when there is something to say, so a missing is_online is not the same
// as false in the JSON.
Json FakeChatServer::_membersJson(const Chat& chat) const {
  Json members = Json::array();
  for (const QString& slot : chat.members) {
    const auto* account = _auth.account(slot);
    Json member = Json{{"user_id", account ? account->userId : 0},
                       {"slot_id", toStd(slot)},
                       {"display_name", toStd(account ? account->displayName : QString())}};
    if (const auto role = chat.roles.find(slot); role != chat.roles.end()) member["role"] = toStd(role->second);
    if (_realtime && _realtime->isOnline(slot)) member["is_online"] = true;
    members.push_back(member);
  }
  return members;
}

// Asking twice gives the same chat: an existing direct chat of the two is returned before a new
// one is made, whichever of them created it. Unlike _createChat, a chat made here is not pushed to
// the other account.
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

// The one place where a message gets its id, sender and time. An empty createdAt means now; an
// unknown sender gets id 0 and an empty name.
Json FakeChatServer::_store(Chat& chat, const QString& senderSlot, Json body, const QString& createdAt) {
  const auto* sender = _auth.account(senderSlot);
  const int64_t id = _nextMessageId++;
  Json message{{"id", id},
               {"uuid", std::to_string(id)},
               {"chat_id", chat.id},
               {"sender_id", sender ? sender->userId : 0},
               {"sender_slot_id", toStd(senderSlot)},
               {"sender_name", toStd(sender ? sender->displayName : QString())},
               {"created_at", toStd(createdAt.isEmpty() ? isoNow() : createdAt)},
               {"reactions", Json::array()}};
  if (body.is_object()) {
    for (const auto& [key, value] : body.items()) {
      // Fields of the body are copied over except the reserved ones, so a client can't replace
      // what the server assigns.
      if (!reservedKeys().count(key)) message[key] = value;
    }
  }
  // Kept in time order, so a message added with an older time lands where it belongs.
  const QDateTime time = timeOf(message);
  // Inserts after messages of the same time, so equal times keep their order of arrival. With
  // 10:00 and 10:05 stored, a message of 10:02 goes between them and another of 10:05 goes last.
  auto at = std::upper_bound(chat.messages.begin(), chat.messages.end(), time,
                             [](const QDateTime& t, const Json& other) { return t < timeOf(other); });
  chat.messages.insert(at, message);
  // Every member but the sender gets one more unread, also for a message added with an old time.
  for (const QString& member : chat.members) {
    if (member != senderSlot) ++chat.unread[member];
  }
  return message;
}

// Leaves out the creator, who has the chat in the answer to its own request.
void FakeChatServer::_pushChatCreated(const Chat& chat, const QString& creatorSlot) {
  if (!_realtime) return;
  std::set<QString> others(chat.members.begin(), chat.members.end());
  others.erase(creatorSlot);
  if (others.empty()) return;
  _realtime->pushToAccounts(others, QStringLiteral("chat_created"), Json{{"chat_id", chat.id}});
}

// Passing null detaches the endpoint, and later messages skip the SSE announcement.
void FakeChatServer::setSse(FakeSseEndpoint* sse) {
  _sse = sse;
  if (_sse) _sse->setAccountOfToken([this](const QString& token) { return _auth.slotOfToken(token); });
}

// SSE gets a short announcement for the other members, while realtime gets the full message for
// all members, the sender included. SSE comes first, so it also works where there is no realtime
// endpoint.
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
      // Copies plain strings and numbers only; a field that is missing or holds an object is left
      // out of the announcement.
      const auto it = message.find(from);
      if (it != message.end() && (it->is_string() || it->is_number())) event[to] = *it;
    }
    if (!others.empty()) _sse->pushToAccounts(others, event);
  }
  if (!_realtime) return;
  // The sender is included so that its other connections see the message too.
  _realtime->pushToAccounts(std::set<QString>(chat.members.begin(), chat.members.end()), QStringLiteral("chat_message"),
                            message);
}

}  // namespace tamrix::testing
