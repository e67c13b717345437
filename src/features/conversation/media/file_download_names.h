#pragma once

#include "features/chat/domain/entities/message.h"

#include <QString>

#include <optional>

namespace tamrix {

// The local names of downloaded chat files: one server file always maps to one local file (a
// stable key before the extension in the default folder), and nothing the sender named leaves the
// folder it is written to.
class FileDownloadNames {
public:
  FileDownloadNames() = delete;

  // Trimmed; empty becomes "file"; \ / : * ? " < > | become "_".
  static QString sanitizeFileName(const QString& name);
  // The name a host save proposes: the last path segment of the sender's name, made safe; "." and
  // ".." become "file".
  static QString hostSaveName(const QString& name);
  // 32-bit FNV-1a over the code points, 8 lower-case hexadecimal digits ("abc" gives 1a47e90b).
  static QString hashDownloadKey(const QString& text);
  // The id in "/api/v1/files/<id>/download", wherever it stands in the URL.
  static std::optional<QString> extractFileIdFromUrl(const QString& url);
  // The file's id, else the message's uuid, else "<chat>_<message>", else the URL's file id, else
  // the URL: its last 24 safe characters, "_" and the hash of the whole text.
  static std::optional<QString> buildStableDownloadKey(const Message* message, const QString& url);
  // The key before the extension, in the default folder only.
  static QString buildDownloadCacheFileName(const Message* message, const QString& safeName, bool defaultFolder,
                                            const QString& url);
  // Documents the inline preview can show.
  static bool isPreviewableDocument(const QString& fileName, const std::optional<QString>& mimeType);
  // The toast of a "saveToDownloads" answer: true, a saved path, anything else a failure.
  struct SaveToast {
    bool success = false;
    QString text;
    bool operator==(const SaveToast&) const = default;
  };
  static SaveToast saveToDownloadsToast(const Json& answer, const QString& fileName);
};

}  // namespace tamrix
