#pragma once

#include "calls/call_keys_fixture.h"
#include "calls/core/flows/call_rest_client.h"
#include "calls/core/state/call_log.h"
#include "config/api_config.h"
#include "config/deployment_settings.h"
#include "features/splash/http_health_probe.h"
#include "support/clock_waits.h"
#include "support/fake_call_server.h"
#include "support/fake_chat_server.h"
#include "support/loopback_hosts.h"

#include <QHostAddress>

#include <memory>

namespace tamrix::testing {

// The loopback service on two managed hosts (127.0.0.1 and 127.0.0.2, one port) that share one
// call state: a call lives on the host it was created on and the other answers 409
// CALL_WRONG_BACKEND. Each party talks to the first host through its own REST client, so the
// call routing session alone moves it to the second.
class CallCoreFixture : public CallKeysFixture {
protected:
  void SetUp() override {
    chats.install(service);
    callsHere.install(service);
    service.on("GET", "/health", [](const RecordedRequest&) { return FakeResponse::json(Json{{"status", "ok"}}); });
    CallKeysFixture::SetUp();
    ApiConfig::configure(loopbackHosts(service.port()));
    auth.install(second);
    callsThere.install(second);
    second.on("GET", "/health", [this](const RecordedRequest&) { return FakeResponse::json(Json{}, secondHealth); });
    ASSERT_TRUE(second.start(service.port(), QHostAddress(QStringLiteral("127.0.0.2"))));
  }
  void TearDown() override {
    ApiConfig::configure(ServerHostSettings{});
    DeploymentSettings::apply(DeploymentSettings{});
  }

  // The call helpers of one party.
  struct Caller {
    std::unique_ptr<CallLog> log;
    std::unique_ptr<CallRestClient> rest;
  };
  Caller callerOf(CallParty& party) {
    Caller caller;
    caller.log = std::make_unique<CallLog>(clock, nullptr);
    ApiService* api = party.api.get();
    caller.rest = std::make_unique<CallRestClient>(
        *party.api, *party.deviceIds, [api] { return api->token(); }, probe, clock, *caller.log);
    return caller;
  }

  FakeChatServer chats{auth};
  FakeCallState callState;
  FakeCallServer callsHere{auth, chats, callState, QStringLiteral("127.0.0.1")};
  FakeService second;
  FakeCallServer callsThere{auth, chats, callState, QStringLiteral("127.0.0.2")};
  int secondHealth = 200;
  HttpHealthProbe probe{Clock::system()};
};

}  // namespace tamrix::testing
