#include "widgets/themed_text_label.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QEvent>

namespace tamrix {

ThemedTextLabel::ThemedTextLabel(const QString& text, SheetFn sheet, QWidget* parent)
    : CachedHeightLabel(text, parent), _sheet(std::move(sheet)) {
  _apply();
}

ThemedTextLabel::SheetFn ThemedTextLabel::textIn(std::function<QColor(const GlassStyle&)> colour) {
  return [colour = std::move(colour)](const GlassStyle& style) {
    return QStringLiteral("color: %1; background: transparent;").arg(colour(style).name(QColor::HexArgb));
  };
}

void ThemedTextLabel::setSheet(SheetFn sheet) {
  _sheet = std::move(sheet);
  _apply();
}

void ThemedTextLabel::showEvent(QShowEvent* event) {
  _apply();
  CachedHeightLabel::showEvent(event);
}

void ThemedTextLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) _apply();
  CachedHeightLabel::changeEvent(event);
}

void ThemedTextLabel::_apply() {
  // A sheet set from outside (a badge's, a sample's) belongs to whoever set it.
  if (!_sheet || styleSheet() != _applied) return;
  const QString sheet = _sheet(glassStyleOf(this));
  // Setting a sheet sends a style change of its own: only a new one is set.
  if (sheet == _applied) return;
  _applied = sheet;
  setStyleSheet(sheet);
}

}  // namespace tamrix
