#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

namespace tamrix {

class GlassOverlay;

// "Редактировать задачу": the title in a field of up to two lines ("Название задачи"), with
// "Отмена" and "Сохранить", which closes with the text trimmed.
class TaskTitleDialog {
public:
  static GlassOverlay* open(QWidget* window, const QString& title);
  static QCoro::Task<std::optional<QString>> ask(QPointer<QWidget> window, QString title);
};

}  // namespace tamrix
