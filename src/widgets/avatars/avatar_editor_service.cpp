/*
 * Supplies a local image path through a replaceable picker held in one program-wide slot.
 * showPickerDialog goes through pickAndEditAvatar, which asks the current picker and awaits its
 * answer; the file dialog picker turns the dialog's signals into that answer with a latch.
 */
#include "widgets/avatars/avatar_editor_service.h"

#include "core/one_shot_latch.h"

#include <QFileDialog>
#include <QPointer>

namespace tamrix {

namespace {

std::shared_ptr<AvatarImagePicker>& pickerSlot() {
  static std::shared_ptr<AvatarImagePicker> picker;
  return picker;
}

}  // namespace

QCoro::Task<std::optional<QString>> FileDialogAvatarPicker::pickImageFile(QWidget* parent) {
  QPointer<QFileDialog> dialog = new QFileDialog(
      parent, QString(), QString(), QStringLiteral("Изображения (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.heic)"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The coroutine and the connections share the latch, so it lives until the last of them is gone.
  auto latch = std::make_shared<OneShotLatch<std::optional<QString>>>(LatchResumption::fromEventLoop);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [latch](const QString& path) { latch->release(std::optional<QString>(path)); });
  QObject::connect(dialog, &QDialog::rejected, dialog, [latch] { latch->release(std::optional<QString>()); });
  // Covers a dialog destroyed without an answer, for example together with its parent. It also
  // fires when the dialog deletes itself after a choice, so the first release has to be the one
  // that counts.
  QObject::connect(dialog, &QObject::destroyed, [latch] { latch->release(std::optional<QString>()); });
  dialog->open();
  co_await latch->wait();
  std::optional<QString> path = latch->outcome();
  co_return path;
}

void AvatarEditorService::setPicker(std::shared_ptr<AvatarImagePicker> picker) { pickerSlot() = std::move(picker); }

std::shared_ptr<AvatarImagePicker> AvatarEditorService::picker() {
  if (!pickerSlot()) pickerSlot() = std::make_shared<FileDialogAvatarPicker>();
  return pickerSlot();
}

QCoro::Task<std::optional<QString>> AvatarEditorService::showPickerDialog(QWidget* context) {
  auto pick = pickAndEditAvatar(context);
  std::optional<QString> file = co_await pick;
  co_return file;
}

QCoro::Task<std::optional<QString>> AvatarEditorService::pickAndEditAvatar(QWidget* context) {
  // This copy keeps the picker alive while its dialog is open, even if setPicker replaces it
  // meanwhile.
  std::shared_ptr<AvatarImagePicker> source = picker();
  auto pick = source->pickImageFile(context);
  std::optional<QString> path = co_await pick;
  // An empty path and no path both reach the caller as none.
  if (!path || path->isEmpty()) co_return std::nullopt;
  co_return path;
}

}  // namespace tamrix
