#pragma once

#include "features/notes/controllers/note_file_picker.h"

#include <QPointer>
#include <QWidget>

namespace tamrix {

// The edit dialog's picker over the platform's file dialogs.
class FileDialogNotePicker : public NoteFilePicker {
public:
  explicit FileDialogNotePicker(QWidget* parent) : _parent(parent) {}

  QCoro::Task<QStringList> pickImages() override;
  QCoro::Task<QStringList> pickDocuments() override;

private:
  QPointer<QWidget> _parent;
};

}  // namespace tamrix
