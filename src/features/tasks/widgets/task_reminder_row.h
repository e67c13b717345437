#pragma once

#include "widgets/glass/controls/painted_control_host.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace tamrix {

// The task sheet's reminder row: "Добавить напоминание" / "Без напоминания" with a chevron, or
// "Напоминание" with its time and a clear button ("Очистить").
class TaskReminderRow : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  explicit TaskReminderRow(QWidget* parent = nullptr);

  // The reminder as shown ("05.03.2025 09:07"), none without one.
  void setReminder(std::optional<QString> shown);
  const std::optional<QString>& reminder() const { return _shown; }
  QRectF clearRect() const;
  QSize sizeHint() const override { return {360, 58}; }

  // The row, and its clear button while a reminder is set.
  int paintedControlCount() const override { return _shown ? 2 : 1; }
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;

Q_SIGNALS:
  void pressed();
  void cleared();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

private:
  std::optional<QString> _shown;
};

}  // namespace tamrix
