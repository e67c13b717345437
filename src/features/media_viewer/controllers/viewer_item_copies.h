#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstdint>

namespace tamrix {

class Clock;

// The image viewer's copies of its items for saving, sharing and editing: files of the program's
// own folder (the private temporary one unless another is given), readable and writable by the
// owner alone, since a copy may be a decrypted picture. Failures throw `AppException`.
class ViewerItemCopies {
public:
  ViewerItemCopies(QString dir, Clock* clock) : _dir(std::move(dir)), _clock(clock) {}

  // "<prefix>_<ms>_<index>.<extension>".
  static QString fileName(const QString& prefix, int64_t ms, int index, const QString& extension);

  // Where the copy of item `index` goes; throws "Нет временной папки" without a folder.
  QString pathFor(const QString& prefix, int index, const QString& extension) const;
  // The local file copied to `path`; throws `failure` when it cannot be.
  void copyFile(const QString& local, const QString& path, const QString& failure) const;
  // `bytes` written to `path` whole, or "Не удалось записать файл".
  static void write(const QString& path, const QByteArray& bytes);
  // The picture of `source` turned by `turns` quarter turns, as a PNG copy of its own.
  QCoro::Task<QString> turned(QString source, int turns) const;

private:
  QString _folder() const;
  int64_t _nowMs() const;

  QString _dir;
  Clock* _clock;
};

}  // namespace tamrix
