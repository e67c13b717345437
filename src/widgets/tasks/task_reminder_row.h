#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace tamrix {

// The task sheet's reminder row: "Добавить напоминание" / "Без напоминания" with a chevron, or
// "Напоминание" with its time and a clear button ("Очистить").
class TaskReminderRow : public QWidget {
  Q_OBJECT
public:
  explicit TaskReminderRow(QWidget* parent = nullptr);

  // The reminder as shown ("05.03.2025 09:07"), none without one.
  void setReminder(std::optional<QString> shown);
  const std::optional<QString>& reminder() const { return _shown; }
  QRectF clearRect() const;
  QSize sizeHint() const override { return {360, 58}; }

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
