#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tamrix {

// The server's steering of one running call: the quality profile, the revision that orders
// policies, the routing mode (plain mesh, or mesh plus an SFU), forced relaying, and the periods
// of the client's own quality loops. Built only from the server's map, leniently: a value that
// cannot be read gives the field's default.
class CallQosPolicy {
public:
  QString profile = QStringLiteral("balanced");
  int revision = 1;
  QString routingMode = QStringLiteral("mesh");
  bool forceRelay = false;
  int telemetryIntervalSec = 8;
  int statsIntervalSec = 4;
  int keyRotationIntervalSec = 120;
  bool antiDowngrade = true;
  QString policyEpoch = QStringLiteral("policy-1");
  bool sfuAvailable = false;
  std::optional<int> minAudioBitrateKbps;
  std::optional<QString> preferredIceTransportPolicy;

  // `map` is expected to be a text-keyed map; anything else gives the defaults.
  static CallQosPolicy fromMap(const Json& map);
  // Whether `value` is a policy map at all (a map with text keys); anything else is ignored.
  static bool isPolicyMap(const Json& value) { return value.is_object(); }

  bool isSfuHybrid() const { return routingMode == QLatin1String("sfu_hybrid"); }

private:
  static int _asInt(const Json& value, int fallback);
  static bool _asBool(const Json& value, bool fallback);
  static std::optional<int> _asNullableInt(const Json& value);
};

}  // namespace tamrix
