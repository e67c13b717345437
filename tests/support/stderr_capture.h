#pragma once

#include "logging/console_writer.h"

#include <QFile>
#include <QString>

#include <unistd.h>

#include <cstdio>

namespace tamrix::testing {

// What the process writes to its standard error while it lives.
class StderrCapture {
public:
  explicit StderrCapture(const QString& path) : _path(path) {
    // Lines given before are written where they were meant to go.
    ConsoleWriter::flush();
    std::fflush(stderr);
    _saved = ::dup(2);
    _file = std::fopen(path.toLocal8Bit().constData(), "w");
    ::dup2(::fileno(_file), 2);
  }
  ~StderrCapture() { restore(); }
  QString restore() {
    if (_saved >= 0) {
      ConsoleWriter::flush();
      std::fflush(stderr);
      ::dup2(_saved, 2);
      ::close(_saved);
      std::fclose(_file);
      _saved = -1;
    }
    QFile file(_path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
  }

private:
  QString _path;
  int _saved = -1;
  FILE* _file = nullptr;
};

}  // namespace tamrix::testing
