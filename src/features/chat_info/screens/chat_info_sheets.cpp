/*
 * Builds the modal surfaces of the chat info screen on top of a window: list sheets, two dialogs
 * and a loader, each held by a GlassOverlay that carries the answer. An open function assembles
 * the widgets, shows the overlay and returns it; the matching ask coroutine opens it, awaits its
 * result and turns a dismissal into an empty optional. Rows and buttons need to close an overlay
 * that does not exist yet when their callbacks are made, so they share a heap-held QPointer that
 * is filled once the overlay has been created.
 */
#include "features/chat_info/screens/chat_info_sheets.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_spinner.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace tamrix {

namespace {

const QColor kCyan = FixedColors::accentCyan();
const QColor kOrange = FixedHues::orange();

using Guard = std::shared_ptr<QPointer<GlassOverlay>>;

// A glass sheet of one action list; a row closes the sheet with its key.
GlassOverlay* openListSheet(QWidget* window, GlassIcon icon, const QString& title,
                            const std::vector<std::pair<QString, GlassActionItem>>& rows, const QString& name) {
  // Two levels of pointer with two jobs: the shared_ptr lets the row callbacks see an overlay
  // assigned after they were made, and the QPointer inside turns null when that overlay is
  // destroyed, so a late click does nothing.
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  std::vector<GlassActionItem> items;
  for (const auto& [key, row] : rows) {
    // The row is const, so a copy gets the callback; an action already set on the row is replaced.
    GlassActionItem item = row;
    // The callback runs long after the rows are gone, so it holds its own copy of the key.
    const QString answer = key;
    item.action = [guard, answer] {
      if (*guard) (*guard)->close(answer);
    };
    items.push_back(std::move(item));
  }
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(16, 8, 16, 16);
  auto* list = new GlassActionList(std::move(items), nullptr, 20.0);
  list->setObjectName(name + QStringLiteral("_list"));
  layout->addWidget(list);
  // The stretch takes the spare height, so the list stays at the top when the sheet is taller than
  // its rows.
  layout->addStretch();
  // The guard is filled right after this and before open(), so every row can already reach the
  // overlay when the sheet appears.
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, ChatInfoSheets::kSheetBarrier));
  overlay->setObjectName(name);
  *guard = overlay;
  GlassBottomSheet::Options options;
  options.icon = icon;
  options.title = title;
  options.maxSize = 0.7;
  options.minSize = 0.3;
  options.initialSize = 0.5;
  auto* sheet = new GlassBottomSheet(options, content);
  // The sheet works out its own rectangle because its current size is part of its state; the
  // overlay only supplies the area to fit it into.
  overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
  QPointer<GlassOverlay> weak(overlay);
  // The overlay's placement call does not cover a change of the sheet's own size, so the sheet is
  // placed again here against the overlay's present size. With the overlay as context, the
  // connection ends when either object is destroyed.
  QObject::connect(sheet, &GlassBottomSheet::sizeChanged, overlay, [weak, sheet] {
    if (weak) sheet->setGeometry(sheet->placement(weak->size()));
  });
  overlay->open();
  return overlay;
}

// Leaves the action unset, since openListSheet gives each row the callback that closes with its
// key.
GlassActionItem row(GlassIcon icon, const QString& label, bool destructive = false) {
  GlassActionItem item;
  item.icon = icon;
  item.label = label;
  item.destructive = destructive;
  return item;
}

// The text colour is read from the window's style once, when the label is made, because the label
// has no parent yet to take a theme from.
QLabel* dialogText(QWidget* window, const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, glassStyleOf(window).scheme.onSurface);
  label->setPalette(palette);
  return label;
}

// Opens the overlay before returning it, so a caller fills its guard straight afterwards. Until
// then the dialog's buttons find a null pointer and do nothing.
GlassOverlay* openDialog(QWidget* window, GlassDialog* dialog, const QString& name) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, ChatInfoSheets::kDialogBarrier));
  overlay->setObjectName(name);
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(glassStyleOf(window)));
  overlay->open();
  return overlay;
}

// The loader's spinner, turning while shown.
class LoaderCard : public QWidget {
public:
  // The timer is a child of the card and stops with it. Each tick adds 0.04, so one cycle takes 25
  // ticks of 33 ms, about 0.83 seconds.
  LoaderCard() {
    setFixedSize(88, 88);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
      // fmod drops the whole part, which keeps the phase below 1 however long the loader stays up.
      _phase = std::fmod(_phase + 0.04, 1.0);
      update();
    });
    timer->start(33);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(s.scheme.surface, 0.9));
    p.drawRoundedRect(QRectF(rect()), 20, 20);
    // An inset of 26 on each side of the 88 card leaves a 36 by 36 square for the spinner.
    paintGlassSpinner(p, QRectF(rect()).adjusted(26, 26, -26, -26), s.accent, 3, _phase);
  }

private:
  double _phase = 0;
};

}  // namespace

// An absent result and an invalid QVariant both mean no choice, and both become nullopt. The
// pointer is taken by value, so the coroutine frame has its own copy while it is suspended.
QCoro::Task<std::optional<QString>> ChatInfoSheets::textAnswer(QPointer<GlassOverlay> overlay) {
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return result->toString();
}

// Rows keep the order of muteOptions(), and the key that comes back is that option's own key, not
// its label.
GlassOverlay* ChatInfoSheets::openMuteSheet(QWidget* window) {
  std::vector<std::pair<QString, GlassActionItem>> rows;
  for (const auto& option : ChatInfoScreenState::muteOptions())
    rows.push_back({option.key, row(GlassIcon::lockClock, option.text)});
  return openListSheet(window, GlassIcon::lockClock, QStringLiteral("Отключить уведомления"), rows,
                       QStringLiteral("mute_sheet"));
}

// The window may be gone by the time this is called, hence the QPointer and the check before it is
// used. It is not touched again after the await.
QCoro::Task<std::optional<QString>> ChatInfoSheets::askMuteOption(QPointer<QWidget> window) {
  if (!window) co_return std::nullopt;
  // The task is a named local, so it stays in this coroutine's frame until the await has finished.
  auto answer = textAnswer(openMuteSheet(window));
  auto result = co_await answer;
  co_return result;
}

// The pinned flag changes the label only. The key is "pin" in both cases, so the caller has to
// know from its own state whether to pin or unpin.
GlassOverlay* ChatInfoSheets::openMoreMenu(QWidget* window, bool pinned) {
  const std::vector<std::pair<QString, GlassActionItem>> rows{
      {QStringLiteral("pin"),
       row(GlassIcon::stickyNote, pinned ? QStringLiteral("Открепить") : QStringLiteral("Закрепить"))},
      {QStringLiteral("archive"), row(GlassIcon::history, QStringLiteral("В архив"))},
      {QStringLiteral("clear"), row(GlassIcon::filterOff, QStringLiteral("Очистить историю"), true)},
      {QStringLiteral("delete"), row(GlassIcon::deleteBin, QStringLiteral("Удалить чат"), true)},
  };
  return openListSheet(window, GlassIcon::moreVert, QStringLiteral("Ещё"), rows, QStringLiteral("more_menu"));
}

QCoro::Task<std::optional<QString>> ChatInfoSheets::askMoreAction(QPointer<QWidget> window, bool pinned) {
  if (!window) co_return std::nullopt;
  auto answer = textAnswer(openMoreMenu(window, pinned));
  auto result = co_await answer;
  co_return result;
}

GlassOverlay* ChatInfoSheets::openClearHistoryDialog(QWidget* window) {
  const GlassStyle& s = glassStyleOf(window);
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  // Makes one callback per button, each with its own answer and all with the same guard. For
  // example, closeWith("self") yields a callback that closes the overlay with "self".
  const auto closeWith = [guard](QVariant answer) {
    return [guard, answer] {
      if (*guard) (*guard)->close(answer);
    };
  };
  // Cancel closes with an invalid QVariant, which textAnswer reports as nullopt, the same as no
  // answer at all.
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), closeWith(QVariant()));
  auto* self =
      new GlassGradientButton(GlassIcon::person, QStringLiteral("Только у меня"), closeWith(QStringLiteral("self")));
  self->setObjectName(QStringLiteral("clear_self"));
  self->setGradientColors({kOrange, s.destructiveEnd});
  auto* all = new GlassGradientButton(GlassIcon::filterOff, QStringLiteral("У всех"), closeWith(QStringLiteral("all")));
  all->setObjectName(QStringLiteral("clear_all"));
  all->setGradientColors({s.destructive, s.destructiveEnd});
  // The two scopes one above the other, each the full width: their labels never get cut.
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(dialogText(window, QStringLiteral("Выберите режим очистки истории чата.")));
  column->addSpacing(4);
  column->addWidget(self);
  column->addWidget(all);
  // Cancel alone goes into the dialog's button list; the two scope buttons are part of the
  // content, which is what allows them to be stacked.
  auto* dialog =
      new GlassDialog(GlassIcon::filterOff, s.destructive, QStringLiteral("Очистить историю?"), content, {cancel});
  GlassOverlay* overlay = openDialog(window, dialog, QStringLiteral("clear_history_dialog"));
  *guard = overlay;
  return overlay;
}

// An empty answer covers both a missing window and a cancelled dialog, and the caller cannot tell
// the two apart.
QCoro::Task<std::optional<QString>> ChatInfoSheets::askClearScope(QPointer<QWidget> window) {
  if (!window) co_return std::nullopt;
  auto answer = textAnswer(openClearHistoryDialog(window));
  auto result = co_await answer;
  co_return result;
}

GlassOverlay* ChatInfoSheets::openEditDialog(QWidget* window, const QString& title, const QString& description) {
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* fields = new QWidget;
  auto* column = new QVBoxLayout(fields);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  GlassTextField::Options titleOptions;
  titleOptions.label = QStringLiteral("Название");
  titleOptions.autofocus = true;
  auto* titleField = new GlassTextField(titleOptions);
  titleField->setObjectName(QStringLiteral("edit_title"));
  titleField->setText(title);
  GlassTextField::Options descriptionOptions;
  descriptionOptions.label = QStringLiteral("Описание");
  descriptionOptions.hint = QStringLiteral("Коротко опишите назначение группы");
  descriptionOptions.maxLines = 3;
  descriptionOptions.maxLength = 160;
  auto* descriptionField = new GlassTextField(descriptionOptions);
  descriptionField->setObjectName(QStringLiteral("edit_description"));
  descriptionField->setText(description);
  column->addWidget(titleField);
  column->addWidget(descriptionField);
  // The save callback reads the fields at click time, so it watches them through QPointers and
  // gives up if one has been destroyed.
  QPointer<GlassTextField> t(titleField), d(descriptionField);
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [guard] {
    if (*guard) (*guard)->close();
  });
  // The list order is a contract with askGroupEdit: title first, description second. Both are
  // trimmed at the click, so "  Team " is returned as "Team".
  auto* save = new GlassGradientButton(GlassIcon::check, QStringLiteral("Сохранить"), [guard, t, d] {
    if (!*guard || !t || !d) return;
    (*guard)->close(QStringList{t->text().trimmed(), d->text().trimmed()});
  });
  save->setObjectName(QStringLiteral("edit_save"));
  auto* dialog =
      new GlassDialog(GlassIcon::settings, kCyan, QStringLiteral("Редактировать группу"), fields, {cancel, save});
  GlassOverlay* overlay = openDialog(window, dialog, QStringLiteral("edit_group_dialog"));
  *guard = overlay;
  return overlay;
}

// The strings are taken by value, so they belong to the coroutine frame and not to the caller's
// temporaries.
QCoro::Task<std::optional<ChatInfoScreenState::GroupEdit>> ChatInfoSheets::askGroupEdit(QPointer<QWidget> window,
                                                                                        QString title,
                                                                                        QString description) {
  if (!window) co_return std::nullopt;
  QPointer<GlassOverlay> overlay = openEditDialog(window, title, description);
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  if (!result || !result->isValid()) co_return std::nullopt;
  // Expects exactly the pair made by the save button: {"Team", "Notes"} becomes a GroupEdit with
  // those two texts, while a list of another length counts as no answer. The check also protects
  // the two index reads below.
  const QStringList parts = result->toStringList();
  if (parts.size() != 2) co_return std::nullopt;
  co_return ChatInfoScreenState::GroupEdit{parts[0], parts[1]};
}

// The list starts with "set" and grows to two rows when there is a photo to remove.
GlassOverlay* ChatInfoSheets::openPhotoActions(QWidget* window, bool hasPhoto) {
  std::vector<std::pair<QString, GlassActionItem>> rows{
      {QStringLiteral("set"), row(GlassIcon::person, QStringLiteral("Выбрать фото группы"))}};
  if (hasPhoto)
    rows.push_back({QStringLiteral("remove"), row(GlassIcon::deleteBin, QStringLiteral("Удалить фото"), true)});
  return openListSheet(window, GlassIcon::person, QStringLiteral("Фото группы"), rows, QStringLiteral("photo_actions"));
}

QCoro::Task<std::optional<QString>> ChatInfoSheets::askPhotoAction(QPointer<QWidget> window, bool hasPhoto) {
  if (!window) co_return std::nullopt;
  auto answer = textAnswer(openPhotoActions(window, hasPhoto));
  auto result = co_await answer;
  co_return result;
}

// No button or guard is wired to this overlay, so the returned pointer is the caller's means of
// closing it.
GlassOverlay* ChatInfoSheets::openLoader(QWidget* window) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, ChatInfoSheets::kDialogBarrier), false);
  overlay->setObjectName(QStringLiteral("gallery_loader"));
  auto* card = new LoaderCard;
  // Centres the fixed card: in a 400 by 800 window the 88 card lands at (156, 356).
  overlay->setCard(card, [](const QSize& w, QWidget* c) {
    return QRect((w.width() - c->width()) / 2, (w.height() - c->height()) / 2, c->width(), c->height());
  });
  overlay->open();
  return overlay;
}

}  // namespace tamrix
