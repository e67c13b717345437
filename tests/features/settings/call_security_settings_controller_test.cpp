/*
 * Runs CallSecuritySettingsController against a preferences store opened in a temporary directory
 * and checks what it shows, writes and refuses. Two call services stand behind it:
 * PreferencesCallService derives its values and policy modes from those same preferences, while
 * ScriptedCallSecurity answers from maps and flags the test fills in. A test builds the service,
 * then the controller, calls load(), acts through a setter, and then looks at the stored keys, the
 * controller state and the number of reloads. The routing config and the notification service are
 * reached through static pointers, so the fixture installs them before each test and clears them
 * afterwards.
 */
#include "features/settings/call_security_settings_controller.h"

#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "platform/preferences.h"
#include "services/notifications/app_notification.h"
#include "services/notifications/app_notification_service.h"
#include "services/policy/opus_codec_service.h"
#include "support/preferences_call_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace call_security_settings_controller_test {

using namespace tamrix;

namespace {

// Preferences, clock and toasts belong to the fixture, while QuicRoutingConfig and
// AppNotificationService only receive raw pointers to them. googletest runs TearDown before it
// destroys the fixture, so those pointers are reset while their targets still exist. A new static
// hook needs the same pairing, or the next test would start with a dangling pointer.
struct CallSecurityFixture : ::testing::Test {
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    QuicRoutingConfig::setPreferences(prefs.get());
    AppNotificationService::setInstance(&toasts);
  }
  void TearDown() override {
    // The allow list is static and outlives the service built by control(), so it is emptied here
    // to keep one test's accounts out of the next.
    tamrix::testing::PreferencesCallService::allowStrictFor({});
    AppNotificationService::setInstance(nullptr);
    QuicRoutingConfig::setPreferences(nullptr);
  }
  // The call service itself, reading the call security from the preferences.
  std::unique_ptr<tamrix::testing::PreferencesCallService> control(QStringList allow = {}) {
    // The list is set before the service is constructed and replaces the one from an earlier call.
    // Calling control() with no argument therefore allows no account at all.
    tamrix::testing::PreferencesCallService::allowStrictFor(allow);
    // The lambda reads slot each time it is called, so a test can switch accounts on a service
    // that already exists. It captures the fixture, which outlives the service because tests hold
    // that in a local variable.
    return std::make_unique<tamrix::testing::PreferencesCallService>(*prefs, [this] { return slot; });
  }

  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  ManualClock clock;
  AppNotificationService toasts{clock};
  std::optional<QString> slot = QStringLiteral("AB12CD");
};

// A call service whose modes and call a test sets; it counts its reloads.
class ScriptedCallSecurity : public CallSecurityControl {
public:
  // An entry in the map wins; a protection without one takes the default inherited from
  // CallSecurityControl. A test therefore lists only the values it wants to differ.
  bool effectiveValue(CallProtection protection) const override {
    auto it = values.find(protection);
    return it == values.end() ? defaultValue(protection) : it->second;
  }
  // A protection without an entry is under local control, which leaves its switch unlocked outside
  // a call.
  CallConstraintPolicyMode policyMode(CallProtection protection) const override {
    auto it = modes.find(protection);
    return it == modes.end() ? CallConstraintPolicyMode::useLocal : it->second;
  }
  bool hasActiveCall() const override { return inCall; }
  bool canUseStrictCallStateMachine() const override { return strictAllowed; }
  QString encryptionStatusDescription() const override { return QStringLiteral("…"); }
  // Reads no preferences, so values and modes stay as the test set them. A controller write shows
  // in the stored keys and in the counter, not in effectiveValue().
  void reloadCallSecurityPrefs() override {
    ++reloads;
    Q_EMIT changed();
  }
  std::map<CallProtection, bool> values;
  std::map<CallProtection, CallConstraintPolicyMode> modes;
  bool inCall = false;
  bool strictAllowed = true;
  int reloads = 0;
};

// With nothing stored, the effective media frame protection is off, so the advanced section stays
// hidden and the basic label is used. Signaling encryption is on but its strict form is off, and
// the expected status text accordingly still mentions a possible plaintext fallback.
TEST_F(CallSecurityFixture, UnsetPreferencesGiveTheDefaults) {
  auto calls = control();
  CallSecuritySettingsController controller(*calls, *prefs);
  controller.load();
  const auto& state = controller.state();
  EXPECT_FALSE(state.loading);
  EXPECT_FALSE(calls->effectiveValue(CallProtection::mediaFrameE2ee));
  EXPECT_TRUE(calls->effectiveValue(CallProtection::e2eSignaling));
  EXPECT_FALSE(calls->effectiveValue(CallProtection::strictE2eSignaling));
  EXPECT_TRUE(calls->effectiveValue(CallProtection::quicFrameE2ee));
  EXPECT_TRUE(state.opusEnabled);
  EXPECT_TRUE(state.jitterBufferEnabled);
  EXPECT_FALSE(state.enforceStateMachine);
  EXPECT_FALSE(state.enforceStateMachineStrict);
  EXPECT_EQ(state.transportMode, QStringLiteral("webrtc"));
  EXPECT_FALSE(controller.advancedSectionShown());
  EXPECT_EQ(controller.modeLabel(), CallSecuritySettingsController::kBasicModeLabel);
  EXPECT_EQ(calls->encryptionStatusDescription(),
            QStringLiteral("Медиа: DTLS-SRTP (WebRTC). Signaling: E2E (возможен plaintext fallback)."));
}

TEST_F(CallSecurityFixture, StoredPolicyModesAreTrimmedThenComparedExactly) {
  struct Case {
    const char* stored;
    bool local;
    bool effective;
    bool locked;
    const char* subtitle;
  };
  // In the first row the spaces are trimmed, the mode matches, and the protection is on and locked
  // although the local value is false. In the second row the capital F prevents a match, so
  // control stays local and the local false wins.
  const std::vector<Case> cases = {
      {" forceEnabled ", false, true, true, "Свитч заблокирован: принудительно включено на backend"},
      {"ForceEnabled", false, false, false,
       "FrameCryptor + call media keys (+ PFS). Текущее управление: локальное управление"},
      // The network policy never forces these off: it stores local control in its place.
      {"forceDisabled", true, true, false,
       "FrameCryptor + call media keys (+ PFS). Текущее управление: локальное управление"},
      {"", true, true, false, "FrameCryptor + call media keys (+ PFS). Текущее управление: локальное управление"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    prefs->setString(QStringLiteral("calls_media_frame_e2ee_policy_mode"), QString::fromUtf8(c.stored));
    prefs->setBool(QStringLiteral("calls_enable_media_frame_e2ee"), c.local);
    // Service and controller are built anew for each row, after both keys are written, so nothing
    // read for the previous row can carry over.
    auto calls = control();
    CallSecuritySettingsController controller(*calls, *prefs);
    controller.load();
    EXPECT_EQ(calls->effectiveValue(CallProtection::mediaFrameE2ee), c.effective);
    EXPECT_EQ(controller.locked(CallProtection::mediaFrameE2ee), c.locked);
    EXPECT_EQ(controller.protectionEnabled(CallProtection::mediaFrameE2ee), !c.locked);
    EXPECT_EQ(controller.advancedSectionShown(), c.effective);
    // The caller supplies the start of the text and the controller appends the name of the current
    // mode. For a locked switch the lock message replaces the whole text, prefix included.
    EXPECT_EQ(controller.subtitle(CallProtection::mediaFrameE2ee,
                                  QStringLiteral("FrameCryptor + call media keys (+ PFS). Текущее управление: ")),
              QString::fromUtf8(c.subtitle));
  }
}

// The scripted service is needed because a stored forceDisabled reads as local control. The local
// preference is set to true to show that the section follows the effective value, not the stored
// one.
TEST_F(CallSecurityFixture, AForcedOffSwitchIsLockedAndHidesTheAdvancedSection) {
  ScriptedCallSecurity calls;
  calls.values[CallProtection::mediaFrameE2ee] = false;
  calls.modes[CallProtection::mediaFrameE2ee] = CallConstraintPolicyMode::forceDisabled;
  prefs->setBool(QStringLiteral("calls_enable_media_frame_e2ee"), true);
  CallSecuritySettingsController controller(calls, *prefs);
  controller.load();
  EXPECT_FALSE(controller.advancedSectionShown());
  EXPECT_FALSE(controller.protectionEnabled(CallProtection::mediaFrameE2ee));
  EXPECT_EQ(controller.subtitle(CallProtection::mediaFrameE2ee, QStringLiteral("x")),
            QStringLiteral("Свитч заблокирован: принудительно выключено на backend"));
  // The setter itself rejects a locked protection, so a call that bypasses the disabled switch
  // still triggers no reload.
  controller.setProtection(CallProtection::mediaFrameE2ee, true);
  EXPECT_EQ(calls.reloads, 0);
}

TEST_F(CallSecurityFixture, EachSwitchWritesItsOwnPreference) {
  ScriptedCallSecurity calls;
  CallSecuritySettingsController controller(calls, *prefs);
  controller.load();
  controller.setProtection(CallProtection::pfs, true);
  EXPECT_EQ(prefs->getBool(QStringLiteral("calls_enable_pfs")), true);
  // Absence is checked rather than false: writing one protection must not store a value, not even
  // a default, under another one's key.
  EXPECT_FALSE(prefs->containsKey(QStringLiteral("calls_strict_e2ee")));
  EXPECT_EQ(calls.reloads, 1);

  // The codec choices go through their own setters and reload nothing.
  controller.setOpusEnabled(false);
  controller.setJitterBufferEnabled(false);
  EXPECT_EQ(prefs->getBool(QLatin1String(OpusCodecService::kOpusEnabledKey)), false);
  EXPECT_EQ(prefs->getBool(QLatin1String(OpusCodecService::kJitterBufferEnabledKey)), false);
  EXPECT_FALSE(controller.state().opusEnabled);
  EXPECT_EQ(calls.reloads, 1);
}

TEST_F(CallSecurityFixture, SoftEnforcementOffTakesStrictWithItInOneSave) {
  ScriptedCallSecurity calls;
  CallSecuritySettingsController controller(calls, *prefs);
  controller.load();
  EXPECT_FALSE(controller.strictEnforceSwitchEnabled());  // soft is off, even for an allowed account
  controller.setEnforceStateMachine(true);
  EXPECT_TRUE(controller.strictEnforceSwitchEnabled());
  controller.setEnforceStateMachineStrict(true);
  EXPECT_EQ(prefs->getBool(QStringLiteral("calls_enforce_state_machine_strict")), true);
  // The counter is compared with its value just before the change. Clearing both keys in two
  // separate saves would give before + 2 and fail the next check.
  const int before = calls.reloads;
  controller.setEnforceStateMachine(false);
  EXPECT_EQ(calls.reloads, before + 1);
  EXPECT_EQ(prefs->getBool(QStringLiteral("calls_enforce_state_machine")), false);
  EXPECT_EQ(prefs->getBool(QStringLiteral("calls_enforce_state_machine_strict")), false);
  EXPECT_FALSE(controller.state().enforceStateMachineStrict);

  // The strict switch needs both conditions: soft enforcement on and an allowed account. Here soft
  // is on again and only the account fails.
  calls.strictAllowed = false;
  controller.setEnforceStateMachine(true);
  EXPECT_FALSE(controller.strictEnforceSwitchEnabled());
}

TEST_F(CallSecurityFixture, StrictEnforcementOutsideTheAllowListIsTurnedOffOnReload) {
  prefs->setBool(QStringLiteral("calls_enforce_state_machine_strict"), true);
  auto calls = control({QStringLiteral("zz99zz")});
  // The reload also writes. The account AB12CD is not in the list, so the stored strict flag is
  // set back to false instead of merely being ignored.
  calls->reloadCallSecurityPrefs();
  EXPECT_EQ(prefs->getBool(QStringLiteral("calls_enforce_state_machine_strict")), false);
  // The list holds zz99zz, and this slot differs only in case, so the match must ignore case. With
  // no slot at all, strict enforcement is refused.
  slot = QStringLiteral("zz99ZZ");
  EXPECT_TRUE(calls->canUseStrictCallStateMachine());
  slot.reset();
  EXPECT_FALSE(calls->canUseStrictCallStateMachine());
}

TEST_F(CallSecurityFixture, TheTransportChoiceWritesTheRoutesOfBothCallServices) {
  ScriptedCallSecurity calls;
  CallSecuritySettingsController controller(calls, *prefs);
  controller.load();
  controller.selectTransport(QStringLiteral("webrtc"));  // already selected: nothing happens
  EXPECT_EQ(calls.reloads, 0);
  EXPECT_FALSE(toasts.current());

  controller.selectTransport(QStringLiteral("quic"));
  EXPECT_EQ(controller.state().transportMode, QStringLiteral("quic"));
  // One choice is stored in three places: a route override for signaling, one for media, and the
  // transport key. They have to agree, since the call services' routes are looked up separately.
  EXPECT_EQ(QuicRoutingConfig::overrideForService(*prefs, QuicServiceKind::callsSignaling), QuicServiceRouteMode::quic);
  EXPECT_EQ(QuicRoutingConfig::overrideForService(*prefs, QuicServiceKind::callsMedia), QuicServiceRouteMode::quic);
  EXPECT_EQ(prefs->getString(QStringLiteral("calls_transport_mode")), QStringLiteral("quic"));
  // A single choice causes exactly two reloads, so a change to how the routes and the transport
  // key are saved will show up here.
  EXPECT_EQ(calls.reloads, 2);
  // ASSERT stops the test when no toast is present, because the next line dereferences it.
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->message, QStringLiteral("Транспорт переключён на QUIC. Применится к следующему звонку."));
}

TEST_F(CallSecurityFixture, DuringACallOnlyTheQuicSettingsButtonWorks) {
  ScriptedCallSecurity calls;
  calls.inCall = true;
  CallSecuritySettingsController controller(calls, *prefs);
  controller.load();
  for (CallProtection protection : {CallProtection::mediaFrameE2ee, CallProtection::e2eSignaling,
                                    CallProtection::strictE2eSignaling, CallProtection::quicFrameE2ee})
    EXPECT_FALSE(controller.protectionEnabled(protection));
  EXPECT_FALSE(controller.transportSelectorEnabled());
  EXPECT_FALSE(controller.codecSwitchesEnabled());
  EXPECT_FALSE(controller.enforceSwitchEnabled());
  // The setters are called directly, past the disabled switches, to show that they check for a
  // running call themselves. No reload happens and the codec key is never created.
  controller.selectTransport(QStringLiteral("quic"));
  controller.setOpusEnabled(false);
  controller.setProtection(CallProtection::e2eSignaling, false);
  EXPECT_EQ(calls.reloads, 0);
  EXPECT_FALSE(prefs->containsKey(QStringLiteral("calls_opus_codec_enabled")));
}

}  // namespace

}  // namespace call_security_settings_controller_test
