#pragma once

#include "design/glass_icons.h"
#include "design/glass_style.h"

#include <QAbstractButton>

#include <functional>

namespace tamrix {

// A button of the own profile drawn in one colour of the theme: a tinted tile with the icon above
// the label (the scan, share and copy row), or a full-width outlined row (the account actions).
// Takes Tab, Enter and Space; the label is its accessible name.
class ProfileToneButton : public QAbstractButton {
  Q_OBJECT
public:
  enum class Shape { tile, outline };
  using Tone = std::function<QColor(const GlassStyle&)>;

  ProfileToneButton(Shape shape, GlassIcon icon, const QString& label, Tone tone, std::function<void()> onTap,
                    QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  Shape _shape;
  GlassIcon _icon;
  Tone _tone;
};

}  // namespace tamrix
