#pragma once

#include "core/json.h"
#include "services/policy/audio_profile_policy.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace tamrix {

// The network policy as the server pushes it, normalised: every value read leniently, bounded,
// defaulted. Its canonical text (compact JSON in a fixed member order) is also its fingerprint.
struct ClientNetworkPolicy {
  static constexpr int kDefaultTtlSec = 3600;
  static constexpr int kMinTtlSec = 60;

  int64_t policyVersion = 1;
  int64_t ttlSec = kDefaultTtlSec;
  bool globalEnabled = false;
  // Route mode per service name ("useGlobal", "legacy", "quic"); every routed service is present.
  std::map<QString, QString> services;
  QString mediaFrameE2EE = QStringLiteral("useLocal");
  QString e2eSignaling = QStringLiteral("useLocal");
  QString strictE2ESignaling = QStringLiteral("useLocal");
  QString pfs = QStringLiteral("useLocal");
  QString strictE2EECalls = QStringLiteral("useLocal");
  QString quicFrameE2EE = QStringLiteral("useLocal");
  QString forceOpusCodec = QStringLiteral("useLocal");
  QString adaptiveJitterBuffer = QStringLiteral("useLocal");
  bool callsMediaDirectAudioOnly = true;
  bool disableQuicForVideoCalls = true;
  bool disableQuicForGroupCalls = true;
  bool allowQuicMediaOverVpn = false;
  int64_t quicCapabilityProbeTimeoutMs = 3000;
  int64_t quicCapabilityProbeTimeoutGroupMs = 5000;
  QStringList quicCapabilityProbeDeferTriggers = defaultDeferTriggers();
  AudioProfilePolicy audioProfile = AudioProfilePolicy::defaultProfile();
  // The P2P policy of QUIC call media, kept as the server sent it (calls read it from the cached
  // canonical text); none when the server sent no such object, and then left out of the text.
  std::optional<Json> p2p;

  static QStringList defaultDeferTriggers() {
    return {QStringLiteral("participants_list"), QStringLiteral("allowed_participants_refresh")};
  }

  // Reads a policy object (anything else counts as an empty one).
  static ClientNetworkPolicy fromPayload(const Json& payload);
  Json toJson() const;
  // Compact JSON of `toJson`.
  QString canonicalText() const;

  // The value readers of the policy.
  static bool parseBool(const Json* value, bool fallback = false);
  static int64_t parsePositiveInt(const Json* value, int64_t fallback);
  static QString parseConstraintMode(const Json* value);
  static QStringList parseStringList(const Json* value);
  static QString parseRouteMode(const Json* value);

  bool operator==(const ClientNetworkPolicy&) const = default;
};

}  // namespace tamrix
