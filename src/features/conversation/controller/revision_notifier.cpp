/*
 * Bumping counts and signals until disposal, which also cuts the connections made to the
 * notifier's signals.
 */
#include "features/conversation/controller/revision_notifier.h"

namespace tamrix {

void RevisionNotifier::bump() {
  if (_disposed) return;
  ++_value;
  Q_EMIT valueChanged(_value);
}

void RevisionNotifier::dispose() {
  _disposed = true;
  disconnect();
}

}  // namespace tamrix
