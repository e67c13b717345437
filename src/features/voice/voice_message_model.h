#pragma once

#include "core/json.h"

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace tamrix {

// One voice message as the bubble and the player read it, from any of the forms voice data
// reaches the client in: the `audio` map of our own sends, the server's `file` map, and flat
// fields of older and server forms.
class VoiceMessageModel {
public:
  // Throws `AppException` for an `audio` or `file` value that is no map, a waveform that is no
  // list, or a codec or MIME type that is no text.
  static VoiceMessageModel fromMessage(const Json& message, bool isOwnMessage);

  QString messageId() const { return _messageId; }
  std::optional<int64_t> fileId() const { return _fileId; }
  QString url() const { return _url; }
  std::optional<QString> localPath() const { return _localPath; }
  std::chrono::milliseconds duration() const { return _duration; }
  const std::vector<int>& waveform() const { return _waveform; }
  std::optional<QString> codec() const { return _codec; }
  std::optional<QString> mime() const { return _mime; }
  bool isOwnMessage() const { return _own; }
  bool isListened() const { return _listened; }
  bool isEncrypted() const { return _encrypted; }
  const Json& source() const { return _source; }

  // "<message id>_<file id>", or with a hash of the URL (the same in every run) for no file id.
  QString cacheKey() const;
  // "ogg", "m4a", "mp3", "wav", "aac" or none, from the codec, the MIME type or the URL.
  std::optional<QString> preferredFileExtension() const;
  bool hasRecoverableEncryptedPayload() const;
  // Encrypted, without the nonce, tag and keys to open it, but with somewhere to fetch it from:
  // the message must be read again for its keys.
  bool needsCryptoMetadataRefresh() const;

  // Nonce, tag and wrapped keys, each found in one of the maps.
  static bool hasEncryptedVoicePayload(const Json& audio, const Json& file, const Json& message);

  bool operator==(const VoiceMessageModel&) const = default;

private:
  QString _messageId;
  std::optional<int64_t> _fileId;
  QString _url;
  std::optional<QString> _localPath;
  std::chrono::milliseconds _duration{0};
  std::vector<int> _waveform;
  std::optional<QString> _codec;
  std::optional<QString> _mime;
  bool _own = false;
  bool _listened = false;
  bool _encrypted = false;
  Json _source;
};

}  // namespace tamrix
