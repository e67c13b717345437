#pragma once

#include "features/tasks/controllers/create_task_options.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QWidget>

namespace tamrix {

// The task sheet's two mode cards side by side, "Локально" and "Приобщить к выполнению"; the
// current one filled with the accent gradient. Inert while the sheet submits.
class TaskModeCards : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  explicit TaskModeCards(QWidget* parent = nullptr);

  void setMode(CreateTaskMode mode);
  CreateTaskMode mode() const { return _mode; }
  QRectF cardRect(CreateTaskMode mode) const;
  QSize sizeHint() const override { return {360, 76}; }

  int paintedControlCount() const override { return 2; }
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;

Q_SIGNALS:
  void modeChosen(CreateTaskMode mode);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  CreateTaskMode _mode = CreateTaskMode::local;
};

}  // namespace tamrix
