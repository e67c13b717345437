#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace tamrix {

class ApiService;

// The chat list's own calls of the service beside the chat facade's: the calls a row may show
// (incoming and rejoinable), the public keys of the members' registered devices for the
// encryption badges, and the server's address the rows' pictures are resolved against. Answers
// come back as the server sent them; a failure of the REST client passes through unchanged.
class ChatListServer {
public:
  explicit ChatListServer(ApiService& api);

  // `GET /webrtc/calls/incoming`, shared with other callers for a few seconds.
  QCoro::Task<Json> incomingCalls();
  // `GET /webrtc/calls/rejoinable`, the same way.
  QCoro::Task<Json> rejoinableCalls();
  // The public keys of each user's registered devices, by user id (`POST
  // /encryption/keys/batch-devices`, shared for a while by the same set of users). A device
  // without a user id or a key is left out.
  QCoro::Task<std::map<int64_t, std::set<QString>>> deviceKeys(std::vector<int64_t> userIds);
  // The server the rows' relative picture paths and file ids resolve against.
  QString baseUrl() const;

private:
  ApiService& _api;
};

}  // namespace tamrix
