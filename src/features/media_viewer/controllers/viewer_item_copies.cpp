/*
 * Copies of pictures are named from a prefix, the time in milliseconds and an index, and are
 * stored under one folder by copying a file, writing bytes or turning a picture on the background
 * pool. A caller gets a path from `pathFor` and hands it to `copyFile` or `write`, while `turned`
 * picks its own name and ends in `write`. Both ways of storing narrow the file to its owner once
 * it is in place.
 */
#include "features/media_viewer/controllers/viewer_item_copies.h"

#include "core/background_pool.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/media_viewer/controllers/image_turns.h"
#include "platform/app_paths.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtConcurrent>

namespace tamrix {

QString ViewerItemCopies::fileName(const QString& prefix, int64_t ms, int index, const QString& extension) {
  return QStringLiteral("%1_%2_%3.%4").arg(prefix).arg(ms).arg(index).arg(extension);
}

QString ViewerItemCopies::_folder() const { return _dir.isEmpty() ? platform::AppPaths::privateTempDir() : _dir; }

int64_t ViewerItemCopies::_nowMs() const { return _clock ? _clock->nowMs() : QDateTime::currentMSecsSinceEpoch(); }

QString ViewerItemCopies::pathFor(const QString& prefix, int index, const QString& extension) const {
  const QString dir = _folder();
  if (dir.isEmpty() || !QDir().mkpath(dir)) throw AppException(QStringLiteral("Нет временной папки"));
  return QDir(dir).filePath(fileName(prefix, _nowMs(), index, extension));
}

void ViewerItemCopies::copyFile(const QString& local, const QString& path, const QString& failure) const {
  // `QFile::copy` refuses to overwrite, so an existing file at `path` has to go first.
  QFile::remove(path);
  if (!QFile::copy(local, path)) throw AppException(failure);
  // `QFile::copy` carries the source's permissions over, hence the narrowing after the copy.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void ViewerItemCopies::write(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  // `QSaveFile` writes to a temporary file that `commit` renames, so a failed write leaves an
  // earlier file at `path` as it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw AppException(QStringLiteral("Не удалось записать файл"));
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QCoro::Task<QString> ViewerItemCopies::turned(QString source, int turns) const {
  // Named before the wait: the copies' owner may go meanwhile.
  const QString path = QDir(_folder()).filePath(QStringLiteral("tamrix_edit_%1.png").arg(_nowMs()));
  QFile file(source);
  if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("Не удалось подготовить изображение"));
  const QByteArray bytes = file.readAll();
  file.close();
  auto rotating = QtConcurrent::run(&backgroundPool(), &ImageTurns::rotateToPng, bytes, turns);
  QByteArray png;
  try {
    png = co_await rotating;
  } catch (const QUnhandledException&) {
    throw AppException(QStringLiteral("Не удалось повернуть изображение"));
  }
  // Only locals and the static `write` are used after the wait, so `this` is not touched once the
  // coroutine resumes.
  write(path, png);
  co_return path;
}

}  // namespace tamrix
