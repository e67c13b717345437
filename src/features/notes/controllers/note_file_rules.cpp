/*
 * Classifies note files, words their sizes and turns stored paths into places to load from. The
 * kinds rest on the MIME text and the path's ending alone; no file is opened. The downloader takes
 * its header from authorization, and the opener uses isRemote to tell addresses from local paths.
 */
#include "features/notes/controllers/note_file_rules.h"

#include "services/urls/file_url_resolver.h"
#include "services/urls/token_url_rule.h"

#include <QUrl>

namespace tamrix {
namespace {

// Only the path is lowered, so the endings must be given in lower case.
bool endsWithAny(const QString& path, std::initializer_list<const char*> endings) {
  const QString lower = path.toLower();
  for (const char* ending : endings) {
    if (lower.endsWith(QLatin1String(ending))) return true;
  }
  return false;
}

// QString::number ignores the locale, so the separator is a point everywhere.
QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

}  // namespace

bool NoteFileRules::isImage(const NoteEntryFile& file) {
  return file.mime.startsWith(QLatin1String("image/")) ||
         endsWithAny(file.path, {".png", ".jpg", ".jpeg", ".webp", ".gif"});
}

bool NoteFileRules::isAudio(const NoteEntryFile& file) {
  return file.mime.startsWith(QLatin1String("audio/")) || endsWithAny(file.path, {".mp3", ".ogg", ".wav", ".m4a"});
}

bool NoteFileRules::isPdf(const NoteEntryFile& file) {
  return file.mime.contains(QLatin1String("pdf")) || endsWithAny(file.path, {".pdf"});
}

NoteFileRules::Kind NoteFileRules::kind(const NoteEntryFile& file) {
  // The order decides when several match: MIME "audio/ogg" with a path ending in ".png" is an
  // image.
  if (isImage(file)) return Kind::image;
  if (isAudio(file)) return Kind::audio;
  if (isPdf(file)) return Kind::pdf;
  return Kind::file;
}

NoteFileRules::Kind NoteFileRules::rowKind(const NoteEntryFile& file) {
  // A ".wav" without a MIME type is audio for kind but a plain file here.
  if (file.mime.startsWith(QLatin1String("audio/")) || endsWithAny(file.path, {".mp3"})) return Kind::audio;
  if (isPdf(file)) return Kind::pdf;
  return Kind::file;
}

QString NoteFileRules::formatSize(int64_t bytes) {
  if (bytes < 1) return {};
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  // 1536 bytes give "1.5 KB", and 5242880 give "5.0 MB" below.
  if (bytes < 1048576) return oneDecimal(bytes / 1024.0) + QStringLiteral(" KB");
  if (bytes >= 1073741824) return oneDecimal(bytes / 1073741824.0) + QStringLiteral(" GB");
  return oneDecimal(bytes / 1048576.0) + QStringLiteral(" MB");
}

QString NoteFileRules::resolvePath(const QString& stored, const FileUrlResolver& urls) {
  const QString path = stored.trimmed();
  if (path.isEmpty()) return {};
  if (isRemote(path)) return path;
  // The server's prefixes are tested before falling back to a local path, since they also begin
  // with a slash.
  if (path.startsWith(QLatin1String("/api/")) || path.startsWith(QLatin1String("/uploads/")))
    return urls.resolveRelative(path);
  return path;
}

bool NoteFileRules::isRemote(const QString& resolved) {
  return resolved.startsWith(QLatin1String("http://")) || resolved.startsWith(QLatin1String("https://"));
}

std::optional<QString> NoteFileRules::authorization(const QString& url, const std::optional<QString>& token) {
  if (!token || token->isEmpty()) return std::nullopt;
  if (!url.contains(QLatin1String("/api/v1/files/"))) return std::nullopt;
  // The path alone is not enough: the token rule must also accept the address, parsed strictly.
  if (!TokenUrlRule::mayCarryToken(QUrl(url.trimmed(), QUrl::StrictMode))) return std::nullopt;
  return QStringLiteral("Bearer ") + *token;
}

}  // namespace tamrix
