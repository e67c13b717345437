/*
 * Turns sheet descriptions into modal bottom sheets whose tiles close the overlay with an answer.
 * For each kind of sheet one function builds the tile column and passes it to openSheet(), and a
 * matching coroutine opens that sheet, awaits the overlay's result and converts it back to a typed
 * value. Tiles are created before their overlay, so they share a pointer that is filled in once
 * openSheet() returns. Enum answers travel as int inside a QVariant and scope answers as text, so
 * what a tile sends and what its coroutine reads must change together.
 */
#include "features/conversation/screens/conversation_sheets.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/screens/conversation_action_tile.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace tamrix {

namespace {

// The layout goes back through the reference so the caller can append tiles; the returned widget
// owns it.
QWidget* column(QVBoxLayout*& layout) {
  auto* content = new QWidget;
  layout = new QVBoxLayout(content);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(ConversationActionTile::kSpacingBelow);
  return content;
}

// Called while `guard` still holds null. The handler reads it at tap time, and its shared_ptr copy
// keeps the holder alive after the opener has returned. close() without a value means no answer.
QWidget* cancelFooter(std::shared_ptr<QPointer<GlassOverlay>> guard) {
  auto* footer = new QWidget;
  auto* layout = new QHBoxLayout(footer);
  layout->setContentsMargins(16, 4, 16, 12);
  auto* cancel = AppButton::secondary(
      [guard] {
        if (*guard) (*guard)->close();
      },
      QStringLiteral("Отмена"));
  cancel->setFullWidth(true);
  layout->addWidget(cancel);
  return footer;
}

}  // namespace

// The frame common to the sheets here. `footer` may be null, as it is for the actions sheet.
GlassOverlay* ConversationSheets::openSheet(QWidget* window, GlassIcon icon, const QString& title,
                                            const ConversationSelection::SheetHeights& heights, QWidget* content,
                                            QWidget* footer) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, kBarrierAlpha));
  QPointer<GlassOverlay> guard(overlay);
  GlassBottomSheet::Options options;
  options.icon = icon;
  options.title = title;
  options.maxSize = heights.max;
  options.minSize = heights.min;
  options.initialSize = heights.initial;
  options.footer = footer;
  auto* sheet = new GlassBottomSheet(options, content);
  // The overlay asks for the card's rectangle through this callback, while the sizeChanged handler
  // below covers changes that start in the sheet itself.
  overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
  // The shadows are taken from the window's style at opening time.
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
  QObject::connect(sheet, &GlassBottomSheet::sizeChanged, overlay, [guard, sheet] {
    if (guard) sheet->setGeometry(sheet->placement(guard->size()));
  });
  overlay->open();
  return overlay;
}

// The QPointer sits in a shared_ptr so that one late assignment reaches every handler. Capturing a
// plain QPointer by value would copy the null it holds while the tiles are built, and no tile
// could ever close the sheet.
GlassOverlay* ConversationSheets::openScopeSheet(QWidget* window, const ConversationSelection::ScopeSheet& sheet) {
  // The tiles and the footer learn their overlay once it exists.
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(layout);
  for (const auto& tile : sheet.tiles) {
    // A copy for the handler, which outlives this call and must not refer into the caller's
    // `sheet`.
    const QString answer = tile.answer;
    layout->addWidget(new ConversationActionTile(tile.icon, tile.label, [guard, answer] {
      if (*guard) (*guard)->close(answer);
    }));
  }
  if (sheet.note) {
    auto* note = new QLabel(*sheet.note);
    note->setWordWrap(true);
    note->setObjectName(QStringLiteral("scopeNote"));
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, withAlpha(glassStyleOf(window).scheme.onSurface, 0.6));
    note->setPalette(palette);
    QFont f = note->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    note->setFont(f);
    layout->addWidget(note);
  }
  layout->addStretch();
  GlassOverlay* overlay =
      openSheet(window, GlassIcon::deleteBin, sheet.title, sheet.heights, content, cancelFooter(guard));
  *guard = overlay;
  return overlay;
}

GlassOverlay* ConversationSheets::openActionsSheet(QWidget* window, const ConversationSelection::ActionsSheet& sheet) {
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(layout);
  for (const auto& tile : sheet.tiles) {
    // The answer travels as a plain number; pickAction() casts it back to the enum.
    const int item = static_cast<int>(tile.item);
    layout->addWidget(new ConversationActionTile(tile.icon, tile.label, [guard, item] {
      if (*guard) (*guard)->close(item);
    }));
  }
  layout->addStretch();
  // This sheet has no cancel button, so leaving it without an answer is up to the overlay's own
  // dismissal.
  GlassOverlay* overlay = openSheet(window, GlassIcon::checklist, sheet.title, sheet.heights, content, nullptr);
  *guard = overlay;
  return overlay;
}

GlassOverlay* ConversationSheets::openFileSheet(QWidget* window, const ConversationFileActions::Sheet& sheet) {
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  QVBoxLayout* layout = nullptr;
  QWidget* content = column(layout);
  // Replaces the margins set by column(), giving this sheet more room at the sides and around its
  // type line.
  layout->setContentsMargins(20, 16, 20, 20);
  if (sheet.mimeLine) {
    auto* mime = new QLabel(*sheet.mimeLine);
    mime->setObjectName(QStringLiteral("fileMime"));
    QPalette palette = mime->palette();
    palette.setColor(QPalette::WindowText, withAlpha(glassStyleOf(window).scheme.onSurface, 0.6));
    mime->setPalette(palette);
    QFont f = mime->font();
    f.setPixelSize(12);
    mime->setFont(f);
    layout->addWidget(mime);
  }
  for (const auto& tile : sheet.tiles) {
    const int entry = static_cast<int>(tile.entry);
    layout->addWidget(new ConversationActionTile(tile.icon, tile.label, [guard, entry] {
      if (*guard) (*guard)->close(entry);
    }));
  }
  layout->addStretch();
  GlassOverlay* overlay =
      openSheet(window, GlassIcon::stickyNote, sheet.title, sheet.heights, content, cancelFooter(guard));
  *guard = overlay;
  return overlay;
}

// The parameters are values because the coroutine suspends while the sheet is open; references
// could dangle by the time it resumes.
QCoro::Task<std::optional<ConversationFileActions::Entry>> ConversationSheets::pickFileEntry(
    QPointer<QWidget> window, ConversationFileActions::Sheet sheet) {
  if (!window) co_return std::nullopt;
  QPointer<GlassOverlay> overlay = openFileSheet(window, sheet);
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  // Covers both forms of "no answer". Without the validity check an invalid QVariant would read as
  // 0 and pass for the entry with that number.
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return static_cast<ConversationFileActions::Entry>(result->toInt());
}

QCoro::Task<std::optional<QString>> ConversationSheets::pickScope(QPointer<QWidget> window,
                                                                  ConversationSelection::ScopeSheet sheet) {
  if (!window) co_return std::nullopt;
  QPointer<GlassOverlay> overlay = openScopeSheet(window, sheet);
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  // An invalid QVariant would otherwise become an empty string, which a caller could take for a
  // chosen scope.
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return result->toString();
}

QCoro::Task<std::optional<ConversationSelection::ActionsItem>> ConversationSheets::pickAction(
    QPointer<QWidget> window, ConversationSelection::ActionsSheet sheet) {
  // When the window has already gone, nothing is opened and the result equals that of a cancelled
  // sheet.
  if (!window) co_return std::nullopt;
  QPointer<GlassOverlay> overlay = openActionsSheet(window, sheet);
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return static_cast<ConversationSelection::ActionsItem>(result->toInt());
}

}  // namespace tamrix
