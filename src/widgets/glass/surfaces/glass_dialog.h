#pragma once

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QWidget>

#include <optional>
#include <vector>

class QScrollArea;

namespace tamrix {

class GlassOverlay;

// The centred dialog frame: an icon badge and the title above a divider, the scrolling content,
// and, when there are actions, a divider and the actions in a row at the end.
class GlassDialog : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  GlassDialog(GlassIcon icon, std::optional<QColor> iconColor, const QString& title, QWidget* content,
              std::vector<QWidget*> actions, QWidget* parent = nullptr);

  bool hasActionRow() const { return _hasActions; }
  QString title() const { return _title; }
  // Where the frame goes in a window: 24 from the edges (the keyboard inset more at the bottom),
  // at most 400 wide and 90 % of the window high, centred.
  static QRect placement(const QSize& window, QWidget* dialog, double keyboardInset = 0);
  // The frame's shadows in a style: an accent glow and a drop shadow, one soft shadow when
  // shadows are reduced.
  static std::vector<GlassShadow> frameShadows(const GlassStyle& style);
  // Shows `dialog` over `window` on a barrier of black at `barrierAlpha`.
  static GlassOverlay* open(QWidget* window, GlassDialog* dialog, double barrierAlpha = 0.54);

  QSize sizeHint() const override;
  // The height at a width: wrapped texts in the content are as tall as that width makes them, so
  // a dialog that fits gets no scroll bar.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // For assistive tools a dialog named by its title.
  int paintedControlCount() const override { return 0; }
  PaintedControl paintedControl(int) const override { return {}; }
  QAccessible::Role paintedHostRole() const override { return QAccessible::Dialog; }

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
