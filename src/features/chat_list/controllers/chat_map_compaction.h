#pragma once

#include "core/json.h"

#include <string>
#include <vector>

namespace tamrix {

// What the chat list holds of a chat map it takes in (the stored list, the server's list, an
// event): the map as it came, less the parts that no reader of the list or of the stored list
// reads, and without spare room (a map or list built by adding to it grows by doubling: a map of
// 20 keys has room for 32), but for the preview keys the list adds to every map. A list of
// thousands of chats is held for as long as the window is open, so every byte of a chat map
// counts a few thousand times.
//
// A compact map is a new copy, not the parsed one trimmed in place: trimming reallocates every
// map and list of the tree one by one, and the freed blocks stay scattered among live ones where
// the allocator cannot give them back. Copies of a whole list are made first and the parsed maps
// freed together after, so what they took comes back as whole pages.
class ChatMapCompaction {
public:
  ChatMapCompaction() = delete;

  // Whether `key` is dropped from the chat map `fields`. The encryption policy (four nested maps a
  // chat) is read by the senders, the chat info screen and the conversation from the chat's own
  // answer (`GET /chat/<id>`), never from the list, its rows or the stored list. The nested
  // preferences go when the map carries the account's marks on itself: the list and its rows
  // read the marks there, and the one reader of the nested map (the conversation, for
  // `manual_unread`) reads it only when the map itself has none.
  static bool isDropped(const Json::object_t& fields, const std::string& key);

  // The keys the list writes into every chat map it holds: the row's preview, its state, and the
  // preview kept with the message it was made from. A held map keeps room for those it lacks, so
  // that writing them later moves nothing: growing a map copies every value below it (its entries'
  // keys are constant, so they are not moved), thousands of maps at once after a refresh.
  static constexpr const char* kPreviewKeys[] = {"preview_text", "preview_state", "ui_cached_preview",
                                                 "ui_cached_preview_identity"};
  // How many of `kPreviewKeys` the map lacks.
  static size_t previewRoom(const Json::object_t& fields);

  // Whether `chat` has no dropped key, room for the preview keys it lacks and for nothing else,
  // and no map or list below it with room to spare.
  static bool isCompact(const Json& chat);

  // `chat` as the list holds it: a copy without the dropped keys, every map and list in it no
  // larger than it needs (the map itself with room for the preview keys it lacks); `chat` itself,
  // moved, when it is compact already or nested deeper than a copy may go (copying recurses, and
  // a server's nesting is not ours to bound).
  //
  // When only the map itself has room to spare or a dropped key (keys added to a held map), its
  // fields are moved into a map of the right size and not copied: what is below them is held
  // compactly already.
  static Json held(Json&& chat);

  // Every map of `chats` as `held` makes it, the copies made first and the parsed maps freed
  // after. For a whole list just parsed, on a worker.
  static void holdAll(std::vector<Json>& chats);

  static constexpr int kMaxCopiedDepth = 64;

private:
  struct Shape {
    bool compact = true;
    // Whether every map and list below the chat map itself is compact.
    bool nestedCompact = true;
    int depth = 0;
  };
  static Shape _shapeOf(const Json& chat);
};

}  // namespace tamrix
