/*
 * Decides whether a file counts as runnable by comparing its MIME type, and the types it inherits
 * from, with a fixed list. The check of a file looks up its type twice, by name and by content,
 * and one runnable answer is enough.
 */
#include "features/conversation/media/file_open_guard.h"

#include <QMimeDatabase>
#include <QStringList>

namespace tamrix {

namespace {

// Built once on first use. The comparison is exact, so an entry must be spelled as
// QMimeType::name() returns it.
const QStringList& runnableTypes() {
  static const QStringList types = {
      QStringLiteral("application/x-executable"),
      QStringLiteral("application/x-elf"),
      QStringLiteral("application/x-sharedlib"),
      QStringLiteral("application/x-pie-executable"),
      QStringLiteral("application/x-desktop"),
      QStringLiteral("application/x-shellscript"),
      QStringLiteral("application/x-java-archive"),
      QStringLiteral("application/java-archive"),
      QStringLiteral("application/x-ms-dos-executable"),
      QStringLiteral("application/x-msdownload"),
      QStringLiteral("application/x-msi"),
      QStringLiteral("application/x-ms-shortcut"),
      QStringLiteral("application/x-appimage"),
      QStringLiteral("application/vnd.appimage"),
      QStringLiteral("application/x-perl"),
      QStringLiteral("text/x-python"),
      QStringLiteral("text/x-python3"),
      QStringLiteral("application/x-ruby"),
      QStringLiteral("application/x-php"),
      QStringLiteral("application/javascript"),
      QStringLiteral("application/x-bat"),
      QStringLiteral("application/x-csh"),
  };
  return types;
}

bool runnable(const QMimeType& type) {
  // A name the MIME database does not know gives an invalid type, which counts as not runnable.
  if (!type.isValid()) return false;
  if (runnableTypes().contains(type.name())) return true;
  // A type missing from the list still counts when it descends from a listed one.
  for (const QString& parent : type.allAncestors()) {
    if (runnableTypes().contains(parent)) return true;
  }
  return false;
}

}  // namespace

bool FileOpenGuard::isRunnableMimeType(const QString& mimeName) {
  return runnable(QMimeDatabase().mimeTypeForName(mimeName));
}

bool FileOpenGuard::needsConfirmation(const QString& path) {
  const QMimeDatabase db;
  // The extension lookup uses the name alone and answers even when the content cannot be read; the
  // content lookup finds a script named "photo.png".
  return runnable(db.mimeTypeForFile(path, QMimeDatabase::MatchExtension)) ||
         runnable(db.mimeTypeForFile(path, QMimeDatabase::MatchContent));
}

}  // namespace tamrix
