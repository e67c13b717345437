#pragma once

#include "features/notes/controllers/notes_timeline_rules.h"
#include "features/notes/screens/note_image_grid.h"

#include <QHash>
#include <QScrollArea>
#include <QSet>
#include <QUrl>

#include <functional>

class QVBoxLayout;

namespace tamrix {

class NoteBubble;

// The notes timeline anchored at the bottom: day separators and bubbles, the newest next to the
// composer. A rebuild keeps the bubble of every note that did not change, so only changed rows are
// built and painted again; a view at its end stays at its end.
class NotesTimelineView : public QScrollArea {
  Q_OBJECT
public:
  struct Sources {
    NoteImageGrid::Resolve resolve;
    NoteImageGrid::HeadersFor headers;
  };

  explicit NotesTimelineView(Sources sources, QWidget* parent = nullptr);

  void setRows(const std::vector<NotesTimelineRules::Row>& rows, const QSet<QString>& forwarding);
  NoteBubble* bubble(const QString& noteId) const { return _bubbles.value(noteId); }
  int bubbleCount() const { return int(_bubbles.size()); }
  int separatorCount() const { return _separators; }
  // How many bubbles the last rebuild made anew.
  int builtLastTime() const { return _built; }
  // The note ids from top to bottom.
  QStringList order() const { return _order; }

Q_SIGNALS:
  void actionsRequested(const QString& noteId);
  void openSourceRequested(const QString& noteId);
  void previewRequested(const QString& path, const QString& title);
  void fileRequested(const NoteEntryFile& file);
  void linkRequested(const QUrl& url);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  int _maxBubbleWidth() const;
  NoteBubble* _make(const NotesTimelineRules::Row& row, bool forwarding);

  Sources _sources;
  QWidget* _content;
  QVBoxLayout* _layout;
  QHash<QString, NoteBubble*> _bubbles;
  QList<QWidget*> _rowsShown;
  QStringList _order;
  int _separators = 0;
  bool _stickToEnd = true;
  bool _settingRows = false;
  int _built = 0;
};

}  // namespace tamrix
