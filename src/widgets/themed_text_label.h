#pragma once

#include "widgets/cached_height_label.h"

#include <QString>

#include <functional>

namespace tamrix {

struct GlassStyle;

// A text label whose look (its style sheet: colour, background, padding) is made from the glass
// style of the tree it is shown in, and made again whenever it is shown, moved to another parent
// or the style changes: a page built before it joined its window, or shown when the theme was
// switched, reads in the theme of the moment and never in the default style's colours. A sheet set
// on it from outside (`setStyleSheet`) is left alone from then on.
class ThemedTextLabel : public CachedHeightLabel {
  Q_OBJECT
public:
  using SheetFn = std::function<QString(const GlassStyle&)>;

  ThemedTextLabel(const QString& text, SheetFn sheet, QWidget* parent = nullptr);

  // The style sheet of a text in `colour` on no background.
  static SheetFn textIn(std::function<QColor(const GlassStyle&)> colour);
  void setSheet(SheetFn sheet);

protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void _apply();

  SheetFn _sheet;
  QString _applied;
};

}  // namespace tamrix
