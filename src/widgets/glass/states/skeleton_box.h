#pragma once

#include <QWidget>

class QVariantAnimation;

namespace tamrix {

// A loading placeholder: a rounded box in the muted glass fill with a bright band sweeping
// across it every 1.2 s for as long as it is shown. The band never paints outside the box.
class SkeletonBox : public QWidget {
  Q_OBJECT
public:
  // A width of 0 or less takes the width the layout gives.
  SkeletonBox(double width, double height, double radius, QWidget* parent = nullptr);

  double phase() const { return _phase; }
  // Sets the shimmer's phase (0..1) directly, for a still picture.
  void setPhase(double phase);
  bool isShimmering() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  double _radius;
  double _phase = 0;
  QVariantAnimation* _controller;
};

}  // namespace tamrix
