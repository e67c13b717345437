#pragma once

#include <QCoroTask>
#include <QDate>

#include <optional>

class QWidget;

namespace tamrix {

// The notes' day filter: a month calendar over the window from the oldest to the newest note day,
// opened on `initial`; the picked day, none when dismissed.
class NotesDayPicker {
public:
  NotesDayPicker() = delete;

  static QCoro::Task<std::optional<QDate>> ask(QWidget* window, QDate first, QDate last, QDate initial);
};

}  // namespace tamrix
