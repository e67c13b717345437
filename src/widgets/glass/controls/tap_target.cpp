/*
 * Runs its action on a release inside its own rectangle, whichever mouse button it was; with an
 * empty action the release does nothing.
 */
#include "widgets/glass/controls/tap_target.h"

#include <QMouseEvent>

namespace tamrix {

TapTarget::TapTarget(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(std::move(onTap)) {}

void TapTarget::mousePressEvent(QMouseEvent* event) { event->accept(); }

void TapTarget::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->position().toPoint()) && _onTap) _onTap();
}

}  // namespace tamrix
