#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// One file shared into the program from outside.
struct ShareFile {
  QString path;
  QString name;
  QString mimeType;
  int64_t size = 0;
  bool operator==(const ShareFile&) const = default;
};

// Content shared into the program: a text and files, held until the user picks a chat.
struct SharePayload {
  std::optional<QString> text;
  std::vector<ShareFile> files;

  bool hasText() const { return text && !text->trimmed().isEmpty(); }
  bool hasFiles() const { return !files.empty(); }
  bool operator==(const SharePayload&) const = default;
};

}  // namespace tamrix
