#pragma once

#include "core/json.h"

#include "support/fake_service.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tamrix::testing {

class FakeAuthServer;
class FakeRealtimeEndpoint;

// The service's chat endpoints, answered for real by the loopback service for the accounts of a
// `FakeAuthServer` (the bearer token names the account; a chat answers 403 to anyone who is not
// its member). Messages are kept as they were posted (ciphertext stays opaque), a repeated
// `client_message_id` in a chat answers the message stored the first time, and each stored
// message reaches every member over the realtime endpoint as `chat_message`, the sender included.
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
  };

  FakeChatServer(FakeAuthServer& auth, FakeRealtimeEndpoint* realtime = nullptr);

  // Installs the endpoints under "/api/v1" on `service`; this object must outlive the routes.
  void install(FakeService& service);

  // Set-up and inspection for tests.
  int64_t createChat(const QString& creatorSlot, const std::vector<QString>& memberSlots,
                     const QString& type = QStringLiteral("group"), const QString& title = {});
  Chat* chat(int64_t chatId);
  // Stores a message as if `senderSlot` had posted `body` at `createdAt` (ISO-8601; now when empty),
  // without a realtime push; gives the stored map.
  Json addMessage(int64_t chatId, const QString& senderSlot, Json body, const QString& createdAt = {});
  // Posts that reached the endpoint, repeats included.
  int postsTo(int64_t chatId) const;
  // Whether `slot` is a member of a chat holding a message whose `file_id` is `fileId`: who may
  // download that file.
  bool memberOfChatCarrying(const QString& slot, const QString& fileId) const;

  // The secure default policy of a new chat: every kind requires encryption.
  static Json secureDefaultPolicy();

private:
  FakeResponse _route(const RecordedRequest& request);
  FakeResponse _createChat(const QString& slot, const Json& body);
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

  FakeAuthServer& _auth;
  FakeRealtimeEndpoint* _realtime;
  std::map<int64_t, Chat> _chats;
  std::map<int64_t, int> _posts;
  int64_t _nextChatId = 1;
  int64_t _nextMessageId = 1;
};

}  // namespace tamrix::testing
