/*
 * An event filter, owned by the control it watches, that turns key presses into a call of
 * `_activate`. Buttons pass their own `click()` and leave Space to Qt, while other controls supply
 * a callback and get Space as well.
 */
#include "widgets/glass/controls/glass_key_activation.h"

#include "logging/logger.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPointer>

namespace tamrix {

GlassKeyActivation::GlassKeyActivation(QWidget* control, std::function<void()> activate, bool space)
    : QObject(control), _control(control), _activate(std::move(activate)), _space(space) {
  // Replaces whatever policy the control had, so a caller that wants another one must set it after
  // `install`.
  control->setFocusPolicy(Qt::TabFocus);
  control->installEventFilter(this);
}

GlassKeyActivation* GlassKeyActivation::install(QAbstractButton* button) {
  QPointer<QAbstractButton> guard(button);
  return new GlassKeyActivation(
      button,
      [guard] {
        if (guard) guard->click();
      },
      false);
}

GlassKeyActivation* GlassKeyActivation::install(QWidget* control, std::function<void()> activate) {
  return new GlassKeyActivation(control, std::move(activate), true);
}

bool GlassKeyActivation::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _control || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Enter on the numeric pad carries `KeypadModifier`, which must not count as a modifier here.
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  const bool space = _space && key->key() == Qt::Key_Space;
  if ((!enter && !space) || mods != Qt::NoModifier) return false;
  event->accept();
  // The key is consumed even when nothing runs, so holding Enter activates once and a repeat does
  // not reach the control.
  if (key->isAutoRepeat() || !_control->isEnabled() || !_activate) return true;
  try {
    _activate();
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ keyboard activation failed"), QString::fromUtf8(e.what()));
  }
  return true;
}

}  // namespace tamrix
