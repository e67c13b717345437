#pragma once

#include "design/design_tokens.h"

#include <QObject>

#include <functional>
#include <memory>

class QPainter;
class QWidget;

namespace tamrix {

class PaintedControlHost;

// Keyboard focus among the pressable controls a widget paints. The host is one Tab stop in the
// window's chain; inside it Tab and Shift+Tab step through its enabled pressable controls in index
// order and leave it past the last (or before the first), so Tab is never trapped. Enter, Return
// and Space activate the focused control; Escape runs the host's dismiss action when it has one;
// the arrow keys follow `neighbour` when given. The host paints the ring with `paintRing`.
class PaintedControlFocus : public QObject {
  Q_OBJECT
public:
  PaintedControlFocus(QWidget* widget, PaintedControlHost* host);

  // Escape: dismisses the host when set (banners, toasts).
  void setDismiss(std::function<void()> dismiss);
  void setNeighbour(std::function<int(int from, int key)> neighbour);
  // A host that a click focuses for keys of its own (a list): a click chooses no control and
  // shows no ring; Tab then steps onto its first control.
  void setKeyboardEntryOnly(bool only) { _keyboardEntryOnly = only; }
  // The widget is a Tab stop while it has an enabled pressable control; call after they change.
  void refreshFocusPolicy();

  // The focused control while the widget has focus, else -1.
  int current() const;
  // Moves the focus ring to `index` (an enabled pressable control) and tells assistive tools.
  void setCurrent(int index);
  // The ring around the focused control, in the widget's glass style.
  void paintRing(QPainter& painter, const ColorTokens& colors, bool dark) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool _focusable(int index) const;
  int _step(int from, int delta) const;
  void _announce();

  QWidget* _widget;
  PaintedControlHost* _host;
  std::shared_ptr<const bool> _alive;
  std::function<void()> _dismiss;
  std::function<int(int, int)> _neighbour;
  int _current = -1;
  bool _keyboardEntryOnly = false;
};

}  // namespace tamrix
