#pragma once

#include "core/json.h"
#include "features/conversation/screen_state/conversation_media_gallery.h"

#include <QMap>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace tamrix {

// The players, previews and viewers of other modules that a message row places: each paints into
// the row's media box (or opens over the conversation). Until a module fills its slot, rows show
// their still or placeholder, audio files their file row, and opening does nothing.

// A view painted into a row's media box; it asks for a repaint with `changed`.
class RowMediaView : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~RowMediaView() override = default;
  virtual void paint(QPainter& painter, const QRectF& box) = 0;
  // The box it wants in a row at most `maxWidth` wide.
  virtual QSizeF preferredSize(double maxWidth) const { return QSizeF(maxWidth, 56); }
  // The visible fraction (0..1) of its box: players start and stop with it.
  virtual void setVisibleFraction(double fraction) { (void)fraction; }
  // A tap or double tap at `point` of its box; true when the view took it.
  virtual bool tap(const QPointF& point) {
    (void)point;
    return false;
  }
  virtual bool doubleTap(const QPointF& point) {
    (void)point;
    return false;
  }
  // Whether it fills its whole box now; until then the row's still shows under it. A circle
  // view draws nothing of its own before it covers its box (the row skips its clip till then).
  virtual bool coversBox() const { return true; }
  // Whether what it paints is already cut to the circle's hexagon, so the row sets no clip of its
  // own around it (a clip path on every frame costs more than the picture).
  virtual bool clipsItself() const { return false; }

Q_SIGNALS:
  void changed();
};

// A video circle (a rounded hexagon) that plays while visible; a tap plays and pauses, a double
// tap toggles sound.
struct VideoCircleInputs {
  QString source;  // a URL or a local path
  double size = 240;
  double cornerRadius = 20;
  QString visibilityKey;  // "video_circle_<stable id>"
  Json fileInfo;
  std::optional<QString> token;
  QString fileName;
  // `source` is a file of this computer the row already trusts (the user's own, or inside the
  // program's folders).
  bool trustedLocal = false;
  bool operator==(const VideoCircleInputs&) const = default;
};

// The inline player of an audio attachment.
struct AudioPlayerInputs {
  QString url;
  QString fileName;
  bool isMine = false;
  bool canDownload = false;
  bool operator==(const AudioPlayerInputs&) const = default;
};

// The first lines of a text file, or the first rows of a CSV or TSV table.
struct DocumentPreviewInputs {
  QString url;
  QMap<QString, QString> headers;
  bool table = false;
  int maxLines = 6;
  int maxBytes = 2048;
  int maxRows = 8;
  int maxColumns = 6;
  bool operator==(const DocumentPreviewInputs&) const = default;
};

// The full-screen image viewer over the conversation; `closed` runs when it closes.
struct ImageViewerRequest {
  std::vector<MediaGalleryItem> items;
  int initialIndex = 0;
  std::optional<QString> authToken;
  std::optional<QString> heroTag;
  std::function<void()> closed;
};

struct MediaViews {
  std::function<std::unique_ptr<RowMediaView>(const VideoCircleInputs&)> videoCircle;
  std::function<std::unique_ptr<RowMediaView>(const AudioPlayerInputs&)> audioPlayer;
  std::function<std::unique_ptr<RowMediaView>(const DocumentPreviewInputs&)> documentPreview;
  std::function<void(ImageViewerRequest request)> presentImage;
};

}  // namespace tamrix
