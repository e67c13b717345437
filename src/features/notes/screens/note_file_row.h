#pragma once

#include "services/notes/note_entry_file.h"

#include <QAbstractButton>

namespace tamrix {

// One file of a note that is not a picture: its kind icon by the file row's rules, the name cut
// with an ellipsis and an open-in-new-window mark. Pressing it asks to open the file.
class NoteFileRow : public QAbstractButton {
  Q_OBJECT
public:
  static constexpr int kHeight = 34;

  explicit NoteFileRow(NoteEntryFile file, QWidget* parent = nullptr);

  const NoteEntryFile& file() const { return _file; }
  QSize sizeHint() const override { return {200, kHeight}; }
  QSize minimumSizeHint() const override { return {80, kHeight}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  NoteEntryFile _file;
};

}  // namespace tamrix
