#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <map>
#include <set>

namespace tamrix {

class ClockTimer;

// Which remote peer of the current call runs over which media transport, and what each side told
// the other about it. Every member holds one call only: the call's clean-up empties them all.
struct CallTransportPeers {
  std::set<int64_t> pending;     // capabilities sent, answer not decided yet
  std::set<int64_t> negotiated;  // QUIC media agreed
  std::set<int64_t> fallback;    // runs WebRTC after a fallback
  std::set<int64_t> pinned;      // WebRTC for the rest of the call: renegotiating is pointless
  std::set<int64_t> capabilitiesSent;
  std::set<int64_t> fallbackOfferSent;
  std::map<int64_t, QString> localSelections;   // last `transport-selected` sent
  std::map<int64_t, QString> remoteSelections;  // last `transport-selected` received
  std::map<int64_t, bool> remotePfsBundleV2;
  std::map<int64_t, ClockTimer*> probeTimers;
  std::map<int64_t, ClockTimer*> bootstrapTimers;

  static Json ids(const std::set<int64_t>& set) {
    Json list = Json::array();
    for (int64_t id : set) list.push_back(id);
    return list;
  }
  static Json selections(const std::map<int64_t, QString>& map) {
    Json out = Json::object();
    for (const auto& [peer, value] : map) out[std::to_string(peer)] = value.toStdString();
    return out;
  }
};

}  // namespace tamrix
