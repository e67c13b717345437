#pragma once

#include <QString>

namespace tamrix {

// How a peer of the call looks to the call screen and the panel; other parts of the call pass the
// member's name around as text.
enum class CallPeerPresence { connected, connecting, reconnecting, offline };

inline QString callPeerPresenceName(CallPeerPresence presence) {
  switch (presence) {
    case CallPeerPresence::connected:
      return QStringLiteral("connected");
    case CallPeerPresence::connecting:
      return QStringLiteral("connecting");
    case CallPeerPresence::reconnecting:
      return QStringLiteral("reconnecting");
    case CallPeerPresence::offline:
      break;
  }
  return QStringLiteral("offline");
}

}  // namespace tamrix
