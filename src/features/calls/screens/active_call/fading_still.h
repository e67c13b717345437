#pragma once

#include <QPixmap>
#include <QWidget>

namespace tamrix {

// A picture of what a view showed a moment ago, laid over it while it fades out, so a change of
// stage or tile reads as a cross-fade; clicks pass through to what lies under it.
class FadingStill : public QWidget {
  Q_OBJECT
public:
  FadingStill(QPixmap shot, QWidget* parent);

  void setOpacity(double opacity);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QPixmap _shot;
  double _opacity = 1;
};

}  // namespace tamrix
