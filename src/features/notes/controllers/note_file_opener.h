#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace tamrix {

// Opens a note's file as the conversation opens a downloaded one: a web address as it is, a local
// file with its default application, but one that would run (a script, a program, a launcher,
// whatever its name says) only after the person agreed to it.
class NoteFileOpener {
public:
  using Confirm = std::function<QCoro::Task<bool>(QString fileName)>;
  using Open = std::function<void(QUrl)>;

  NoteFileOpener() = delete;

  // `resolved` is the note file's resolved place (a local path or an http(s) address). True when
  // it was handed to `open`.
  static QCoro::Task<bool> open(QString resolved, QString fileName, Confirm confirm, Open open);
};

}  // namespace tamrix
