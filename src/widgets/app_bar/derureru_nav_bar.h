#pragma once

#include "layout/nav_bar_metrics.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class PaintedControlFocus;
class UnreadTotalSource;

// The floating bar of the four main tabs: a sliding pill over the current tab, the unread badge on
// the chats tab, a tap selects a tab and a sideways drag moves the pill to another. It owns no tab
// state: the owner passes the current index and decides what a selection does.
class DerureruNavBar : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  using SelectionHandler = std::function<void(int index)>;

  DerureruNavBar(int currentIndex, SelectionHandler onSelected, UnreadTotalSource* unread = nullptr,
                 QWidget* parent = nullptr);
  ~DerureruNavBar() override;

  void setCurrentIndex(int index);
  int currentIndex() const { return _current; }
  // The theme's icon size; none: the bar's own base of 26. The bar takes it from the glass style
  // it paints in whenever that changes; `metricsChanged` tells an owner that places it by hand.
  void setThemeIconSize(std::optional<double> size);
  std::optional<double> themeIconSize() const { return _themeIconSize; }
  // The window width the slots are fitted to.
  void setWindowWidth(double width);
  NavBarMetrics metrics() const { return NavBarMetrics::compute(_themeIconSize, _windowWidth); }

  double dragOffset() const { return _dragOffset; }
  double visualPosition() const;
  // The gesture was cancelled: the pill returns and nothing is selected.
  void cancelDrag();
  int badgeCount() const;
  // The label of slot `index` as a screen reader reads it.
  QString slotLabel(int index) const;
  QRectF slotRect(int index) const;

  QSize sizeHint() const override;

  int paintedControlCount() const override { return NavBarMetrics::kSlots; }
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  QAccessible::Role paintedHostRole() const override { return QAccessible::PageTabList; }

Q_SIGNALS:
  // The bar's measures changed (the theme's icon size): its size hint is new.
  void metricsChanged();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

private:
  int _slotAt(const QPointF& point) const;
  void _endDrag();

  int _current = 0;
  SelectionHandler _onSelected;
  UnreadTotalSource* _unread = nullptr;
  std::optional<double> _themeIconSize;
  double _windowWidth = 400;
  double _dragOffset = 0;
  bool _dragCancelled = false;
  bool _pressed = false;
  bool _dragging = false;
  QPointF _pressPos;
  QPointF _lastPos;
  std::unique_ptr<PaintedControlFocus> _focus;
};

}  // namespace tamrix
