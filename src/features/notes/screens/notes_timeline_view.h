#pragma once

#include "features/notes/controllers/notes_timeline_rules.h"
#include "features/notes/screens/notes_timeline_canvas.h"

#include <QScrollArea>
#include <QSet>
#include <QUrl>

namespace tamrix {

// The notes timeline anchored at the bottom: one painted canvas of day separators and bubbles,
// the newest next to the composer. A rebuild lays out only the notes that changed and the canvas
// paints only what is in view; a view at its end stays at its end.
class NotesTimelineView : public QScrollArea {
  Q_OBJECT
public:
  using Sources = NotesTimelineCanvas::Sources;

  explicit NotesTimelineView(Sources sources, QWidget* parent = nullptr);

  void setRows(const std::vector<NotesTimelineRules::Row>& rows, const QSet<QString>& forwarding);
  NotesTimelineCanvas* canvas() const { return _canvas; }
  const NoteBubbleLayout* bubble(const QString& noteId) const { return _canvas->bubble(noteId); }
  int bubbleCount() const { return _canvas->bubbleCount(); }
  int separatorCount() const { return _canvas->separatorCount(); }
  // How many bubbles the last rebuild laid out anew.
  int builtLastTime() const { return _canvas->builtLastTime(); }
  // The note ids from top to bottom.
  QStringList order() const { return _canvas->order(); }

Q_SIGNALS:
  void actionsRequested(const QString& noteId);
  void openSourceRequested(const QString& noteId);
  void previewRequested(const QString& path, const QString& title);
  void fileRequested(const NoteEntryFile& file);
  void linkRequested(const QUrl& url);

private:
  NotesTimelineCanvas* _canvas;
  bool _stickToEnd = true;
  bool _settingRows = false;
};

}  // namespace tamrix
