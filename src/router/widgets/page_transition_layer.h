#pragma once

#include "router/route_transitions.h"

#include <QPixmap>
#include <QWidget>

namespace tamrix {

// Paints a page transition over the page stack: the lower page and the upper page as snapshots,
// each with its look of the moment. Shown only while a transition runs. A page taken without an
// alpha channel (the lower page is taken over the window's colour) is known to cover what it hides.
class PageTransitionLayer : public QWidget {
  Q_OBJECT
public:
  explicit PageTransitionLayer(QWidget* parent);

  void begin(const QPixmap& lower, const QPixmap& upper);
  void setLooks(const PageLook& lower, const PageLook& upper);
  void end();

  const PageLook& lowerLook() const { return _lowerLook; }
  const PageLook& upperLook() const { return _upperLook; }

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void _paintPage(QPainter& painter, const QPixmap& page, const PageLook& look);
  bool _covers(const QPixmap& page, const PageLook& look) const;

  QPixmap _lower;
  QPixmap _upper;
  PageLook _lowerLook;
  PageLook _upperLook;
};

}  // namespace tamrix
