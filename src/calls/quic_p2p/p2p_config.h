#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

namespace tamrix {

// The network policy's "p2p" object: whether a one-to-one QUIC call may try a direct connection,
// which STUN servers tell each side its public address, and the time limits of one attempt.
struct P2PConfig {
  bool enabled = false;
  // No public server is built in: the policy (or the deployment) names the ones to use.
  QStringList stunServers;
  int holePunchTimeoutMs = 3000;
  int qualityProbeMs = 2000;
  bool fallbackToRelay = true;
  bool requireE2EE = true;

  // None, or a value that is not an object, gives the defaults (P2P off). `enabled` only for an
  // exact true; `fallbackToRelay` and `requireE2EE` off only for an exact false.
  static P2PConfig fromJson(const Json* value);
};

}  // namespace tamrix
