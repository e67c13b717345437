#pragma once

#include "features/profile/controllers/profile_controller.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace tamrix {

class AppButton;
class AvatarPictures;
class GlassText;
class GlassTextField;
class HeaderIconAction;
class ProfileAvatarHeader;
class ProfileToneButton;
class QrCodeView;

// The signed-in account shown to its owner inside the settings' detail pane: the avatar header
// with its two buttons, the QR card with the slot id, scan, share and copy, the name and about
// fields with their Save button, and key regeneration, sign-out and deletion. Without a slot id
// only "ID не найден" and its reset show. A view of `ProfileController`, built once and updated
// from its state, so the fields keep their focus and caret while the rest follows.
class ProfileScreen : public QWidget {
  Q_OBJECT
public:
  static constexpr int kMaxContentWidth = 1080;
  static constexpr int kQrSide = 180;

  ProfileScreen(ProfileController* controller, AvatarPictures* pictures, QWidget* parent = nullptr);

  ProfileController* controller() const { return _controller; }
  // The QR card drawn at three times its size, as PNG bytes; empty when it is not on screen.
  QByteArray renderQrCard() const;
  // The side margins of the content in a window `width` wide.
  static int sideMargin(int width);

  QWidget* qrCard() const { return _qrCard; }
  ProfileAvatarHeader* header() const { return _header; }
  GlassTextField* nameField() const { return _name; }
  GlassTextField* aboutField() const { return _about; }
  AppButton* saveButton() const { return _save; }
  ProfileToneButton* deleteButton() const { return _delete; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void _buildMissing();
  void _build();
  QWidget* _buildQrCard();
  void _apply();
  void _applyFields();

  QPointer<ProfileController> _controller;
  AvatarPictures* _pictures = nullptr;
  QScrollArea* _scroll = nullptr;
  QVBoxLayout* _column = nullptr;
  AppButton* _save = nullptr;
  ProfileAvatarHeader* _header = nullptr;
  QWidget* _galleryError = nullptr;
  AppButton* _addPhoto = nullptr;
  AppButton* _manage = nullptr;
  QWidget* _qrCard = nullptr;
  QWidget* _qrSpinner = nullptr;
  QrCodeView* _qr = nullptr;
  QWidget* _qrWarning = nullptr;
  QAbstractButton* _slotRow = nullptr;
  GlassTextField* _name = nullptr;
  GlassTextField* _about = nullptr;
  ProfileToneButton* _delete = nullptr;
  QWidget* _veil = nullptr;
  bool _applyingFields = false;
};

}  // namespace tamrix
