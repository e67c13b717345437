/*
 * Builds the note editing card over a NoteEditState that holds the text and the files, and runs it
 * as a question in an overlay. Input goes to the state first: typing calls setText, the add
 * buttons call pick and a tile's delete calls removeAt. The state's changed signal then brings
 * _sync, which makes the tiles anew from files(). The note is not stored here: save() yields a
 * result that leaves through finished, and ask() carries it past the overlay's closing to the
 * awaiting caller.
 */
#include "features/notes/screens/edit_note_dialog.h"

#include "core/errors/app_exception.h"
#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/notes/screens/editable_note_file_tile.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/glass/transparent_scroll.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// A function of the style rather than a colour, because ask() builds the dialog with no parent,
// before it sits in a themed window.
GlassText::ColorFn onSurface() {
  return [](const GlassStyle& s) { return s.scheme.onSurface; };
}
GlassText::ColorFn secondary() {
  return [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; };
}

}  // namespace

EditNoteDialog::EditNoteDialog(NoteEditState* state, Sources sources, QWidget* parent)
    : QWidget(parent), _state(state), _sources(std::move(sources)) {
  // Ownership is taken before the check below: when that throws, the QWidget base is destroyed and
  // deletes the state as its child, so the caller must neither use nor delete it afterwards.
  _state->setParent(this);
  if (!_sources.pictures) throw AppException(QStringLiteral("EditNoteDialog: не передан pictures"));
  setObjectName(QStringLiteral("EditNoteDialog"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 20, 20, 20);
  root->setSpacing(12);
  // The header: the icon box is painted, the texts sit beside it.
  auto* header = new QVBoxLayout;
  // With the root margin of 20 the texts start at x 68, 12 past the icon box that paintEvent draws
  // from 20 to 56. Moving one means moving the other.
  header->setContentsMargins(48, 0, 0, 0);
  header->setSpacing(2);
  header->addWidget(new GlassText(QStringLiteral("Редактировать заметку"), 17, 700, onSurface(), this));
  auto* subtitle = new GlassText(_state->subtitle(), 12, 500, secondary(), this);
  subtitle->setSingleLine(true);
  header->addWidget(subtitle);
  root->addLayout(header);

  root->addWidget(new GlassText(QStringLiteral("Комментарий"), 12, 600, secondary(), this));
  _field = new QPlainTextEdit(this);
  _field->setFrameShape(QFrame::NoFrame);
  _field->setPlaceholderText(QStringLiteral("Введите комментарий к заметке"));
  _field->setPlainText(_state->text());
  _field->setFixedHeight(NoteEditState::fieldHeight(0));
  _field->setAccessibleName(QStringLiteral("Комментарий"));
  // Connected only after setPlainText, so that loading the note's text does not come back to the
  // state as an edit.
  connect(_field, &QPlainTextEdit::textChanged, this, [this] { _state->setText(_field->toPlainText()); });
  root->addWidget(_field);

  // The callbacks hold weak pointers, so a press that arrives once the state is gone does nothing.
  QPointer<NoteEditState> guard(_state);
  auto* adds = new QHBoxLayout;
  _photos = new GlassOutlineButton(QStringLiteral("Добавить фото"), [guard] {
    if (guard) guard->pick(NoteEditState::Pick::images);
  });
  _files = new GlassOutlineButton(QStringLiteral("Добавить файл"), [guard] {
    if (guard) guard->pick(NoteEditState::Pick::documents);
  });
  for (GlassOutlineButton* b : {_photos, _files}) {
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    adds->addWidget(b);
  }
  root->addLayout(adds);

  root->addWidget(new GlassText(QStringLiteral("Вложения"), 12, 600, secondary(), this));
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _list = new QWidget;
  _listLayout = new QVBoxLayout(_list);
  _listLayout->setContentsMargins(0, 0, 0, 0);
  _listLayout->setSpacing(8);
  _hint = new GlassText(QStringLiteral("Добавь изображения или файлы, они появятся здесь с превью и кнопкой удаления."),
                        13, 500, secondary(), _list);
  _listLayout->addWidget(_hint);
  // The stretch must stay the last item: _sync inserts at count() - 1, just before it, which keeps
  // the tiles at the top and in file order.
  _listLayout->addStretch(1);
  setTransparentScrollContent(scroll, _list);
  root->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout;
  QPointer<EditNoteDialog> self(this);
  _cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [self] {
    // An empty optional means cancelled; ask() turns it into an invalid QVariant.
    if (self) Q_EMIT self->finished(std::nullopt);
  });
  _save = new GlassGradientButton(GlassIcon::check, QStringLiteral("Сохранить"), [self] {
    if (!self) return;
    // A note left without text and files is not saved: the dialog stays.
    if (auto result = self->_state->save()) Q_EMIT self->finished(std::move(result));
  });
  GlassKeyActivation::install(_save);
  _cancel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  _save->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  actions->addWidget(_cancel);
  actions->addWidget(_save);
  root->addLayout(actions);

  connect(_state, &NoteEditState::changed, this, &EditNoteDialog::_sync);
  // The signal reports later changes only, so the files the note starts with need one direct call.
  _sync();
  _field->setFocus();
}

// Reads the tiles back from the layout in display order, so there is no second list to keep in
// step. The hint fails the cast, and the stretch has a null widget, which the cast passes on as
// null.
std::vector<EditableNoteFileTile*> EditNoteDialog::tiles() const {
  std::vector<EditableNoteFileTile*> out;
  for (int i = 0; i < _listLayout->count(); ++i) {
    if (auto* tile = qobject_cast<EditableNoteFileTile*>(_listLayout->itemAt(i)->widget())) out.push_back(tile);
  }
  return out;
}

// Replaces the whole set of tiles instead of patching it, which keeps the index captured by each
// delete handler right. With three files, once the first is removed and changed fires, the other
// two get new tiles holding 0 and 1 in place of 1 and 2.
void EditNoteDialog::_sync() {
  _photos->setEnabled(!_state->isPicking());
  _files->setEnabled(!_state->isPicking());
  for (EditableNoteFileTile* tile : tiles()) {
    _listLayout->removeWidget(tile);
    // Deletion waits for the event loop because this can run inside the tile's own
    // removeRequested, by way of removeAt and changed; deleting at once would destroy the sender
    // in the middle of its signal.
    tile->deleteLater();
  }
  const std::vector<NoteEntryFile>& files = _state->files();
  _hint->setVisible(files.empty());
  QPointer<NoteEditState> guard(_state);
  for (int i = 0; i < int(files.size()); ++i) {
    // Without a resolver the trimmed path is used as it stands. The dereference of pictures below
    // rests on the constructor's check.
    const QString resolved = _sources.resolve ? _sources.resolve(files[i].path) : files[i].path.trimmed();
    auto* tile = new EditableNoteFileTile(
        files[i], resolved, _sources.headers ? _sources.headers(resolved) : std::nullopt, *_sources.pictures, _list);
    connect(tile, &EditableNoteFileTile::removeRequested, this, [guard, i] {
      if (guard) guard->removeAt(i);
    });
    // A copy for the handler, since files refers into the state and may have changed by the time
    // the tile is pressed.
    const NoteEntryFile file = files[i];
    connect(tile, &EditableNoteFileTile::openRequested, this, [this, file] {
      if (_sources.open) _sources.open(file);
    });
    _listLayout->insertWidget(_listLayout->count() - 1, tile);
  }
}

// A window 1000 wide gives a card of 620 at x 190, one 400 wide gives 360 at x 20. The height
// stays at least 48 below the window's, which leaves 24 or more above and below a centred card;
// with a keyboard up the card is pinned 24 from the top instead.
QRect EditNoteDialog::placement(const QSize& window, int keyboardInset) {
  const int w = std::min(620, window.width() - 40);
  const int h = std::min(NoteEditState::heightLimit(window.height(), keyboardInset), window.height() - 48);
  const int y = keyboardInset > 0 ? 24 : (window.height() - h) / 2;
  return QRect((window.width() - w) / 2, y, w, h);
}

void EditNoteDialog::showEvent(QShowEvent*) {
  // The field takes the theme of the window it is shown in.
  const GlassStyle& s = glassStyleOf(this);
  // Starting from the field's own palette keeps its other roles. The transparent base lets the box
  // drawn in paintEvent show through.
  QPalette pal = _field->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, s.scheme.onSurface);
  pal.setColor(QPalette::PlaceholderText, s.scheme.onSurfaceVariant);
  _field->setPalette(pal);
  _field->setFont(glassFont(s, 15));
}

void EditNoteDialog::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half pixel inset keeps the one pixel border wholly inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.fillPath(roundedPath(box, 24), withAlpha(s.scheme.surface, 0.94));
  p.setPen(QPen(withAlpha(s.accent, 0.22), 1));
  p.drawPath(roundedPath(box, 24));
  const QRectF icon(20, 20, 36, 36);
  p.fillPath(roundedPath(icon, 10), withAlpha(s.accent, 0.16));
  paintGlassIcon(p, GlassIcon::edit, icon.adjusted(8, 8, -8, -8), s.accent);
  // The comment field's faint box.
  const QRectF field = QRectF(_field->geometry()).adjusted(-6, -4, 6, 4);
  p.fillPath(roundedPath(field, 12), withAlpha(s.scheme.onSurface, 0.05));
}

QCoro::Task<std::optional<NoteEditState::Result>> EditNoteDialog::ask(QWidget* window, NoteEntry entry,
                                                                      NoteFilePicker* picker, Sources sources) {
  if (!window) co_return std::nullopt;
  // The dialog first: one that cannot be built leaves no overlay behind.
  auto* dialog = new EditNoteDialog(new NoteEditState(std::move(entry), picker), std::move(sources));
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.56));
  QPointer<GlassOverlay> guard(overlay);
  // An inset of 0 means the card is centred in the window.
  overlay->setCard(dialog, [](const QSize& size, QWidget*) { return placement(size, 0); });
  // The overlay's close value is just a flag, so the result travels beside it. Shared ownership
  // keeps it alive even if the dialog is gone when the await resumes.
  auto kept = std::make_shared<std::optional<NoteEditState::Result>>();
  // The result is stored before close(), since closing is what lets the code after co_await read
  // it.
  QObject::connect(dialog, &EditNoteDialog::finished, overlay,
                   [guard, kept](std::optional<NoteEditState::Result> result) {
                     *kept = std::move(result);
                     if (guard) guard->close(kept->has_value() ? QVariant(true) : QVariant());
                   });
  overlay->open();
  const std::optional<QVariant> closed = co_await GlassOverlay::result(guard);
  // Cancelling, or an overlay that ends without a value, gives no result.
  if (!closed || !closed->isValid()) co_return std::nullopt;
  std::optional<NoteEditState::Result> result = *kept;
  co_return result;
}

}  // namespace tamrix
