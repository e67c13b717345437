#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tamrix {

// One address a P2P peer may be reached at: its own interface ("host") or the public address a
// STUN server saw ("srflx"). Higher priority is dialled first.
struct P2PCandidate {
  QString ip;
  int port = 0;
  QString type = QStringLiteral("srflx");
  int priority = 0;

  // "ip" must be text and "port" an integer; "type" defaults to "srflx", "priority" to 0.
  static std::optional<P2PCandidate> fromJson(const Json& value);
  Json toJson() const;
  // "ip:port", the form the transport dials.
  QString address() const;

  bool operator==(const P2PCandidate&) const = default;
};

}  // namespace tamrix
