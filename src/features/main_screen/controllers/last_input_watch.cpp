/*
 * Stamps the time of pointer, key, touch and wheel events through an application-wide event
 * filter, and answers how long ago the last one came.
 */
#include "features/main_screen/controllers/last_input_watch.h"

#include "core/clock.h"

#include <QCoreApplication>
#include <QEvent>

namespace tamrix {

LastInputWatch::LastInputWatch(Clock& clock, QObject* parent) : QObject(parent), _clock(clock) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

LastInputWatch::~LastInputWatch() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

std::chrono::milliseconds LastInputWatch::sinceLastInput() const {
  // With no input seen yet, the 24 hours pass for a long quiet spell, so a caller waiting for
  // quiet is not held up.
  if (!_lastMs) return std::chrono::hours(24);
  return std::chrono::milliseconds(std::max<int64_t>(0, _clock.monotonicMs() - *_lastMs));
}

bool LastInputWatch::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
    case QEvent::Wheel:
      _lastMs = _clock.monotonicMs();
      break;
    default:
      break;
  }
  // The base filter returns false, so the event still reaches its receiver.
  return QObject::eventFilter(watched, event);
}

}  // namespace tamrix
