#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

#include <vector>

namespace tamrix {

// Plain descriptions of decorations, kept free of any widget type so that services and widgets
// share them; the widgets turn them into painter calls.

struct ShadowSpec {
  QColor color;
  QPointF offset;
  double blurRadius = 0.0;
};

// A linear gradient between two alignment points (-1..1 on each axis, (0, 0) the centre).
struct GradientSpec {
  QPointF begin{-1.0, -1.0};
  QPointF end{1.0, 1.0};
  std::vector<QColor> colors;
};

struct BorderSpec {
  QColor color;
  double width = 1.0;
};

struct BoxDecorationSpec {
  GradientSpec gradient;
  double cornerRadius = 0.0;
  BorderSpec border;
  std::vector<ShadowSpec> shadows;
};

struct TextStyleSpec {
  QString family;
  double fontSize = 14.0;
  int weight = 400;
  double letterSpacing = 0.0;
  // Line height as a multiple of the font size.
  double height = 1.0;

  QFont toFont() const;
};

}  // namespace tamrix
