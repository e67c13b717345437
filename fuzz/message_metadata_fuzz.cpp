// The file and audio metadata of message maps (`MessageFileMetadata`) and the parse memo on pages
// read from the input. A memo hit must give what mapping the page afresh gives.

#include "features/chat/data/mappers/message_file_metadata.h"
#include "features/chat/data/repositories/parsed_messages_memo.h"
#include "fuzz_support.h"
#include "utils/map_readers.h"

namespace {

using tamrix::Json;
using tamrix::MessageFileMetadata;

const QString kBaseUrl = QStringLiteral("https://chat.example.test/api/v1");

// Message maps only: the mapper hands these readers nothing else.
void readMetadata(const Json& message) {
  if (!message.is_object()) return;
  std::optional<Json> file;
  try {
    file = MessageFileMetadata::extractFileMetadata(message, kBaseUrl);
  } catch (const tamrix::MessageMapError&) {
    return;
  }
  const Json* fileMap = file ? &*file : nullptr;
  const bool encrypted = MessageFileMetadata::hasEncryptedFilePayload(message, fileMap);
  (void)MessageFileMetadata::buildAudioEntry(message, fileMap);
  if (file) {
    TAMRIX_FUZZ_CHECK(file->is_object());
    (void)MessageFileMetadata::buildFileEntry(message, *file, encrypted);
    const auto image = MessageFileMetadata::imageAttachment(*file, encrypted, kBaseUrl);
    TAMRIX_FUZZ_CHECK(!(encrypted && image));
    (void)MessageFileMetadata::resolveFileUrl(*file, message, kBaseUrl);
  }
  const Json* inner = message.is_object() && message.contains("file") ? &message["file"] : nullptr;
  (void)MessageFileMetadata::positivePixelDimension(inner);
  (void)MessageFileMetadata::encryptedValueLooksEmpty(inner);
  (void)MessageFileMetadata::mergeEncryptedKeyedMaps(inner, fileMap, &message);
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<Json> parsed = tamrix::parseJson(tamrix::fuzz::bytesOf(data, size));
  if (!parsed) {
    const QString text = QString::fromUtf8(tamrix::fuzz::bytesOf(data, size));
    (void)MessageFileMetadata::isImageByExtension(text);
    (void)MessageFileMetadata::isVideoByExtension(text);
    (void)MessageFileMetadata::resolveRelative(text, kBaseUrl);
    (void)MessageFileMetadata::effectiveBase(text);
    return 0;
  }
  std::vector<Json> page;
  if (parsed->is_array()) {
    for (const Json& item : *parsed) page.push_back(item);
  } else {
    page.push_back(*parsed);
  }
  for (const Json& map : page) readMetadata(map);

  tamrix::MessageParseContext context;
  context.chatId = 3;
  context.currentUserId = 7;
  context.baseUrl = kBaseUrl;
  context.currentUser = Json{{"id", 7}};
  const tamrix::ParsedMessages fresh = tamrix::ParsedMessagesMemo::parseUncached(page, context);
  TAMRIX_FUZZ_CHECK(fresh.normalizedMaps && fresh.normalizedMaps->size() == page.size());
  TAMRIX_FUZZ_CHECK(fresh.messages.size() <= static_cast<qsizetype>(page.size()));

  // A memo hit is the stored page itself. Mapping afresh gives the same shape; its values may
  // differ only where a map leaves them to the time of mapping (no id, no time).
  tamrix::ParsedMessagesMemo memo;
  const tamrix::ParsedMessages first = memo.parse(page, context);
  const tamrix::ParsedMessages hit = memo.parse(page, context);
  TAMRIX_FUZZ_CHECK(memo.size() == 1);
  TAMRIX_FUZZ_CHECK(hit.messages == first.messages);
  TAMRIX_FUZZ_CHECK(hit.normalizedMaps == first.normalizedMaps);
  TAMRIX_FUZZ_CHECK(hit.normalizedCount == first.normalizedCount);
  TAMRIX_FUZZ_CHECK(first.messages.size() == fresh.messages.size());
  TAMRIX_FUZZ_CHECK(first.normalizedCount == fresh.normalizedCount);
  TAMRIX_FUZZ_CHECK(tamrix::ParsedMessagesMemo::buildKey(page, context) ==
                    tamrix::ParsedMessagesMemo::buildKey(page, context));
  // Another chat is another page: its key differs.
  tamrix::MessageParseContext other = context;
  other.chatId = 4;
  TAMRIX_FUZZ_CHECK(tamrix::ParsedMessagesMemo::buildKey(page, other) !=
                    tamrix::ParsedMessagesMemo::buildKey(page, context));
  return 0;
}
