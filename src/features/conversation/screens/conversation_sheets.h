#pragma once

#include "design/glass_icons.h"
#include "features/conversation/screen_state/conversation_file_actions.h"
#include "features/conversation/screen_state/conversation_selection.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace tamrix {

class GlassOverlay;

// The modal sheets of selection mode over the conversation's window: the delete scopes (one
// message or several) and the selection's actions. Each is a glass bottom sheet over a barrier of
// black at 56 %; its tiles close it with their answer, "Отмена" and a dismissal with none.
class ConversationSheets {
public:
  static constexpr double kBarrierAlpha = 0.56;

  ConversationSheets() = delete;

  // Open without waiting; the overlay carries the answer (the scope text, the item's number).
  static GlassOverlay* openScopeSheet(QWidget* window, const ConversationSelection::ScopeSheet& sheet);
  static GlassOverlay* openActionsSheet(QWidget* window, const ConversationSelection::ActionsSheet& sheet);
  // The file sheet: the file's type in small secondary text over its entries, "Отмена" below.
  static GlassOverlay* openFileSheet(QWidget* window, const ConversationFileActions::Sheet& sheet);
  // Opens a sheet of `content` with the heights, icon and title given; the shared frame.
  static GlassOverlay* openSheet(QWidget* window, GlassIcon icon, const QString& title,
                                 const ConversationSelection::SheetHeights& heights, QWidget* content, QWidget* footer);

  static QCoro::Task<std::optional<QString>> pickScope(QPointer<QWidget> window,
                                                       ConversationSelection::ScopeSheet sheet);
  static QCoro::Task<std::optional<ConversationSelection::ActionsItem>> pickAction(
      QPointer<QWidget> window, ConversationSelection::ActionsSheet sheet);
  static QCoro::Task<std::optional<ConversationFileActions::Entry>> pickFileEntry(QPointer<QWidget> window,
                                                                                  ConversationFileActions::Sheet sheet);
};

}  // namespace tamrix
