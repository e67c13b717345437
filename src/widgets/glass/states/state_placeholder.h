#pragma once

#include "design/glass_icons.h"
#include "design/glass_style.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace tamrix {

class GlassText;

// The shared look of the empty and error states: a centred column at most 360 wide with a round
// 96 px badge holding the icon, the title, the text and, when both a label and an action are
// given, a filled button.
class StatePlaceholder : public QWidget {
  Q_OBJECT
public:
  struct Look {
    GlassIcon icon = GlassIcon::none;
    std::function<QColor(const GlassStyle&)> iconColor;
    std::function<QColor(const GlassStyle&)> badgeBorder;
    GlassIcon buttonIcon = GlassIcon::none;
    double messageLineHeight = 1.0;
  };

  StatePlaceholder(Look look, const QString& title, const QString& message, const QString& actionLabel,
                   std::function<void()> action, QWidget* parent = nullptr);

  QString title() const;
  QString message() const;
  // Whether the button is shown: only with both a label and an action.
  bool hasButton() const { return _hasButton; }
  QString buttonLabel() const { return _buttonLabel; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  Look _look;
  QWidget* _column;
  GlassText* _title;
  GlassText* _message;
  bool _hasButton = false;
  QString _buttonLabel;
};

}  // namespace tamrix
