#pragma once

#include "features/notes/screens/note_image_grid.h"
#include "services/notes/note_entry.h"

#include <QColor>
#include <QUrl>
#include <QWidget>

class QLabel;

namespace tamrix {

class NoteFileRow;
class NoteMiniAction;

// One local note in the timeline: tinted by its accent, the header (pin and "Закреплено", or the
// source chat), the source line, the text with its web and e-mail links, the pictures in their grid
// and a row per other file, then the time, "пересылка..." while forwarded, "К источнику" and
// "Действия". Pressing the bubble (or Enter on it) asks for the note's actions.
class NoteBubble : public QWidget {
  Q_OBJECT
public:
  struct Params {
    NoteEntry entry;
    QColor accent;
    bool canOpenSource = false;
    bool isForwarding = false;
    NoteImageGrid::Resolve resolve;
    NoteImageGrid::HeadersFor headers;
    bool operator==(const Params& other) const {
      return entry == other.entry && accent == other.accent && canOpenSource == other.canOpenSource &&
             isForwarding == other.isForwarding;
    }
  };

  explicit NoteBubble(Params params, QWidget* parent = nullptr);

  const Params& params() const { return _params; }
  bool isCompact() const { return _compact; }
  QMargins padding() const;
  double textSize() const { return _compact ? 13 : 14; }
  QLabel* textLabel() const { return _text; }
  NoteImageGrid* imageGrid() const { return _grid; }
  const std::vector<NoteFileRow*>& fileRows() const { return _files; }
  NoteMiniAction* openSourceButton() const { return _openSource; }
  NoteMiniAction* actionsButton() const { return _actions; }
  // The header's and the source line's texts; empty when not shown.
  QString headerText() const;
  QString sourceText() const;
  // The widest the bubble grows to (80% of the timeline).
  void setMaxBubbleWidth(int width);

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

Q_SIGNALS:
  void actionsRequested();
  void openSourceRequested();
  void previewRequested(const QString& path, const QString& title);
  void fileRequested(const NoteEntryFile& file);
  void linkRequested(const QUrl& url);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void _applyTextStyle();
  int _topBlock() const;
  int _contentHeight(int innerWidth) const;
  void _place();

  Params _params;
  bool _compact;
  int _maxWidth = 520;
  QLabel* _text = nullptr;
  NoteImageGrid* _grid = nullptr;
  std::vector<NoteFileRow*> _files;
  NoteMiniAction* _openSource = nullptr;
  NoteMiniAction* _actions;
};

}  // namespace tamrix
