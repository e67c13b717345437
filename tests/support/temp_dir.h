#pragma once

#include <QTemporaryDir>

namespace tamrix::testing {

// A private folder for one test, removed when it ends.
class TempDir {
public:
  TempDir() : _dir(QDir::tempPath() + "/tamrix-test-XXXXXX") {}
  QString path() const { return _dir.path(); }
  QString file(const QString& name) const { return _dir.filePath(name); }

private:
  QTemporaryDir _dir;
};

}  // namespace tamrix::testing
