/*
 * Lists the actions that fit one note, shows them in a bottom sheet over the window and awaits the
 * choice. The pressed tile's action travels as an int in the overlay's close value and becomes an
 * Action again when the await resumes; carrying it out is left to the caller.
 */
#include "features/notes/screens/note_actions_sheet.h"

#include "design/glass_theme_host.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QVBoxLayout>

namespace tamrix {

QCoro::Task<std::optional<NoteActionsSheet::Action>> NoteActionsSheet::ask(QWidget* window, NoteEntry note,
                                                                           bool forwarding,
                                                                           QPointer<GlassOverlay>* shown) {
  if (!window) co_return std::nullopt;
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.56));
  QPointer<GlassOverlay> guard(overlay);
  auto choose = [guard](Action action) {
    return [guard, action] {
      if (guard) guard->close(int(action));
    };
  };
  std::vector<GlassActionItem> items;
  if (note.hasSourceLink())
    items.push_back({GlassIcon::link, QStringLiteral("К источнику"), choose(Action::openSource)});
  // While a forward is under way the tile gets an empty function, so pressing it cannot choose
  // forward again.
  items.push_back({GlassIcon::forward, forwarding ? QStringLiteral("Пересылка...") : QStringLiteral("Переслать в..."),
                   forwarding ? std::function<void()>() : choose(Action::forward)});
  items.push_back({GlassIcon::edit, QStringLiteral("Редактировать заметку"), choose(Action::edit)});
  items.push_back({GlassIcon::pushPin, note.isPinned ? QStringLiteral("Открепить") : QStringLiteral("Закрепить"),
                   choose(Action::pin)});
  items.push_back({GlassIcon::deleteBin, QStringLiteral("Удалить"), choose(Action::remove), true});
  auto* list = new GlassActionList(std::move(items), {});
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::stickyNote;
  options.title = QStringLiteral("Действия заметки");
  options.maxSize = 0.8;
  options.minSize = 0.28;
  options.initialSize = 0.46;
  options.contentPadding = QMargins(16, 8, 16, 16);
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list);
  // Takes up the spare height when the sheet is taller than the list, so the tiles stay together
  // at the top.
  layout->addStretch(1);
  auto* sheet = new GlassBottomSheet(options, content);
  overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
  // A change of the sheet's own size leaves the window's size as it was, so the card is placed
  // again here by the same rule as in setCard.
  QObject::connect(sheet, &GlassBottomSheet::sizeChanged, overlay, [guard, sheet] {
    if (guard) sheet->setGeometry(sheet->placement(guard->size()));
  });
  // Handed out before the await, so the caller can reach the overlay while the sheet is open; the
  // QPointer clears itself when the overlay is deleted.
  if (shown) *shown = overlay;
  overlay->open();
  const std::optional<QVariant> result = co_await GlassOverlay::result(guard);
  // openSource travels as 0, which is still a valid QVariant, so the test is for validity and not
  // for a non-zero value.
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return Action(result->toInt());
}

}  // namespace tamrix
