#pragma once

#include "features/notes/controllers/note_edit_state.h"
#include "features/notes/screens/note_tile_pictures.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QVBoxLayout;

namespace tamrix {

class EditableNoteFileTile;
class GlassGradientButton;
class GlassOutlineButton;
class GlassText;

// "Редактировать заметку": the comment field, "Добавить фото" and "Добавить файл" (off while a
// picker is open), the attachments with their delete buttons or the hint, "Отмена" and "Сохранить"
// (which does nothing for a note left without text and files). Hands the result back; the screen
// stores it.
class EditNoteDialog : public QWidget {
  Q_OBJECT
public:
  struct Sources {
    NoteTilePictures::Resolve resolve;
    NoteTilePictures::HeadersFor headers;
    std::function<void(const NoteEntryFile&)> open;
    // Where the server pictures' thumbnails come from (required).
    std::optional<MediaImageLoader> pictures;
  };

  // Throws when `sources.pictures` is missing.
  EditNoteDialog(NoteEditState* state, Sources sources, QWidget* parent = nullptr);

  NoteEditState* state() const { return _state; }
  QPlainTextEdit* field() const { return _field; }
  GlassOutlineButton* addPhotos() const { return _photos; }
  GlassOutlineButton* addFiles() const { return _files; }
  GlassGradientButton* saveButton() const { return _save; }
  GlassOutlineButton* cancelButton() const { return _cancel; }
  std::vector<EditableNoteFileTile*> tiles() const;
  GlassText* emptyHint() const { return _hint; }
  // The card in a window of `size` with the keyboard inset given.
  static QRect placement(const QSize& window, int keyboardInset);

  static QCoro::Task<std::optional<NoteEditState::Result>> ask(QWidget* window, NoteEntry entry, NoteFilePicker* picker,
                                                               Sources sources);

Q_SIGNALS:
  void finished(std::optional<NoteEditState::Result> result);

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void _sync();

  NoteEditState* _state;
  Sources _sources;
  QPlainTextEdit* _field;
  GlassOutlineButton* _photos;
  GlassOutlineButton* _files;
  QWidget* _list;
  QVBoxLayout* _listLayout;
  GlassText* _hint;
  GlassOutlineButton* _cancel;
  GlassGradientButton* _save;
};

}  // namespace tamrix
