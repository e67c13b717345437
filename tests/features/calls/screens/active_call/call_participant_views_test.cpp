// The small views of the active call that follow the people in it: the voice wave, the corner
// badge of a tile (its keys, its long press, the own badge that only shows) and the voice effect's
// banner.
#include "calls/audio/voice_persona_service.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/calls/screens/active_call/call_participant_badge.h"
#include "features/calls/screens/active_call/call_pulse.h"
#include "features/calls/screens/active_call/voice_persona_call_banner.h"
#include "features/calls/screens/active_call/voice_wave_indicator.h"
#include "services/media/avatar_cache_service.h"
#include "support/event_loop.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/call_control_button.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <numbers>

namespace call_participant_views_test {

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::waitUntil;

namespace {

// The heights come from one sine whose phase is 2π·t plus an offset for each bar, scaled from
// -1..1 to 4..13. For the first bar, t = 0 gives (0 + 1) / 2 * 9 + 4 = 8.5, t = 0.25 reaches the
// crest at 13 and t = 0.75 the trough at 4. When nobody speaks, t has no effect and all three bars
// stay at 4.
TEST(VoiceWaveIndicator, SpeakingBarsSwingBetweenFourAndThirteenEachAheadOfTheNextAndSilentOnesStayLow) {
  struct Case {
    double t;
    bool speaking;
    std::array<double, 3> heights;
  };
  // Phase offset in radians between neighbouring bars: the second runs 1.2 ahead of the first, the
  // third 2.4.
  const double lead = 1.2;
  const auto h = [](double phase) { return (std::sin(phase) + 1) / 2 * 9 + 4; };
  const Case cases[] = {
      {0.0, true, {8.5, h(lead), h(2 * lead)}},
      {0.25, true, {13.0, h(std::numbers::pi / 2 + lead), h(std::numbers::pi / 2 + 2 * lead)}},
      {0.75, true, {4.0, h(3 * std::numbers::pi / 2 + lead), h(3 * std::numbers::pi / 2 + 2 * lead)}},
      {0.25, false, {4, 4, 4}},
      {0.6, false, {4, 4, 4}},
  };
  for (const Case& c : cases) {
    const auto got = VoiceWaveIndicator::barHeights(c.t, c.speaking);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.heights[i], 1e-9) << c.t << " bar " << i;
  }
  // The table pins only a few instants, so this sweep checks the bounds over the whole period. The
  // 1e-9 slack absorbs floating-point rounding at the crest and trough.
  for (double t = 0; t <= 1; t += 0.01)
    for (double bar : VoiceWaveIndicator::barHeights(t, true)) {
      EXPECT_GE(bar, 4 - 1e-9);
      EXPECT_LE(bar, 13 + 1e-9);
    }
}

// Leaves `own` at its default, so the result describes another person; a test that needs the own
// badge sets that flag itself.
CallParticipantBadge::State peer(CallScreenPresence presence = CallScreenPresence::connected, bool speaking = false) {
  CallParticipantBadge::State state;
  state.userId = 7;
  state.name = QStringLiteral("Анна");
  state.presence = presence;
  state.speaking = speaking;
  return state;
}

TEST(CallParticipantBadge, APeersBadgeIsAButtonNamedByThePersonWhoseTapKeysAndLongPressAskWhatTheyShould) {
  tamrix::AvatarCacheService avatars;
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(200, 200);
  CallPulse pulse;
  // The badge is a child of root, which deletes it. The avatar service is declared before root and
  // so outlives the badge that was given it.
  auto* badge = new CallParticipantBadge(&pulse, avatars, &root);
  badge->setState(peer());
  root.show();
  EXPECT_EQ(badge->accessibleName(), QStringLiteral("Анна"));
  EXPECT_EQ(badge->toolTip(), QStringLiteral("Анна"));
  EXPECT_EQ(badge->focusPolicy(), Qt::StrongFocus);
  QSignalSpy taps(badge, &QAbstractButton::clicked);
  QSignalSpy menus(badge, &CallParticipantBadge::menuRequested);
  badge->setFocus(Qt::TabFocusReason);
  // Focus arrives only once the window is active, which takes some turns of the event loop, so the
  // test waits for it before sending keys.
  ASSERT_TRUE(waitUntil([&] { return badge->hasFocus(); }));
  QTest::keyClick(badge, Qt::Key_Return);
  EXPECT_EQ(taps.count(), 1) << "Enter taps";
  QTest::mouseClick(badge, Qt::LeftButton, {}, badge->rect().center());
  EXPECT_EQ(taps.count(), 2);
  // The menu key (as a right click) asks for the menu, never a tap.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, badge->rect().center(),
                        badge->mapToGlobal(badge->rect().center()));
  // sendEvent delivers synchronously and does not take ownership, so the event can live on the
  // stack and the count can be read on the next line.
  QCoreApplication::sendEvent(badge, &key);
  EXPECT_EQ(menus.count(), 1);
  // A long press asks for the menu once; letting go after it is no tap.
  QTest::mousePress(badge, Qt::LeftButton, {}, badge->rect().center());
  // The button stays pressed while the event loop runs, which lets the hold be noticed. The target
  // is 2 because the menu key already accounted for one request.
  ASSERT_TRUE(waitUntil([&] { return menus.count() == 2; }, 3s));
  QTest::mouseRelease(badge, Qt::LeftButton, {}, badge->rect().center());
  // Still the two taps from Return and the short click: the release that ends a long press adds
  // none.
  EXPECT_EQ(taps.count(), 2);
  EXPECT_EQ(menus.count(), 2);
}

// The state carries the same name as a peer's, yet with `own` set the badge is announced as "Вы"
// and takes neither focus nor mouse input. It also works without a pulse.
TEST(CallParticipantBadge, TheOwnBadgeOnlyShowsAndTheRingFollowsPresence) {
  tamrix::AvatarCacheService avatars;
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(200, 200);
  auto* badge = new CallParticipantBadge(nullptr, avatars, &root);
  CallParticipantBadge::State own = peer();
  own.own = true;
  badge->setState(own);
  root.show();
  EXPECT_EQ(badge->accessibleName(), QStringLiteral("Вы"));
  EXPECT_EQ(badge->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(badge->testAttribute(Qt::WA_TransparentForMouseEvents)) << "taps go to the tile under it";
  struct Case {
    CallScreenPresence presence;
    QColor ring;
    bool dimmed;
  };
  // Connecting and reconnecting share the amber ring, so colour alone does not tell them apart.
  // Only offline is dimmed as well.
  const Case cases[] = {{CallScreenPresence::connected, FixedHues::greenAccent(), false},
                        {CallScreenPresence::connecting, FixedHues::amber(), false},
                        {CallScreenPresence::reconnecting, FixedHues::amber(), false},
                        {CallScreenPresence::offline, FixedHues::redAccent(), true}};
  for (const Case& c : cases) {
    // One badge goes through all the cases, so this also covers switching it from own to peer and
    // from one presence to the next.
    badge->setState(peer(c.presence));
    EXPECT_EQ(badge->avatar()->params().borderColor, c.ring);
    // Dimming is detected by the avatar having a graphics effect at all; its strength is not
    // checked.
    EXPECT_EQ(badge->avatar()->graphicsEffect() != nullptr, c.dimmed);
  }
}

TEST(CallParticipantBadge, OnlyASpeakingWaveRepaintsOnThePulse) {
  tamrix::AvatarCacheService avatars;
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(200, 200);
  CallPulse pulse;
  auto* quiet = new CallParticipantBadge(&pulse, avatars, &root);
  auto* speaking = new CallParticipantBadge(&pulse, avatars, &root);
  quiet->setState(peer());
  speaking->setState(peer(CallScreenPresence::connected, true));
  // Keeps the two badges from sharing a position, since overlapping widgets can repaint each other
  // and spoil the count.
  speaking->move(0, 100);
  int quietPaints = 0;
  int speakingPaints = 0;
  // Counts paint events through a pointer to the test's own integer. The filter returns false so
  // that the event still reaches the badge and it paints as usual.
  struct Counter : QObject {
    int* count;
    explicit Counter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++*count;
      return false;
    }
  } quietCounter(&quietPaints), speakingCounter(&speakingPaints);
  quiet->installEventFilter(&quietCounter);
  speaking->installEventFilter(&speakingCounter);
  root.show();
  // Activation gives the first badge focus, and a focused badge repaints: count from after it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
  ASSERT_TRUE(waitUntil([&] { return quietPaints > 0 && speakingPaints > 0; }));
  // Flushes repaints still queued from showing and activating the window; left pending, they would
  // be counted after the reset below.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  quietPaints = speakingPaints = 0;
  pulse.setRunning(true);
  // Three paints show a wave that keeps being redrawn, not a single update. They also prove that
  // the pulse ran, which gives the zero expected of the quiet badge its meaning.
  ASSERT_TRUE(waitUntil([&] { return speakingPaints >= 3; }, 3s));
  pulse.setRunning(false);
  EXPECT_EQ(quietPaints, 0);
  EXPECT_FALSE(pulse.isRunning());
}

// The banner follows the service: it is hidden at first, appears when a persona is applied, and
// goes away when its close button stops processing.
TEST(VoicePersonaCallBanner, ShowsOnlyWhileAnEffectRunsTellsItsModeAndTurnsItOff) {
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(400, 200);
  VoicePersonaService personas;
  auto* banner = new VoicePersonaCallBanner(&personas, &root);
  root.show();
  EXPECT_FALSE(banner->isShown());
  // With no effect the banner asks for no space, so a layout would not leave a gap for it.
  EXPECT_EQ(banner->sizeHint(), QSize(0, 0));
  struct Case {
    const char* engine;
    const char* label;
    bool fallback;
    QString shownLabel;
    QString status;
  };
  // The first and third cases differ only in fallback: the label stays "Робот", but the status
  // changes from the AI text to the simplified mode, so fallback takes precedence over the engine.
  const Case cases[] = {
      {"ai", "Робот", false, "Робот", "AI-пресет (локально)"},
      {"dsp", "Эхо", false, "Эхо", "DSP"},
      {"ai", "Робот", true, "Робот", "Упрощённый режим"},
  };
  for (const Case& c : cases) {
    // Each response is applied over the one before without turning the effect off, so the banner
    // has to refresh its texts while it is already shown.
    personas.applyFromHostCapabilityResponse(
        Json{{"data", {{"persona_id", "p1"}, {"engine", c.engine}, {"label", c.label}}}});
    if (c.fallback) personas.setFallbackMode();
    EXPECT_TRUE(banner->isShown()) << c.label;
    EXPECT_TRUE(banner->isVisibleTo(&root));
    EXPECT_EQ(banner->labelText(), c.shownLabel);
    EXPECT_EQ(banner->statusText(), c.status);
  }
  EXPECT_EQ(banner->closeButton()->accessibleName(), QStringLiteral("Выключить эффект"));
  // The effect is in fallback mode at this point, so the button has to end that mode too. Both the
  // service and the banner are checked straight after the click, with no wait.
  banner->closeButton()->click();
  EXPECT_FALSE(personas.shouldProcess());
  EXPECT_FALSE(banner->isShown());
  EXPECT_FALSE(banner->isVisibleTo(&root));
}

}  // namespace

}  // namespace call_participant_views_test
