#pragma once

#include "core/clock.h"
#include "navigation/call_navigation_port.h"
#include "navigation/navigation_context.h"
#include "navigation/navigation_intent_layer.h"
#include "router/router.h"
#include "support/fake_router_auth.h"

#include <QSizeF>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tamrix::testing {

// The call service as the navigation intents see it: video state set by the test, and a record of
// what the intents wrote into it.
class RecordingCallPort : public CallNavigationPort {
public:
  struct StartedCall {
    int64_t chatId = 0;
    QString title;
    Json members;
    bool withVideo = false;
    QString chatType;
  };

  bool quicVideoActive = false;
  bool pendingVideoInvite = false;
  bool activeCall = false;
  bool videoCall = false;
  bool videoEnabled = false;

  std::optional<bool> splitFlag;
  QStringList returnPaths;
  std::vector<StartedCall> started;

  bool isQuicVideoMediaActive() const override { return quicVideoActive; }
  bool hasPendingVideoInvite() const override { return pendingVideoInvite; }
  bool hasActiveCall() const override { return activeCall; }
  bool isVideoCall() const override { return videoCall; }
  bool isVideoEnabled() const override { return videoEnabled; }

  void setSplitLayoutFlag(bool isSplit) override { splitFlag = isSplit; }
  void setReturnPath(const QString& path) override { returnPaths << path; }
  void startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                         const QString& chatType) override {
    started.push_back({chatId, title, members, withVideo, chatType});
  }
};

// A signed-in window of a given size with its router as the root navigator, the navigation records
// on a manual clock, and the diagnostic lines collected.
class NavigationFixture : public ::testing::Test {
protected:
  static constexpr QSizeF kNarrow{500, 800};
  static constexpr QSizeF kWide{1000, 500};

  NavigationFixture() {
    auth.set(FakeRouterAuth::signedIn());
    NavigationIntentLayer::setClock(&clock);
    NavigationIntentLayer::setConsoleOutput([this](const QString& line) { console << line; });
    startAt(QStringLiteral("/?tab=0"));
  }

  ~NavigationFixture() override {
    NavigationIntentLayer::setConsoleOutput({});
    NavigationIntentLayer::setClock(nullptr);
  }

  // A new router at `location`, the root navigator of the window.
  void startAt(const QString& location, const Json& extra = Json()) {
    router =
        std::make_unique<Router>(auth, QStringLiteral("/splash"), [this]() -> const CallRouteState* { return &calls; });
    router->go(location, extra);
  }

  NavigationContext context() {
    NavigationContext c;
    c.router = router.get();
    c.windowSize = [this] { return windowSize; };
    c.callService = [this]() -> CallNavigationPort* {
      if (callServiceThrows) throw std::runtime_error("registry is gone");
      return callServiceRegistered ? &calls : nullptr;
    };
    return c;
  }

  QStringList stack() const {
    QStringList out;
    for (const auto& entry : router->matches()) out << entry.location;
    return out;
  }

  const NavigatorEntry& top() const { return router->top(); }

  FakeRouterAuth auth;
  ManualClock clock;
  RecordingCallPort calls;
  bool callServiceRegistered = true;
  bool callServiceThrows = false;
  std::optional<QSizeF> windowSize = kNarrow;
  std::unique_ptr<Router> router;
  QStringList console;
};

}  // namespace tamrix::testing
