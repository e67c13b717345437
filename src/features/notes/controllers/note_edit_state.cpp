/*
 * Keeps the working copy of a note's text and files while it is edited, leaving the original entry
 * untouched. Picked paths go through appendPicked, which turns them into file records and drops
 * those already listed. Changes to the files or to the picking flag emit changed, while setText is
 * silent; save only hands the copy back.
 */
#include "features/notes/controllers/note_edit_state.h"

#include "features/notes/controllers/note_file_picker.h"
#include "features/notes/controllers/note_file_rules.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace tamrix {

// _text and _files are read from _entry after the move into it, so _entry must stay declared
// before them.
NoteEditState::NoteEditState(NoteEntry entry, NoteFilePicker* picker, QObject* parent)
    : QObject(parent), _entry(std::move(entry)), _picker(picker), _text(_entry.text), _files(_entry.files) {}

QString NoteEditState::subtitle() const {
  const QString title = _entry.sourceChatTitle.value_or(QString());
  return title.isEmpty() ? QStringLiteral("Личная заметка") : title;
}

QCoro::Task<void> NoteEditState::pick(Pick kind) {
  if (_picking || !_picker) co_return;
  // The dialog may be closed while the picker is open, so after the await the object is reached
  // only through this pointer.
  QPointer<NoteEditState> self(this);
  _picking = true;
  Q_EMIT changed();
  QStringList paths;
  try {
    auto picking = kind == Pick::images ? _picker->pickImages() : _picker->pickDocuments();
    paths = co_await picking;
  } catch (...) {
    // A failed picker yields nothing.
    paths.clear();
  }
  if (!self) co_return;
  self->appendPicked(paths, kind == Pick::images);
  self->_picking = false;
  // Emitted even when nothing was picked, because the picking flag has changed.
  Q_EMIT self->changed();
}

void NoteEditState::appendPicked(const QStringList& paths, bool forceImage) {
  if (paths.isEmpty()) return;
  static const QMimeDatabase mimes;
  std::vector<NoteEntryFile> added;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    NoteEntryFile file;
    file.path = path;
    // "/a/b.png" gives "b.png"; without a slash lastIndexOf is -1 and the whole path is the name.
    file.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (forceImage) {
      file.mime = QStringLiteral("image/*");
    } else {
      // Judged by the name's extension alone; the file's content is not read.
      const QMimeType type = mimes.mimeTypeForFile(file.name, QMimeDatabase::MatchExtension);
      file.mime = type.isDefault() ? QStringLiteral("application/octet-stream") : type.name();
    }
    // A file that does not exist has size 0, and detailText then shows no size.
    file.size = info.size();
    // The same file again adds nothing; files of one pick are not compared with each other.
    const bool listed = std::any_of(_files.begin(), _files.end(), [&](const NoteEntryFile& f) {
      return f.path == file.path && f.name == file.name && f.size == file.size;
    });
    if (!listed) added.push_back(std::move(file));
  }
  if (added.empty()) return;
  for (NoteEntryFile& f : added) _files.push_back(std::move(f));
  Q_EMIT changed();
}

void NoteEditState::removeAt(int index) {
  if (index < 0 || index >= int(_files.size())) return;
  _files.erase(_files.begin() + index);
  Q_EMIT changed();
}

std::optional<NoteEditState::Result> NoteEditState::save() const {
  // Blank text is enough when there is a file; the text is handed back untrimmed.
  if (_text.trimmed().isEmpty() && _files.empty()) return std::nullopt;
  return Result{_text, _files};
}

QString NoteEditState::detailText(const NoteEntryFile& file) {
  QStringList parts;
  if (!file.mime.isEmpty()) parts << file.mime;
  if (file.size > 0) parts << NoteFileRules::formatSize(file.size);
  return parts.join(QStringLiteral(" • "));
}

int NoteEditState::heightLimit(int windowHeight, int keyboardInset) {
  // A window of 700 with a keyboard of 200 gives 468; 800 without one gives 768, cut to 640.
  return std::clamp(windowHeight - keyboardInset - 32, 420, 640);
}

}  // namespace tamrix
