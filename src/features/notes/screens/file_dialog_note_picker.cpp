/*
 * Serves both picks with the blocking QFileDialog::getOpenFileNames, started in the user's
 * pictures or documents folder, so neither coroutine suspends while the dialog is up; a cancelled
 * dialog gives an empty list.
 */
#include "features/notes/screens/file_dialog_note_picker.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace tamrix {

QCoro::Task<QStringList> FileDialogNotePicker::pickImages() {
  const QString start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  co_return QFileDialog::getOpenFileNames(_parent, QStringLiteral("Добавить фото"), start,
                                          QStringLiteral("Изображения (*.png *.jpg *.jpeg *.webp *.gif *.heic)"));
}

// No name filter is set, so pictures can be picked here too.
QCoro::Task<QStringList> FileDialogNotePicker::pickDocuments() {
  const QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  co_return QFileDialog::getOpenFileNames(_parent, QStringLiteral("Добавить файл"), start);
}

}  // namespace tamrix
