#pragma once

#include "design/glass_icons.h"

#include <QAbstractButton>

#include <functional>
#include <vector>

class QVariantAnimation;

namespace tamrix {

// The primary action of glass dialogs: a gradient pill (accent to violet unless given) with a
// white icon and label. Without an action it is dimmed and casts no shadow; while loading it
// shows a white spinner in place of the icon and ignores presses, keeping its colours.
class GlassGradientButton : public QAbstractButton {
  Q_OBJECT
public:
  GlassGradientButton(GlassIcon icon, const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr);

  void setGradientColors(std::vector<QColor> colors);
  void setLoading(bool loading);
  bool isLoading() const { return _loading; }
  void setAction(std::function<void()> onPressed);
  bool canPress() const { return _onPressed && !_loading; }

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  std::vector<QColor> _colors() const;

  GlassIcon _icon;
  std::function<void()> _onPressed;
  std::vector<QColor> _gradient;
  bool _loading = false;
  QVariantAnimation* _spin;
  double _spinPhase = 0;
};

}  // namespace tamrix
