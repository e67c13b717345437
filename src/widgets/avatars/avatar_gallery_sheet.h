#pragma once

#include "widgets/avatars/avatar_gallery_controller.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <vector>

class QScrollArea;

namespace tamrix {

class AvatarCacheService;
class CachedAvatar;
class GlassOverlay;
class Router;

// "Фотографии профиля": the panel over the window that lists the user's own profile photos,
// main first, with the add tile, each row's star, edit and delete, and a tap on a row that opens
// the avatar viewer. On the desktop it is a centred dialog; it decides nothing itself (the
// controller does) and changes nothing on the server (the opener does).
class AvatarGallerySheet : public QWidget {
  Q_OBJECT
public:
  enum class RowButton { star, edit, remove };

  static constexpr int kHeaderHeight = 84;
  static constexpr int kAddHeight = 56;
  static constexpr int kRowHeight = 80;
  static constexpr int kRowGap = 12;
  static constexpr int kPreviewSize = 56;
  static constexpr int kRowButtonSize = 36;

  AvatarGallerySheet(AvatarGalleryController::Options options, QWidget* window, AvatarCacheService& cache);

  // `AvatarGallerySheet.show`: the dialog over `window` on a backdrop of black at 35 %. Without a
  // picker of the caller's the avatar editor picks; without a viewer opener of the caller's a tap
  // on a row opens `AvatarViewerScreen` over the same window and router.
  static AvatarGallerySheet* show(QWidget* window, Router* router, AvatarGalleryController::Options options,
                                  AvatarCacheService& cache);

  AvatarGalleryController& controller() { return *_controller; }
  GlassOverlay* overlay() const { return _overlay; }
  QPointer<GlassOverlay> deleteDialog() const { return _deleteDialog; }
  // The scrolled body the rows are drawn in, and where its parts are, in its coordinates.
  QWidget* body() const { return _body; }
  QRect addRect() const;
  QRect rowRect(int row) const;
  QRect rowButtonRect(int row, RowButton button) const;
  bool rowButtonEnabled(int row, RowButton button) const;
  // Close button, in the sheet's coordinates.
  QRect closeRect() const;
  // What a row's preview shows: its file's picture, the cached avatar, or the person icon.
  CachedAvatar* previewAvatar(int row) const;
  bool previewShowsFile(int row) const;

  // Closes the dialog.
  void closeSheet();

Q_SIGNALS:
  void actionFailed(const QString& error);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

private:
  friend class AvatarGalleryBody;
  void _bodyClicked(const QPoint& pos);
  void _confirmDelete(int row);
  void _layoutPreviews();
  QString _tooltipAt(const QPoint& bodyPos) const;

  AvatarGalleryController* _controller;
  QPointer<QWidget> _window;
  QPointer<GlassOverlay> _overlay;
  QPointer<GlassOverlay> _deleteDialog;
  QScrollArea* _scroll = nullptr;
  QWidget* _body = nullptr;
  // Per row: the picture of its local file (null when none) and its cached avatar (null when none).
  std::vector<QImage> _filePictures;
  std::vector<CachedAvatar*> _previews;
};

}  // namespace tamrix
