#pragma once

#include "design/glass_icons.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QScrollArea;

namespace tamrix {

// One row of an action list: no action disables it.
struct GlassActionItem {
  GlassIcon icon = GlassIcon::none;
  QString label;
  std::function<void()> action;
  bool destructive = false;
  // The current choice of a menu: drawn in the primary colour, and checked for assistive tools.
  bool highlighted = false;
};

// The list of actions inside sheets, panels and menus: rows separated by hairlines in a glass
// panel; it scrolls within 400 px past eight rows, or within the given maximum height.
class GlassActionList : public QWidget {
  Q_OBJECT
public:
  GlassActionList(std::vector<GlassActionItem> items, std::function<void()> onItemTap,
                  std::optional<double> cornerRadius = std::nullopt, std::optional<double> maxHeight = std::nullopt,
                  QWidget* parent = nullptr);

  bool scrolls() const { return _scrolls; }
  int rowCount() const { return int(_rows.size()); }
  QWidget* row(int i) const { return _rows.at(size_t(i)); }
  // The row the keyboard is on, drawn as the one under the pointer and scrolled into view; -1 for
  // none. For a surface that moves through its rows by keys without taking the focus.
  void setCurrentRow(int index);
  int currentRow() const { return _current; }

protected:
  void changeEvent(QEvent* event) override;

private:
  void _applyScrollBarLook();
  std::vector<QWidget*> _rows;
  bool _scrolls = false;
  int _current = -1;
  QScrollArea* _scroll = nullptr;
};

}  // namespace tamrix
