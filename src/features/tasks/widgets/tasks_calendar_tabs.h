#pragma once

#include "design/glass_icons.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QString>
#include <QWidget>

#include <vector>

namespace tamrix {

class PaintedControlFocus;

// The calendar's three tabs, "Список", "Месяц" and "Неделя", painted as one segmented bar; one Tab
// stop whose tabs Tab, the arrows, Enter and Space reach, each an accessible page tab.
class TasksCalendarTabs : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  static constexpr int kHeight = 44;

  explicit TasksCalendarTabs(QWidget* parent = nullptr);

  int current() const { return _current; }
  void setCurrent(int index);
  QRectF tabRect(int index) const;

  QSize sizeHint() const override { return {360, kHeight}; }
  int paintedControlCount() const override { return int(_tabs.size()); }
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  int focusedPaintedControl() const override;
  QAccessible::Role paintedHostRole() const override { return QAccessible::PageTabList; }

Q_SIGNALS:
  void tabSelected(int index);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  struct Tab {
    GlassIcon icon;
    QString label;
  };
  std::vector<Tab> _tabs;
  int _current = 0;
  PaintedControlFocus* _keys;
};

}  // namespace tamrix
