/*
 * Derives local names for downloaded files from what sender and server supply, and words the
 * result of a save. buildDownloadCacheFileName splices the key from buildStableDownloadKey into a
 * name its caller has already made safe. That key joins a readable tail with hashDownloadKey of
 * the whole identifying text. No state is kept between calls, so equal input gives the same name
 * again.
 */
#include "features/conversation/media/file_download_names.h"

#include "utils/map_readers.h"

#include <QRegularExpression>

namespace tamrix {

namespace {
constexpr int kKeyTail = 24;
}

QString FileDownloadNames::sanitizeFileName(const QString& name) {
  QString safe = name.trimmed();
  if (safe.isEmpty()) return QStringLiteral("file");
  // The path separators and the characters Windows forbids in names are replaced one for one:
  // "a/b:c.txt" becomes "a_b_c.txt".
  static const QString kUnsafe = QStringLiteral("\\/:*?\"<>|");
  for (QChar& c : safe) {
    if (kUnsafe.contains(c)) c = QLatin1Char('_');
  }
  return safe;
}

QString FileDownloadNames::hostSaveName(const QString& name) {
  const QString trimmed = name.trimmed();
  // Both separators count, whichever system the name came from: "C:\docs/a.txt" is cut to "a.txt".
  // With neither, the index is -1 and the whole name stays; a trailing separator leaves nothing,
  // which turns into "file".
  const qsizetype cut = std::max(trimmed.lastIndexOf(QLatin1Char('/')), trimmed.lastIndexOf(QLatin1Char('\\')));
  const QString safe = sanitizeFileName(trimmed.mid(cut + 1));
  if (safe == QLatin1String(".") || safe == QLatin1String("..")) return QStringLiteral("file");
  return safe;
}

QString FileDownloadNames::hashDownloadKey(const QString& text) {
  uint32_t hash = 0x811c9dc5u;
  for (qsizetype i = 0; i < text.size(); ++i) {
    uint32_t point = text[i].unicode();
    // A surrogate pair is hashed as one code point and both units are consumed; a lone surrogate
    // goes in as its own value.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      point = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    hash ^= point;
    // Unsigned arithmetic wraps modulo 2^32, which the hash relies on.
    hash *= 16777619u;
  }
  // Zero padding keeps the length fixed: 0x1a is written "0000001a".
  return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

std::optional<QString> FileDownloadNames::extractFileIdFromUrl(const QString& url) {
  static const QRegularExpression kPattern(QStringLiteral("/api/v1/files/([^/]+)/download"));
  const QRegularExpressionMatch match = kPattern.match(url);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

std::optional<QString> FileDownloadNames::buildStableDownloadKey(const Message* message, const QString& url) {
  std::optional<QString> text;
  if (message) {
    const MessageMetadata meta = message->meta();
    // One source is taken from this chain; if its text is blank, the message numbers below step
    // in.
    if (const Json* fileId = meta.file ? mapread::present(*meta.file, "id") : nullptr)
      text = mapread::textOr(fileId).trimmed();
    else if (meta.fileId)
      text = meta.fileId;
    else if (message->uuid)
      text = message->uuid->trimmed();
    // Chat 7 and message 42 give "7_42"; an id of 0 or less is not used as an identity.
    if ((!text || text->isEmpty()) && message->id > 0)
      text = QStringLiteral("%1_%2").arg(message->chatId).arg(message->id);
  }
  if (!text || text->isEmpty()) text = extractFileIdFromUrl(url);
  if ((!text || text->isEmpty()) && !url.trimmed().isEmpty()) text = url.trimmed();
  if (!text || text->isEmpty()) return std::nullopt;
  QString safe = *text;
  for (QChar& c : safe) {
    const bool ok = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                    (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                    (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                    c == QLatin1Char('_') || c == QLatin1Char('-');
    if (!ok) c = QLatin1Char('_');
  }
  // The end is kept rather than the start, which URLs of one server tend to share. A key is thus
  // at most 24 + 1 + 8 = 33 characters long.
  if (safe.size() > kKeyTail) safe = safe.right(kKeyTail);
  // The hash takes the text before replacement and cutting, so "a/b" and "a_b", both "a_b" once
  // cleaned, still get different keys.
  return safe + QLatin1Char('_') + hashDownloadKey(*text);
}

QString FileDownloadNames::buildDownloadCacheFileName(const Message* message, const QString& safeName,
                                                      bool defaultFolder, const QString& url) {
  if (!defaultFolder) return safeName;
  const std::optional<QString> key = buildStableDownloadKey(message, url);
  if (!key) return safeName;
  const qsizetype dot = safeName.lastIndexOf(QLatin1Char('.'));
  // No dot, a leading dot or a final dot means there is no extension to keep, so the key goes in
  // front: with key K, ".env" becomes "K_.env" while "a.pdf" becomes "a_K.pdf".
  if (dot <= 0 || dot == safeName.size() - 1) return *key + QLatin1Char('_') + safeName;
  return safeName.left(dot) + QLatin1Char('_') + *key + safeName.mid(dot);
}

bool FileDownloadNames::isPreviewableDocument(const QString& fileName, const std::optional<QString>& mimeType) {
  const QString mime = mimeType.value_or(QString()).toLower();
  // A matching MIME type is enough by itself; otherwise the extension of the name decides.
  if (mime == QLatin1String("application/pdf") || mime.startsWith(QLatin1String("text/"))) return true;
  static const QStringList kExtensions = {
      QStringLiteral(".pdf"),  QStringLiteral(".doc"),  QStringLiteral(".docx"),  QStringLiteral(".xls"),
      QStringLiteral(".xlsx"), QStringLiteral(".ppt"),  QStringLiteral(".pptx"),  QStringLiteral(".odt"),
      QStringLiteral(".ods"),  QStringLiteral(".odp"),  QStringLiteral(".pages"), QStringLiteral(".numbers"),
      QStringLiteral(".key"),  QStringLiteral(".rtf"),  QStringLiteral(".txt"),   QStringLiteral(".md"),
      QStringLiteral(".csv"),  QStringLiteral(".json"), QStringLiteral(".xml")};
  const QString name = fileName.toLower();
  return std::any_of(kExtensions.begin(), kExtensions.end(), [&](const QString& ext) { return name.endsWith(ext); });
}

// A plain true carries no path, so the toast shows the caller's name. A returned path shows its
// own last segment, which may differ from that name. False and blank text fall through to the
// failure.
FileDownloadNames::SaveToast FileDownloadNames::saveToDownloadsToast(const Json& answer, const QString& fileName) {
  if (answer.is_boolean() && answer.get<bool>()) return {true, QStringLiteral("✅ Сохранено в Загрузки: ") + fileName};
  if (answer.is_string()) {
    const QString path = toQString(answer.get<std::string>()).trimmed();
    if (!path.isEmpty()) return {true, QStringLiteral("✅ Сохранено: ") + path.section(QLatin1Char('/'), -1)};
  }
  return {false, QStringLiteral("Не удалось сохранить файл")};
}

}  // namespace tamrix
