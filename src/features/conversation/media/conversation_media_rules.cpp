/*
 * Pure functions over messages and their file info, with no state kept between calls. Two of them
 * reduce a message list to a number that callers compare to notice changed images; the rest
 * classify a file or bound a width.
 */
#include "features/conversation/media/conversation_media_rules.h"

#include "utils/map_readers.h"

#include <algorithm>

namespace tamrix {

namespace {

QString lowerText(const Json& map, const char* key) { return mapread::textOr(mapread::present(map, key)).toLower(); }

bool endsWithVideoExtension(const QString& text) {
  return text.endsWith(QLatin1String(".mp4")) || text.endsWith(QLatin1String(".mov")) ||
         text.endsWith(QLatin1String(".webm"));
}

}  // namespace

// Five messages with two images, the first with id 100, give 5 ^ 62 ^ 100 = 95.
int64_t ConversationMediaRules::computeStableMediaHash(const QList<Message>& messages) {
  if (messages.isEmpty()) return 0;
  int64_t images = 0;
  int64_t firstImageId = 0;
  for (const Message& m : messages) {
    if (m.type != MessageType::image) continue;
    ++images;
    // An image with id 0 still counts, but the search for the first id goes on past it.
    if (firstImageId == 0) firstImageId = m.id;
  }
  return static_cast<int64_t>(messages.size()) ^ (images * 31) ^ firstImageId;
}

uint64_t ConversationMediaRules::imageIdentity(const QList<Message>& messages) {
  uint64_t folded = 14695981039346656037ull;  // FNV-1a over the ids' bytes
  for (const Message& m : messages) {
    if (m.type != MessageType::image) continue;
    uint64_t id = static_cast<uint64_t>(m.id);
    // Takes the id's eight bytes from the lowest up. Each step depends on the result so far, so
    // swapping two images changes the number too.
    for (int k = 0; k < 8; ++k, id >>= 8) folded = (folded ^ (id & 0xFF)) * 1099511628211ull;
  }
  return folded;
}

double ConversationMediaRules::albumGridWidth(double maxWidth) { return std::clamp(maxWidth, 200.0, 280.0); }

bool ConversationMediaRules::isImageGalleryMessage(const Message& message, const Json& fileInfo) {
  return message.type == MessageType::image || lowerText(fileInfo, "mime").startsWith(QLatin1String("image/"));
}

// The message type decides first, then the mime type, the file name and last the address. All text
// is lowercased, so "CLIP.MP4" counts as a video.
bool ConversationMediaRules::isVideoGalleryMessage(const Message& message, const Json& fileInfo) {
  if (message.type == MessageType::video) return true;
  if (lowerText(fileInfo, "mime").startsWith(QLatin1String("video/"))) return true;
  if (endsWithVideoExtension(lowerText(fileInfo, "name"))) return true;
  const Json* url = mapread::firstPresent(fileInfo, {"url", "public_url"});
  return endsWithVideoExtension(mapread::textOr(url).toLower());
}

bool ConversationMediaRules::isEncryptedFileInfo(const Json& fileInfo) {
  const Json* flag = mapread::present(fileInfo, "encrypted_payload");
  if (!flag) return false;
  if (flag->is_boolean()) return flag->get<bool>();
  // The text must match exactly: "True" or the number 1 counts as not encrypted.
  return flag->is_string() && flag->get_ref<const std::string&>() == "true";
}

}  // namespace tamrix
