#pragma once

#include "core/json.h"
#include "services/api/api_service.h"
#include "services/chat/idempotent_payload_memory.h"

#include <QCoroTask>
#include <QPointer>

#include <cstdint>
#include <exception>
#include <functional>

namespace tamrix {

// The one way a message reaches the server (`POST /chat/<id>/messages`): the conversations'
// texts and forwards, and the chat facade's voices, files, shares, call panel replies and call
// summaries, notes and queued messages all post through it, and with it through the account's one
// idempotent payload memory. A repeat of a client message id known for the chat posts the first
// body again, nonce included. A conflict (409) on a client message id means the server already
// holds a message under it (the first body arrived, its answer did not, and the memory that
// would have repeated it is gone): the message with that id on the chat's newest page is then the
// answer. Holds only references, so a temporary serves one post.
class ChatMessagePoster {
public:
  static constexpr int kConflictLookupPage = 50;

  struct Posted {
    Json message;              // the server's answer, or the message it already held
    bool alreadyHeld = false;  // a 409 answered, and the newest page holds the message
  };
  // Told, before the post, what the memory made of the body (a repeat's first body goes instead).
  using OnDecision = std::function<void(const IdempotentPayloadMemory::Decision&)>;

  ChatMessagePoster(ApiService& api, IdempotentPayloadMemory& memory) : _api(api), _memory(memory) {}

  // The memory is consulted and filled before this returns, so two sends of one id that overlap
  // post the same body.
  QCoro::Task<Posted> post(int64_t chatId, Json body, ApiPostOptions options = {},
                           const OnDecision& onDecision = {}) const;

  static bool isConflict(const std::exception_ptr& error);

private:
  static QCoro::Task<Posted> _post(QPointer<ApiService> api, int64_t chatId, Json body, QString clientMessageId,
                                   ApiPostOptions options);

  ApiService& _api;
  IdempotentPayloadMemory& _memory;
};

}  // namespace tamrix
