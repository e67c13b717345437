#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QList>

#include <chrono>
#include <optional>

namespace tamrix {

class ApiService;

// The chat list as a picker loads it: one shared request with every list asking at the same
// moment, the REST client's answer kept for 3 s, at most 5 s of waiting. The chats are the answer's
// `chats` objects in the server's order; a failed request or an answer without such a list gives
// none, never an empty list taken for "no chats".
class ChatListLoader {
public:
  static constexpr std::chrono::milliseconds kResponseTtl{3'000};
  static constexpr std::chrono::milliseconds kTimeout{5'000};

  explicit ChatListLoader(ApiService& api) : _api(api) {}

  QCoro::Task<std::optional<QList<Json>>> load() const;

private:
  ApiService& _api;
};

}  // namespace tamrix
