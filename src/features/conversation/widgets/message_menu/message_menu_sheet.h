#pragma once

#include "features/conversation/screen_state/message_menu.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace tamrix {

class GlassOverlay;

// The message sheet of a file row's "more" button: a bottom panel with 24 px top corners, a drag
// handle, the quick reaction bar (only when the message can take a reaction), a divider and one
// large row an action. A tap closes the sheet first and then runs its choice; a reaction chosen
// here plays no burst.
class MessageMenuSheet {
public:
  struct Model {
    std::vector<MessageMenu::SheetRow> rows;
    // None: no reaction bar.
    std::function<void(const QString& emoji)> onReaction;
  };

  MessageMenuSheet() = delete;

  static GlassOverlay* open(QWidget* window, Model model);
  // The rows' widgets of an open sheet, in order, and its reaction bar (none without one).
  static std::vector<QWidget*> rowsOf(GlassOverlay* sheet);
  static QWidget* reactionBarOf(GlassOverlay* sheet);
};

// The sheet of the sixteen extended reactions behind "➕": 44 × 44 tiles flowing in rows. A tap
// closes it and then hands the emoji on; no burst follows.
class ExtendedReactionPicker {
public:
  ExtendedReactionPicker() = delete;
  static GlassOverlay* open(QWidget* window, std::function<void(const QString& emoji)> onReaction);
  static std::vector<QWidget*> tilesOf(GlassOverlay* picker);
};

// "Информация о сообщении": the message's type, status, time and uuid lines, and "Закрыть".
class MessageInfoDialog {
public:
  MessageInfoDialog() = delete;
  static GlassOverlay* open(QWidget* window, const QStringList& lines);
};

}  // namespace tamrix
