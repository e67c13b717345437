#pragma once

#include "design/glass_style.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QWidget>

#include <functional>

namespace tamrix {

// A text painted in a colour and font taken from the glass style at paint time, so a theme
// switch recolours it without rebuilding the view. Wraps to its width unless single-line, in
// which case a long text is cut with an ellipsis. Assistive tools read it as static text.
class GlassText : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  using ColorFn = std::function<QColor(const GlassStyle&)>;

  GlassText(const QString& text, double pixelSize, int weight, ColorFn color, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return _text; }
  void setAlignment(Qt::Alignment alignment);
  void setSingleLine(bool singleLine);
  void setMaxLines(int lines);
  void setItalic(bool italic);
  void setLineHeight(double factor);
  void setColor(ColorFn color);
  void setWeight(int weight);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return !_singleLine; }
  int heightForWidth(int width) const override;

  int paintedControlCount() const override { return 0; }
  PaintedControl paintedControl(int) const override { return {}; }
  QAccessible::Role paintedHostRole() const override { return QAccessible::StaticText; }
  QString paintedHostName() const override { return _text; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QFont _font() const;
  QString _elided(int width) const;

  QString _text;
  double _pixelSize;
  int _weight;
  ColorFn _color;
  Qt::Alignment _alignment = Qt::AlignLeft | Qt::AlignVCenter;
  bool _singleLine = false;
  bool _italic = false;
  int _maxLines = 0;
  double _lineHeight = 1.0;
};

}  // namespace tamrix
