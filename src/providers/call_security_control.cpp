/*
 * Translates call protections and policy modes into fixed labels, preference names and defaults,
 * without any state. The returned keys are string literals, so callers may keep the pointers. A
 * new protection needs a case in both key switches.
 */
#include "providers/call_security_control.h"

namespace tamrix {

QString CallSecurityControl::policyLabel(CallConstraintPolicyMode mode) {
  switch (mode) {
    case CallConstraintPolicyMode::forceEnabled:
      return QStringLiteral("принудительно включено на backend");
    case CallConstraintPolicyMode::forceDisabled:
      return QStringLiteral("принудительно выключено на backend");
    // Leaves the switch so that a mode outside the enum gets the local label too.
    case CallConstraintPolicyMode::useLocal:
      break;
  }
  return QStringLiteral("локальное управление");
}

const char* CallSecurityControl::preferenceKey(CallProtection protection) {
  switch (protection) {
    case CallProtection::mediaFrameE2ee:
      return "calls_enable_media_frame_e2ee";
    case CallProtection::e2eSignaling:
      return "calls_enable_e2e_signaling";
    case CallProtection::strictE2eSignaling:
      return "calls_strict_e2e_signaling";
    case CallProtection::pfs:
      return "calls_enable_pfs";
    case CallProtection::strictE2eeCalls:
      return "calls_strict_e2ee";
    case CallProtection::quicFrameE2ee:
      return "quic_frame_e2ee_enabled";
  }
  return "";
}

bool CallSecurityControl::defaultValue(CallProtection protection) {
  // These two are on when nothing is stored; the other four, both strict variants among them,
  // start off.
  return protection == CallProtection::e2eSignaling || protection == CallProtection::quicFrameE2ee;
}

// Listed in full because the names do not follow from preferenceKey by adding a suffix:
// "calls_enable_media_frame_e2ee" loses its "enable" here, while "calls_enable_pfs" keeps it.
const char* CallSecurityControl::policyModeKey(CallProtection protection) {
  switch (protection) {
    case CallProtection::mediaFrameE2ee:
      return "calls_media_frame_e2ee_policy_mode";
    case CallProtection::e2eSignaling:
      return "calls_e2e_signaling_policy_mode";
    case CallProtection::strictE2eSignaling:
      return "calls_strict_e2e_signaling_policy_mode";
    case CallProtection::pfs:
      return "calls_enable_pfs_policy_mode";
    case CallProtection::strictE2eeCalls:
      return "calls_strict_e2ee_policy_mode";
    case CallProtection::quicFrameE2ee:
      return "quic_frame_e2ee_policy_mode";
  }
  return "";
}

}  // namespace tamrix
