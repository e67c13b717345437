/*
 * Keeps copies of attached files under the bound slot's folder and removes them again. `owns` is
 * the gate for both directions: `adopt` does not copy a file that is already inside, and `release`
 * deletes nothing outside. Without a root or a bound slot, `adopt` returns the path unchanged and
 * `release` does nothing.
 */
#include "services/notes/note_files_folder.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

namespace tamrix {

namespace {

// A local path as a note may keep it: a plain path or a "file://" address.
QString localPathOf(const QString& stored) {
  const QString trimmed = stored.trimmed();
  if (trimmed.startsWith(QLatin1String("file://"))) return QUrl(trimmed).toLocalFile();
  return trimmed;
}

}  // namespace

QString NoteFilesFolder::folder() const {
  if (_root.isEmpty() || !_slot || _slot->isEmpty()) return {};
  return _root + QLatin1Char('/') + *_slot;
}

bool NoteFilesFolder::owns(const QString& path) const {
  const QString base = folder();
  if (base.isEmpty()) return false;
  const QFileInfo file(localPathOf(path));
  if (!file.isAbsolute() || !file.isFile()) return false;
  const QString real = file.canonicalFilePath();
  const QString realBase = QFileInfo(base).canonicalFilePath();
  // Both sides have their links resolved, so a link leading out of the folder does not count. The
  // added slash keeps a sibling apart: /r/AB/x does not lie in /r/A.
  return !real.isEmpty() && !realBase.isEmpty() && real.startsWith(realBase + QLatin1Char('/'));
}

QString NoteFilesFolder::adopt(const QString& path) const {
  const QString base = folder();
  if (base.isEmpty() || owns(path)) return path;
  const QString local = localPathOf(path);
  const QFileInfo source(local);
  if (!source.isAbsolute() || !source.isFile()) return path;
  const QString own = base + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (!platform::AppPaths::ensureDir(own)) return path;
  QString name = source.fileName();
  if (name.isEmpty()) name = QStringLiteral("file");
  const QString target = own + QLatin1Char('/') + name;
  if (!QFile::copy(local, target)) {
    // A failed copy must not leave its new folder, or part of a file, behind.
    QDir(own).removeRecursively();
    return path;
  }
  return target;
}

void NoteFilesFolder::release(const QString& path) const {
  if (!owns(path)) return;
  const QFileInfo file(localPathOf(path));
  const QString own = file.absolutePath();
  QFile::remove(file.absoluteFilePath());
  // The file's own folder goes with it, never the slot's folder itself.
  if (QFileInfo(own).canonicalFilePath() != QFileInfo(folder()).canonicalFilePath()) QDir().rmdir(own);
}

}  // namespace tamrix
