/*
 * Asks for one image in a modal file dialog that starts in the user's pictures folder.
 */
#include "features/settings/widgets/file_dialog_background_picker.h"

#include <QFileDialog>
#include <QStandardPaths>

namespace tamrix {

std::optional<QString> FileDialogBackgroundPicker::pickImage() {
  const QString start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString path =
      QFileDialog::getOpenFileName(_parent, QStringLiteral("Выбрать из галереи"), start,
                                   QStringLiteral("Изображения (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"));
  // A cancelled dialog returns an empty path, which becomes no value, so callers never receive an
  // empty string.
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace tamrix
