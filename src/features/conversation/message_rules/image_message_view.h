#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

class FileUrlResolver;

// Which of its views an image message is drawn as, and the URLs and file it reads, chosen from the
// file info map, the attachment URLs and what is stored on this computer. Chosen again at every
// layout of the row; the only I/O is the existence test of up to four local paths.
struct ImageMessageView {
  enum class Kind { encryptedPreview, receivingPlaceholder, fallbackText, localPendingPreview, networkImage };

  Kind kind = Kind::fallbackText;
  bool encrypted = false;
  std::optional<QString> encryptedUrl;  // U
  std::optional<QString> networkUrl;    // N
  std::optional<QString> previewUrl;    // P
  std::optional<QString> localPath;     // L
  bool ownLocalPreferred = false;       // an own local file wins over the server's preview

  bool operator==(const ImageMessageView&) const = default;

  // The view's name in the diagnostics: "encrypted_preview", "receiving_placeholder", ...
  QString name() const;

  // Whether a local file may be shown for a message someone else sent: only inside the program's
  // own folders, else a sender would pick which picture of this computer its bubble shows.
  using TrustedPath = std::function<bool(const QString& path)>;

  static ImageMessageView choose(const Message& message, bool isMine, const FileUrlResolver& resolver,
                                 const TrustedPath& trustedForOthers);

  // The file info map names an image by its type or its name's (else its URL's) extension.
  static bool looksLikeImage(const std::optional<Json>& fileInfo);
  // The placeholder while an image is on its way: always for others' images, for own ones only
  // while the message is not yet known to the server and its upload still runs.
  static bool showsReceivingPlaceholder(const Message& message, bool isMine, const std::optional<Json>& fileInfo);
  // The toast of a tap on a local preview whose transfer still runs ("Изображение ещё не готово:
  // <status>", or "Изображение ещё подготавливается" without one); none once it is ready to open.
  static std::optional<QString> notReadyToast(const Message& message);
};

}  // namespace tamrix
