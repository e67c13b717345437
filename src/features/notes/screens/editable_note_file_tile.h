#pragma once

#include "services/media/media_image_loader.h"
#include "services/notes/note_entry_file.h"

#include <QAbstractButton>
#include <QImage>
#include <QMap>
#include <QWidget>

#include <optional>

namespace tamrix {

class CachedMediaImage;
class NoteMiniAction;

// One file in the edit dialog: a 52 by 52 thumbnail for a picture (a server one through the media
// image view), else the kind icon in a faint box; the name on two lines at most with "mime • size"
// under it, and the red delete button. Pressing the tile asks to open the file.
class EditableNoteFileTile : public QWidget {
  Q_OBJECT
public:
  static constexpr int kHeight = 72;
  static constexpr int kThumb = 52;

  // A server picture's thumbnail is had through `pictures`.
  EditableNoteFileTile(NoteEntryFile file, QString resolved, std::optional<QMap<QString, QString>> headers,
                       MediaImageLoader pictures, QWidget* parent = nullptr);

  const NoteEntryFile& file() const { return _file; }
  QAbstractButton* removeButton() const;
  bool isBrokenThumb() const;

  QSize sizeHint() const override { return {360, kHeight}; }

Q_SIGNALS:
  void removeRequested();
  void openRequested();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  NoteEntryFile _file;
  QString _resolved;
  bool _image;
  QImage _thumb;
  CachedMediaImage* _remote = nullptr;
  NoteMiniAction* _remove;
};

}  // namespace tamrix
