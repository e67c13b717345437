#pragma once

#include "design/glass_icons.h"

#include <QWidget>

#include <optional>
#include <vector>

class QScrollArea;

namespace tamrix {

// The centred dialog frame: an icon badge and the title above a divider, the scrolling content,
// and, when there are actions, a divider and the actions in a row at the end.
class GlassDialog : public QWidget {
  Q_OBJECT
public:
  GlassDialog(GlassIcon icon, std::optional<QColor> iconColor, const QString& title, QWidget* content,
              std::vector<QWidget*> actions, QWidget* parent = nullptr);

  bool hasActionRow() const { return _hasActions; }
  QString title() const { return _title; }
  // Where the frame goes in a window: 24 from the edges (the keyboard inset more at the bottom),
  // at most 400 wide and 90 % of the window high, centred.
  static QRect placement(const QSize& window, QWidget* dialog, double keyboardInset = 0);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QColor _iconColor() const;

  GlassIcon _icon;
  std::optional<QColor> _customIconColor;
  QString _title;
  bool _hasActions;
  QWidget* _header;
  QWidget* _actions = nullptr;
  QScrollArea* _scroll;
};

}  // namespace tamrix
