// Whether a call may carry its media over QUIC, why not, and the VPN decision's log.
#include "calls/transport/call_transport_coordinator.h"
#include "calls/transport/call_transport_fixture.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// One row of the table: the kind of call, the network and the switches, then the expected answers.
// A row can be refused and still have no restriction text, as "video, no switch" shows; the
// general text then appears as its unsupported reason.
struct PermissionCase {
  const char* name;
  bool video;
  bool group;
  bool vpn;
  // Given by position. As the case names tell, the second value is the video switch, the third the
  // group switch and the fourth the VPN switch.
  CallQuicPermission::Switches switches;
  bool allowed;
  std::optional<QString> restriction;
  QString unsupported;  // with QUIC signaling connected
};

const CallQuicPermission::Switches kDefaults{};
// With every switch off a group call may use QUIC, while a video call is still refused.
const CallQuicPermission::Switches kNone{false, false, false, false};
const CallQuicPermission::Switches kVpnAllowed{true, false, true, true};

class CallQuicPermissionTest : public CallTransportFixture {};

// Checks that the permission, the restriction text, the unsupported text and the selected
// transport agree for each row, first with QUIC signaling connected and then without it.
TEST_F(CallQuicPermissionTest, CallKindNetworkAndSwitchesDecideTheReasonTexts) {
  // The general text, expected where a call is refused but no particular restriction explains it.
  const QString forbidden = QStringLiteral("QUIC transport не включён или платформа не поддерживается.");
  const std::vector<PermissionCase> cases{
      {"direct audio, defaults", false, false, false, kDefaults, true, std::nullopt,
       QStringLiteral("QUIC media для текущего режима звонка недоступен.")},
      {"group, defaults", false, true, false, kDefaults, false,
       QStringLiteral("QUIC ограничен direct-audio-only policy: group call переведён на WebRTC."),
       QStringLiteral("QUIC ограничен direct-audio-only policy: group call переведён на WebRTC.")},
      {"group, only the group switch",
       false,
       true,
       false,
       {false, false, true, false},
       false,
       QStringLiteral("QUIC для групповых звонков отключён remote policy."),
       QStringLiteral("QUIC для групповых звонков отключён remote policy.")},
      {"group, no switch", false, true, false, kNone, true, std::nullopt,
       QStringLiteral("QUIC media для текущего режима звонка недоступен.")},
      {"video, no switch", true, false, false, kNone, false, std::nullopt, forbidden},
      {"video, video switch",
       true,
       false,
       false,
       {false, true, false, false},
       false,
       QStringLiteral("QUIC для видеозвонков отключён remote policy."),
       QStringLiteral("QUIC для видеозвонков отключён remote policy.")},
      {"video, defaults", true, false, false, kDefaults, false,
       QStringLiteral("QUIC ограничен direct-audio-only policy: video call переведён на WebRTC."),
       QStringLiteral("QUIC ограничен direct-audio-only policy: video call переведён на WebRTC.")},
      {"vpn, switch off", false, false, true, kDefaults, false,
       QStringLiteral("QUIC media over VPN отключён remote policy: текущий звонок остаётся на WebRTC."),
       QStringLiteral("QUIC media over VPN отключён remote policy: текущий звонок остаётся на WebRTC.")},
      {"vpn, switch on", false, false, true, kVpnAllowed, true, std::nullopt,
       QStringLiteral("QUIC media для текущего режима звонка недоступен.")},
      {"vpn, switch on, group",
       false,
       true,
       true,
       {false, false, false, true},
       false,
       QStringLiteral("QUIC media over VPN разрешён только для direct audio: group call остаётся на WebRTC."),
       QStringLiteral("QUIC media over VPN разрешён только для direct audio: group call остаётся на WebRTC.")},
  };
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so each row sets every input again; a value left over from the
    // row before would change the result.
    state.withVideo = c.video;
    state.isGroupCall = c.group;
    vpn = c.vpn;
    CallQuicPermission& permission = transport->permission();
    permission.setSwitches(c.switches);
    quicSignaling = true;
    EXPECT_EQ(permission.isQuicAllowedForCurrentCall(), c.allowed);
    EXPECT_EQ(permission.isQuicMediaNegotiationEnabledForCurrentCall(), c.allowed);
    EXPECT_EQ(permission.quicTransportRestrictionReasonForCurrentCall(), c.restriction);
    // An allowed call has a text here too, the one about the current call mode, so a text alone
    // does not mean that the call was refused.
    EXPECT_EQ(permission.quicMediaUnsupportedReasonForCurrentCall(), c.unsupported);
    EXPECT_EQ(permission.currentTransportSelection(), c.allowed ? QStringLiteral("quic") : QStringLiteral("webrtc"));
    // Without QUIC signaling no call negotiates QUIC media. The signaling text is checked for
    // allowed rows alone, since refused rows have a reason of their own.
    quicSignaling = false;
    EXPECT_FALSE(permission.isQuicMediaNegotiationEnabledForCurrentCall());
    if (c.allowed) {
      EXPECT_EQ(permission.quicMediaUnsupportedReasonForCurrentCall(),
                QStringLiteral("QUIC media требует активный QUIC signaling; текущий signaling остаётся на WebSocket."));
    }
  }
}

TEST_F(CallQuicPermissionTest, TheVpnDecisionIsLoggedOncePerPhaseAndNeverForAVideoCall) {
  vpn = true;
  CallQuicPermission& permission = transport->permission();
  permission.setSwitches(kVpnAllowed);
  const QString tag = QStringLiteral("CALL_QUIC_VPN_POLICY");
  EXPECT_TRUE(permission.isQuicAllowedForCurrentCall());
  EXPECT_TRUE(permission.isQuicAllowedForCurrentCall());
  // Two equal questions in the same phase leave one event. The move to connected below allows one
  // more, which makes 2.
  ASSERT_EQ(log.eventsNamed(tag), 1);
  EXPECT_EQ(eventsWith(tag, "decision", "quic_candidate"), 1);
  EXPECT_EQ(eventsWith(tag, "reason", "allowed_direct_audio_policy"), 1);
  state.phase = CallPhase::connected;
  permission.isQuicAllowedForCurrentCall();
  EXPECT_EQ(log.eventsNamed(tag), 2);

  // The phase is still connected, but the decision turns from quic_candidate to force_webrtc, and
  // a changed decision is logged again.
  permission.setSwitches(kDefaults);
  EXPECT_FALSE(permission.isQuicAllowedForCurrentCall());
  EXPECT_EQ(eventsWith(tag, "reason", "policy_disabled"), 1);
  EXPECT_EQ(eventsWith(tag, "decision", "force_webrtc"), 1);

  state.withVideo = true;
  permission.setSwitches(kVpnAllowed);
  // Earlier steps have logged under this tag already, so the video call is checked by the count
  // not growing. It is refused although the VPN switch is on.
  const int before = log.eventsNamed(tag);
  EXPECT_FALSE(permission.isQuicAllowedForCurrentCall());
  EXPECT_EQ(log.eventsNamed(tag), before);
}

TEST(CallTransportCoordinatorTest, TheResolvedWebSocketChannelCarriesTheTransportState) {
  using State = CallTransportRuntimeState;
  // The first argument decides before the mode does: true gives fallback for either mode. With
  // false, a call in quic mode on the WebSocket channel is degraded, and one in webrtc mode is
  // active.
  EXPECT_EQ(CallTransportCoordinator::stateFor(true, CallTransportMode::quic), State::fallback);
  EXPECT_EQ(CallTransportCoordinator::stateFor(true, CallTransportMode::webrtc), State::fallback);
  EXPECT_EQ(CallTransportCoordinator::stateFor(false, CallTransportMode::quic), State::degraded);
  EXPECT_EQ(CallTransportCoordinator::stateFor(false, CallTransportMode::webrtc), State::active);
  // Without a route preference store or a permission, a call never starts on QUIC.
  EXPECT_FALSE(CallTransportCoordinator::shouldStartOnQuic(nullptr, true));
}

}  // namespace
