#pragma once

#include "widgets/glass/controls/painted_control_host.h"

#include <QWidget>

namespace tamrix {

// The footer of the creation sheets: "Отмена" and the sheet's action of equal width, 12 px apart.
// The action is drawn faint and takes no taps until it can run; while it runs its label gives way
// to a small spinner and "Отмена" is inert too.
class SheetActionFooter : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  SheetActionFooter(QString actionLabel, double inertOpacity, QWidget* parent = nullptr);

  void setCanSubmit(bool canSubmit);
  void setBusy(bool busy);
  bool canSubmit() const { return _canSubmit; }
  bool isBusy() const { return _busy; }
  QRectF cancelRect() const;
  QRectF submitRect() const;

  int paintedControlCount() const override { return 2; }
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  QSize sizeHint() const override { return {360, 64}; }

Q_SIGNALS:
  void cancelled();
  void submitted();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QString _label;
  double _inertOpacity;
  bool _canSubmit = false;
  bool _busy = false;
};

}  // namespace tamrix
