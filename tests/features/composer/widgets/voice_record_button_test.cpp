// The composer's voice recording controls over a real recorder service whose platform recorder
// is scripted: what the button reports and shows through a recording's states, the ripple's
// rings, the running time, the lock hint, and how each looks in both themes.
#include "features/composer/widgets/voice_record_button.h"

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/composer/widgets/lock_overlay_controller.h"
#include "features/composer/widgets/mic_ripple_aura.h"
#include "features/composer/widgets/voice_recording_inline.h"
#include "features/voice/voice_recorder_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include <gtest/gtest.h>

namespace voice_record_button_test {

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::saveScreenshot;
using tamrix::testing::waitUntil;

namespace {

// The platform recorder as the script says: permission, a file written at start, handed back at
// stop.
class ScriptedRecorder : public VoiceAudioRecorder {
public:
  explicit ScriptedRecorder(bool allow) : _allow(allow) {}
  // With no co_await inside, the answer is there once the body has run; a refusal is an ordinary
  // false, not an exception.
  QCoro::Task<bool> hasPermission() override {
    const bool allow = _allow;
    co_return allow;
  }
  QCoro::Task<void> start(VoiceRecordConfig, QString path) override {
    // The file really exists on disk with 2048 bytes, so code that looks for it or measures it
    // after the stop finds something. The path is remembered even if the file could not be opened.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(2048, 'a'));
    _path = path;
    co_return;
  }
  QCoro::Task<std::optional<QString>> stop() override {
    // Without an earlier start() this is nullopt. The path is not cleared, so a second stop would
    // hand back the same one.
    const std::optional<QString> path = _path;
    co_return path;
  }
  void release() override {}
  void setLevelInterval(std::chrono::milliseconds) override {}

private:
  bool _allow;
  std::optional<QString> _path;
};

// Stands up a shown window with the button under test inside, wired to a real recorder service on
// a manual clock. The callbacks capture `this`, so a Fixture has to stay where it was built and
// must not be copied or moved.
struct Fixture {
  explicit Fixture(bool allow = true, bool dark = true)
      : recorder(clock, [allow] { return std::make_unique<ScriptedRecorder>(allow); }, temp.path()) {
    // The style is finished before the host is built from it, so the button meets the final values
    // when it joins the window.
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    host = std::make_unique<GlassThemeHost>(style);
    host->resize(360, 240);
    auto* layout = new QHBoxLayout(host.get());
    VoiceRecordButton::Params params;
    params.recorder = &recorder;
    params.size = 44;
    // Both callbacks only log. The tests compare the whole log, which also catches an extra report
    // or a wrong order that a last value would hide.
    params.onRecorded = [this](RecordedVoice voice) { recorded.push_back(voice); };
    params.onRecordingStateChanged = [this](bool flag) { reports.push_back(flag); };
    button = new VoiceRecordButton(params);
    layout->addStretch();
    // Adding the button to the layout makes the host its parent, and with that its owner.
    layout->addWidget(button, 0, Qt::AlignBottom);
    host->show();
  }

  // Declaration order matters: the recorder is built from the clock and the directory path, so
  // both must come before it. Destruction runs the other way, so the host and its button go before
  // the recorder the button points to, and the directory goes last.
  tamrix::testing::TempDir temp;
  ManualClock clock;
  VoiceRecorderService recorder;
  std::unique_ptr<GlassThemeHost> host;
  // Not owned here: the host deletes it. A test that deletes it earlier sets this to null.
  VoiceRecordButton* button = nullptr;
  std::vector<bool> reports;
  std::vector<RecordedVoice> recorded;
};

// Checks the pure geometry without a widget: arguments are the side, the level and the phase. Each
// ring sits a third of a run ahead of the one before, growing from r0 to r1 while it fades.
TEST(MicRippleAura, RingsFollowPhaseAndLevel) {
  // Side 90: r0 = 30.6, r1 = 45.
  const std::vector<MicRippleAura::Ring> loud = MicRippleAura::rings(90, 1, 0);
  // Stops the test here, since the loop below indexes three rings.
  ASSERT_EQ(loud.size(), 3u);
  const double r0 = 30.6, r1 = 45;
  // At phase 0 the rings have run 0, 1/3 and 2/3 of the way: 30.6, 35.4 and 40.2.
  const double radii[] = {r0, r0 + (r1 - r0) / 3, r0 + 2 * (r1 - r0) / 3};
  // The fade goes with the square of what is left of the run: 0.55 x (2/3)² = 0.244 and 0.55 x
  // (1/3)² = 0.061. These are rounded, so the comparison below allows 1e-3 where the radii allow
  // 1e-9.
  const double opacities[] = {0.55, 0.244, 0.061};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(loud[i].radius, radii[i], 1e-9) << i;
    EXPECT_NEAR(loud[i].opacity, opacities[i], 1e-3) << i;
  }
  EXPECT_NEAR(loud[0].stroke, 4.0, 1e-9);
  // Silence does not hide the rings: at level 0 the first one keeps 35% of its loud opacity, 0.55
  // x 0.35 = 0.1925.
  EXPECT_NEAR(MicRippleAura::rings(90, 0, 0)[0].opacity, 0.1925, 1e-9);
  // A level beyond the range counts as its end.
  EXPECT_NEAR(MicRippleAura::rings(90, 3, 0)[0].opacity, 0.55, 1e-9);
  // Near the end of its run a ring is too faint to draw and is left out.
  EXPECT_EQ(MicRippleAura::rings(90, 0, 0.999).size(), 2u);
  // The dots orbit once per period.
  const auto start = MicRippleAura::dots(QPointF(45, 45), 90, 1, 0);
  // Six dots stand evenly around the circle, so after a sixth of the period the first dot is where
  // the second one started.
  const auto later = MicRippleAura::dots(QPointF(45, 45), 90, 1, 1.0 / 6);
  ASSERT_EQ(start.size(), 6u);
  EXPECT_NEAR(later[0].centre.x(), start[1].centre.x(), 1e-9);
  EXPECT_NEAR(later[0].centre.y(), start[1].centre.y(), 1e-9);
}

TEST(VoiceRecordingInline, RunningTime) {
  struct Case {
    std::chrono::milliseconds at;
    const char* text;
  };
  // Hundredths are cut, not rounded: 59'996 ms stays 0:59,99 and does not jump to 1:00,00. 65'430
  // ms is 65 s, so 1:05, and 430 ms gives 43. Minutes have no leading zero and may take two
  // digits; a negative time reads as zero.
  for (const Case& c : std::vector<Case>{{0ms, "0:00,00"},
                                         {59'996ms, "0:59,99"},
                                         {65'430ms, "1:05,43"},
                                         {600'000ms, "10:00,00"},
                                         {-5ms, "0:00,00"}})
    EXPECT_EQ(VoiceRecordingInline::formatTime(c.at), QString::fromLatin1(c.text)) << c.at.count();
}

TEST(VoiceRecordButton, RefusedMicrophoneReportsOnAndOffAndHidesTheHint) {
  Fixture f(false);
  std::vector<RecorderStatus> seen;
  // Connected before the tap so that the first state is not missed. The history is kept because
  // the error is soon replaced by idle, and reading the status at the end would not show it.
  QObject::connect(&f.recorder, &VoiceRecorderService::stateChanged,
                   [&](const RecorderState& s) { seen.push_back(s.status); });
  f.button->tap();
  // Recording mode and the hint come on inside tap() itself, before the event loop has delivered
  // the refusal.
  EXPECT_TRUE(f.button->isRecordingMode());
  EXPECT_TRUE(f.button->lockOverlay().isShown());
  ASSERT_TRUE(waitUntil([&] { return !seen.empty() && seen.back() == RecorderStatus::idle; }));
  EXPECT_EQ(seen, (std::vector<RecorderStatus>{RecorderStatus::preparing, RecorderStatus::error, RecorderStatus::idle}));
  // Three recorder states make only two reports: preparing adds nothing to the one made at the
  // tap, and of error and idle only one reports the end.
  EXPECT_EQ(f.reports, (std::vector<bool>{true, false}));
  EXPECT_FALSE(f.button->lockOverlay().isShown());
  EXPECT_FALSE(f.button->lockOverlay().state().visible);
  EXPECT_FALSE(f.button->isRecordingMode());
  EXPECT_TRUE(f.recorded.empty());
}

TEST(VoiceRecordButton, TapsRecordAndSendWhileTheHintFollows) {
  Fixture f;
  f.button->tap();
  ASSERT_TRUE(waitUntil([&] { return f.recorder.state().status == RecorderStatus::recording; }));
  // The button holds its own copy of the recorder's state, so the service reaching `recording` is
  // not enough; the checks below need the button to have caught up.
  ASSERT_TRUE(waitUntil([&] { return f.button->recorderState().status == RecorderStatus::recording; }));
  EXPECT_FALSE(f.button->isStarting());
  EXPECT_TRUE(f.button->aura()->isVisible());
  // The button is 44 on a side, so its centre is 22 in from each edge. The anchor is in global
  // coordinates because the hint is placed outside the button.
  const QPointF centre = QPointF(f.button->mapToGlobal(QPoint(0, 0))) + QPointF(22, 22);
  EXPECT_EQ(f.button->lockOverlay().state().anchor, centre);
  ASSERT_TRUE(f.button->lockOverlay().body());
  EXPECT_TRUE(f.button->lockOverlay().body()->isVisible());
  // The hint lies over the window, so it has to let mouse events through to what is under it.
  EXPECT_TRUE(f.button->lockOverlay().body()->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Gives the recording a length of 1.5 s without real waiting; it has to come before the key
  // press that stops it.
  f.clock.advance(1'500ms);
  // Enter on the focused button is the second tap.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // Sent straight to the button, so the test does not depend on the platform giving the window
  // keyboard focus.
  QCoreApplication::sendEvent(f.button, &enter);
  ASSERT_TRUE(waitUntil([&] { return f.recorded.size() == 1; }));
  // The voice arriving and the button leaving recording mode are waited for separately, so neither
  // has to come first.
  ASSERT_TRUE(waitUntil([&] { return !f.button->isRecordingMode(); }));
  EXPECT_EQ(f.reports, (std::vector<bool>{true, false}));
  EXPECT_TRUE(f.recorded[0].path.contains(QStringLiteral("voice_")));
  EXPECT_FALSE(f.button->lockOverlay().isShown());
  EXPECT_FALSE(f.button->aura()->isVisible());
}

TEST(VoiceRecordButton, AutoStopHandsTheRecordingOverWithoutATap) {
  Fixture f;
  f.button->tap();
  ASSERT_TRUE(waitUntil([&] { return f.button->recorderState().status == RecorderStatus::recording; }));
  // The manual clock can only fire a timer that is already armed. Advancing as soon as the state
  // says `recording` could come too early: the limit would then be counted from the new time and
  // the stop would not come.
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(f.clock, VoiceRecorderService::kMaxDuration));
  f.clock.advance(VoiceRecorderService::kMaxDuration);
  ASSERT_TRUE(waitUntil([&] { return f.recorded.size() == 1 && !f.button->isRecordingMode(); }));
  EXPECT_EQ(f.reports, (std::vector<bool>{true, false}));
}

TEST(VoiceRecordButton, CancelIntentShowsTheDeleteIconInTheErrorColour) {
  Fixture f;
  // Read from the style in force at the button, so the expectation follows the theme instead of
  // repeating a colour.
  const QColor error = glassStyleOf(f.button).scheme.error;
  EXPECT_EQ(f.button->icon(), ComposerIconButton::Glyph::mic);
  EXPECT_EQ(f.button->accent(), FixedColors::accentCyan());
  RecorderState state;
  state.status = RecorderStatus::recording;
  state.cancelIntent = true;
  state.duration = 2'340ms;
  // Emitted on the service's behalf: the button reacts as to a real change, while the service
  // itself records nothing. The checks follow at once, with no event loop turn, so the button must
  // react inside the signal.
  Q_EMIT f.recorder.stateChanged(state);
  EXPECT_EQ(f.button->icon(), ComposerIconButton::Glyph::bin);
  EXPECT_EQ(f.button->accent(), error);
  // The row gets a themed window of its own and is its child, so it is deleted with it at the end
  // of the test.
  GlassThemeHost host(GlassStyle::darkStyle());
  auto* row = new VoiceRecordingInline(QStringLiteral("← Отмена"), QStringLiteral("Отпустите, чтобы отменить"), &host);
  row->setState(state);
  EXPECT_EQ(row->timeColour(), error);
  EXPECT_EQ(row->hintText(), QStringLiteral("Отпустите, чтобы отменить"));
  // Cancel intent without a recording under way keeps the microphone.
  state.status = RecorderStatus::idle;
  // Cancel intent is still set in this state; only the status changed. The delete icon needs both.
  Q_EMIT f.recorder.stateChanged(state);
  EXPECT_EQ(f.button->icon(), ComposerIconButton::Glyph::mic);
  // Never the same report twice in a row.
  EXPECT_EQ(f.reports, (std::vector<bool>{true, false}));
}

TEST(VoiceRecordButton, RemovingTheButtonLeavesTheRecordingRunning) {
  Fixture f;
  f.button->tap();
  ASSERT_TRUE(waitUntil([&] { return f.recorder.state().status == RecorderStatus::recording; }));
  // A guarded pointer: it turns null when the body is deleted, which lets the test watch a widget
  // it does not own.
  QPointer<LockOverlayBody> body = f.button->lockOverlay().body();
  delete f.button;
  f.button = nullptr;
  QCoreApplication::processEvents();
  // The recording belongs to the service, so losing the button neither stops nor cancels it.
  EXPECT_EQ(f.recorder.state().status, RecorderStatus::recording);
  // Waited for because the body may be deleted in a later turn of the event loop and not together
  // with the button.
  EXPECT_TRUE(waitUntil([&] { return body.isNull(); }));
  // The recording stopped later reaches no one.
  auto stop = f.recorder.stopRecording();
  ASSERT_TRUE(waitUntil([&] { return f.recorder.state().status == RecorderStatus::idle; }));
  // The fixture's onRecorded was held by the deleted button, so the finished voice has no way
  // here.
  EXPECT_TRUE(f.recorded.empty());
}

TEST(VoiceRecordButton, TapBeforeTheRecorderAnswersResetsWithoutTouchingIt) {
  Fixture f;
  // A second tap before the recorder published anything only clears the starting look.
  f.button->tap();
  ASSERT_TRUE(f.button->isStarting());
  // No event loop turn lies between the two taps, so the button is still starting and this tap
  // ends the attempt instead of sending a recording.
  f.button->tap();
  EXPECT_EQ(f.reports, (std::vector<bool>{true, false}));
  EXPECT_FALSE(f.button->lockOverlay().isShown());
}

TEST(LockOverlayController, ShowMovesHidesAndNeedsAWindow) {
  // The pill is 44 wide, centred on the anchor (100 - 22 = 78), and its top is 144 above it (300 -
  // 144 = 156). With a height of 64 it ends at 220, leaving 80 free above the anchor.
  EXPECT_EQ(LockOverlayBody::pillRect(QPointF(100, 300)), QRectF(78, 156, 44, 64));
  LockOverlayController lone;
  // Without a window there is nothing to lay the hint over, so the call leaves the default state
  // behind and no half-shown hint.
  lone.show(QPointF(10, 10), nullptr);
  EXPECT_FALSE(lone.isShown());
  EXPECT_EQ(lone.state(), LockHintState{});
  GlassThemeHost host;
  host.resize(300, 300);
  host.show();
  LockOverlayController lock;
  lock.show(QPointF(10, 10), &host);
  ASSERT_TRUE(lock.isShown());
  // A second show while shown moves the hint; there is no need to hide it first.
  lock.show(QPointF(20, 30), &host);
  EXPECT_EQ(lock.state(), (LockHintState{QPointF(20, 30), true}));
  lock.update(QPointF(5, 6));
  EXPECT_EQ(lock.state(), (LockHintState{QPointF(5, 6), true}));
  // Without a point the last anchor is kept.
  lock.update();
  EXPECT_EQ(lock.state().anchor, QPointF(5, 6));
  lock.hide();
  // Hiding also forgets the anchor, so the state equals a freshly made one.
  EXPECT_EQ(lock.state(), LockHintState{});
  EXPECT_FALSE(lock.isShown());
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesVoiceRecordButton, Screenshots) {
  for (bool dark : {false, true}) {
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // A new fixture for each theme, because the style is fixed when the host is built.
    Fixture f(true, dark);
    QPalette background = f.host->palette();
    background.setColor(QPalette::Window, glassStyleOf(f.host.get()).scheme.background);
    f.host->setPalette(background);
    // A plain widget does not paint its palette's window colour by itself; without this the
    // pictures would lack the theme's background.
    f.host->setAutoFillBackground(true);
    EXPECT_FALSE(saveScreenshot(f.host.get(), QStringLiteral("voice_record_button_idle_") + theme).isEmpty());
    RecorderState state;
    state.status = RecorderStatus::recording;
    state.duration = 7'340ms;
    state.peakAmplitude = 80;
    Q_EMIT f.recorder.stateChanged(state);
    EXPECT_FALSE(saveScreenshot(f.host.get(), QStringLiteral("voice_record_button_recording_") + theme).isEmpty());
    state.cancelIntent = true;
    Q_EMIT f.recorder.stateChanged(state);
    EXPECT_FALSE(saveScreenshot(f.host.get(), QStringLiteral("voice_record_button_cancel_") + theme).isEmpty());

    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    GlassThemeHost rowHost(style);
    rowHost.setPalette(background);
    rowHost.setAutoFillBackground(true);
    rowHost.resize(360, 44);
    auto* layout = new QHBoxLayout(&rowHost);
    layout->setContentsMargins(0, 0, 0, 0);
    // Made without a parent; adding it to the layout below hands it to rowHost.
    auto* row = new VoiceRecordingInline(QStringLiteral("← Отмена"), QStringLiteral("Отпустите, чтобы отменить"));
    layout->addWidget(row);
    rowHost.show();
    // The flag is still true from the button's cancel picture and has to be reset for the ordinary
    // row.
    state.cancelIntent = false;
    row->setState(state);
    EXPECT_FALSE(saveScreenshot(&rowHost, QStringLiteral("voice_recording_row_") + theme).isEmpty());
    state.cancelIntent = true;
    row->setState(state);
    EXPECT_FALSE(saveScreenshot(&rowHost, QStringLiteral("voice_recording_row_cancel_") + theme).isEmpty());

    GlassThemeHost pillHost(style);
    pillHost.setPalette(background);
    pillHost.setAutoFillBackground(true);
    pillHost.resize(120, 200);
    pillHost.show();
    LockOverlayController lock;
    // By the offsets of pillRect, the anchor (60, 180) puts the pill at x 38 to 82 and y 36 to
    // 100, inside the 120 by 200 window. The controller takes global coordinates, hence the
    // mapping.
    lock.show(pillHost.mapToGlobal(QPointF(60, 180)), &pillHost);
    // Lets pending show and layout events run before the picture is taken.
    QCoreApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(&pillHost, QStringLiteral("voice_lock_pill_") + theme).isEmpty());
  }
}

}  // namespace

}  // namespace voice_record_button_test
