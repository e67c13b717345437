/*
 * Lets the user pick a chat to forward to and gives back its id. The constructor builds the sheet
 * and starts _load(), which waits for the chat cache and then calls _rebuild(); the same
 * _rebuild() runs whenever the search text changes and makes the tiles from the loaded chats.
 * choose() leads from a tile's index back to its chat and emits chosen(). ask() puts the dialog
 * into an overlay and turns chosen() and cancelled() into the result of a coroutine.
 */
#include "features/notes/screens/notes_chat_picker_dialog.h"

#include "design/glass_theme_host.h"
#include "features/chat_list/controllers/tab/chat_picker_cache.h"
#include "features/notes/screens/notes_picker_tile.h"
#include "features/tasks/widgets/task_loading_spinner.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/glass/transparent_scroll.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tamrix {

NotesChatPickerDialog::NotesChatPickerDialog(Ports ports, QWidget* parent) : QWidget(parent), _ports(std::move(ports)) {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  GlassTextField::Options field;
  field.hint = QStringLiteral("Поиск чата");
  field.prefixIcon = GlassIcon::search;
  _search = new GlassTextField(field, content);
  layout->addWidget(_search);
  _spinner = new TaskLoadingSpinner(content);
  _spinner->setMinimumHeight(80);
  layout->addWidget(_spinner);
  _none = new QLabel(QStringLiteral("Чаты не найдены"), content);
  _none->setAlignment(Qt::AlignCenter);
  _none->hide();
  layout->addWidget(_none);
  auto* scroll = new QScrollArea(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _list = new QWidget;
  _listLayout = new QVBoxLayout(_list);
  _listLayout->setContentsMargins(0, 0, 0, 0);
  _listLayout->setSpacing(10);
  // Stays the last item for good: tiles are inserted before it, and it pushes a short list to the
  // top.
  _listLayout->addStretch(1);
  setTransparentScrollContent(scroll, _list);
  // The sheet sizes its content by its hint: the list asks for the room of several tiles.
  scroll->setMinimumHeight(5 * (NotesPickerTile::kHeight + 10));
  layout->addWidget(scroll, 1);

  QPointer<NotesChatPickerDialog> self(this);
  auto* footer = new QWidget;
  auto* footerLayout = new QVBoxLayout(footer);
  footerLayout->setContentsMargins(16, 8, 16, 12);
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [self] {
    if (self) Q_EMIT self->cancelled();
  });
  cancel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  footerLayout->addWidget(cancel);
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::forward;
  options.title = QStringLiteral("Переслать в чат");
  options.maxSize = 0.84;
  options.minSize = 0.38;
  options.initialSize = 0.56;
  options.contentPadding = QMargins(16, 8, 16, 8);
  options.footer = footer;
  _sheet = new GlassBottomSheet(options, content, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(_sheet);

  _sweep.setStartValue(0.0);
  _sweep.setEndValue(1.0);
  _sweep.setDuration(2600);
  _sweep.setEasingCurve(QEasingCurve::InOutQuad);
  // One pass takes 2.6 seconds, so there and back is 5.2. While the dialog is hidden no new pass
  // begins; showEvent() starts the sweep again.
  connect(&_sweep, &QVariantAnimation::finished, this, [this] {
    // Forward and back without end.
    _sweep.setDirection(_sweep.direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                          : QAbstractAnimation::Forward);
    if (isVisible()) _sweep.start();
  });
  // All tiles read the one sweep value when they paint, so updating the list once per step serves
  // them all.
  connect(&_sweep, &QVariantAnimation::valueChanged, _list, qOverload<>(&QWidget::update));
  connect(_search, &GlassTextField::textChanged, this, &NotesChatPickerDialog::_rebuild);
  _rebuild();
  // Last, when all the widgets exist: the coroutine runs at once up to its first wait, and without
  // a cache it runs to its end right here, calling _rebuild() on the way.
  _load(self);
}

void NotesChatPickerDialog::showEvent(QShowEvent*) {
  if (_sweep.state() != QAbstractAnimation::Running) _sweep.start();
}

void NotesChatPickerDialog::hideEvent(QHideEvent*) { _sweep.stop(); }

// Works through the guarded pointer because the dialog may be deleted while the load is awaited.
// After the wait nothing of the dialog is touched until the pointer has been checked again.
QCoro::Task<void> NotesChatPickerDialog::_load(QPointer<NotesChatPickerDialog> self) {
  if (!self) co_return;
  ChatPickerCache* cache = self->_ports.cache;
  QList<Json> chats;
  // Without a cache the list stays empty, and the dialog ends at "Чаты не найдены" instead of
  // spinning on.
  if (cache) {
    auto loading = cache->load(self->_ports.chats, self->_ports.slot);
    chats = co_await loading;
  }
  if (!self) co_return;
  self->_chats = NotesChatPickerRules::withoutNotesChat(chats, self->_ports.notesChatId);
  self->_loading = false;
  self->_rebuild();
}

void NotesChatPickerDialog::_rebuild() {
  _spinner->setVisible(_loading);
  // While loading, the search text is not applied yet; it is read when the load ends, so what was
  // typed meanwhile still counts.
  _shown = _loading ? std::vector<NotesChatPickerRules::Tile>{}
                    : NotesChatPickerRules::tiles(_chats, _ports.viewer, _search->text());
  _none->setVisible(!_loading && _shown.empty());
  // Leaves one item, the stretch at the end. Taking an item out of the layout does not delete its
  // widget, so the tile and the item are disposed of separately.
  while (_listLayout->count() > 1) {
    QLayoutItem* item = _listLayout->takeAt(0);
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  QVariantAnimation* sweep = &_sweep;
  for (int i = 0; i < int(_shown.size()); ++i) {
    auto* tile = new NotesPickerTile(
        _shown[i].title, [sweep] { return sweep->currentValue().toDouble(); }, _list);
    // The captured index stays right because _shown and the tiles are replaced together in this
    // method.
    connect(tile, &QAbstractButton::clicked, this, [this, i] { choose(i); });
    _listLayout->insertWidget(i, tile);
  }
}

void NotesChatPickerDialog::choose(int index) {
  // A tile may have no chat id: it is listed, but choosing it does nothing and the dialog stays
  // open.
  if (index < 0 || index >= int(_shown.size()) || !_shown[index].chatId) return;
  const int64_t chatId = *_shown[index].chatId;
  // Asked for before the signal, so the preload has been requested by the time the overlay starts
  // to close.
  if (_ports.preload) _ports.preload(chatId);
  Q_EMIT chosen(chatId);
}

// Gives the chosen chat's id, or nothing when there is no window or the overlay ends without a
// choice.
QCoro::Task<std::optional<int64_t>> NotesChatPickerDialog::ask(QWidget* window, Ports ports) {
  if (!window) co_return std::nullopt;
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.56));
  QPointer<GlassOverlay> guard(overlay);
  auto* dialog = new NotesChatPickerDialog(std::move(ports));
  GlassBottomSheet* inner = dialog->sheet();
  // The sheet decides where it lies inside the overlay. The overlay asks it through this function,
  // and the sizeChanged handler below applies the same rule when the sheet itself changes size.
  overlay->setCard(dialog, [inner](const QSize& size, QWidget*) { return inner->placement(size); });
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
  QObject::connect(inner, &GlassBottomSheet::sizeChanged, overlay, [guard, dialog, inner] {
    if (guard) dialog->setGeometry(inner->placement(guard->size()));
  });
  QObject::connect(dialog, &NotesChatPickerDialog::chosen, overlay, [guard](int64_t chatId) {
    // The id travels as a qlonglong inside a QVariant and is read back with toLongLong() below.
    if (guard) guard->close(QVariant::fromValue(qlonglong(chatId)));
  });
  QObject::connect(dialog, &NotesChatPickerDialog::cancelled, overlay, [guard] {
    // Closed without a value, which the validity check below turns into no choice.
    if (guard) guard->close();
  });
  overlay->open();
  const std::optional<QVariant> result = co_await GlassOverlay::result(guard);
  // Checks two things: that there is a result at all, and that it holds a value. Without the
  // second, an invalid QVariant would read as chat id 0.
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return int64_t(result->toLongLong());
}

}  // namespace tamrix
