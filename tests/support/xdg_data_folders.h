#pragma once

#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

namespace tamrix::testing {

// A user data folder ($XDG_DATA_HOME) and a system data folder ($XDG_DATA_DIRS) of the test's own,
// where `install` puts the program's desktop entry as an installation does; both variables are
// as they were once it goes.
class XdgDataFolders {
public:
  XdgDataFolders()
      : _home(qgetenv("XDG_DATA_HOME")),
        _dirs(qgetenv("XDG_DATA_DIRS")),
        _hadHome(qEnvironmentVariableIsSet("XDG_DATA_HOME")),
        _hadDirs(qEnvironmentVariableIsSet("XDG_DATA_DIRS")) {
    qputenv("XDG_DATA_HOME", home().toUtf8());
    qputenv("XDG_DATA_DIRS", system().toUtf8());
  }
  ~XdgDataFolders() {
    restore("XDG_DATA_HOME", _hadHome, _home);
    restore("XDG_DATA_DIRS", _hadDirs, _dirs);
  }
  XdgDataFolders(const XdgDataFolders&) = delete;
  XdgDataFolders& operator=(const XdgDataFolders&) = delete;

  QString home() const { return _root.path() + "/home"; }
  QString system() const { return _root.path() + "/system"; }
  QString installedEntry() const { return system() + "/applications/tamrix.desktop"; }
  QString userEntry() const { return home() + "/applications/tamrix.desktop"; }

  bool install(const QByteArray& entry) const { return write(installedEntry(), entry); }
  bool uninstall() const { return QFile::remove(installedEntry()); }
  static bool write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  }
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

private:
  static void restore(const char* name, bool had, const QByteArray& value) {
    if (had) {
      qputenv(name, value);
    } else {
      qunsetenv(name);
    }
  }

  TempDir _root;
  QByteArray _home;
  QByteArray _dirs;
  bool _hadHome;
  bool _hadDirs;
};

}  // namespace tamrix::testing
