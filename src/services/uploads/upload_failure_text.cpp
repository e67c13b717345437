/*
 * Turns a raw failure text into a sentence for the user by testing it for signs in a fixed order:
 * cancellation, size and HTTP status, transport words, a missing file, and last a text already in
 * Russian. The first match wins, so the order decides when a text shows several signs.
 */
#include "services/uploads/upload_failure_text.h"

#include <QRegularExpression>

namespace tamrix {

namespace {

const QString kUnreachable = QStringLiteral("Сервер недоступен. Нажмите \"Повторить\".");

bool hasCyrillic(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF) return true;
  }
  return false;
}

}  // namespace

int UploadFailureText::httpStatus(const QString& failure) {
  static const QRegularExpression status(QStringLiteral("\\[(\\d{3})\\]"));
  const QRegularExpressionMatch match = status.match(failure);
  return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QString UploadFailureText::present(const QString& failure) {
  const QString trimmed = failure.trimmed();
  if (trimmed.isEmpty()) return {};
  const QString lower = trimmed.toLower();
  if (lower.contains(QLatin1String("cancelled by user")) || lower.startsWith(QLatin1String("upload cancelled")))
    return QStringLiteral("Загрузка отменена.");
  const int status = httpStatus(trimmed);
  if (status == 413 || lower.contains(QLatin1String("too large"))) return QStringLiteral("Файл слишком большой.");
  if (status == 401 || status == 403) return QStringLiteral("Сервер не разрешил загрузить файл (%1).").arg(status);
  // Must stand before the general test for 400 and above, which would take these too: 503 asks the
  // user to try again, while 404 falls through and shows its number.
  if (status == 408 || status == 429 || status >= 500) return kUnreachable;
  if (status >= 400) return QStringLiteral("Сервер не принял файл (%1).").arg(status);
  // Compared with the lower-cased text, so each marker has to be lower case as well.
  for (const char* marker : {"сервер недоступен", "socketexception", "connection refused", "connection failed",
                             "timeoutexception", "timed out", "host not found", "network"}) {
    if (lower.contains(QString::fromUtf8(marker))) return kUnreachable;
  }
  if (lower.contains(QLatin1String("source_missing")) || lower.contains(QLatin1String("cannot retrieve length")))
    return QStringLiteral("Файл не найден на этом компьютере.");
  // Our own texts are already the user's.
  if (hasCyrillic(trimmed)) return trimmed.size() <= 160 ? trimmed : trimmed.left(157) + QStringLiteral("...");
  return QStringLiteral("Не удалось загрузить файл.");
}

}  // namespace tamrix
