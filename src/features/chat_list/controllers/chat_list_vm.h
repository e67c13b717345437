#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_entry.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tamrix {

// The snapshot of the chat list's state that the list view is rebuilt on. The chats (as entries:
// the rows themselves are built only for what is shown) and folders are shared immutable lists: a
// change publishes a new list object, so comparing the objects, not their contents, tells whether
// anything is to be redrawn, and costs nothing per row.
struct ChatListVM {
  std::shared_ptr<const std::vector<ChatListEntry>> entries;
  std::shared_ptr<const std::vector<Json>> folders;
  bool loading = false;
  bool refreshing = false;
  int pendingRequests = 0;

  bool operator==(const ChatListVM& other) const {
    return entries == other.entries && folders == other.folders && loading == other.loading &&
           refreshing == other.refreshing && pendingRequests == other.pendingRequests;
  }
  std::size_t hash() const {
    std::size_t h = std::hash<const void*>{}(entries.get());
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<const void*>{}(folders.get()));
    mix(std::hash<bool>{}(loading));
    mix(std::hash<bool>{}(refreshing));
    mix(std::hash<int>{}(pendingRequests));
    return h;
  }
};

}  // namespace tamrix
