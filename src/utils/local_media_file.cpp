/*
 * Turns the stored text of an attachment into a file path, with an optional existence check on
 * top.
 */
#include "utils/local_media_file.h"

#include "core/errors/app_exception.h"

#include <QUrl>

namespace tamrix {

std::optional<QFileInfo> resolveLocalMediaFile(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString path = text->trimmed();
  if (path.isEmpty()) return std::nullopt;
  if (path.startsWith(QLatin1String("file://"))) {
    const QUrl uri(path, QUrl::StrictMode);
    if (!uri.isValid() || !uri.host().isEmpty() || uri.hasQuery() || uri.hasFragment()) {
      throw AppException(QStringLiteral("Cannot extract a file path from a file URI: ") + path);
    }
    path = uri.toLocalFile();
  }
  if (!path.startsWith(QLatin1Char('/'))) return std::nullopt;
  return QFileInfo(path);
}

// An `AppException` from the resolver surfaces when the task is awaited.
QCoro::Task<std::optional<QFileInfo>> resolveExistingLocalMediaFile(std::optional<QString> text) {
  std::optional<QFileInfo> file = resolveLocalMediaFile(text);
  if (!file || !file->exists()) co_return std::nullopt;
  co_return file;
}

}  // namespace tamrix
