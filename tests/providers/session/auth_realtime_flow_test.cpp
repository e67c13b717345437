// The session with the real realtime channel: connected after sign-in with the session's token,
// profile events reach the user, and sign-out closes it.
#include "providers/session/auth_flow_fixture.h"
#include "providers/session/auth_realtime_session.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/transport_preference_cache.h"
#include "support/fake_realtime_endpoint.h"
#include "support/realtime_doubles.h"

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Swaps the recording channel of the base fixture for a real RealtimeChatService connected to a
// fake endpoint on the same loopback service.
class AuthRealtimeFlow : public tamrix::testing::AuthFlowFixture {
protected:
  void SetUp() override {
    // Must run first: the lines below use the started service, the preferences and the provider.
    AuthFlowFixture::SetUp();
    endpoint = std::make_unique<tamrix::testing::FakeRealtimeEndpoint>(service);
    addressing.setBaseUrl(service.baseUrl());
    // A fixed interface list, so the cache does not depend on the network of the machine.
    preferenceCache = std::make_unique<tamrix::TransportPreferenceCache>(prefs.get(), realtimeClock, [] {
      return std::vector<tamrix::NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    session = std::make_unique<tamrix::AuthRealtimeSession>(*auth);
    channel =
        std::make_unique<tamrix::RealtimeChatService>(*session, addressing, routing, *preferenceCache, realtimeClock);
    // Takes the place of the recording channel that makeProvider() had set.
    auth->setChatService(channel.get());
  }
  void TearDown() override {
    // The provider holds a plain pointer to the channel, so it is detached before the channel is
    // destroyed.
    auth->setChatService(nullptr);
    channel.reset();
    AuthFlowFixture::TearDown();
  }

  // Drives the channel's own timers; the session's 500 ms delay runs on the inherited `clock`.
  tamrix::ManualClock realtimeClock;
  std::unique_ptr<tamrix::testing::FakeRealtimeEndpoint> endpoint;
  tamrix::testing::TestAddressing addressing;
  tamrix::testing::TestRouting routing;
  std::unique_ptr<tamrix::TransportPreferenceCache> preferenceCache;
  std::unique_ptr<tamrix::AuthRealtimeSession> session;
  std::unique_ptr<tamrix::RealtimeChatService> channel;
};

TEST_F(AuthRealtimeFlow, ConnectsAfterSignInAndCarriesProfileEvents) {
  installRegisteredKeys();
  ASSERT_TRUE(runTask(auth->loginWithSignature()));
  EXPECT_EQ(session->sessionToken(), auth->token());
  // Signing in alone opens nothing. The connection belongs to the deferred work, which waits until
  // the clock has moved 500 ms.
  EXPECT_EQ(endpoint->connectionCount(), 0);
  clock.advance(500ms);
  ASSERT_TRUE(waitUntil([&] { return channel->isWebSocketConnected(); }));
  // The endpoint saw the session's token, so the channel took it through AuthRealtimeSession.
  EXPECT_EQ(endpoint->tokenOf(0), *auth->token());

  endpoint->push("user_updated", Json{{"type", "profile_update"}, {"user", Json{{"display_name", "Из сети"}}}});
  ASSERT_TRUE(waitUntil([&] { return auth->currentUser()->value("display_name", "") == "Из сети"; }));

  runTask(auth->logout());
  EXPECT_FALSE(channel->isWebSocketConnected());
  // The session object asks the provider anew, so the token is gone here too.
  EXPECT_FALSE(session->sessionToken());
}

}  // namespace
