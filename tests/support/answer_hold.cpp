/*
 * Opens the gate once; state changes before the signal reaches listeners.
 */
#include "support/answer_hold.h"

namespace tamrix::testing {

void AnswerHold::release() {
  if (_released) return;
  _released = true;
  _waiting = 0;
  Q_EMIT released();
}

}  // namespace tamrix::testing
