// `MessageMapper::fromMap` and `toCacheMap` on message maps read from the input (the dictionary
// carries the map's keys). A map either gives a message or a `MessageMapError`; a message's cache
// form reads back, and once read back it no longer changes.

#include "features/chat/data/mappers/message_mapper.h"
#include "fuzz_support.h"
#include "utils/map_readers.h"

namespace {

using tamrix::Json;
using tamrix::MessageMapper;

const QString kBaseUrl = QStringLiteral("https://chat.example.test/api/v1");

void mapOne(const Json& map, const Json& members) {
  static const Json currentUser = Json{{"id", 7}, {"username", "me"}};
  (void)MessageMapper::isOwnMessage(map, currentUser, 7);
  tamrix::Message message;
  try {
    message = MessageMapper::fromMap(map, kBaseUrl, currentUser, 7, members);
  } catch (const tamrix::MessageMapError&) {
    return;
  }
  // The cache form always reads back. A server map's first pass settles what a server map leaves
  // open (a generated id becomes the uuid, a pending status is sent); from then on the cache form
  // is a fixed point, so a cached page survives any number of restarts unchanged.
  const Json first = MessageMapper::toCacheMap(message);
  TAMRIX_FUZZ_CHECK(first.is_object());
  const tamrix::Message cached = MessageMapper::fromMap(first, kBaseUrl, currentUser, 7, members);
  const Json cache = MessageMapper::toCacheMap(cached);
  const tamrix::Message again = MessageMapper::fromMap(cache, kBaseUrl, currentUser, 7, members);
  TAMRIX_FUZZ_CHECK(again == cached);
  TAMRIX_FUZZ_CHECK(MessageMapper::toCacheMap(again) == cache);
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<Json> parsed = tamrix::parseJson(tamrix::fuzz::bytesOf(data, size));
  if (!parsed) return 0;
  // A map is one message; a list is a page whose maps share the chat's member list, which the
  // list may carry as a first element {"members": [...]}.
  if (parsed->is_object()) {
    mapOne(*parsed, Json::array());
  } else if (parsed->is_array()) {
    Json members = Json::array();
    if (!parsed->empty() && parsed->front().is_object() && parsed->front().contains("members"))
      members = parsed->front()["members"];
    for (const Json& item : *parsed) mapOne(item, members);
  } else {
    mapOne(*parsed, Json::array());
  }
  (void)MessageMapper::parseTimestamp(&*parsed);
  if (parsed->is_string()) {
    const QString text = tamrix::toQString(parsed->get<std::string>());
    (void)MessageMapper::isEmojiOnly(text);
    (void)MessageMapper::countEmojis(text);
    (void)MessageMapper::sanitizeMalformedUtf16(text);
    (void)MessageMapper::generateStableId(text, Json::object());
  }
  return 0;
}
