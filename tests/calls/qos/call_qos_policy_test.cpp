// The server's QoS policy as the client reads it, and the two rules of the start-up module: the
// mode a call starts in and which policy changes wait for the end of the start-up window.
#include "calls/qos/call_qos_policy.h"

#include "calls/qos/call_startup_mode.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

// Checks the pure rules the controller relies on, without a server or a clock. A policy is built
// from JSON in which any field may be missing or have an unexpected type, and a value that cannot
// be used falls back to the field's default instead of failing. The start-up rules are plain
// functions, tested as tables in which each row changes few inputs, so that the order of
// precedence can be read from them.
TEST(CallQosPolicyTest, AnEmptyMapGivesEveryDefault) {
  const CallQosPolicy p = CallQosPolicy::fromMap(Json::object());
  EXPECT_EQ(p.profile, "balanced");
  EXPECT_EQ(p.revision, 1);
  EXPECT_EQ(p.routingMode, "mesh");
  EXPECT_FALSE(p.forceRelay);
  EXPECT_EQ(p.telemetryIntervalSec, 8);
  EXPECT_EQ(p.statsIntervalSec, 4);
  EXPECT_EQ(p.keyRotationIntervalSec, 120);
  EXPECT_TRUE(p.antiDowngrade);
  EXPECT_EQ(p.policyEpoch, "policy-1");
  EXPECT_FALSE(p.sfuAvailable);
  EXPECT_EQ(p.minAudioBitrateKbps, std::nullopt);
  EXPECT_EQ(p.preferredIceTransportPolicy, std::nullopt);
  EXPECT_FALSE(p.isSfuHybrid());
}

TEST(CallQosPolicyTest, ValuesOfAnyTypeAreReadLeniently) {
  struct Case {
    const char* json;
    // Each case brings its own check because it looks at a different field; the other fields are
    // left at their defaults.
    std::function<void(const CallQosPolicy&)> check;
  };
  // Flags accept true and 1, also as text with spaces or capitals, while "yes" gives false. A
  // number may come as text, but it has to be whole: 7.5 falls back to revision 1 and is not cut
  // to 7, and "12s" falls back to 8. The audio bitrate has no default, so an unreadable one is
  // left empty.
  const std::vector<Case> cases = {
      {R"({"force_relay": "TRUE "})", [](const CallQosPolicy& p) { EXPECT_TRUE(p.forceRelay); }},
      {R"({"force_relay": "1"})", [](const CallQosPolicy& p) { EXPECT_TRUE(p.forceRelay); }},
      {R"({"force_relay": 1})", [](const CallQosPolicy& p) { EXPECT_TRUE(p.forceRelay); }},
      {R"({"force_relay": "yes"})", [](const CallQosPolicy& p) { EXPECT_FALSE(p.forceRelay); }},
      {R"({"anti_downgrade": "0"})", [](const CallQosPolicy& p) { EXPECT_FALSE(p.antiDowngrade); }},
      {R"({"revision": "7"})", [](const CallQosPolicy& p) { EXPECT_EQ(p.revision, 7); }},
      {R"({"revision": 7.5})", [](const CallQosPolicy& p) { EXPECT_EQ(p.revision, 1); }},
      {R"({"telemetry_interval_sec": 8.0})", [](const CallQosPolicy& p) { EXPECT_EQ(p.telemetryIntervalSec, 8); }},
      {R"({"telemetry_interval_sec": "12s"})", [](const CallQosPolicy& p) { EXPECT_EQ(p.telemetryIntervalSec, 8); }},
      {R"({"min_audio_bitrate_kbps": ""})", [](const CallQosPolicy& p) { EXPECT_EQ(p.minAudioBitrateKbps, std::nullopt); }},
      {R"({"min_audio_bitrate_kbps": "abc"})", [](const CallQosPolicy& p) { EXPECT_EQ(p.minAudioBitrateKbps, std::nullopt); }},
      {R"({"min_audio_bitrate_kbps": "24"})", [](const CallQosPolicy& p) { EXPECT_EQ(p.minAudioBitrateKbps, 24); }},
      // Texts stay as they came: no trimming, no case change; numbers take their text form.
      {R"({"profile": "Good", "routing_mode": "SFU_HYBRID"})",
       [](const CallQosPolicy& p) {
         // The case matters later on: the controller compares the profile exactly, so "Good" does
         // not get what "good" gets.
         EXPECT_EQ(p.profile, "Good");
         EXPECT_FALSE(p.isSfuHybrid());
       }},
      {R"({"policy_epoch": 3, "routing_mode": "sfu_hybrid", "profile": null})",
       [](const CallQosPolicy& p) {
         EXPECT_EQ(p.policyEpoch, "3");
         EXPECT_TRUE(p.isSfuHybrid());
         // An explicit null is treated like a missing key.
         EXPECT_EQ(p.profile, "balanced");
       }},
      {R"({"preferred_ice_transport_policy": "relay", "sfu_available": "true"})",
       [](const CallQosPolicy& p) {
         EXPECT_EQ(p.preferredIceTransportPolicy, std::optional<QString>("relay"));
         EXPECT_TRUE(p.sfuAvailable);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    c.check(CallQosPolicy::fromMap(Json::parse(c.json)));
  }
}

TEST(CallStartupModeTest, TheFirstRowThatHoldsDecides) {
  struct Case {
    bool vpn, direct;
    const char* network;
    bool relay, video;
    const char* mode;
    bool relayBiased;
  };
  // For a direct audio call the VPN is looked at first, then the relay, then the cellular network,
  // so a VPN with relay is still direct_vpn_guarded. For group and video calls only the relay
  // counts: a VPN on a cellular network leaves group_standard. The network name is trimmed and
  // compared without regard to case.
  const std::vector<Case> cases = {
      {false, true, "wifi", false, false, "standard", false},
      {false, true, " Cellular ", false, false, "direct_relay_biased", true},
      {true, true, "wifi", false, false, "direct_vpn_guarded", true},
      {true, true, "wifi", true, false, "direct_vpn_guarded", true},
      {false, true, "wifi", true, false, "direct_relay_biased", true},
      // A direct video call is classed with the group calls.
      {false, true, "wifi", true, true, "group_relay_biased", true},
      {false, true, "wifi", false, true, "group_standard", false},
      {true, false, "cellular", false, false, "group_standard", false},
      {false, false, "wifi", true, false, "group_relay_biased", true},
  };
  for (const Case& c : cases) {
    // The mode and the network name the row in a failure, since several rows share a mode.
    SCOPED_TRACE(std::string(c.mode) + " " + c.network);
    const CallStartupModeSnapshot s = resolveCallStartupMode(c.vpn, c.direct, QString::fromLatin1(c.network), c.relay, c.video);
    EXPECT_EQ(s.mode, QString::fromLatin1(c.mode));
    EXPECT_EQ(s.relayBiased, c.relayBiased);
  }
}

TEST(CallStartupModeTest, OnlyAdaptiveSourcesAfterAFirstPolicyWaitForTheWindow) {
  struct Case {
    bool applied;
    const char* source;
    bool window;
    bool frozen;
  };
  // A policy waits when three things hold together: one was applied before, the window is open and
  // the source is adaptive. The last two rows each take away one condition from a telemetry
  // update. The source is trimmed and its case ignored, as " Telemetry " shows.
  const std::vector<Case> cases = {
      {true, "refresh", true, true},          {true, " Telemetry ", true, true},
      {true, "qos-policy-update", true, true}, {true, "policy-update", true, true},
      {true, "signaling", true, false},       {true, "start", true, false},
      {true, "accept_preconnect", true, false}, {false, "telemetry", true, false},
      {true, "telemetry", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(shouldFreezeAdaptiveQosUpdate(c.applied, QString::fromLatin1(c.source), c.window), c.frozen);
  }
}

}  // namespace
