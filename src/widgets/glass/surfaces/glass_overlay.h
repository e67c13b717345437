#pragma once

#include "design/glass_style.h"

#include <QCoroTask>
#include <QEasingCurve>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace tamrix {

class TransitionEffect;

// A modal layer over a whole window: a barrier colour, one card placed by a rule, an entrance
// and exit animation, and a result. A tap on the barrier or Escape closes it with none when it
// is dismissible. Dialogs, sheets, side panels and popovers are all shown through it. Opening
// moves the keyboard focus onto the card's first control, Tab stays inside the layer, and the
// focus goes back to where it was when the layer closes.
class GlassOverlay : public QWidget {
  Q_OBJECT
public:
  struct Transition {
    int enterMs = 200;
    int exitMs = 150;
    QEasingCurve enterCurve = QEasingCurve::OutCubic;
    QEasingCurve exitCurve = QEasingCurve::InCubic;
    double fromScale = 1.0;
    QPointF scaleOrigin{0.5, 0.5};
    double slideFraction = 0;  // of the card's width, from the right
  };
  // Where the card goes for a window size; given the card's size hint for its width.
  using Placement = std::function<QRect(const QSize& window, QWidget* card)>;

  GlassOverlay(QWidget* window, const QColor& barrier, bool dismissible = true);
  ~GlassOverlay() override;

  void setCard(QWidget* card, Placement placement);
  void setTransition(const Transition& transition) { _transition = transition; }
  // Shadows of the card's frame (its geometry less `frameInset`), painted by the layer under the
  // card so that they are not cut off at the card's own edges.
  void setCardShadows(double radius, std::vector<GlassShadow> shadows, const QMargins& frameInset = {});
  QWidget* card() const { return _card; }
  QColor barrierColor() const { return _barrier; }

  // Shows the layer and runs its entrance.
  void open();
  // Closes with `result` (invalid for none) and runs the exit; the layer deletes itself after.
  void close(const QVariant& result = {});
  bool isClosing() const { return _closing; }
  // The entrance's progress, 0 … 1 (1 once the layer is fully in).
  double progress() const { return _progress; }

  // Completes with the result, or none when dismissed or when the window went away.
  static QCoro::Task<std::optional<QVariant>> result(QPointer<GlassOverlay> overlay);

Q_SIGNALS:
  void closed(const QVariant& result);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Tab and Shift+Tab cycle through the card's controls and never leave the layer.
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void _relayout();
  void _setProgress(double t);
  std::vector<QWidget*> _tabStops() const;
  void _restoreFocus();

  QPointer<QWidget> _window;
  QColor _barrier;
  bool _dismissible;
  QWidget* _card = nullptr;
  Placement _placement;
  Transition _transition;
  double _shadowRadius = 0;
  std::vector<GlassShadow> _shadows;
  QMargins _frameInset;
  QVariantAnimation* _anim;
  double _progress = 0;
  bool _closing = false;
  bool _emitted = false;
  // Where the keyboard focus was before the layer opened; it goes back there when it closes.
  QPointer<QWidget> _previousFocus;
};

}  // namespace tamrix
