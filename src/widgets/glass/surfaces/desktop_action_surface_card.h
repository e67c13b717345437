#pragma once

#include "design/glass_icons.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QMargins>
#include <QWidget>

#include <functional>

namespace tamrix {

// The card of the desktop action surface: the icon, the title on one line and a close button,
// a divider, the scrolling content and an optional footer under another divider, its actions at
// the end of a padded row. Its height for a width is what its content takes at that width, so the
// content scrolls only where the window is too short for it.
class DesktopActionSurfaceCard : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  // For assistive tools a dialog named by its title.
  int paintedControlCount() const override { return 0; }
  PaintedControl paintedControl(int) const override { return {}; }
  QAccessible::Role paintedHostRole() const override { return QAccessible::Dialog; }

  DesktopActionSurfaceCard(GlassIcon icon, const QString& title, QWidget* content, QWidget* footer,
                           const QMargins& contentPadding, std::function<void()> onClose, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  GlassIcon _icon;
  QWidget* _header;
  QWidget* _footer;
  QWidget* _footerRow = nullptr;
  QWidget* _body;
};

}  // namespace tamrix
