#include "features/notes/controllers/note_forward_rules.h"

#include <QUrl>

namespace tamrix {

QString NoteForwardRules::payload(const NoteEntry& note) {
  const QString text = note.text.trimmed();
  const QString title = note.sourceChatTitle.value_or(QString()).trimmed();
  const QString sender = note.sourceSenderName.value_or(QString()).trimmed();
  QStringList parts;
  if (!title.isEmpty()) parts << title;
  if (!sender.isEmpty()) parts << QStringLiteral("от ") + sender;
  QString header = QStringLiteral("↪ из заметок");
  if (!parts.isEmpty()) header += QStringLiteral(": ") + parts.join(QLatin1Char(' '));
  QString out = header;
  if (!text.isEmpty()) out += QStringLiteral("\n\n") + text;
  return out.trimmed();
}

QString NoteForwardRules::sanitizeFileName(const QString& name, const QString& url) {
  QString base = name.trimmed();
  if (base.isEmpty()) {
    const QUrl parsed(url);
    if (parsed.isValid()) {
      const QString path = parsed.path();
      base = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
    }
  }
  for (QChar& c : base) {
    const ushort u = c.unicode();
    const bool kept =
        (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' || u == '-';
    if (!kept) c = QLatin1Char('_');
  }
  return base.isEmpty() ? QStringLiteral("note_file") : base;
}

QString NoteForwardRules::normalizeWildcardMime(const QString& mime, const QString& path) {
  if (!mime.contains(QLatin1Char('*'))) return mime;
  static const std::pair<const char*, const char*> byEnding[] = {
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"}, {".png", "image/png"}, {".webp", "image/webp"},
      {".gif", "image/gif"},       {".heic", "image/heic"}, {".mp4", "video/mp4"}, {".mov", "video/quicktime"},
      {".mp3", "audio/mpeg"},      {".ogg", "audio/ogg"},   {".m4a", "audio/mp4"}, {".wav", "audio/wav"},
      {".pdf", "application/pdf"},
  };
  const QString lower = path.toLower();
  for (const auto& [ending, type] : byEnding) {
    if (lower.endsWith(QLatin1String(ending))) return QString::fromLatin1(type);
  }
  QString out = mime;
  return out.replace(QLatin1Char('*'), QStringLiteral("octet-stream"));
}

}  // namespace tamrix
