#pragma once

#include "widgets/glass/controls/painted_control_host.h"

#include <QWidget>

namespace tamrix {

// The banner above the chat list while requests to chat are pending: "Запросы на общение" and
// "Новых запросов: " with the count. A tap opens the requests sheet.
class InvitesBanner : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  explicit InvitesBanner(int count, QWidget* parent = nullptr);

  void setCount(int count);
  int count() const { return _count; }
  QString subtitle() const { return QStringLiteral("Новых запросов: ") + QString::number(_count); }

  int paintedControlCount() const override { return 0; }
  PaintedControl paintedControl(int) const override { return {}; }
  QAccessible::Role paintedHostRole() const override { return QAccessible::Button; }
  QString paintedHostName() const override;
  bool isPressableHost() const override { return true; }
  void pressHost() override { Q_EMIT tapped(); }

  QSize sizeHint() const override { return {360, 64}; }

Q_SIGNALS:
  void tapped();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  int _count;
};

}  // namespace tamrix
