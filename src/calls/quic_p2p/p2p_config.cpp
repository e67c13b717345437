/*
 * Reads the policy's P2P settings field by field over the struct's defaults, so a missing field
 * never invalidates the others.
 */
#include "calls/quic_p2p/p2p_config.h"

#include "utils/map_readers.h"

namespace tamrix {

using namespace mapread;

P2PConfig P2PConfig::fromJson(const Json* value) {
  P2PConfig config;
  if (!value || !value->is_object()) return config;
  const Json& map = *value;
  config.enabled = isTrue(map, "enabled");
  if (const Json* servers = present(map, "stunServers"); servers && servers->is_array()) {
    for (const Json& server : *servers) {
      // An entry without a text form is skipped; the rest keep their order, which is the order
      // _gather probes them in.
      if (std::optional<QString> text = textForm(&server)) config.stunServers << *text;
    }
  }
  if (std::optional<int64_t> ms = intAt(map, {"holePunchTimeoutMs"})) config.holePunchTimeoutMs = int(*ms);
  if (std::optional<int64_t> ms = intAt(map, {"qualityProbeMs"})) config.qualityProbeMs = int(*ms);
  const Json* fallback = present(map, "fallbackToRelay");
  // Written as a double negative so that absence, null, 0 or the text "false" leaves it on.
  config.fallbackToRelay = !(fallback && fallback->is_boolean() && !fallback->get<bool>());
  const Json* e2ee = present(map, "requireE2EE");
  config.requireE2EE = !(e2ee && e2ee->is_boolean() && !e2ee->get<bool>());
  return config;
}

}  // namespace tamrix
