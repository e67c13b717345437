/*
 * Fetches call lists and device keys for the chat list through coalesced requests of the REST
 * client. Call answers are handed on unread, while the device answer is sorted into sets of keys
 * by user.
 */
#include "features/chat_list/data/chat_list_server.h"

#include "services/api/api_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QStringList>

#include <chrono>

namespace tamrix {

using namespace std::chrono_literals;

ChatListServer::ChatListServer(ApiService& api) : _api(api) {}

QCoro::Task<Json> ChatListServer::incomingCalls() {
  Json answer = co_await _api.getCoalesced(QStringLiteral("/webrtc/calls/incoming"), 8s);
  co_return answer;
}

QCoro::Task<Json> ChatListServer::rejoinableCalls() {
  Json answer = co_await _api.getCoalesced(QStringLiteral("/webrtc/calls/rejoinable"), 8s);
  co_return answer;
}

QCoro::Task<std::map<int64_t, std::set<QString>>> ChatListServer::deviceKeys(std::vector<int64_t> userIds) {
  std::map<int64_t, std::set<QString>> keys;
  if (userIds.empty()) co_return keys;
  Json body{{"userIds", Json::array()}};
  QStringList joined;
  for (int64_t id : userIds) {
    body["userIds"].push_back(id);
    joined << QString::number(id);
  }
  // Ids 7 and 12 give "chat-list-batch-devices:7,12". The order counts, so callers that want to
  // share an answer must pass the ids in the same order.
  const QString key = QStringLiteral("chat-list-batch-devices:") + joined.join(QLatin1Char(','));
  const Json answer = co_await _api.postCoalesced(std::move(body), key, std::chrono::seconds(45));
  const Json* devices = answer.is_object() ? mapread::present(answer, "devices") : nullptr;
  // An answer of another shape gives an empty map and not an error.
  if (!devices || !devices->is_array()) co_return keys;
  for (const Json& device : *devices) {
    if (!device.is_object()) continue;
    const Json* user = mapread::present(device, "user_id");
    const std::optional<int64_t> userId = user ? safeInt(*user) : std::nullopt;
    const QString publicKey = mapread::textOr(mapread::present(device, "public_key")).trimmed();
    // A user without a usable key has no entry at all, and a key listed twice is kept once.
    if (userId && !publicKey.isEmpty()) keys[*userId].insert(publicKey);
  }
  co_return keys;
}

QString ChatListServer::baseUrl() const { return _api.baseUrl(); }

}  // namespace tamrix
