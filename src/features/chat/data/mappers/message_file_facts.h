#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

// What every bubble content reads about a message's file, so that the file row, the media
// content, the reply preview and the message menu agree: the file info map (the `file` object
// with the flat metadata keys filled in), the local path of an existing file, the size text, the
// transfer label and the in-progress test. None of them keeps state or fails; the existence check
// is the one place that touches the file system.
class MessageFileFacts {
public:
  // Answers whether a file exists at a path; tests and benchmarks count the calls through it.
  using ExistsProbe = std::function<bool(const QString& path)>;

  static std::optional<Json> fileInfo(const Message& message);
  static std::optional<QString> existingLocalFilePath(const std::optional<QString>& path);
  static std::optional<QString> formatFileSize(const Json& value);
  static std::optional<QString> transferStatusLabel(const Message& message);
  static bool isTransferInProgress(const Message& message);

  // Replaces the existence check (nullptr restores the file system's).
  static void setExistsProbe(ExistsProbe probe);
};

}  // namespace tamrix
