#pragma once

#include "core/clock.h"
#include "features/notes/controllers/notes_timeline_rules.h"
#include "features/notes/screens/note_bubble_layout.h"
#include "features/notes/screens/note_tile_pictures.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QHash>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class PaintedControlFocus;

// The notes timeline's one painted surface: day separators and note bubbles, right-aligned and
// kept at the bottom when they are fewer than the height. Each note's bubble is laid out once per
// change of the note or of the width and painted only while it is in the repainted area. Presses
// are told apart by the laid-out rectangles: a link, a picture, a file row, "К источнику",
// "Действия" or the bubble itself (its actions, also by a long press or the context menu). Every
// bubble and every part of it is a painted control: an accessible node and a Tab stop.
class NotesTimelineCanvas : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  static constexpr int kMargin = 12;
  static constexpr int kEdge = 8;
  static constexpr int kSpacing = 8;
  static constexpr int kLongPressMs = 500;
  // Layouts of notes not shown that are kept beyond twice the shown ones.
  static constexpr int kKeptHidden = 200;

  struct Sources {
    NoteTilePictures::Resolve resolve;
    NoteTilePictures::HeadersFor headers;
    // Where the server pictures come from (required).
    std::optional<MediaImageLoader> pictures;
    // Times the long press and tells which day is today for the day separators; none: the
    // system clock.
    Clock* clock = nullptr;
  };

  // Throws when `sources.pictures` is missing.
  explicit NotesTimelineCanvas(Sources sources, QWidget* parent = nullptr);

  void setRows(const std::vector<NotesTimelineRules::Row>& rows, const QSet<QString>& forwarding);
  // The widest a bubble grows to (80% of the width, set as the canvas is resized); a change lays
  // every bubble out again.
  void setMaxBubbleWidth(int width);
  // The height the rows take, margins included.
  int contentHeight() const { return _contentHeight; }

  const NoteBubbleLayout* bubble(const QString& noteId) const;
  // The tint of the note's row.
  QColor accentOf(const QString& noteId) const;
  // The bubble's rectangle in the canvas; empty for a note not shown.
  QRectF bubbleRect(const QString& noteId) const;
  int bubbleCount() const { return int(_bubbleRows.size()); }
  int separatorCount() const { return _separators; }
  int builtLastTime() const { return _built; }
  // How many bubbles the last paint drew; for tests.
  int paintedLastTime() const { return _painted; }
  QStringList order() const;
  // The painted control of a note's bubble (its first) and of its part `part`, else -1.
  int controlOf(const QString& noteId, int part = -1) const;

  int paintedControlCount() const override { return _controlCount; }
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  int focusedPaintedControl() const override;
  QAccessible::Role paintedHostRole() const override { return QAccessible::List; }

Q_SIGNALS:
  void actionsRequested(const QString& noteId);
  void openSourceRequested(const QString& noteId);
  void previewRequested(const QString& path, const QString& title);
  void fileRequested(const NoteEntryFile& file);
  void linkRequested(const QUrl& url);
  // The keyboard focus moved onto `rect`; the scroll area brings it into view.
  void focusMoved(const QRectF& rect);

protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  struct Row {
    bool separator = false;
    QDate day;
    QString id;
    std::shared_ptr<const NoteBubbleLayout> bubble;
    QColor accent;
    QRectF rect;
    int firstControl = 0;
  };
  struct Hit {
    int row = -1;
    int part = -1;  // -1: the bubble itself
    bool operator==(const Hit&) const = default;
  };

  void _place();
  Hit _hitAt(const QPointF& point) const;
  // The row and part of a painted control.
  Hit _control(int index) const;
  void _activate(const Hit& hit);
  void _setHovered(const Hit& hit);
  void _showFocused();

  NoteTilePictures* _pictures;
  PaintedControlFocus* _keys;
  std::unique_ptr<SystemClock> _ownClock;
  Clock* _clock;
  ClockTimer* _longPress;
  std::vector<Row> _rows;
  // Row indexes of the bubbles, in order; the note id's row.
  std::vector<int> _bubbleRows;
  QHash<QString, int> _rowOf;
  QHash<QString, std::shared_ptr<const NoteBubbleLayout>> _layouts;
  int _maxWidth = 520;
  int _contentHeight = 0;
  int _controlCount = 0;
  int _separators = 0;
  int _built = 0;
  int _painted = 0;
  Hit _pressed;
  Hit _hovered;
  bool _longPressFired = false;
};

}  // namespace tamrix
