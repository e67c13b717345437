/*
 * Sorts files into display categories by exact comparison of short strings. `extension` gives the
 * lower-cased key that `isDocument`, `isText` and `tile` compare against; they don't lower-case
 * their argument themselves, so a raw "PDF" matches none of their entries. `kindIcon` stands
 * apart: it works on the MIME type and normalises its own input.
 */
#include "features/conversation/message_rules/file_kind_rules.h"

#include <QStringList>

namespace tamrix {

QString FileKindRules::extension(const QString& fileName) {
  const QString lower = fileName.toLower();
  // The last dot decides: "a.tar.gz" gives "gz", ".bashrc" gives "bashrc", and "name." gives an
  // empty text, just as a name without a dot does.
  const int dot = lower.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : lower.mid(dot + 1);
}

bool FileKindRules::isDocument(const QString& ext) {
  static const QStringList kDocuments = {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp"};
  return kDocuments.contains(ext);
}

bool FileKindRules::isText(const QString& ext) {
  static const QStringList kTexts = {"txt",   "csv",  "tsv", "json", "md",  "xml", "log",  "yml",  "yaml",
                                     "ini",   "conf", "sh",  "py",   "js",  "ts",  "dart", "java", "kt",
                                     "swift", "go",   "rs",  "rb",   "php", "sql", "html", "css"};
  return kTexts.contains(ext);
}

FileKindRules::Tile FileKindRules::tile(const QString& ext) {
  if (ext == u"pdf") return {QColor(0xE5, 0x39, 0x35), QStringLiteral("PDF"), CardIcon::pdf};
  // Only the "x" form is shortened to three letters; "doc" and "odt" keep their own, as "DOC" and
  // "ODT". The table and slide branches follow the same pattern.
  if (ext == u"doc" || ext == u"docx" || ext == u"odt")
    return {QColor(0x1E, 0x88, 0xE5), ext == u"docx" ? QStringLiteral("DOC") : ext.toUpper(), CardIcon::textDocument};
  if (ext == u"xls" || ext == u"xlsx" || ext == u"ods")
    return {QColor(0x43, 0xA0, 0x47), ext == u"xlsx" ? QStringLiteral("XLS") : ext.toUpper(), CardIcon::table};
  if (ext == u"ppt" || ext == u"pptx" || ext == u"odp")
    return {QColor(0xFB, 0x8C, 0x00), ext == u"pptx" ? QStringLiteral("PPT") : ext.toUpper(), CardIcon::slideShow};
  // An unlisted extension keeps all its letters, so "json" is labelled "JSON".
  return {QColor(0x6E, 0x76, 0x81), ext.toUpper(), CardIcon::genericFile};
}

FileKindRules::KindIcon FileKindRules::kindIcon(const QString& mime) {
  const QString lower = mime.trimmed().toLower();
  if (lower.startsWith(QStringLiteral("image/"))) return KindIcon::photo;
  if (lower.startsWith(QStringLiteral("audio/"))) return KindIcon::musicNote;
  return KindIcon::genericFile;
}

}  // namespace tamrix
