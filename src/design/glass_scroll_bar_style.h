#pragma once

#include <QProxyStyle>

class QScrollBar;

namespace tamrix {

// The glass look of the toolkit's scroll bars: a thin handle in the text colour of the nearest
// theme host's style on no track, 10 px across, 2 px in from the bar's edges and 2 px more from
// its sides, at least 32 px long, stronger while hovered or dragged; no arrow buttons. One shared
// instance paints every such bar and reads the colours from the bar's own theme host as it paints,
// so a bar takes a new theme without being set again, and no bar parses a style sheet.
class GlassScrollBarStyle : public QProxyStyle {
public:
  // The process's one instance, made on first use and owned by the application.
  static GlassScrollBarStyle* instance();
  // Gives `bar` the look (once: a bar already in it is left alone).
  static void apply(QScrollBar* bar);

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
  void polish(QWidget* widget) override;
  using QProxyStyle::polish;

private:
  GlassScrollBarStyle();
};

}  // namespace tamrix
