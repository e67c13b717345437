#pragma once

#include "core/json.h"
#include "support/fake_avatar_host.h"
#include "support/fake_chat_folders.h"
#include "support/fake_service.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tamrix::testing {

class FakeAuthServer;
class FakeRealtimeEndpoint;
class FakeSseEndpoint;

// The service's chat endpoints, answered for real by the loopback service for the accounts of a
// `FakeAuthServer` (the bearer token names the account; a chat answers 403 to anyone who is not
// its member). Messages are kept as they were posted (ciphertext stays opaque), a repeated
// `client_message_id` in a chat answers the message stored the first time, and each stored
// message reaches every member over the realtime endpoint as `chat_message`, the sender included.
// A stored message is named by its number (`id`, and `uuid` its text), as the service names them.
// Each account also has chat folders of its own (`/chat-folders`), a chat's key coverage is
// answered at `/encryption/contacts/chat/<id>`, and file keys re-wrapped for a chat's devices at
// `/encryption/messages/rewrap-keys` join the message's wrapped keys. The endpoints of one chat
// are answered by family: the chat itself, invitations, read marks, preferences, members, imports,
// delivery, typing and messages.
class FakeChatServer {
public:
  static constexpr const char* kNotMember = "Нет доступа к чату";
  static constexpr const char* kChatNotFound = "Чат не найден";
  static constexpr const char* kMessageNotFound = "Сообщение не найдено";

  struct Chat {
    int64_t id = 0;
    QString type;  // "direct" or "group"
    QString title;
    QString createdBy;
    std::vector<QString> members;  // slot ids, creator first
    Json encryptionPolicy;
    std::map<QString, Json> preferences;                // per member slot
    std::vector<Json> messages;                         // oldest first
    std::map<QString, std::vector<QString>> hiddenFor;  // slot -> uuids deleted "for_me"
    std::map<QString, int> unread;                      // per member slot: messages of others not read
    // Further fields of the chat map, stored as given (`posting_policy`, `comments_policy`,
    // `discussion_chat_id`, `source_*`, a numeric `created_by`, …); they win over the fields above.
    Json details = Json::object();
    std::vector<QString> invited;      // members other than the creator, until they answer
    std::map<QString, QString> roles;  // per member slot ("owner", "admin", …); none: no role
  };

  FakeChatServer(FakeAuthServer& auth, FakeRealtimeEndpoint* realtime = nullptr);
  // With an event stream: a stored message is also announced to the other members on their
  // accounts' notification streams as `chat_message`.
  void setSse(FakeSseEndpoint* sse);
  ~FakeChatServer();

  // With a realtime endpoint: an account connecting or leaving is pushed to the other members of
  // its chats as `presence_updated` (off until turned on, so tests that count frames see none).
  void setPresencePushes(bool on) { _presencePushes = on; }

  // Strict about client message ids, as a server that keeps "one body per client message id"
  // is: a repeat whose body differs from the first one posted under the id in that chat answers
  // 409 and stores nothing; an identical repeat still answers the stored message. Off by default.
  void setStrictClientMessageIds(bool on) { _strictClientIds = on; }

  // Installs the endpoints under "/api/v1" on `service`; this object must outlive the routes.
  void install(FakeService& service);
  // `GET /webrtc/calls/incoming` and `/webrtc/calls/rejoinable` list no calls: the calls live in
  // `FakeCallServer`, whose lists replace these where it is installed.

  // Set-up and inspection for tests.
  int64_t createChat(const QString& creatorSlot, const std::vector<QString>& memberSlots,
                     const QString& type = QStringLiteral("group"), const QString& title = {});
  Chat* chat(int64_t chatId);
  // Stores a message as if `senderSlot` had posted `body` at `createdAt` (ISO-8601; now when empty),
  // without a realtime push; gives the stored map.
  Json addMessage(int64_t chatId, const QString& senderSlot, Json body, const QString& createdAt = {});
  // Stores and pushes a message as if `senderSlot` had posted `body` now (the Bot API's sends).
  Json postAs(int64_t chatId, const QString& senderSlot, Json body);
  // Told of every message a member posted through `POST /chat/<id>/messages` once it is stored
  // (a bot's webhook delivery follows them).
  std::function<void(const Chat& chat, const Json& message)> onMemberPost;
  // Removes every message `senderSlot` sent, in every chat; how many went.
  int deleteMessagesOf(const QString& senderSlot);
  // Posts that reached the endpoint, repeats included.
  int postsTo(int64_t chatId) const;
  // The member's `unread_count` in the chat lists; `POST /chat/<id>/read` sets it to 0 and marks
  // the messages of others `is_read` with their `read_at`.
  void setUnreadCount(int64_t chatId, const QString& slot, int count);
  int unreadCount(int64_t chatId, const QString& slot) const;
  // `POST /chat/<id>/messages/<messageId>/delivered` calls for one message, by the id in the path. Such a call by a
  // member other than the sender marks it delivered and pushes `message_delivered` to the sender once; `POST
  // /chat/<id>/read` pushes `message_read` to each other sender, up to their newest message. An edit, a deletion for
  // everyone and a reaction added or removed push `chat_message_edited`, `chat_message_deleted` and
  // `message_reaction_added`/`_removed` to the other members.
  int messageDeliveredPosts(int64_t chatId, const QString& messageId) const;
  // Read marks `slot` posted for the chat.
  int readMarks(int64_t chatId, const QString& slot) const;
  // An image served without authorisation at `path` ("/avatars/<name>"), as avatars are, to GET
  // and HEAD with the validators of the stored bytes.
  void addAvatar(const QString& path, const QByteArray& bytes);
  int avatarFetches(const QString& path) const;
  FakeAvatarHost& avatars() { return _avatars; }

  // The answer of one coming request to `path` (below "/api/v1", such as "/chat/3/delivered"):
  // status 0 answers as the server would, any other status answers that error with `detail`;
  // either after `delayMs`, and with `hold` only once the test released it. Each scripted answer
  // serves one request, in the order scripted.
  struct Scripted {
    int status = 0;
    int delayMs = 0;
    QString detail = QStringLiteral("scripted failure");
    std::shared_ptr<AnswerHold> hold{};
    // When set, the answer waits for the first request it matches; the others pass it by (a page
    // asked for beside a back-fill of older pages, in whichever order the two reach the service).
    std::function<bool(const RecordedRequest&)> matches{};
    // With an error `status`: the server still does what the request asks (a post is stored) and
    // only its answer is that error, as when the answer is lost on its way back.
    bool actedOn = false;
  };
  void script(const QString& method, const QString& path, Scripted answer);
  // The body of one coming answer to `path` (status 200), in place of the server's own: a chat
  // list without `chats`, say. Served before any `script` answer of the same path.
  void scriptBody(const QString& method, const QString& path, Json body);
  // Requests that reached `path` (below "/api/v1") with `method`, scripted ones included.
  int requestsTo(const QString& method, const QString& path) const;

  // What the chat endpoints answer to `request` now (for tests that hold a request and answer it
  // later).
  FakeResponse answer(const RecordedRequest& request) { return _route(request); }
  // Whether `slot` is a member of a chat holding a message whose `file_id` is `fileId`: who may
  // download that file.
  bool memberOfChatCarrying(const QString& slot, const QString& fileId) const;

  // `fromSlot` holds `toSlot`'s key as verified (a finished key exchange in one direction), as the
  // verification matrix `GET /encryption/contacts/chat/<id>/verification-matrix` reports it.
  void markKeyVerified(const QString& fromSlot, const QString& toSlot) { _verified.insert({fromSlot, toSlot}); }

  // The secure default policy of a new chat: every kind requires encryption.
  static Json secureDefaultPolicy();

private:
  // One request to a chat's endpoints: the chat, the caller, the path's parts below "/chat" (the
  // chat's id first) and the body.
  struct ChatCall {
    Chat& chat;
    const QString& slot;
    const QStringList& parts;
    const RecordedRequest& request;
    const Json& body;
  };

  FakeResponse _route(const RecordedRequest& request);
  FakeResponse _answer(const RecordedRequest& request);
  // The account's chats: GET lists them, POST makes one.
  FakeResponse _chatList(const QString& slot, const RecordedRequest& request, const Json& body);
  // Each chat another account created with this one, until this one accepts or declines it.
  FakeResponse _invites(const QString& slot);
  // The families of one chat's endpoints, by the section after its id.
  FakeResponse _chatItself(const ChatCall& call);
  FakeResponse _invitationAnswer(const ChatCall& call);
  FakeResponse _readMark(const ChatCall& call);
  FakeResponse _chatPreferences(const ChatCall& call);
  FakeResponse _members(const ChatCall& call);
  FakeResponse _imports(const ChatCall& call);
  FakeResponse _deliveredAll(const ChatCall& call);
  FakeResponse _typing(const ChatCall& call);
  FakeResponse _messageFamily(const ChatCall& call);
  // PATCH /chat/<id>/voice/<message id>/listened: the voice message's audio reads as listened.
  FakeResponse _voiceListened(const ChatCall& call);
  FakeResponse _delivered(Chat& chat, const QString& slot);
  void _pushRead(const Chat& chat, const QString& slot);
  // The realtime event to every member but `slot`: edits, deletions for everyone and reactions.
  void _pushToOthers(const Chat& chat, const QString& slot, const QString& type, const Json& data);
  FakeResponse _createChat(const QString& slot, const Json& body);
  // PATCH /chat/<id>: `title`, `description` and `avatar_url` (null clears either), pushed to every member as
  // `chat_updated`.
  FakeResponse _patchChat(Chat& chat, const QString& slot, const Json& body);
  // DELETE /chat/<id>/members/<user id>: the member no longer sees the chat.
  FakeResponse _removeMember(Chat& chat, const QString& userIdText);
  // POST /chat/<id>/import/telegram: no channel exists locally, so a copy is up to date and idle.
  FakeResponse _importTelegram();
  FakeResponse _messages(Chat& chat, const RecordedRequest& request);
  FakeResponse _post(Chat& chat, const QString& slot, const Json& body);
  FakeResponse _preferences(Chat& chat, const QString& slot, const RecordedRequest& request);
  FakeResponse _onMessage(Chat& chat, const QString& slot, const QString& messageId, const QString& rest,
                          const RecordedRequest& request);
  Json _chatJson(const Chat& chat, const QString& slot) const;
  Json _membersJson(const Chat& chat) const;
  Json* _findMessage(Chat& chat, const QString& messageId);
  Json _store(Chat& chat, const QString& senderSlot, Json body, const QString& createdAt);
  void _pushToMembers(const Chat& chat, const Json& message);
  // A chat made through `POST /chat` is announced to its other members as `chat_created`.
  void _pushChatCreated(const Chat& chat, const QString& creatorSlot);
  void _pushPresence(const QString& slot, bool online);
  // GET /encryption/contacts/chat/<id>: the other members' key coverage, from their registered
  // device keys (`missing_contacts`, `missing_user_keys`).
  FakeResponse _encryptionContacts(const RecordedRequest& request);
  // GET /encryption/contacts/chat/<id>/verification-matrix: every member's registered key and the
  // exchanges of `markKeyVerified`.
  FakeResponse _verificationMatrix(const RecordedRequest& request, const QString& slot);
  // POST /encryption/messages/rewrap-keys {chat_id, message_id, file_id?, encrypted_keys,
  // encrypted_keys_meta, encrypted_keys_format}: a member's wrapped file keys for the message,
  // added to those it carries (in `metadata.file` too, when it keeps its file there).
  FakeResponse _rewrapKeys(const RecordedRequest& request);
  // POST /chat/by-slot {"contact_slot_id"}: the direct chat of the caller and that account, made
  // when there is none.
  FakeResponse _directBySlot(const QString& slot, const Json& body);

  FakeAuthServer& _auth;
  FakeRealtimeEndpoint* _realtime;
  FakeSseEndpoint* _sse = nullptr;
  std::map<int64_t, Chat> _chats;
  std::map<int64_t, int> _posts;
  std::map<QString, std::deque<Scripted>> _scripted;    // "<METHOD> <path>"
  std::map<QString, std::deque<Json>> _scriptedBodies;  // "<METHOD> <path>"
  std::map<QString, int> _requestCounts;
  std::map<std::pair<int64_t, QString>, int> _readMarks;
  std::map<std::pair<int64_t, QString>, int> _messageDeliveredPosts;
  FakeAvatarHost _avatars;
  FakeChatFolders _folders;
  int64_t _nextChatId = 1;
  int64_t _nextMessageId = 1;
  std::vector<QMetaObject::Connection> _presenceConnections;
  bool _presencePushes = false;
  bool _strictClientIds = false;
  std::set<std::pair<QString, QString>> _verified;           // (verifier slot, verified slot)
  std::map<std::pair<int64_t, QString>, Json> _firstBodies;  // (chat, client message id) -> body
};

}  // namespace tamrix::testing
