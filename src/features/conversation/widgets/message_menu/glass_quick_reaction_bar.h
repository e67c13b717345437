#pragma once

#include "design/backdrop_blur_cache.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace tamrix {

// The message sheet's row of the eight quick reactions: 38 × 38 buttons with the emoji at 28 px on
// a blurred, bordered panel of 28 px corners. A tap hands the emoji to the callback.
class GlassQuickReactionBar : public QWidget {
  Q_OBJECT
public:
  explicit GlassQuickReactionBar(std::function<void(const QString& emoji)> onReaction, QWidget* parent = nullptr);

  std::vector<QWidget*> buttons() const { return _buttons; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::vector<QWidget*> _buttons;
  BackdropBlurCache _blur;
};

}  // namespace tamrix
