#pragma once

#include "services/notes/note_entry.h"

#include <QCoroTask>
#include <QPointer>

#include <optional>

class QWidget;

namespace tamrix {

class GlassOverlay;

// "Действия заметки": a bottom sheet of the note's tiles, "К источнику" (with a source link only),
// "Переслать в..." (read "Пересылка..." and disabled while forwarded), "Редактировать заметку",
// "Закрепить" or "Открепить" and the red "Удалить". Every tile closes the sheet with its action.
class NoteActionsSheet {
public:
  enum class Action { openSource, forward, edit, pin, remove };
  NoteActionsSheet() = delete;

  static QCoro::Task<std::optional<Action>> ask(QWidget* window, NoteEntry note, bool forwarding,
                                                QPointer<GlassOverlay>* shown = nullptr);
};

}  // namespace tamrix
