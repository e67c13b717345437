// The chat server's key endpoints: a chat's key coverage and verification matrix, and file keys
// re-wrapped for a chat's devices.
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_chat_wire.h"

#include <algorithm>

namespace tamrix::testing {

using chatwire::error;

// The count goes up before the token check, so a refused request is counted too. The key is the
// upper-case method plus the path without its prefix: GET on /api/v1/x counts as "GET /x".
FakeResponse FakeChatServer::_encryptionContacts(const RecordedRequest& request) {
  ++_requestCounts[request.method.toUpper() + ' ' + request.path.mid(QStringLiteral("/api/v1").size())];
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  if (request.path.endsWith(QLatin1String("/verification-matrix"))) {
    const QString key = request.method.toUpper() + ' ' + request.path.mid(QStringLiteral("/api/v1").size());
    // Scripted bodies come before scripted statuses, and each request uses up one entry from the
    // front. A queue that has run empty falls through as if nothing had been scripted.
    if (auto body = _scriptedBodies.find(key); body != _scriptedBodies.end() && !body->second.empty()) {
      Json next = std::move(body->second.front());
      body->second.pop_front();
      return FakeResponse::json(next);
    }
    auto scripted = _scripted.find(key);
    if (scripted == _scripted.end() || scripted->second.empty()) return _verificationMatrix(request, *slot);
    // Copied, because pop_front destroys the entry that front() refers to.
    const Scripted next = scripted->second.front();
    scripted->second.pop_front();
    // Status 0 keeps the ordinary matrix and changes just its timing, through the delay and the
    // hold. Any other status replaces the answer with the scripted detail.
    FakeResponse response = next.status == 0 ? _verificationMatrix(request, *slot)
                                             : FakeResponse::json(Json{{"detail", toStd(next.detail)}}, next.status);
    return response.after(next.delayMs).heldBy(next.hold);
  }
  bool ok = false;
  // The last path segment is the chat id. Text that is not a number leaves ok false and ends in
  // the same 404 as an unknown chat.
  const int64_t chatId = request.path.section('/', -1).toLongLong(&ok);
  Chat* found = ok ? chat(chatId) : nullptr;
  if (!found) return error(404, kChatNotFound);
  if (std::find(found->members.begin(), found->members.end(), *slot) == found->members.end())
    return error(403, kNotMember);
  // The service keeps no list of whose keys the asking device has stored: every other member
  // with a registered device key is a contact to check locally, one without any lacks keys.
  Json missingContacts = Json::array();
  Json missingUserKeys = Json::array();
  // The asking slot and members without an account land in neither list. If A asks in a chat with
  // B, who has a key, and C, who has none, B goes to missing_contacts and C to missing_user_keys.
  for (const QString& member : found->members) {
    const auto* account = _auth.account(member);
    if (member == *slot || !account) continue;
    (account->encryptionKeys.empty() ? missingUserKeys : missingContacts).push_back(account->userId);
  }
  return FakeResponse::json(
      Json{{"chat_id", chatId}, {"missing_contacts", missingContacts}, {"missing_user_keys", missingUserKeys}});
}

// The caller has already resolved the token to a slot, so the checks here start at the chat.
// Counting and scripting are done there as well.
FakeResponse FakeChatServer::_verificationMatrix(const RecordedRequest& request, const QString& slot) {
  bool ok = false;
  // The id is the segment before the last one: a path ending in /7/verification-matrix gives 7.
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
      // The recorded pairs have a direction. With {A, B} recorded and {B, A} not, B appears in A's
      // outgoing list and A in B's incoming list; with neither recorded, the pair shows up in no
      // list.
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

// All checks come before the first write, so a refused request leaves the message's keys as they
// were.
FakeResponse FakeChatServer::_rewrapKeys(const RecordedRequest& request) {
  ++_requestCounts[QStringLiteral("POST /encryption/messages/rewrap-keys")];
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  // A body that does not parse becomes a null value, which the object check turns into a 422.
  const Json body = request.json().value_or(Json());
  if (!body.is_object()) return error(422, FakeAuthServer::kBadRequest);
  const Json chatId = body.value("chat_id", Json());
  // The type is tested before get, which would throw on a string. A chat id sent as text therefore
  // answers 404.
  Chat* found = chatId.is_number_integer() ? chat(chatId.get<int64_t>()) : nullptr;
  if (!found) return error(404, kChatNotFound);
  if (std::find(found->members.begin(), found->members.end(), *slot) == found->members.end())
    return error(403, kNotMember);
  const QString messageId = jsonString(body.value("message_id", Json())).value_or(QString()).trimmed();
  Json* message = messageId.isEmpty() ? nullptr : _findMessage(*found, messageId);
  if (!message) return error(404, kMessageNotFound);
  const Json keys = body.value("encrypted_keys", Json());
  const Json meta = body.value("encrypted_keys_meta", Json());
  // The key map must be an object with at least one entry. Its metadata may be absent or null, but
  // nothing else that is not an object.
  if (!keys.is_object() || keys.empty() || (!meta.is_null() && !meta.is_object()))
    return error(422, FakeAuthServer::kBadRequest);
  // The message's own file, when one is named, is the one whose keys are meant.
  const QString fileId = jsonString(body.value("file_id", Json())).value_or(QString()).trimmed();
  // A message without a file id of its own falls back to the requested one and so passes. A
  // request for "file-2" on a message holding "file-1" is refused.
  if (!fileId.isEmpty() && jsonString(message->value("file_id", Json())).value_or(fileId) != fileId)
    return error(422, FakeAuthServer::kBadRequest);
  // Into every place the message keeps wrapped keys (itself, its file metadata); itself when none.
  std::vector<Json*> holders;
  if (message->contains("encrypted_keys")) holders.push_back(message);
  if (Json* metadata = message->contains("metadata") ? &(*message)["metadata"] : nullptr;
      metadata && metadata->is_object() && metadata->contains("file") && (*metadata)["file"].is_object() &&
      (*metadata)["file"].contains("encrypted_keys"))
    holders.push_back(&(*metadata)["file"]);
  if (holders.empty()) holders.push_back(message);
  int added = 0;
  for (Json* holder : holders) {
    // Both made first: adding a key to an ordered map moves the values already in it.
    for (const char* key : {"encrypted_keys", "encrypted_keys_meta"})
      if (!holder->contains(key) || !(*holder)[key].is_object()) (*holder)[key] = Json::object();
    Json& into = (*holder)["encrypted_keys"];
    Json& intoMeta = (*holder)["encrypted_keys_meta"];
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      // Tested before the assignment below, after which the key would be present in any case.
      // Counting in the first holder alone makes a key written to both the message and its file
      // count once; overwriting an existing key counts as nothing, so a repeated request reports
      // 0.
      if (holder == holders.front() && !into.contains(it.key())) ++added;
      into[it.key()] = it.value();
      if (meta.is_object() && meta.contains(it.key())) intoMeta[it.key()] = meta[it.key()];
    }
  }
  return FakeResponse::json(Json{{"ok", true}, {"message_id", toStd(messageId)}, {"added", added}});
}

}  // namespace tamrix::testing
