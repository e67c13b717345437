#pragma once

#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tamrix {

class PaintedControlHost;

// The accessible node of one painted control: role, name, description and state read live from
// its host, the rectangle on screen, and Press for pressable controls, which acts as a click.
class PaintedControlAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
  PaintedControlAccessible(QWidget* widget, PaintedControlHost* host, int index);

  int index() const { return _index; }
  QWidget* hostWidget() const { return _widget; }

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override;
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  QStringList actionNames() const override;
  void doAction(const QString& actionName) override;
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
  QPointer<QWidget> _widget;
  PaintedControlHost* _host;
  std::shared_ptr<const bool> _alive;
  int _index;
};

}  // namespace tamrix
