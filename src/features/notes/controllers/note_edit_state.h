#pragma once

#include "services/notes/note_entry.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>
#include <vector>

namespace tamrix {

class NoteFilePicker;

// The edit note dialog without its widgets: the comment as typed and a copy of the note's files,
// pictures and files added through the picker (a file already listed with the same path, name and
// size is not added twice), removal, and the result a save hands back. Nothing is written here.
class NoteEditState : public QObject {
  Q_OBJECT
public:
  struct Result {
    QString text;
    std::vector<NoteEntryFile> files;
  };
  enum class Pick { images, documents };

  NoteEditState(NoteEntry entry, NoteFilePicker* picker, QObject* parent = nullptr);

  const NoteEntry& entry() const { return _entry; }
  const QString& text() const { return _text; }
  void setText(const QString& text) { _text = text; }
  const std::vector<NoteEntryFile>& files() const { return _files; }
  bool isPicking() const { return _picking; }
  // "Личная заметка" without a source chat.
  QString subtitle() const;

  QCoro::Task<void> pick(Pick kind);
  // The chosen paths as note files, those already listed left out; `forceImage` types them "image/*".
  void appendPicked(const QStringList& paths, bool forceImage);
  void removeAt(int index);
  // None while there is neither a text nor a file: saving then does nothing.
  std::optional<Result> save() const;

  // The MIME text and the size text joined by " • ", each only when there is one.
  static QString detailText(const NoteEntryFile& file);
  // The dialog's height at most: the window less the keyboard and 32, within 420 to 640.
  static int heightLimit(int windowHeight, int keyboardInset);
  static int fieldHeight(int keyboardInset) { return keyboardInset > 0 ? 130 : 160; }

Q_SIGNALS:
  void changed();

private:
  NoteEntry _entry;
  NoteFilePicker* _picker;
  QString _text;
  std::vector<NoteEntryFile> _files;
  bool _picking = false;
};

}  // namespace tamrix
