#pragma once

#include "design/glass_icons.h"

#include <QWidget>

#include <optional>

namespace tamrix {

class GlassText;

// The tinted notice boxes of dialogs: `warning` (icon and text) and `info` (icon, a semi-bold
// title and an optional subtitle). Both are a rounded box tinted with their colour.
class GlassNoticeBox : public QWidget {
  Q_OBJECT
public:
  enum class Kind { warning, info };

  GlassNoticeBox(Kind kind, GlassIcon icon, const QString& title, const QString& subtitle, std::optional<QColor> color,
                 QWidget* parent = nullptr);

  QColor color() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  Kind _kind;
  GlassIcon _icon;
  std::optional<QColor> _color;
};

}  // namespace tamrix
