#pragma once

namespace tamrix {

// Whether a peer's connection failed and came back: a failure of the peer connection, or ICE
// failing or disconnecting, arms it; the first connected state after that (a connected peer
// connection, or ICE connected or completed, whichever comes first) is the one restore.
class ConnectionRestoreWatch {
public:
  enum class Report { none, failed, restored };
  // webrtcbin's orders: ICE new, checking, connected, completed, failed, disconnected, closed;
  // peer connection new, connecting, connected, disconnected, failed, closed.
  enum IceState { iceNew, iceChecking, iceConnected, iceCompleted, iceFailed, iceDisconnected, iceClosed };
  enum PeerState { peerNew, peerConnecting, peerConnected, peerDisconnected, peerFailed, peerClosed };

  Report onIceConnectionState(int state);
  Report onPeerConnectionState(int state);
  bool awaitingRestore() const { return _awaiting; }
  void reset() { _awaiting = false; }
  // A connection made anew in place of a failed one still owes its owner the restore.
  void arm() { _awaiting = true; }

private:
  bool _awaiting = false;
};

}  // namespace tamrix
