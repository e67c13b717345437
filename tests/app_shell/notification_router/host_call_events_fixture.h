#pragma once

// The router with the host's call bridge: events pushed by the fake host through the real bridge,
// the call service as a recording port, and the real router as the root navigator.

#include "app_shell/notification_router/native_call_notification_service.h"
#include "app_shell/ports/root_host_call_navigation.h"
#include "core/frame_scheduler.h"
#include "navigation/navigation_intent_layer.h"
#include "notification_service_fixture.h"
#include "platform/host_channel.h"
#include "router/router.h"
#include "services/notifications/app_notification_service.h"
#include "support/clock_waits.h"
#include "support/fake_host.h"
#include "support/fake_router_auth.h"

#include <QVariantMap>

namespace tamrix::testing {

using namespace std::chrono_literals;

inline QVariantMap hostEvent(const QString& type, const QString& callId, QVariantMap extra = {}) {
  extra.insert("type", type);
  extra.insert("callId", callId);
  return extra;
}

// A video call, for which the call route shows the call screen.
class VideoCallRoute : public CallRouteState {
public:
  bool isQuicVideoMediaActive() const override { return false; }
  bool hasPendingVideoInvite() const override { return false; }
  bool hasActiveCall() const override { return true; }
  bool isVideoCall() const override { return true; }
  bool isVideoEnabled() const override { return true; }
};

class HostCallEvents : public NotificationServiceFixture {
protected:
  void SetUp() override {
    NotificationServiceFixture::SetUp();
    if (HasFatalFailure()) return;
    auth.set(FakeRouterAuth::signedIn());
    NavigationIntentLayer::setClock(&clock);
    router = std::make_unique<Router>(auth, QStringLiteral("/splash"),
                                      [this]() -> const CallRouteState* { return &videoCall; });
    router->go(QStringLiteral("/?tab=0"));
    host.answer("call_notifications", "getPendingCallEvent", QVariant());
    nativeCalls = &bridge;
    callNavigation = rootHostCallNavigation([this] {
      NavigationContext context;
      if (rootAttached) context.router = router.get();
      return context;
    });
    service.reset();
    build();
    runTask(service->initializeNativeCallListenersEarly());
  }

  void TearDown() override {
    NotificationServiceFixture::TearDown();
    NavigationIntentLayer::setClock(nullptr);
  }

  void push(const QVariantMap& event) { host.push("call_events", event); }

  // Host events are handled in arrival order; once a mute toggle pushed after them has reached the
  // call service, the events before it have been judged.
  ::testing::AssertionResult hostRoundTrip() {
    clock.advance(3s);
    push(hostEvent("mute_toggled", "round-trip"));
    if (waitUntil([&] { return !port.actions.isEmpty() && port.actions.back() == QLatin1String("toggleMute"); })) {
      port.actions.removeLast();
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the host's round trip did not come back";
  }

  // The call screen is shown with a call in `phase`.
  void onCallScreen(const QString& id, CallPhase phase) {
    port.set(id, phase, true);
    router->go(QStringLiteral("/call"));
  }

  // Runs the queued post-frame work, as a painted frame would.
  void frame() {
    const int before = FrameScheduler::instance().pendingCount();
    FrameScheduler::instance().frameRendered();
    ASSERT_TRUE(waitUntil([&] { return FrameScheduler::instance().pendingCount() == 0; }))
        << before << " post-frame callbacks did not run";
  }

  FakeRouterAuth auth;
  VideoCallRoute videoCall;
  std::unique_ptr<Router> router;
  // Whether the window has attached its root navigator (call taps wait for it).
  bool rootAttached = true;
  platform::HostChannel hostChannel;
  FakeHost host{hostChannel, clock};
  NativeCallNotificationService bridge{hostChannel, clock};
  LogCapture logs;
};

}  // namespace tamrix::testing
