#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace tamrix {

class FileUrlResolver;

// What the chat info screen's media and links tabs collect from one message: the file it shows
// (a media item map: `url`, `mime`, `name`, `type`, `messageId`, `fileId`, `encrypted_payload` and,
// for an encrypted file, its `nonce`, `mac`, `encrypted_keys`, `encrypted_keys_meta`) and the web
// links of its text. Nothing is downloaded.
class ChatInfoMediaScan {
public:
  static constexpr int kPageSize = 100;

  // None when the message carries nothing the media tab can show.
  static std::optional<Json> mediaItemOf(const Json& message, const FileUrlResolver& resolver);
  // "image", "video" and "audio" unchanged; anything else refined by the name and the URL.
  static QString resolveMediaType(const QString& kind, const QString& name, const QString& url);
  // Adds the http and https links of the message's text (any case of the scheme) to `links`.
  static void collectLinks(const Json& message, std::set<QString>& links);
  // The file itself is end-to-end encrypted.
  static bool isEncryptedPayload(const Json& message);
};

}  // namespace tamrix
