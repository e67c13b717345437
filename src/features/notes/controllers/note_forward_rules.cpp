/*
 * Works out the caption, the file name and the MIME type a forwarded note goes out with. The
 * functions are pure and share no state. The forward job names a download with sanitizeFileName,
 * then takes the MIME type from that name rather than from the URL, and builds the caption with
 * payload once the files are ready.
 */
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
  // Title "Работа" and sender "Анна" give "↪ из заметок: Работа от Анна", then an empty line and
  // the text. With no text the header stands alone, so the result is never empty.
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
  // Letters and digits of any script stay (a Cyrillic name must not become a run of "_" that the
  // next name of its length repeats); separators, controls and everything else become "_".
  QString out;
  out.reserve(base.size());
  for (qsizetype i = 0; i < base.size(); ++i) {
    // A valid surrogate pair is judged as one character, so a letter outside the basic plane
    // survives whole and an emoji becomes a single "_". A lone surrogate is no letter and is
    // replaced as well.
    const char32_t code = base.at(i).isHighSurrogate() && i + 1 < base.size() && base.at(i + 1).isLowSurrogate()
                              ? QChar::surrogateToUcs4(base.at(i), base.at(i + 1))
                              : char32_t(base.at(i).unicode());
    const bool pair = code > 0xFFFF;
    const bool kept =
        QChar::isLetterOrNumber(code) || QChar::isMark(code) || code == U'.' || code == U'_' || code == U'-';
    if (kept)
      out += pair ? base.mid(i, 2) : QString(base.at(i));
    else
      out += QLatin1Char('_');
    if (pair) ++i;
  }
  // "." and ".." would name the folder or its parent rather than a file in it.
  if (out.isEmpty() || out.count(QLatin1Char('.')) == out.size()) return QStringLiteral("note_file");
  return out;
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
