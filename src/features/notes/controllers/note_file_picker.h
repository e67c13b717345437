#pragma once

#include <QCoroTask>
#include <QStringList>

namespace tamrix {

// Where the edit dialog's files come from: the platform's picker for several pictures or several
// files of any kind; an empty list when the person cancels.
class NoteFilePicker {
public:
  virtual ~NoteFilePicker() = default;
  virtual QCoro::Task<QStringList> pickImages() = 0;
  virtual QCoro::Task<QStringList> pickDocuments() = 0;
};

}  // namespace tamrix
