/*
 * Converts candidates to and from JSON: a bad required field rejects the whole candidate, while a
 * bad optional one keeps its default.
 */
#include "calls/quic_p2p/p2p_candidate.h"

#include "utils/map_readers.h"

namespace tamrix {

using namespace mapread;

std::optional<P2PCandidate> P2PCandidate::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* ip = present(value, "ip");
  const Json* port = present(value, "port");
  // Types are strict: a port given as the text "4433" or as 4433.0 yields no candidate rather than
  // a converted number.
  if (!ip || !ip->is_string() || !port || !port->is_number_integer()) return std::nullopt;
  P2PCandidate candidate;
  candidate.ip = toQString(ip->get<std::string>());
  candidate.port = port->get<int>();
  // A "type" of the wrong kind is ignored, not an error, so the candidate stays "srflx".
  if (const Json* type = present(value, "type"); type && type->is_string()) {
    candidate.type = toQString(type->get<std::string>());
  }
  if (const Json* priority = present(value, "priority"); priority && priority->is_number_integer()) {
    candidate.priority = priority->get<int>();
  }
  return candidate;
}

Json P2PCandidate::toJson() const {
  return Json{{"ip", toStd(ip)}, {"port", port}, {"type", toStd(type)}, {"priority", priority}};
}

QString P2PCandidate::address() const { return QStringLiteral("%1:%2").arg(ip).arg(port); }

}  // namespace tamrix
