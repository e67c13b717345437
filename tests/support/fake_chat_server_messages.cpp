// The chat server's messages: read marks, delivery, typing, the message list, posting, search and
// what is done to one message (edits, deletions, forwards, delivery, reactions).
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_chat_wire.h"
#include "support/fake_realtime_endpoint.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <map>
#include <set>

namespace tamrix::testing {

using chatwire::error;
using chatwire::intQuery;
using chatwire::isoNow;
using chatwire::isTrue;
using chatwire::reservedKeys;
using chatwire::timeOf;
using chatwire::uuidOf;

// Handles a POST to a chat's read path, whose two parts are the chat id and the action. It clears
// the caller's unread count, marks the others' messages and then tells their senders.
FakeResponse FakeChatServer::_readMark(const ChatCall& call) {
  if (call.parts.size() != 2 || call.request.method != "POST") return error(404, kChatNotFound);
  Chat& chat = call.chat;
  ++_readMarks[{chat.id, call.slot}];
  chat.unread[call.slot] = 0;
  // What the reader has read stays read for its senders when they load the chat again.
  const std::string now = toStd(isoNow());
  // Messages already read are skipped, so read_at keeps the time of the first reader. In a chat of
  // three, the second reader changes no mark.
  for (Json& message : chat.messages) {
    if (toQString(message.value("sender_slot_id", std::string())) == call.slot ||
        isTrue(message.value("is_read", Json())))
      continue;
    message["is_read"] = true;
    message["read_at"] = now;
  }
  // Sent even when the loop marked nothing, so a repeated read mark pushes again.
  _pushRead(chat, call.slot);
  return FakeResponse::json(Json{{"ok", true}});
}

FakeResponse FakeChatServer::_deliveredAll(const ChatCall& call) {
  if (call.parts.size() != 2 || call.request.method != "POST") return error(404, kChatNotFound);
  return _delivered(call.chat, call.slot);
}

// Typing is passed on and not stored. Without a realtime endpoint the call still answers ok.
FakeResponse FakeChatServer::_typing(const ChatCall& call) {
  if (call.parts.size() != 2 || call.request.method != "POST") return error(404, kChatNotFound);
  const Chat& chat = call.chat;
  if (_realtime) {
    // A copy of the member list without the caller, so that the typing account does not hear about
    // itself.
    std::set<QString> others(chat.members.begin(), chat.members.end());
    others.erase(call.slot);
    const auto* sender = _auth.account(call.slot);
    _realtime->pushToAccounts(others, QStringLiteral("typing"),
                              Json{{"chat_id", chat.id},
                                   {"user_id", sender ? sender->userId : 0},
                                   {"slot_id", toStd(call.slot)},
                                   {"is_typing", isTrue(call.body.value("is_typing", Json(false)))}});
  }
  return FakeResponse::json(Json{{"ok", true}});
}

// Routes by the number of path parts: two list or post messages, a third one is either the search
// or a message id, and whatever follows is the action on that message.
FakeResponse FakeChatServer::_messageFamily(const ChatCall& call) {
  Chat& chat = call.chat;
  const QStringList& parts = call.parts;
  const RecordedRequest& request = call.request;
  if (parts.size() == 2) {
    if (request.method == "GET") return _messages(chat, request);
    if (request.method == "POST") return _post(chat, call.slot, call.body);
    return error(404, kChatNotFound);
  }
  if (parts.size() == 3 && parts[2] == "search" && request.method == "GET") {
    const QString query = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
    Json hits = Json::array();
    const auto& hidden = chat.hiddenFor[call.slot];
    for (const Json& message : chat.messages) {
      // A blank query matches nothing; without this test it would match all plaintext, because a
      // string contains the empty string.
      if (isTrue(message.value("encrypted", Json(false))) || query.isEmpty()) continue;
      if (std::find(hidden.begin(), hidden.end(), uuidOf(message)) != hidden.end()) continue;
      if (toQString(message.value("text", std::string())).contains(query, Qt::CaseInsensitive)) hits.push_back(message);
    }
    return FakeResponse::json(Json{{"messages", hits}});
  }
  // The parts after the message id are joined again, so /chat/7/messages/5/reactions/x gives
  // "reactions/x" and a bare message path gives an empty rest, which stands for editing or
  // deleting.
  return _onMessage(chat, call.slot, parts[2], parts.mid(3).join('/'), request);
}

// Builds a page in three steps: cut the history at the cursor, drop what the caller has hidden,
// then take the window given by limit and offset.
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
      // The messages lie in one contiguous array, so the pointer difference is the cursor's index.
      // The end is exclusive, which leaves the cursor message itself out of the page.
      end = static_cast<size_t>(cursor - chat.messages.data());
    } else {
      // Text that names no message must be a time, so an unknown message id gives 422 and not an
      // empty page. The scan stops at the first message that is not older, which relies on the
      // messages being in time order; one sent exactly at the given time is left out.
      const QDateTime time = QDateTime::fromString(before, Qt::ISODateWithMs);
      if (!time.isValid()) return error(422, FakeAuthServer::kBadRequest);
      end = 0;
      while (end < chat.messages.size() && timeOf(chat.messages[end]) < time) ++end;
    }
  }
  // Hidden messages are dropped before the window is cut, so they do not use up places in the
  // page.
  std::vector<const Json*> visible;
  for (size_t i = 0; i < end; ++i) {
    const Json& message = chat.messages[i];
    if (std::find(hiddenForSlot.begin(), hiddenForSlot.end(), uuidOf(message)) == hiddenForSlot.end())
      visible.push_back(&message);
  }
  // The newest `limit` after skipping `offset` from the newest, oldest first.
  const size_t last = visible.size() > static_cast<size_t>(offset) ? visible.size() - offset : 0;
  // With five visible messages, limit 2 and offset 1, last is 4 and first is 2, which gives
  // indexes 2 and 3. Both lines compare before they subtract, since an unsigned size would wrap
  // around below zero.
  const size_t first = last > static_cast<size_t>(limit) ? last - limit : 0;
  Json page = Json::array();
  for (size_t i = first; i < last; ++i) page.push_back(*visible[i]);
  return FakeResponse::json(Json{{"messages", page}});
}

FakeResponse FakeChatServer::_post(Chat& chat, const QString& slot, const Json& body) {
  // Counted before any check, so repeats and refused posts are included.
  ++_posts[chat.id];
  if (!body.is_object()) return error(422, FakeAuthServer::kBadRequest);
  const QString clientId = jsonString(body.value("client_message_id", Json())).value_or(QString()).trimmed();
  if (!clientId.isEmpty()) {
    // The first body is looked up per chat and client id, and matters in strict mode alone.
    // Parsing both dumps as plain nlohmann::json sorts their keys, so two bodies that differ just
    // in key order compare equal.
    const auto first = _firstBodies.find({chat.id, clientId});
    // Key order is not a difference; any value is.
    if (_strictClientIds && first != _firstBodies.end() &&
        nlohmann::json::parse(first->second.dump()) != nlohmann::json::parse(body.dump()))
      return error(409, "client_message_id already used with another body");
    // A repeat gets the message as it is stored now, later edits included, and returns before the
    // push and the onMemberPost hook.
    for (const Json& message : chat.messages) {
      if (jsonString(message.value("client_message_id", Json())).value_or(QString()).trimmed() == clientId)
        return FakeResponse::json(message);
    }
    // Keeps the body as it was sent, before the forward fields are lifted out of the metadata.
    // emplace leaves an existing entry alone, so the first body stays the one compared against.
    _firstBodies.emplace(std::make_pair(chat.id, clientId), body);
  }
  // A forward sent anew names its source in the metadata; the service reports it on the message
  // itself, as it does for its own forwards.
  Json stored = body;
  if (const Json metadata = body.value("metadata", Json()); metadata.is_object()) {
    for (const char* key : {"forwarded_from_chat_id", "forwarded_from_message_id", "forwarded_from_sender_id",
                            "forwarded_from_sender_name"}) {
      // A field already on the body itself wins over the one in its metadata.
      if (metadata.contains(key) && !stored.contains(key)) stored[key] = metadata[key];
    }
  }
  // From here on, stored is the finished message, so the members, the hook and the caller all get
  // the same content. Forwards made by _onMessage push as well but do not call the hook.
  stored = _store(chat, slot, stored, {});
  _pushToMembers(chat, stored);
  if (onMemberPost) onMemberPost(chat, stored);
  return FakeResponse::json(stored);
}

// Finds the message first, then picks the action by the rest of the path and the method. A
// combination that matches no branch falls through to the 404 at the end.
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
    // An encrypted edit copies the sent fields except the reserved ones, and stored fields it does
    // not mention stay. A plain edit takes the text alone and ignores anything else in the body.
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
    // Any other scope, or none, hides the message for the caller alone. That is open to members
    // who did not send it.
    if (request.query.queryItemValue(QStringLiteral("scope")) == "for_everyone") {
      if (!own) return error(403, kNotMember);
      // A member's unread messages are the chat's newest: one of them deleted leaves the count.
      const size_t at = static_cast<size_t>(message - chat.messages.data());
      // With five messages and a count of 2, indexes 3 and 4 are unread: deleting index 3 gives 3
      // + 2 >= 5 and lowers the count, deleting index 2 does not. This has to run before the
      // erase, while the size still includes the message.
      for (auto& [member, count] : chat.unread) {
        if (count > 0 && at + static_cast<size_t>(count) >= chat.messages.size()) --count;
      }
      // The erase ends the life of the message pointer, so the event below is built from the ids
      // alone.
      chat.messages.erase(chat.messages.begin() + static_cast<std::ptrdiff_t>(at));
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
    // The client id is left behind because _post looks for it in the target chat: a copied one
    // would make a later post there with the same id answer with this forward.
    for (const auto& [key, value] : message->items()) {
      if (!reservedKeys().count(key) && key != "client_message_id") copy[key] = value;
    }
    copy["forwarded_from_message_id"] = std::to_string(message->value("id", int64_t{0}));
    copy["forwarded_from_chat_id"] = chat.id;
    // The copy is complete by now, and the source message is not read again: when the target is
    // the same chat, storing may move its messages in memory.
    const Json stored = _store(*to, slot, copy, {});
    _pushToMembers(*to, stored);
    return FakeResponse::json(stored);
  }
  if (rest == "delivered" && request.method == "POST") {
    // A member acknowledges one message; its sender hears it once, with the send's client id.
    ++_messageDeliveredPosts[{chat.id, messageId}];
    // The flag belongs to the message and not to each member, so in a group the first receipt from
    // someone other than the sender is the one that is pushed. Later ones still answer ok.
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
    // Indexing creates a null entry when the message has no reactions yet. A null value loops zero
    // times, and push_back turns it into an array.
    Json& reactions = (*message)["reactions"];
    for (const Json& reaction : reactions) {
      if (reaction.value("user_id", int64_t{0}) == userId && reaction.value("emoji", std::string()) == emoji)
        return FakeResponse::json(*message);
    }
    reactions.push_back(Json{{"user_id", userId}, {"emoji", emoji}, {"created_at", toStd(isoNow())}});
    // The event takes created_at from the stored reaction, so both carry the same time.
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
    // Filters by account and emoji together, so another account's identical emoji stays. The event
    // goes out even if nothing matched.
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

// Asks by the id exactly as it stood in the request path. The count includes repeats and receipts
// from the sender, and an id that was not posted to gives 0 without adding an entry.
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

// Later messages overwrite earlier ones in the map, so the last one in chat order remains: a
// sender with messages 1 and 3 hears "3".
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

// Hidden messages are skipped and stay undelivered. As the flag is shared by the whole chat, a
// message one member has acknowledged is not reported again for another.
FakeResponse FakeChatServer::_delivered(Chat& chat, const QString& slot) {
  // Every message to the caller that was not delivered yet is now; each sender hears which.
  std::map<QString, Json> bySender;
  const auto& hidden = chat.hiddenFor[slot];
  for (Json& message : chat.messages) {
    const QString sender = toQString(message.value("sender_slot_id", std::string()));
    if (sender == slot || isTrue(message.value("is_delivered", Json(false)))) continue;
    if (std::find(hidden.begin(), hidden.end(), uuidOf(message)) != hidden.end()) continue;
    message["is_delivered"] = true;
    // A sender's first message creates a null entry, which is made an array before the id is
    // added.
    Json& ids = bySender[sender];
    if (!ids.is_array()) ids = Json::array();
    ids.push_back(message.value("uuid", std::string()));
  }
  const auto* reader = _auth.account(slot);
  int count = 0;
  for (const auto& [sender, uuids] : bySender) {
    // Added up before the realtime check, because the answer reports the count even when there is
    // no endpoint to push to.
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

FakeResponse FakeChatServer::_voiceListened(const ChatCall& call) {
  if (call.parts.size() != 4 || call.parts[3] != "listened" || call.request.method != "PATCH")
    return error(404, kChatNotFound);
  Json* message = _findMessage(call.chat, call.parts[2]);
  if (!message) return error(404, kMessageNotFound);
  // Indexing adds the audio entry when it is missing, and anything that is not an object is
  // replaced, so the flag can be set on any message.
  Json& audio = (*message)["audio"];
  if (!audio.is_object()) audio = Json::object();
  audio["listened"] = true;
  return FakeResponse::json(Json{{"ok", true}});
}

// Accepts the uuid or the number written as text. The result points into the chat's own array: it
// can be edited in place and, as _messages does, turned into an index, but it is valid just until
// messages are added or removed.
Json* FakeChatServer::_findMessage(Chat& chat, const QString& messageId) {
  for (Json& message : chat.messages) {
    if (uuidOf(message) == messageId || QString::number(message.value("id", int64_t{0})) == messageId) return &message;
  }
  return nullptr;
}

}  // namespace tamrix::testing
