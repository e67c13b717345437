/*
 * Writes log lines that tell which view an image message got and from which source. `log` takes
 * the view already chosen and changes nothing in it; `remember` and `clear` share one process-wide
 * set that decides whether the branch line is written again.
 */
#include "features/conversation/message_rules/image_branch_diagnostics.h"

#include "features/chat/data/mappers/message_file_facts.h"
#include "logging/leveled_logger.h"
#include "utils/type_helpers.h"

#include <QSet>

namespace tamrix {

namespace {

// Built on first use and kept until the process ends. No lock guards it, so calls that reach it
// must not run concurrently.
QSet<QString>& logged() {
  static QSet<QString> set;
  return set;
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

QString ImageBranchDiagnostics::messageKey(const Message& message) {
  return message.uuid ? *message.uuid : QString::number(message.id);
}

bool ImageBranchDiagnostics::remember(const QString& entry) {
  QSet<QString>& set = logged();
  if (set.contains(entry)) return false;
  set.insert(entry);
  // The 3001st entry empties the set and is then put back, leaving a size of 1. Without the second
  // insert the line being written now would be written again at the next call. Pairs logged
  // earlier may appear once more after this.
  if (set.size() > kMaxEntries) {
    set.clear();
    set.insert(entry);
  }
  return true;
}

void ImageBranchDiagnostics::clear() { logged().clear(); }

void ImageBranchDiagnostics::log(const Message& message, const ImageMessageView& view) {
  const QString key = messageKey(message);
  const Json info = MessageFileFacts::fileInfo(message).value_or(Json::object());
  const QString fileId = fieldString(info, "id").value_or(QString());
  const QString mime = fieldString(info, "mime").value_or(QString());
  // Stands before the `remember` test, so repeated calls repeat this line. The three `has` flags
  // test only that the key exists: a key holding null still reads true. The URL is cut to 80
  // characters.
  if (view.encrypted) {
    LeveledLogger(QStringLiteral("MediaDecrypt"))
        .info(QStringLiteral("MEDIA_DECRYPT_DIAG msg=") + key + QStringLiteral(" encPayload=") + flag(view.encrypted) +
              QStringLiteral(" fileId=") + fileId + QStringLiteral(" mime=") + mime + QStringLiteral(" hasNonce=") +
              flag(info.contains("nonce")) + QStringLiteral(" hasMac=") + flag(info.contains("mac")) +
              QStringLiteral(" hasEncKeys=") + flag(info.contains("encrypted_keys")) +
              QStringLiteral(" effectiveUrl=") + view.encryptedUrl.value_or(QString()).left(80));
  }
  const QString name = view.name();
  // The view's name is part of the entry, so a message going from "receiving_placeholder" to
  // "network_image_preview" gets a line for each, while a return to the first adds none as long as
  // the set still holds it.
  if (!remember(key + QLatin1Char('|') + name)) return;
  std::optional<QString> shown;
  // Picks the one source that the chosen view reads; the placeholder and text views have none and
  // are logged with "-".
  switch (view.kind) {
    case ImageMessageView::Kind::encryptedPreview:
      shown = view.encryptedUrl;
      break;
    case ImageMessageView::Kind::networkImage:
      shown = view.previewUrl;
      break;
    case ImageMessageView::Kind::localPendingPreview:
      shown = view.localPath;
      break;
    default:
      break;
  }
  auto orDash = [](const QString& s) { return s.isEmpty() ? QStringLiteral("-") : s; };
  LeveledLogger(QStringLiteral("MessageBubble.ImageBranch"))
      .info(QStringLiteral("IMG_DIAG branch=") + name + QStringLiteral(" msg=") + key + QStringLiteral(" encrypted=") +
            flag(view.encrypted) + QStringLiteral(" attachments=") + QString::number(message.attachments.size()) +
            QStringLiteral(" imageUrl=") + orDash(shown.value_or(QString())) + QStringLiteral(" fileId=") +
            orDash(fileId) + QStringLiteral(" mime=") + orDash(mime));
}

}  // namespace tamrix
