#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// One chat of the list in display order, without its row: what the order, the archive and folder
// filters and the notes rule read. Its row (`ChatListItemVM`) is built only when somebody asks for
// it, and `revision` tells a built row whether it still stands for the chat: it changes whenever
// anything the row is built from changes.
struct ChatListEntry {
  int64_t chatId = 0;
  uint64_t revision = 0;
  bool archived = false;
  std::optional<int64_t> folderId{};
  // The notes chat is a chat of at most one member titled "Заметки": a chat with more members
  // is never it, whatever its title. Its own title is kept only when it could be.
  bool fewMembers = false;
  std::optional<QString> ownTitle{};

  bool operator==(const ChatListEntry&) const = default;
};

}  // namespace tamrix
