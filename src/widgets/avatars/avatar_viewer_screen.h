#pragma once

#include "widgets/avatars/avatar_viewer_controller.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace tamrix {

class AvatarCacheService;
class GlassOverlay;
class Router;

// The full-screen pager over a user's profile photos, drawn over the whole window on the pushed
// route "fullscreen-media": one contained, zoomable picture a page, a sideways drag between pages,
// a vertical drag that dismisses, the top bar with the title, the counter and the opener's
// actions, and the page dots. Everything it decides is the controller's; it only draws and feeds
// it the user's input.
class AvatarViewerScreen : public QWidget {
  Q_OBJECT
public:
  enum class Control { close, edit, star, remove };

  static constexpr int kTopBarHeight = 64;
  static constexpr int kButtonSize = 40;
  static constexpr double kMaxZoomOverCover = 3;

  AvatarViewerScreen(AvatarViewerController::Options options, QWidget* window, AvatarCacheService& cache);
  ~AvatarViewerScreen() override;

  // `AvatarViewerScreen.showGallery`: the screen over `window`, on a "fullscreen-media" route
  // pushed on `router` (when there is one) and removed when the screen closes.
  static AvatarViewerScreen* showGallery(QWidget* window, Router* router, AvatarViewerController::Options options,
                                         AvatarCacheService& cache);
  // `AvatarViewerScreen.show`: one avatar, no actions.
  static AvatarViewerScreen* show(QWidget* window, Router* router, std::optional<QString> file,
                                  std::optional<QString> url, std::optional<QString> title, AvatarCacheService& cache);

  AvatarViewerController& controller() { return *_controller; }
  // Where a control of the top bar is; empty when it is not shown.
  QRect controlRect(Control control) const;
  bool controlEnabled(Control control) const;
  QRect dotRect(int index) const;
  // The picture the current page draws (null while it shows the placeholder).
  QImage currentPicture() const;
  double zoom() const { return _zoom; }
  // The offset the screen is drawn at (it follows the dismiss drag, then springs back).
  double shownOffset() const { return _shownOffset; }
  QPointer<GlassOverlay> deleteDialog() const { return _deleteDialog; }
  const QString& routeKey() const { return _routeKey; }
  bool isClosing() const { return _closing; }

  // Pops the route and goes away (the close button, a dismiss, an empty refresh).
  void closeScreen();

Q_SIGNALS:
  void closed();
  // An action or refresh failed: for the opener's error reporting.
  void actionFailed(const QString& error);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  enum class Axis { none, vertical, horizontal };
  void _attach(Router* router);
  void _onControllerChanged();
  QImage _pictureFor(int index);
  void _decodeVisible();
  std::optional<Control> _controlAt(const QPointF& pos) const;
  void _activate(Control control);
  void _confirmDelete();
  void _springBack();
  void _paintPage(QPainter& painter, int index, const QRectF& area);
  void _paintTopBar(QPainter& painter);
  void _paintDots(QPainter& painter);
  QRectF _pictureRect(const QImage& picture, const QRectF& area, double zoom) const;
  double _coverZoom(const QImage& picture, const QRectF& area) const;

  AvatarViewerController* _controller;
  QPointer<Router> _router;
  QString _routeKey;
  QPointer<QWidget> _window;
  QPointer<GlassOverlay> _deleteDialog;
  // Decoded pictures by the identity of their source (a file path or the cache's identity).
  QHash<QString, QImage> _decoded;
  // The source identity each nearby page shows now.
  QHash<int, QString> _pageKeys;
  bool _decoding = false;
  double _zoom = 1;
  double _shownOffset = 0;
  double _pageDrag = 0;
  double _fade = 1;
  bool _closing = false;
  Axis _axis = Axis::none;
  bool _pressed = false;
  QPointF _pressPos;
  QPointF _lastPos;
  ulong _lastTime = 0;
  double _velocityY = 0;
  double _velocityX = 0;
  std::optional<Control> _pressedControl;
  QVariantAnimation* _spring = nullptr;
  QVariantAnimation* _fadeIn = nullptr;
};

}  // namespace tamrix
