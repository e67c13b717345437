#pragma once

#include "features/media_viewer/controllers/image_viewer_state.h"
#include "features/media_viewer/screens/image_viewer_services.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPlainTextEdit;
class QVariantAnimation;

namespace tamrix {

class ImageViewerActions;
class PaintedControlFocus;
class Router;
class VideoThumbnailPreview;
class ViewerPageImages;

// The full-screen viewer of a chat's pictures and videos on the pushed route "fullscreen-media",
// shown over the whole window: paged, zoomable pictures (keys, wheel, arrows, the thumbnails
// strip), video posters that open the video viewer, drag down to close, the chrome a tap hides,
// the actions of its bottom bar and menu, and the edit mode that makes a turned, re-captioned
// version. Its decisions are `ImageViewerState`'s; it draws and feeds it the user's input.
class ImageViewer : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  enum class Control {
    close,
    done,
    previous,
    next,
    zoomIn,
    zoomChip,
    zoomOut,
    save,
    qr,
    forward,
    more,
    thumbnail,
    missingClose,
    play,
    turnLeft,
    turnRight,
    editSave,
    editSendHere,
    editSendOther,
    editShare,
  };

  struct Callbacks {
    std::function<QCoro::Task<void>(std::vector<MediaGalleryItem> items)> forwardItems;
    std::function<QCoro::Task<void>(std::vector<MediaGalleryItem> items)> deleteItems;
    std::function<QCoro::Task<void>(MediaGalleryItem item)> showInChat;
  };

  struct Options {
    std::vector<MediaGalleryItem> items;
    int initialIndex = 0;
    std::optional<QString> authToken;
    std::optional<QString> heroTag;
    Callbacks callbacks;
    // The zoom's bounds as multiples of the fitted scale; none: from 0.8 × fitted to 3 × cover.
    std::optional<std::pair<double, double>> fittedZoomRange;
    // Shown in the top bar in place of the position chip (one line, elided).
    std::optional<QString> title;
  };

  static constexpr int kTopBarHeight = 64;
  static constexpr int kIconButton = 44;
  static constexpr int kZoomButton = 40;
  static constexpr int kStripHeight = 72;
  static constexpr int kThumbWidth = 64;
  static constexpr int kPageAnimationMs = 300;
  static constexpr int kThumbAnimationMs = 220;
  // Pages decode at view size × pixel ratio, the ratio at most 3.
  static constexpr double kMaxDecodeRatio = 3;

  ImageViewer(Options options, ImageViewerServices services, QWidget* window);
  ~ImageViewer() override;

  // Pushes "fullscreen-media" on `router` (when given) and shows the viewer over `window`.
  static ImageViewer* present(QWidget* window, Router* router, Options options, ImageViewerServices services);

  ImageViewerState& state() { return *_state; }
  const ViewerPageImages& pages() const { return *_pages; }
  ImageViewerActions& actions() { return *_actions; }
  // Where a control is drawn; empty when it is not shown. `index` picks a thumbnail.
  QRect controlRect(Control control, int index = 0) const;
  // Runs a control as a click would.
  void activate(Control control, int index = 0);
  // The displayed scale of the current picture (1.0: its own pixel size).
  double displayedScale() const;
  bool isClosing() const { return _closing; }
  bool isAnimating() const;
  QPlainTextEdit* captionField() const { return _captionField; }

  void closeViewer();

  // --- PaintedControlHost ---
  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  int focusedPaintedControl() const override;
  QString paintedHostName() const override { return QStringLiteral("Просмотр медиа"); }

Q_SIGNALS:
  void closed();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Slot {
    Control control;
    int index = 0;
    QRectF rect;
    QString name;
    bool enabled = true;
  };
  enum class Axis { none, vertical, horizontal, pan };

  std::vector<Slot> _slots() const;
  std::optional<Slot> _slotAt(const QPointF& pos) const;
  void _onStateChanged();
  void _onIndexChanged();
  void _animatePage(double from, int durationMs);
  void _requestPictures();
  void _syncCaptionField();
  double _fitScale(const QSize& natural) const;
  double _coverScale(const QSize& natural) const;
  double _viewClamp(double scale, const QSize& natural) const;
  void _applyZoom(double scale);
  void _clampPan();
  VideoThumbnailPreview* _videoPreview(int index);

  // Painting (image_viewer_paint.cpp).
  void _paintPage(QPainter& painter, int index, const QRectF& area);
  void _paintPicture(QPainter& painter, int index, const QRectF& area, bool current);
  void _paintVideoPage(QPainter& painter, int index, const QRectF& area);
  void _paintMissingPage(QPainter& painter, const QRectF& area);
  void _paintLoading(QPainter& painter, const QRectF& area, int index);
  void _paintError(QPainter& painter, const QRectF& area);
  void _paintTopBar(QPainter& painter);
  void _paintBottomBar(QPainter& painter);
  void _paintStrip(QPainter& painter);
  void _paintArrowsAndZoom(QPainter& painter);
  void _paintPinnedCaption(QPainter& painter);
  void _paintEditPreview(QPainter& painter, const QRectF& area);
  void _paintBusy(QPainter& painter);
  void _paintSlotButton(QPainter& painter, const Slot& slot, bool round) const;
  QRectF _bottomBarRect() const;
  QRectF _stripRect() const;
  QRectF _captionRect() const;
  QRectF _thumbRect(int index) const;

  ImageViewerState* _state;
  ImageViewerServices _services;
  Callbacks _callbacks;
  ViewerPageImages* _pages;
  ViewerPageImages* _thumbs;
  ImageViewerActions* _actions;
  PaintedControlFocus* _focus;
  QPlainTextEdit* _captionField = nullptr;
  QHash<int, VideoThumbnailPreview*> _videoPreviews;
  QPointer<QWidget> _window;
  QPointer<Router> _router;
  QString _routeKey;
  bool _closing = false;
  std::optional<std::pair<double, double>> _fittedZoomRange;
  std::optional<QString> _title;

  // Zoom of the current picture: the displayed scale (none: fitted) and the pan from the centre.
  std::optional<double> _zoom;
  QPointF _pan;
  // Paging: the current page is drawn shifted by this many pixels (animating to 0).
  double _pageShift = 0;
  QVariantAnimation* _pageAnimation = nullptr;
  QVariantAnimation* _spin = nullptr;
  QVariantAnimation* _spring = nullptr;
  double _spinPhase = 0;
  // The drag-to-close block as drawn (follows the state, animating back on release).
  double _shownOffset = 0;

  // Input of a press.
  bool _pressed = false;
  Axis _axis = Axis::none;
  QPointF _pressPos;
  QPointF _lastPos;
  ulong _lastTime = 0;
  double _velocityX = 0;
  double _velocityY = 0;
  double _swipe = 0;
  std::optional<Slot> _pressedSlot;
};

}  // namespace tamrix
