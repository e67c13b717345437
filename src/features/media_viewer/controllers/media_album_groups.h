#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"
#include "features/conversation/screen_state/conversation_media_gallery.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

namespace tamrix {

// One album: at least two images of one sender, in list order.
struct AlbumGroupData {
  std::vector<AlbumImage> images;
  bool operator==(const AlbumGroupData&) const = default;
};

// Which messages of a conversation's list form albums: the start of each (its bubble draws the
// grid), the members drawn by nobody, and each start's album. Flat and ascending, since the list
// is regrouped on every change of a chat: `groups[k]` is the album that starts at
// `groupStarts[k]`.
struct MediaGroupResult {
  std::vector<int> groupStarts;
  std::vector<int> hiddenIndexes;
  std::vector<AlbumGroupData> groups;
  bool empty() const { return groupStarts.empty(); }
  bool isStart(int index) const { return std::binary_search(groupStarts.begin(), groupStarts.end(), index); }
  bool isHidden(int index) const { return std::binary_search(hiddenIndexes.begin(), hiddenIndexes.end(), index); }
  // The album that starts at `index`, or nullptr.
  const AlbumGroupData* albumStartingAt(int index) const {
    const auto it = std::lower_bound(groupStarts.begin(), groupStarts.end(), index);
    if (it == groupStarts.end() || *it != index) return nullptr;
    return &groups[size_t(it - groupStarts.begin())];
  }
  bool operator==(const MediaGroupResult&) const = default;
};

// The album grouping of a conversation and the rules its tiles read from a message: the image URL,
// whether the picture travels end-to-end encrypted, the key maps in their normal form and the
// signature that tells a tile its key material changed. Pure: no state, no I/O.
class MediaAlbumGroups {
public:
  MediaAlbumGroups() = delete;

  // Runs of images of one sender, each gap under three minutes (whole minutes, truncated, at most
  // 2 either way), split at members without a URL; stretches of two or more become albums.
  static MediaGroupResult computeMediaGroups(const QList<Message>& messages);

  // The first non-blank of the attachments, the nested file's "url" and "public_url", then the
  // metadata's "file_url" and "fileUrl"; trimmed.
  static std::optional<QString> resolveImageUrl(const Message& message);
  static bool isEncryptedImagePayload(const Message& message, const Json& fileInfo);
  // "encrypted_keys" / "encrypted_keys_meta" as a map: a map as it is, a list of {user_id,
  // device_id, key} entries keyed "user:device" (or "user"), a text parsed as JSON; else null.
  static Json normalizeEncryptedMapValue(const Json& value);
  // Compact JSON of id, nonce, mac and both key maps with sorted text entries: equal for the same
  // key material in any entry order.
  static QString payloadSignature(const Json& fileInfo);
};

}  // namespace tamrix
