#pragma once

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>

#include <memory>
#include <vector>

namespace tamrix {

class PaintedControlHost;

// The node of a widget that paints its own controls: the host's role and name, a child per
// painted control (created on first use and kept while the widget lives), then the nodes of its
// real child widgets. A host that is itself one control offers Press.
class PaintedHostAccessible : public QAccessibleWidget {
public:
  PaintedHostAccessible(QWidget* widget, PaintedControlHost* host);
  ~PaintedHostAccessible() override;

  QAccessible::Role role() const override;
  QString text(QAccessible::Text t) const override;
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;

  QStringList actionNames() const override;
  void doAction(const QString& actionName) override;

private:
  // The host's painted controls, none once the host side is gone.
  int _paintedCount() const;

  PaintedControlHost* _host;
  std::shared_ptr<const bool> _alive;
  mutable std::vector<QAccessible::Id> _children;
};

}  // namespace tamrix
