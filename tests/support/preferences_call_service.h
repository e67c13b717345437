#pragma once

#include "calls/core/call_service.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/signaling/call_signaling_service.h"
#include "config/deployment_settings.h"
#include "core/clock.h"
#include "features/splash/http_health_probe.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix::testing {

// What a call service is built on when no server takes part: a REST client that is never asked,
// the WebSocket channel, a device id and a test clock.
struct CallServiceParts {
  explicit CallServiceParts(platform::Preferences& prefs)
      : deviceIds(prefs, DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("Settings1,1"); },
                                                    [] { return QStringLiteral("Settings Test"); }}) {}

  ManualClock clock;
  ApiService api{ApiServiceOptions{QStringLiteral("http://127.0.0.1:9"), nullptr, std::nullopt, &clock}};
  DeviceIdHelper deviceIds;
  HttpHealthProbe probe{clock};
  CallSignalingService channel{api, clock};
};

// The real call service over a preferences store, for the settings that read and change its call
// security; `setInCall` starts and ends a call as far as the settings can tell. The strict
// allow-list is the deployment's, applied by `allowStrictFor`.
class PreferencesCallService : private CallServiceParts, public CallService {
public:
  PreferencesCallService(platform::Preferences& prefs, std::function<std::optional<QString>()> slotId)
      : CallServiceParts(prefs), CallService(collaborators(prefs, std::move(slotId))) {}

  static void allowStrictFor(QStringList slots) {
    DeploymentSettings deployment = DeploymentSettings::current();
    deployment.strictStateMachineSlotIds = std::move(slots);
    DeploymentSettings::apply(deployment);
  }

  void setInCall(bool on) {
    if (on) {
      beginOutgoingCall(QStringLiteral("settings-call"), 1, false);
      setPhase(CallPhase::preparing);
      setPhase(CallPhase::connected);
    } else {
      setPhase(CallPhase::ended);
    }
    letListenersHear();
  }

  // A person's change comes well apart from the last one: the listeners hear of it before the
  // screen is looked at again.
  void reloadCallSecurityPrefs() override {
    CallService::reloadCallSecurityPrefs();
    letListenersHear();
  }

private:
  // Past the listeners' 80 ms throttle, which lets the last notification of a burst go.
  void letListenersHear() { clock.advance(std::chrono::milliseconds(100)); }

public:
private:
  CallService::Collaborators collaborators(platform::Preferences& prefs,
                                           std::function<std::optional<QString>()> slotId) {
    return CallService::Collaborators{
        api,
        deviceIds,
        probe,
        clock,
        channel,
        nullptr,
        nullptr,
        CallJoinFlow::Account{[] { return std::optional<int64_t>(42); }, std::move(slotId)},
        [] { return std::optional<QString>(); },
        CallMediaPorts{},
        CallSignalingSender::Transport{},
        {},
        {},
        &prefs,
        {},
        {}};
  }
};

}  // namespace tamrix::testing
