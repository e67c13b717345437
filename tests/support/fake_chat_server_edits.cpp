// The chat server's endpoints of one chat itself: reading, editing (title, photo, description) and
// leaving it, answering its invitation, its members, the account's preferences and its imports.
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_chat_wire.h"
#include "support/fake_realtime_endpoint.h"

#include <QDateTime>

#include <algorithm>
#include <set>

namespace tamrix::testing {
using chatwire::error;
using chatwire::isoNow;
using chatwire::isTrue;
using chatwire::uuidOf;

// Acts on the chat as a whole, by method. GET answers the map as `_chatJson` builds it for the
// caller, PATCH goes through `_patchChat`, DELETE takes the caller out, and any other method is a
// 404.
FakeResponse FakeChatServer::_chatItself(const ChatCall& call) {
  Chat& chat = call.chat;
  if (call.request.method == "GET") return FakeResponse::json(_chatJson(chat, call.slot));
  if (call.request.method == "PATCH") return _patchChat(chat, call.slot, call.body);
  if (call.request.method == "DELETE") {
    // Gone for the caller; the others keep the chat until the last member deletes it.
    chat.members.erase(std::remove(chat.members.begin(), chat.members.end(), call.slot), chat.members.end());
    // A caller who had not yet answered the invitation stands in both lists, so leaving must clear
    // this one as well.
    chat.invited.erase(std::remove(chat.invited.begin(), chat.invited.end(), call.slot), chat.invited.end());
    // The erase destroys the chat that `chat` refers to, so nothing after it may read `chat`; the
    // answer below is built without it.
    if (chat.members.empty()) _chats.erase(chat.id);
    return FakeResponse::json(Json{{"ok", true}});
  }
  return error(404, kChatNotFound);
}

// Works once per invitation: the caller must be in `invited` and is taken out of it by the first
// answer, so a second one gets 404. Membership already exists while the invitation is open, hence
// accepting only removes the mark.
FakeResponse FakeChatServer::_invitationAnswer(const ChatCall& call) {
  if (call.parts.size() != 2 || call.request.method != "POST") return error(404, kChatNotFound);
  Chat& chat = call.chat;
  auto invited = std::find(chat.invited.begin(), chat.invited.end(), call.slot);
  if (invited == chat.invited.end()) return error(404, kChatNotFound);
  chat.invited.erase(invited);
  // Declining leaves the chat.
  if (call.parts[1] == "decline")
    chat.members.erase(std::remove(chat.members.begin(), chat.members.end(), call.slot), chat.members.end());
  return FakeResponse::json(Json{{"ok", true}});
}

FakeResponse FakeChatServer::_chatPreferences(const ChatCall& call) {
  if (call.parts.size() != 2) return error(404, kChatNotFound);
  return _preferences(call.chat, call.slot, call.request);
}

// Three path parts with DELETE remove one member; with two parts, POST adds members by slot id and
// any other method just lists them. Members added here go straight into `members` without an entry
// in `invited`, so they have no invitation to answer.
FakeResponse FakeChatServer::_members(const ChatCall& call) {
  Chat& chat = call.chat;
  if (call.parts.size() == 3 && call.request.method == "DELETE") return _removeMember(chat, call.parts[2]);
  if (call.parts.size() != 2) return error(404, kChatNotFound);
  if (call.request.method == "POST") {
    const Json slots = call.body.value("member_slot_ids", Json::array());
    // A first pass checks every slot before anything is added, so one unknown slot answers 404 and
    // leaves the chat unchanged. The second pass depends on it when it dereferences the account
    // without a check.
    for (const Json& value : slots) {
      const QString member = jsonString(value).value_or(QString()).trimmed().toUpper();
      if (!_auth.account(member)) return error(404, FakeAuthServer::kUnknownUser);
    }
    Json added = Json::array();
    Json already = Json::array();
    for (const Json& value : slots) {
      const QString member = jsonString(value).value_or(QString()).trimmed().toUpper();
      const int64_t userId = _auth.account(member)->userId;
      // The list is searched afresh for each slot, so a repeat within one request is caught too:
      // for a new member, " b " and "B" both normalise to "B", the first is reported as added and
      // the second as already a member.
      if (std::find(chat.members.begin(), chat.members.end(), member) == chat.members.end()) {
        chat.members.push_back(member);
        added.push_back(userId);
      } else {
        already.push_back(userId);
      }
    }
    // `unresolved_slot_ids` is empty here because an unknown slot has already ended the request
    // with 404.
    return FakeResponse::json(Json{{"members", _membersJson(chat)},
                                   {"added_user_ids", added},
                                   {"already_member_ids", already},
                                   {"unresolved_slot_ids", Json::array()}});
  }
  return FakeResponse::json(Json{{"members", _membersJson(chat)}});
}

FakeResponse FakeChatServer::_imports(const ChatCall& call) {
  if (call.parts.size() == 3 && call.parts[2] == "telegram" && call.request.method == "POST") return _importTelegram();
  return error(404, kChatNotFound);
}

FakeResponse FakeChatServer::_removeMember(Chat& chat, const QString& userIdText) {
  // By user id; the member no longer sees the chat.
  bool numeric = false;
  // A text that is no number converts to 0 and clears `numeric`; the flag keeps such a text from
  // matching an account whose id is 0.
  const int64_t userId = userIdText.toLongLong(&numeric);
  auto member = std::find_if(chat.members.begin(), chat.members.end(), [&](const QString& s) {
    const auto* account = _auth.account(s);
    return numeric && account && account->userId == userId;
  });
  if (member == chat.members.end()) return error(404, FakeAuthServer::kUnknownUser);
  // Copied before the erase, which invalidates the iterator; the slot is still needed to clear a
  // pending invitation.
  const QString removed = *member;
  chat.members.erase(member);
  chat.invited.erase(std::remove(chat.invited.begin(), chat.invited.end(), removed), chat.invited.end());
  return FakeResponse::json(Json{{"ok", true}, {"members", _membersJson(chat)}});
}

// Touches no chat; `last_synced_at` is the one field that differs between calls.
FakeResponse FakeChatServer::_importTelegram() {
  // No channel exists locally: a copy is always up to date and idle.
  return FakeResponse::json(Json{{"imported_count", 0},
                                 {"updated_count", 0},
                                 {"unchanged_count", 0},
                                 {"changed_messages", Json::array()},
                                 {"updated", Json::array()},
                                 {"sync_status", "idle"},
                                 {"last_synced_at", toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))},
                                 {"last_error", nullptr},
                                 {"already_running", false}});
}

// Applies the fields present in the body and gathers them in `changed`, which decides whether
// there was anything to do and then feeds the pushed event. Unlike the photo and description, the
// title cannot be cleared: one that is empty after trimming is refused.
FakeResponse FakeChatServer::_patchChat(Chat& chat, const QString& slot, const Json& body) {
  if (!body.is_object()) return error(422, FakeAuthServer::kBadRequest);
  Json changed = Json::object();
  if (body.contains("title")) {
    const QString title = jsonString(body["title"]).value_or(QString()).trimmed();
    if (title.isEmpty()) return error(422, FakeAuthServer::kBadRequest);
    chat.title = title;
    changed["title"] = toStd(title);
  }
  if (body.contains("avatar_url")) {
    // null clears the photo.
    const Json& avatar = body["avatar_url"];
    if (!avatar.is_null() && !avatar.is_string()) return error(422, FakeAuthServer::kBadRequest);
    chat.details["avatar_url"] = avatar;
    changed["avatar_url"] = avatar;
  }
  if (body.contains("description")) {
    // null clears it.
    const Json& description = body["description"];
    if (!description.is_null() && !description.is_string()) return error(422, FakeAuthServer::kBadRequest);
    chat.details["description"] = description;
    changed["description"] = description;
  }
  // A body with none of the three known keys, such as {"foo": 1}, ends here with 422 and no push.
  if (changed.empty()) return error(422, FakeAuthServer::kBadRequest);
  const Json map = _chatJson(chat, slot);
  if (_realtime) {
    const auto* editor = _auth.account(slot);
    Json event = Json{{"chatId", chat.id}, {"title", toStd(chat.title)}, {"updatedBy", editor ? editor->userId : 0}};
    // The event always carries the current title, while the other fields appear only if edited:
    // after {"description": null} it has `title` and a null `description`, but no `avatar_url`.
    for (auto it = changed.begin(); it != changed.end(); ++it) event[it.key()] = it.value();
    // The editor is among the recipients too.
    std::set<QString> members(chat.members.begin(), chat.members.end());
    _realtime->pushToAccounts(members, QStringLiteral("chat_updated"), event);
  }
  return FakeResponse::json(map);
}

FakeResponse FakeChatServer::_preferences(Chat& chat, const QString& slot, const RecordedRequest& request) {
  // The lookup creates a null entry on the account's first request, which the defaults then fill,
  // so even a GET leaves stored preferences behind.
  Json& preferences = chat.preferences[slot];
  if (!preferences.is_object()) {
    preferences = Json{{"pinned", false},
                       {"archived", false},
                       {"manual_unread", false},
                       {"folder_id", nullptr},
                       {"muted_until", nullptr}};
  }
  if (request.method == "PATCH") {
    // A request without a JSON body counts as an empty object: nothing changes and the current
    // preferences are answered.
    const Json body = request.json().value_or(Json::object());
    if (!body.is_object()) return error(422, FakeAuthServer::kBadRequest);
    for (const char* key : {"pinned", "archived", "manual_unread", "folder_id", "muted_until"}) {
      if (body.contains(key)) preferences[key] = body[key];
    }
    // The moments a pin and an archive mark were set, as the chat lists carry them.
    for (const auto& [flag, at] : {std::pair{"pinned", "pinned_at"}, std::pair{"archived", "archived_at"}}) {
      // A mark not mentioned keeps its moment. {"pinned": true} sets `pinned_at` to now, also when
      // already pinned, {"pinned": false} makes it null, and neither touches `archived_at`.
      if (!body.contains(flag)) continue;
      preferences[at] = isTrue(body[flag]) ? Json(toStd(isoNow())) : Json(nullptr);
    }
    // The policy belongs to the chat, so one member's PATCH changes it for all of them. A value
    // that is not an object is ignored rather than refused.
    if (body.contains("encryption_policy") && body["encryption_policy"].is_object())
      chat.encryptionPolicy = body["encryption_policy"];
    // The screens clear for the user alone ("self", also without a scope) or for all participants.
    if (isTrue(body.value("clear_history", Json(false)))) {
      if (body.value("clear_scope", std::string()) == "all") {
        chat.messages.clear();
      } else {
        // The messages stay stored for the others; only the uuids present now are hidden from this
        // account, so later messages are not affected.
        for (const Json& message : chat.messages) chat.hiddenFor[slot].push_back(uuidOf(message));
      }
    }
  } else if (request.method != "GET") {
    return error(405, FakeAuthServer::kBadRequest);
  }
  // A copy, so that the chat's shared policy is added to the answer without being stored among
  // this account's own preferences.
  Json answer = preferences;
  answer["encryption_policy"] = chat.encryptionPolicy;
  return FakeResponse::json(Json{{"preferences", answer}});
}

}  // namespace tamrix::testing
