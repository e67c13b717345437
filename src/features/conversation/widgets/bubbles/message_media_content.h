#pragma once

#include "features/conversation/widgets/bubbles/message_bubble_row.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace tamrix {

struct MessageBubbleGeometry;

// The views that draw a message's media inside its painted row (a video's frame or inline player,
// a PDF's first page). The list asks each row for the box its media takes, paints the rest of the
// bubble around it, lets the media paint into `MessageBubbleGeometry::mediaBox`, reports how much
// of each media box is visible after every full frame, and hands taps on a box over.
class MessageMediaContent : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~MessageMediaContent() override = default;

  // The box of the row's media; none keeps the row's labelled placeholder.
  virtual std::optional<MessageMediaBox> boxFor(const MessageBubbleRow& row) = 0;
  // Changes whenever `boxFor` of the row may answer differently, so the list measures it again.
  virtual int layoutRevision(const QString& stableId) const = 0;
  // Paints the media of a measured row, in the row's own coordinates.
  virtual void paint(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry) = 0;
  // The visible fraction (0..1) of every media box in the list's window; rows not named are out of view.
  virtual void setVisibleFractions(const QHash<QString, double>& fractions) = 0;
  // A tap or double tap at `point` of the row's media box; true when the media took it.
  virtual bool tap(const QString& stableId, const QPointF& point) = 0;
  virtual bool doubleTap(const QString& stableId, const QPointF& point) = 0;
  // A secondary (right) click at `point` of the row's media box; true when the media took it (an
  // album tile selects its image), else the list opens the bubble's menu.
  virtual bool secondaryTap(const QString& stableId, const QPointF& point) {
    (void)stableId;
    (void)point;
    return false;
  }
  // Whether a press at `point` of the row's media box is the media's own long press (a video
  // circle opens full screen): there the list neither peeks nor opens the bubble's menu.
  virtual bool takesLongPress(const QString& stableId, const QPointF& point) const {
    (void)stableId;
    (void)point;
    return false;
  }
  // The media's own long press, once a press it takes was held the standard 500 ms.
  virtual void longPress(const QString& stableId, const QPointF& point) {
    (void)stableId;
    (void)point;
  }
  // What the peek of a held media item shows: the picture the row has already decoded, or a file's
  // enlarged preview; null while the row has none (the peek then shows the file card).
  virtual QImage heldPicture(const QString& stableId) const {
    (void)stableId;
    return {};
  }
  // The controls the media paints in a row that a keyboard or a screen reader can use (a file
  // row's download or "more"): their names and boxes in the row's media box, in reading order.
  struct Control {
    QString name;
    QRectF rect;
  };
  virtual std::vector<Control> controls(const QString& stableId) const {
    (void)stableId;
    return {};
  }
  // A row whose message another row draws (an album's later images): the list gives it no height
  // and paints nothing of it.
  virtual bool hidesRow(const QString& stableId) const {
    (void)stableId;
    return false;
  }
  // Runs the row's control `index` (of `controls`) as a tap on it would.
  virtual void activate(const QString& stableId, int index) {
    (void)stableId;
    (void)index;
  }

Q_SIGNALS:
  // Something the media draws changed: the list paints again.
  void changed();
  // Only the media of one row changed (a new video frame): the list paints that box alone.
  void rowChanged(const QString& stableId);
  // A row's box changed: the list measures it again.
  void layoutChanged();
};

}  // namespace tamrix
