/*
 * Drives CallSurfaces through ports that record into the fixture, so a test reads the outcome from
 * fields such as lines, reasons and navigations. Overlay requests travel over a HostChannel to a
 * FakeHost on a ManualClock, and a delayed answer arrives when the test moves that clock. Inputs
 * such as permission, offersVideo and navigator are read when a port is called, so changing a
 * field between two calls picks the next outcome. The object under test is built on the first call
 * of surfaces() and kept for the rest of the test.
 */
#include "calls/surfaces/call_surfaces.h"

#include "core/clock.h"
#include "platform/host_channel.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_host.h"

#include <gtest/gtest.h>

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

// The surfaces over a scripted host on "native_overlay" and a navigation that records.
class CallSurfacesTest : public ::testing::Test {
protected:
  void SetUp() override {
    host.answer("native_overlay", "showOverlay", true);
    host.answer("native_overlay", "hideOverlay", true);
  }

  // Later calls return the object built by the first. Its ports capture this, so they refer to the
  // fixture's fields and hold no copies of them.
  CallSurfaces& surfaces() {
    if (_surfaces) return *_surfaces;
    CallSurfaces::Ports p;
    p.log = [this](const QString& line) { lines << line; };
    p.hasActiveCall = [] { return true; };
    p.clearMinimized = [this] { minimised = false; };
    p.runVoiceActivityMonitor = [this](bool run) { voiceActivity = run; };
    p.notify = [this] { ++notifications; };
    p.syncProximityAndWakeLock = [this](const QString& reason) { reasons << reason; };
    p.offersVideo = [this] { return offersVideo; };
    // The result has three values: true for a screen opened, false for one already open, and
    // nullopt when there is no navigation context. The request is recorded whichever of them is
    // returned.
    p.navigateToCall = [this](Json extra) -> std::optional<bool> {
      navigations.push_back(extra);
      return navigator;
    };
    p.host = &channel;
    p.overlayPermission = [this]() -> QCoro::Task<bool> {
      auto copied = permission;
      co_return copied;
    };
    _surfaces = std::make_unique<CallSurfaces>(std::move(p), clock);
    return *_surfaces;
  }

  ManualClock clock;
  platform::HostChannel channel;
  FakeHost host{channel, clock};
  QStringList lines;
  QStringList reasons;
  bool minimised = true;
  bool voiceActivity = false;
  int notifications = 0;
  bool offersVideo = false;
  std::optional<bool> navigator = true;
  bool permission = true;
  std::vector<Json> navigations;
  // Declared last, so it is destroyed first, while the clock, the channel and the fields its ports
  // use still exist.
  std::unique_ptr<CallSurfaces> _surfaces;
};

TEST_F(CallSurfacesTest, AnOldScreenGoingAfterANewOneMountedLeavesItVisible) {
  const int a = surfaces().setCallScreenVisible(true);
  EXPECT_FALSE(minimised);
  EXPECT_TRUE(voiceActivity);
  const int b = surfaces().setCallScreenVisible(true);
  // Generation a was replaced by b, so its late reset is refused and the screen stays visible. A
  // reset without a generation is refused too; b, the latest, is accepted.
  EXPECT_FALSE(surfaces().clearCallScreenVisibleIfGeneration(a));
  EXPECT_TRUE(surfaces().isCallScreenVisible());
  EXPECT_TRUE(lines.contains("🧷 CallScreen visible reset skipped: newer generation is mounted"));
  EXPECT_FALSE(surfaces().clearCallScreenVisibleIfGeneration(std::nullopt));
  EXPECT_TRUE(surfaces().clearCallScreenVisibleIfGeneration(b));
  EXPECT_FALSE(surfaces().isCallScreenVisible());
  EXPECT_FALSE(voiceActivity);
  // Two shows and one hide: the refused resets leave no reason behind.
  EXPECT_EQ(reasons, QStringList({"call_screen_visible", "call_screen_visible", "call_screen_hidden"}));
}

TEST_F(CallSurfacesTest, TheVideoSurfaceOpensOnlyForVideoAndSaysWhenItWasOpenAlready) {
  surfaces().openVideoCallSurface("mac_panel_toggle_video");
  EXPECT_TRUE(navigations.empty());
  EXPECT_TRUE(lines.isEmpty());
  offersVideo = true;
  surfaces().openVideoCallSurface("mac_panel_toggle_video");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0], Json({{"macosOpenExistingCall", true}}));
  navigator = false;
  surfaces().openVideoCallSurface("mac_panel_accept_video");
  navigator = std::nullopt;
  surfaces().openVideoCallSurface("mac_panel_accept_video");
  EXPECT_EQ(lines, QStringList({"📹 Открыт экран видеозвонка (mac_panel_toggle_video)",
                                "📹 Экран видеозвонка уже открыт (mac_panel_accept_video)",
                                "⚠️ openVideoCall: navigation context отсутствует"}));
}

TEST_F(CallSurfacesTest, TheOverlayNeedsPermissionAndFollowsTheLatestRequest) {
  permission = false;
  EXPECT_FALSE(runTask(surfaces().overlay().show()));
  EXPECT_EQ(host.countOf("native_overlay", "showOverlay"), 0);
  EXPECT_TRUE(lines.contains("⚠️ Нет разрешения SYSTEM_ALERT_WINDOW для native overlay"));

  // A hide asked while the show is on its way: shown, then hidden.
  permission = true;
  host.delay("native_overlay", "showOverlay", 100ms);
  std::optional<bool> shown;
  // The pointers are parameters and not captures, because parameters are copied into the coroutine
  // frame and so stay usable after the co_await.
  auto show = [](CallSurfaces* s, std::optional<bool>* out) -> QCoro::Task<void> {
    auto showing = s->setOverlayVisibility(true);
    *out = co_await showing;
  };
  auto showing = show(&surfaces(), &shown);
  ASSERT_TRUE(waitUntil([&] { return host.countOf("native_overlay", "showOverlay") == 1; }));
  // The hide returns while the host still holds back its answer to the show, since the clock has
  // not moved yet. Its hideOverlay goes out after the show completes.
  EXPECT_FALSE(runTask(surfaces().setOverlayVisibility(false)));
  ASSERT_TRUE(advanceWhenArmedFor(clock, 100ms));
  ASSERT_TRUE(waitUntil([&] { return shown.has_value(); }));
  EXPECT_EQ(shown, true);
  EXPECT_EQ(host.countOf("native_overlay", "hideOverlay"), 1);
  EXPECT_FALSE(surfaces().isCallOverlayShowing());

  // The same request again within 700 ms asks nothing and tells the state; a forced one goes
  // through.
  EXPECT_FALSE(runTask(surfaces().setOverlayVisibility(false)));
  EXPECT_EQ(host.countOf("native_overlay", "hideOverlay"), 1);
  host.delay("native_overlay", "showOverlay", 0ms);
  EXPECT_TRUE(runTask(surfaces().setOverlayVisibility(true, true)));
  EXPECT_TRUE(surfaces().isCallOverlayShowing());
  // The delayed show and the forced one make 2; the show refused for lack of permission never
  // reached the host.
  EXPECT_EQ(host.countOf("native_overlay", "showOverlay"), 2);
}

}  // namespace
