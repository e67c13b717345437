/*
 * Copies a message into one JSON map and reads its upload state from the metadata's audio map.
 * build works on a copy, so the message stays as it was; the id and a non-blank decryption error
 * overwrite what the metadata holds. isSending falls back on uploadProgress when neither the send
 * status nor the upload flag settles the question.
 */
#include "features/conversation/message_rules/voice_message_map.h"

#include "utils/type_helpers.h"

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// The row's `audio` map, or an empty one; shared, so the map outlives the reading it came from.
std::shared_ptr<const Json> audioMap(const Message& message) {
  static const auto empty = std::make_shared<const Json>(Json::object());
  std::shared_ptr<const Json> audio = message.meta().audio;
  return audio ? audio : empty;
}

}  // namespace

Json VoiceMessageMap::build(const Message& message) {
  Json map = message.metadata && message.metadata->is_object() ? *message.metadata : Json::object();
  if (message.uuid) {
    map["id"] = toStd(*message.uuid);
  } else {
    map["id"] = message.id;
  }
  auto add = [&map](const char* key, Json value) {
    // Presence decides, not content: a key that the metadata holds with a null value is kept too.
    if (!map.contains(key)) map[key] = std::move(value);
  };
  add("chat_id", message.chatId);
  add("sender_id", message.senderId);
  add("content", toStd(message.content));
  add("encrypted", message.isEncrypted);
  add("created_at", toStd(message.timestamp.toString(Qt::ISODateWithMs)));
  if (!message.attachments.isEmpty()) {
    const std::string first = toStd(message.attachments.first());
    // With `audio` or `file` present the recording is already described, so the attachment is only
    // offered as a separate URL.
    if (!map.contains("audio") && !map.contains("file")) {
      Json audio = Json::object();
      audio["url"] = first;
      map["audio"] = std::move(audio);
    } else {
      add("file_url", first);
    }
  }
  if (message.decryptionError) {
    const QString error = message.decryptionError->trimmed();
    if (!error.isEmpty()) map["decryption_error"] = toStd(error);
  }
  return map;
}

double VoiceMessageMap::uploadProgress(const Message& message) {
  const std::shared_ptr<const Json> audioEntry = audioMap(message);
  const Json& audio = *audioEntry;
  // Points into the map that audioEntry keeps alive, so audioEntry must stay in scope until the
  // value is read.
  const Json* p = nullptr;
  if (auto it = audio.find("upload_progress"); it != audio.end()) {
    p = &*it;
  } else if (auto camel = audio.find("uploadProgress"); camel != audio.end()) {
    p = &*camel;
  }
  const double value = p ? safeDoubleOr(*p, 0) : 0;
  // Checked before clamping, because std::clamp passes NaN through; infinity gives 0 as well, not
  // 1.
  return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0;
}

bool VoiceMessageMap::isSending(const Message& message) {
  if (message.sendStatus == MessageSendStatus::sending) return true;
  const std::shared_ptr<const Json> audioEntry = audioMap(message);
  const Json& audio = *audioEntry;
  if (auto it = audio.find("uploading"); it != audio.end() && safeBool(*it)) return true;
  const double p = uploadProgress(message);
  // Both ends are excluded: 0.4 is an upload under way, 0 says nothing and 1 is complete.
  return p > 0 && p < 1;
}

}  // namespace tamrix
