/*
 * Turns two streams of connection states into failed and restored reports; both share `_awaiting`,
 * so a restore seen on one stream clears it for the other.
 */
#include "calls/webrtc/connection_restore_watch.h"

namespace tamrix {

ConnectionRestoreWatch::Report ConnectionRestoreWatch::onIceConnectionState(int state) {
  if (state == iceFailed || state == iceDisconnected) {
    _awaiting = true;
    return Report::failed;
  }
  // Connected followed by completed after one failure gives restored, then none.
  if (_awaiting && (state == iceConnected || state == iceCompleted)) {
    _awaiting = false;
    return Report::restored;
  }
  return Report::none;
}

ConnectionRestoreWatch::Report ConnectionRestoreWatch::onPeerConnectionState(int state) {
  if (state == peerFailed) {
    _awaiting = true;
    return Report::failed;
  }
  if (_awaiting && state == peerConnected) {
    _awaiting = false;
    return Report::restored;
  }
  return Report::none;
}

}  // namespace tamrix
