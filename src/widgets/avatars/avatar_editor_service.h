#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace tamrix {

// Where the avatar editor gets a picture from: on the desktop the system's file picker for one
// image file. Tests feed their own.
class AvatarImagePicker {
public:
  virtual ~AvatarImagePicker() = default;
  // The chosen file's path; none or an empty path when the user gave up.
  virtual QCoro::Task<std::optional<QString>> pickImageFile(QWidget* parent) = 0;
};

// A single-image file dialog, not modal to the whole program.
class FileDialogAvatarPicker final : public AvatarImagePicker {
public:
  QCoro::Task<std::optional<QString>> pickImageFile(QWidget* parent) override;
};

// Lets the user choose the picture of a new or replaced avatar and hands back a local image file,
// or none when the user gives up. A desktop has a file picker and no camera: the source sheet and
// the cropper of handheld devices are never shown, and the picked file comes back uncropped.
class AvatarEditorService {
public:
  AvatarEditorService() = delete;

  static QCoro::Task<std::optional<QString>> showPickerDialog(QWidget* context);
  static QCoro::Task<std::optional<QString>> pickAndEditAvatar(QWidget* context);

  // The picker in use (the file dialog unless one was set); none goes back to the file dialog.
  static void setPicker(std::shared_ptr<AvatarImagePicker> picker);
  static std::shared_ptr<AvatarImagePicker> picker();
};

}  // namespace tamrix
