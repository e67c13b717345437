#pragma once

#include "features/conversation/screen_state/conversation_media_gallery.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// The full-screen image viewer's state without a window: which item is on screen and how its
// page shows (video poster, missing local file, picture), the chip text, zoom steps, the
// drag-to-close transform, the chrome, the busy flags with their texts, the actions menu and the
// edit mode's turns and caption. The painted viewer reads it and sends it the user's input.
class ImageViewerState : public QObject {
  Q_OBJECT
public:
  static constexpr double kMinScale = 0.8;
  static constexpr double kMaxScale = 6.0;
  static constexpr double kZoomStep = 0.5;
  static constexpr double kWheelFactor = 0.002;
  static constexpr double kCloseOffset = 100;
  static constexpr double kCloseVelocity = 500;

  struct Inputs {
    std::vector<MediaGalleryItem> items;
    int initialIndex = 0;
    std::optional<QString> authToken;
    std::optional<QString> heroTag;
    // Which of the opener's callbacks exist (they decide the menu).
    bool canForward = false;
    bool canDelete = false;
    bool canShowInChat = false;
    // The media cache's file of a URL at once, or none.
    std::function<std::optional<QString>(const QString&)> cachedFile;
    // The view bounds the scale itself (to multiples of the fitted scale), so the steps here
    // are not held to `kMinScale` … `kMaxScale`.
    bool viewBoundsScale = false;
  };

  enum class PageKind { video, missingFile, picture };
  enum class Busy { none, saving, preparing, processingEdit };
  enum class MenuAction { edit, save, saveAs, reveal, share, forward, remove, showInChat, info };
  struct MenuEntry {
    MenuAction action;
    QString title;
    QString subtitle;
    bool operator==(const MenuEntry&) const = default;
  };

  explicit ImageViewerState(Inputs inputs, QObject* parent = nullptr);

  // --- Items and pages --------------------------------------------------------------------
  const std::vector<MediaGalleryItem>& items() const { return _inputs.items; }
  int count() const { return static_cast<int>(_inputs.items.size()); }
  int currentIndex() const { return _index; }
  const MediaGalleryItem* currentItem() const { return itemAt(_index); }
  const MediaGalleryItem* itemAt(int index) const;
  bool isVideoAt(int index) const;
  // One picture with a hero tag is one zoomable view: no pager, arrows or strip.
  bool isSingleView() const;
  bool showsStrip() const { return count() > 1 && !_editMode; }
  bool showsArrows() const { return _showUI && count() > 1 && !_editMode; }
  bool showsZoomControls() const;
  PageKind pageKind(int index) const;
  // The file a location reads from: a local path (file:// stripped, percent-decoded) that exists,
  // else the media cache's file; none when neither.
  std::optional<QString> resolveLocalMediaFile(const QString& location) const;
  std::optional<QString> tokenOf(int index) const;
  QString chipText() const;
  // The caption shown: trimmed; empty for the bare-media placeholders "📷 Фото" and "🎬 Видео".
  static QString displayCaption(const std::optional<QString>& caption);
  QString currentCaption() const;

  // --- Locations --------------------------------------------------------------------------
  static bool isExplicitLocalPath(const QString& location);
  // The decoded path of a local location when a file exists there.
  static std::optional<QString> localFilePath(const QString& location);
  // "Authorization: Bearer …" for a non-empty token; the caller adds it only for our own hosts.
  static std::optional<QString> bearerFor(const std::optional<QString>& token);

  // --- Navigation -------------------------------------------------------------------------
  bool canGoPrevious() const { return _index > 0; }
  bool canGoNext() const { return _index < count() - 1; }
  // The page the pager settles on; a picture page starts at the fitted scale.
  void setCurrentIndex(int index);
  bool goToNext();
  bool goToPrevious();

  // --- Zoom -------------------------------------------------------------------------------
  static double zoomedIn(double scale) { return clampScale(scale + kZoomStep); }
  static double zoomedOut(double scale) { return clampScale(scale - kZoomStep); }
  static double wheeled(double scale, double deltaY) { return clampScale(scale - deltaY * kWheelFactor); }
  static double clampScale(double scale);
  double scale() const { return _scale; }
  // The scale the view reports; redraws only for a change over 0.01.
  void reportScale(double scale);
  void zoomIn() { _setScale(_bounded(_scale + kZoomStep)); }
  void zoomOut() { _setScale(_bounded(_scale - kZoomStep)); }
  void wheel(double deltaY) { _setScale(_bounded(_scale - deltaY * kWheelFactor)); }
  // Back to the fitted scale; the view reports what that is.
  void resetZoom();
  bool fitted() const { return _fitted; }

  // --- Drag to close ----------------------------------------------------------------------
  static double backdropOpacityFor(double offset);
  static double dragScaleFor(double offset);
  double dragOffset() const { return _dragOffset; }
  double dragScale() const { return dragScaleFor(_dragOffset); }
  double backdropOpacity() const { return backdropOpacityFor(_dragOffset); }
  bool isDragging() const { return _dragging; }
  void dragStart();
  void dragUpdate(double dy);
  // True when the release closes the viewer; else the block returns.
  bool dragEnd(double velocityY);

  // --- Chrome and busy --------------------------------------------------------------------
  bool showUI() const { return _showUI; }
  void toggleUI();
  bool isBusy(Busy kind) const { return _busy[static_cast<int>(kind)]; }
  bool anyBusy() const { return isBusy(Busy::saving) || isBusy(Busy::preparing) || isBusy(Busy::processingEdit); }
  // Starting a kind that already runs answers false: a second save or share is ignored.
  bool begin(Busy kind);
  void end(Busy kind);
  // The overlay's text: saving before preparing before editing.
  QString busyText() const;

  // --- Progress ---------------------------------------------------------------------------
  // "37%" for 378 of 1,000 bytes; none (indeterminate) without a total or progress.
  static std::optional<QString> progressText(int64_t loaded, std::optional<int64_t> total);

  // --- Actions ----------------------------------------------------------------------------
  std::vector<MenuEntry> menu() const;
  QString infoText() const;
  // The toast after a save: "Файл сохранён" or "Сохранено a из b"; `success` false when none.
  static QString saveOutcome(int saved, int chosen, bool* success);
  // The extension of a copy: the name's (or the URL's last segment's) when it has an inner dot,
  // else "mp4" for a video and "jpg" for a picture.
  static QString extensionFromSource(const QString& location, const std::optional<QString>& name, bool video);
  // The scope dialog's title and rows for several items; none with one item.
  static QString scopeTitle(const QString& word) { return word + QStringLiteral(" или ") + word + QLatin1Char('?'); }

  // --- Edit mode --------------------------------------------------------------------------
  bool isEditMode() const { return _editMode; }
  void setEditMode(bool on);
  void turnLeft();
  void turnRight();
  int rotationQuarterTurns() const { return _turns; }
  // The turns taken modulo 4 into 0 … 3.
  int effectiveTurns() const { return ((_turns % 4) + 4) % 4; }
  const QString& captionText() const { return _caption; }
  void setCaptionText(const QString& text);
  QString editedCaption() const { return _caption.trimmed(); }
  bool hasPendingEditedVersion() const;

Q_SIGNALS:
  void changed();
  // A new page settled: the view drops the old page's zoom.
  void currentIndexChanged(int index);
  void zoomRequested(double scale);
  void resetZoomRequested();

private:
  void _setScale(double scale);
  double _bounded(double scale) const;

  Inputs _inputs;
  int _index = 0;
  double _scale = 1.0;
  // Set when the view reported the scale it applied (its bounds win over the asked one).
  bool _reported = false;
  bool _fitted = true;
  double _dragOffset = 0;
  bool _dragging = false;
  bool _showUI = true;
  bool _busy[4] = {false, false, false, false};
  bool _editMode = false;
  int _turns = 0;
  QString _caption;
};

}  // namespace tamrix
