#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace tamrix::testing {

class FakeAuthServer;

// Each account's own chat folders on the loopback service (`/chat-folders`): list, create, rename
// and delete, for the account the bearer token names.
class FakeChatFolders {
public:
  static constexpr const char* kFolderNotFound = "Папка не найдена";

  explicit FakeChatFolders(FakeAuthServer& auth) : _auth(auth) {}

  // Installs the routes under "/api/v1"; this object must outlive them.
  void install(FakeService& service);
  // Told of each folder deleted, so that the chats the account filed in it go back to none.
  void setFolderRemoved(std::function<void(const QString& slot, int64_t folderId)> hook) {
    _folderRemoved = std::move(hook);
  }

private:
  FakeResponse _answer(const RecordedRequest& request);

  FakeAuthServer& _auth;
  std::map<QString, std::vector<Json>> _foldersBySlot;
  int64_t _nextFolderId = 1;
  std::function<void(const QString& slot, int64_t folderId)> _folderRemoved;
};

}  // namespace tamrix::testing
