#pragma once

#include "design/glass_style.h"
#include "services/notes/note_entry.h"

#include <QColor>
#include <QMargins>
#include <QRectF>
#include <QSize>
#include <QUrl>

#include <memory>
#include <vector>

class QPainter;
class QTextLayout;

namespace tamrix {

class NoteTilePictures;

// One local note of the timeline, laid out once for its width: tinted by the accent of its row, the header
// (pin and "Закреплено", or the source chat), the source line, the text with its web and e-mail
// links, the pictures in their grid and a row per other file, then the time, "пересылка..." while
// forwarded, "К источнику" and "Действия". It keeps the rectangles of every part a person can
// press, so the timeline paints and hit-tests from them; coordinates are the bubble's own.
class NoteBubbleLayout {
public:
  static constexpr int kMinWidth = 132;
  static constexpr int kFileRowHeight = 34;
  static constexpr int kMiniSide = 22;
  static constexpr int kImageGap = 4;

  struct Params {
    NoteEntry entry;
    bool canOpenSource = false;
    bool isForwarding = false;
    bool operator==(const Params&) const = default;
  };

  // A part of the bubble that does something when pressed.
  struct Part {
    enum class Kind { link, image, file, openSource, actions };
    Kind kind = Kind::actions;
    QRectF rect;
    // The accessible name: the link's text, the file's name, the action's label.
    QString name;
    QUrl url;
    NoteEntryFile file;
    // Where an image points to (see `NoteTilePictures::resolve`).
    QString resolved;
  };

  // `maxWidth`: the widest the bubble grows to; a text alone hugs its longest line.
  NoteBubbleLayout(Params params, int maxWidth, const GlassStyle& style, NoteTilePictures& pictures);

  const Params& params() const { return _params; }
  int maxWidth() const { return _maxWidth; }
  QSize size() const { return _size; }
  bool isCompact() const { return _compact; }
  QMargins padding() const;
  double textSize() const { return _compact ? 13 : 14; }
  // The width inside the padding.
  int innerWidth() const { return _size.width() - padding().left() - padding().right(); }
  // The header's and the source line's texts; empty when not shown.
  QString headerText() const;
  QString sourceText() const;
  // The note's text as shown (trimmed) and its place.
  QString text() const;
  QRectF textRect() const { return _textRect; }
  // The accessible name of the bubble as a whole: its text's start and the time.
  QString accessibleName() const;

  const std::vector<Part>& parts() const { return _parts; }
  std::vector<Part> partsOf(Part::Kind kind) const;
  // The part under `point` (bubble coordinates), else -1.
  int partAt(const QPointF& point) const;

  // `accent`: the row's tint (by its place, so a move repaints and lays nothing out); `hovered`: the
  // part under the mouse, -1 for none.
  void paint(QPainter& painter, const GlassStyle& style, const NoteTilePictures& pictures, const QColor& accent,
             int hovered) const;

private:
  int _topBlock() const;

  Params _params;
  int _maxWidth;
  bool _compact;
  QSize _size;
  QRectF _textRect;
  std::shared_ptr<QTextLayout> _text;
  std::vector<Part> _parts;
};

}  // namespace tamrix
