// The active-call view over a recording port and a texture registry: the rows and the stage for
// each kind of call, pictures converted off the paint and repainted only in their tile, a steady
// call whose running time repaints the status widgets alone (and nothing while minimised), the
// picture-in-picture tile kept inside a smaller window, the sheets and the rating dialog; and the
// pictures of every layout and sheet in both themes.
#include "features/calls/screens/active_call/active_call_view.h"

#include "calls/audio/voice_persona_service.h"
#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/calls/screens/active_call/call_mini_avatar.h"
#include "features/calls/screens/active_call/call_participant_badge.h"
#include "features/calls/screens/active_call/call_participants_rail.h"
#include "features/calls/screens/active_call/call_pip_cross_fade.h"
#include "features/calls/screens/active_call/call_pulse.h"
#include "features/calls/screens/active_call/participant_actions_sheet.h"
#include "features/calls/screens/call_rating_dialog.h"
#include "features/calls/screens/invite_participants_sheet.h"
#include "platform/video_texture_registry.h"
#include "services/media/avatar_cache_service.h"
#include "services/media/image_load_stats.h"
#include "support/atspi_reader.h"
#include "support/event_loop.h"
#include "support/recording_call_screen_port.h"
#include "support/screenshot.h"
#include "support/toast_recorder.h"
#include "widgets/cached_media_image.h"
#include "widgets/glass/call_control_button.h"
#include "widgets/glass/surfaces/glass_context_menu.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace active_call_view_test {

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::RecordingCallScreenPort;
using tamrix::testing::saveScreenshot;
using tamrix::testing::ToastRecorder;
using tamrix::testing::waitUntil;
using Kind = ActiveCallControlsModel::Kind;

namespace {

// The slot id follows from the user id, so person 10 sits in slot S10. Video is marked enabled for
// voice calls too; whether a picture shows depends on the streams and textures set elsewhere.
CallScreenParticipant person(int64_t id, QString name, bool local = false) {
  CallScreenParticipant p;
  p.userId = id;
  p.displayName = std::move(name);
  p.slotId = QStringLiteral("S%1").arg(id);
  p.isLocal = local;
  p.videoEnabled = true;
  return p;
}

namespace atspi = tamrix::testing::atspi;

// A test picture: a diagonal gradient with the person's name, as a camera would hand it out.
QImage picture(const QString& name, const QColor& from, const QColor& to) {
  QImage image(640, 360, QImage::Format_RGB32);
  QPainter p(&image);
  // Runs from corner to corner, so a picture that is cropped or mirrored looks different in the
  // screenshots.
  QLinearGradient fill(0, 0, 640, 360);
  fill.setColorAt(0, from);
  fill.setColorAt(1, to);
  p.fillRect(image.rect(), fill);
  p.setPen(Qt::white);
  QFont font;
  font.setPixelSize(48);
  p.setFont(font);
  p.drawText(image.rect(), Qt::AlignCenter, name);
  return image;
}

// Tests change port.state or port.mediaState and then announce it, by emitting changed() or
// through setMedia(); a change made before make() needs no announcement. The views point into
// port, textures and avatars, which outlive them because a view is a local of the test body.
class ActiveCallViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Both are cleared first because Screenshots calls SetUp() again for each picture, and what
    // the last case put there must not leak into the next.
    port.state = {};
    port.mediaState = {};
    port.state.phase = CallPhase::connected;
    port.state.hasActiveCall = true;
    port.state.callId = QStringLiteral("c1");
    port.state.title = QStringLiteral("Анна");
    port.state.statusText = QStringLiteral("На связи");
    port.state.duration = 61s;
    CallScreenMedia& m = port.mediaState;
    m.hasLocalStream = true;
    m.isMicEnabled = true;
    // The own person has to come first: video() keeps the first entry and replaces the rest.
    m.participants = {person(1, QStringLiteral("Я"), true), person(2, QStringLiteral("Анна"))};
    m.audioRouteOptions = {CallAudioDevice::defaultEarpiece(), CallAudioDevice::defaultSpeaker()};
    m.selectedAudioOutput = CallAudioDevice::defaultSpeaker();
    m.mediaFrameE2eeEnabled = true;
    m.encryption = CallScreenEncryption::secure;
    m.allKeysQrVerified = true;
  }
  // Turns the state from SetUp() into a video call with the given number of peers, whose ids run
  // from 10. It may be called after the view exists, but then setMedia() has to follow, since
  // nothing here announces the change.
  void video(int remotePeople) {
    CallScreenMedia& m = port.mediaState;
    m.isVideoCall = true;
    m.isLocalVideoOn = true;
    m.localStreamHasVideo = true;
    own = textures.create();
    textures.setFrame(own, picture(QStringLiteral("Вы"), Qt::darkCyan, Qt::darkBlue));
    m.localVideoTextureId = own;
    // Keeps the own person and drops the Anna of SetUp(), who has id 2; the Anna added below has
    // id 10 and a stream.
    m.participants.resize(1);
    m.remoteStreams.clear();
    const QColor hues[] = {Qt::darkMagenta, Qt::darkGreen, Qt::darkRed, Qt::darkYellow, Qt::darkGray, Qt::blue};
    for (int i = 0; i < remotePeople; ++i) {
      const int64_t id = 10 + i;
      const QString name = i == 0 ? QStringLiteral("Анна") : QStringLiteral("Гость %1").arg(i + 1);
      m.participants.push_back(person(id, name));
      CallScreenStream stream;
      stream.userId = id;
      stream.tracks = {{QStringLiteral("audio"), QStringLiteral("a")}, {QStringLiteral("video"), QStringLiteral("v")}};
      stream.videoTextureId = textures.create();
      textures.setFrame(*stream.videoTextureId, picture(name, hues[i % 6], Qt::black));
      m.remoteStreams.push_back(stream);
    }
  }
  // A group voice call of four others: one speaking, one locally muted while speaking, one offline.
  void groupAudio() {
    // The four are added to the two people of SetUp(), with ids 20 to 23. The list of group ids
    // names just these four. Boris (20) and Vera (21) speak, Vera is muted as well, and Daria (23)
    // is offline.
    CallScreenMedia& m = port.mediaState;
    m.isGroupCall = true;
    port.state.title = QStringLiteral("Команда");
    for (int i = 0; i < 4; ++i) {
      const int64_t id = 20 + i;
      m.participants.push_back(person(id, QStringList{"Борис", "Вера", "Глеб", "Дарья"}[i]));
      m.groupRemoteParticipantIds.push_back(id);
      m.presence[id] = i == 3 ? CallScreenPresence::offline : CallScreenPresence::connected;
    }
    m.speaking = {20, 21};
    m.locallyMuted = {21};
  }
  // The view has both a parent and a unique_ptr. That holds as long as the caller declares the
  // view after its root: the view then goes first and takes itself off the parent. The other way
  // round, the root would delete the view and the pointer would delete it again.
  std::unique_ptr<ActiveCallView> make(QWidget* parent) {
    ActiveCallController::Ports ports;
    ports.calls = &port;
    ports.hangup = [this] { ++hangups; };
    // Always false, so the end button never locks and a test can press it twice and count both.
    ports.hangingUp = [] { return false; };
    auto* controller = new ActiveCallController(std::move(ports), clock);
    auto view = std::make_unique<ActiveCallView>(
        controller, &textures, avatars, MediaImageLoader({nullptr, nullptr, &stats}), [] {}, parent);
    // The controller was created with a plain new and has no other owner; from here on it is
    // deleted with the view.
    controller->setParent(view.get());
    return view;
  }
  // The picture-in-picture tile and its handle have ended their glide.
  static bool settled(ActiveCallView& view) {
    // Finds the animations by their object name, so a glide under another name would be missed.
    // With no glide at all the answer is true.
    for (QPropertyAnimation* glide : view.findChildren<QPropertyAnimation*>(QStringLiteral("glide")))
      if (glide->state() == QAbstractAnimation::Running) return false;
    return true;
  }
  // Every visible tile has its converted picture.
  static bool framesIn(ActiveCallView& view) {
    // A tile that shows an avatar has no frame to wait for, and a hidden one may never get one;
    // waiting for either would run into the timeout.
    for (ParticipantVideoTile* tile : view.tiles())
      if (tile->isVisible() && tile->picture() != ParticipantVideoTile::Picture::avatar && !tile->hasFrame())
        return false;
    // Asked separately because the picture-in-picture tile is not checked by the loop above.
    if (view.pipTile()->isVisible() && !view.pipTile()->hasFrame()) return false;
    return true;
  }

  ManualClock clock;
  tamrix::AvatarCacheService avatars{QString(), clock};
  ImageLoadStats stats;
  ToastRecorder toasts{clock};
  RecordingCallScreenPort port;
  platform::VideoTextureRegistry textures;
  VoicePersonaService personas;
  // The texture of the own camera, set by video().
  int own = 0;
  int hangups = 0;
};

TEST_F(ActiveCallViewTest, ControlsAreRealButtonsNamedByTheirCaptions) {
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(800, 900);
  auto view = make(&root);
  view->setGeometry(root.rect());
  root.show();
  ASSERT_EQ(view->controls().size(), 4u) << "no camera switch";
  QStringList names;
  for (CallControlButton* button : view->controls()) names << button->accessibleName();
  EXPECT_EQ(names, (QStringList{"Микро", "Камера", "Динамик", "Завершить"}));
  auto* hangup = view->control(Kind::hangup);
  hangup->setFocus(Qt::TabFocusReason);
  // Focus comes with the window's activation, which takes a turn of the event loop; a key sent
  // earlier could find no focused button.
  ASSERT_TRUE(waitUntil([&] { return hangup->hasFocus(); }));
  QTest::keyClick(hangup, Qt::Key_Return);
  // Aimed at the centre of the round part, which need not be the centre of the whole widget.
  QTest::mouseClick(hangup, Qt::LeftButton, {}, hangup->circleRect().center().toPoint());
  EXPECT_EQ(hangups, 2) << "Enter does what a click does";
  // Held so that the loading state lasts long enough to be seen; otherwise the toggle could be
  // over before the checks.
  port.held.insert(QStringLiteral("toggleAudio"));
  QTest::mouseClick(view->control(Kind::mic), Qt::LeftButton, {},
                    view->control(Kind::mic)->circleRect().center().toPoint());
  EXPECT_TRUE(view->control(Kind::mic)->isLoading());
  EXPECT_FALSE(view->control(Kind::mic)->isEnabled());
  port.release();
  ASSERT_TRUE(waitUntil([&] { return view->control(Kind::mic)->isEnabled(); }));
}

TEST_F(ActiveCallViewTest, TheOwnCameraFillsTheStageBeforeThePeersMediaAndIsMirrored) {
  video(1);
  // The peer stays among the participants but has no stream yet, as when the call is connected
  // before the other side's media arrives.
  port.mediaState.remoteStreams.clear();
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(800, 900);
  auto view = make(&root);
  view->setGeometry(root.rect());
  root.show();
  ASSERT_FALSE(view->tiles().empty());
  ParticipantVideoTile* stage = view->tiles()[0];
  EXPECT_TRUE(stage->isVisible());
  EXPECT_EQ(stage->labelText(), QStringLiteral("Вы"));
  EXPECT_TRUE(stage->mirrored());
  EXPECT_FALSE(view->pipTile()->isVisible()) << "no tile before the peer's video";
  EXPECT_FALSE(view->isCrossFading());
  port.mediaState.isLocalVideoOn = false;
  // Passing the port its own changed state announces it to the view, which would not notice the
  // assignment alone.
  port.setMedia(port.mediaState);
  EXPECT_FALSE(stage->isVisible()) << "camera off: the avatar backdrop";
  // The own camera's picture fades out over the backdrop, then goes.
  EXPECT_TRUE(view->isCrossFading());
  EXPECT_TRUE(waitUntil([&] { return !view->isCrossFading(); }));
  // A QUIC texture is never mirrored.
  ParticipantVideoTile::Inputs quic = stage->inputs();
  quic.quicTextureId = own;
  quic.videoEnabled = true;
  stage->setInputs(quic);
  EXPECT_EQ(stage->picture(), ParticipantVideoTile::Picture::quic);
  EXPECT_FALSE(stage->mirrored());
  EXPECT_EQ(ParticipantVideoTile::avatarLetter(QString()), QStringLiteral("?"));
}

TEST_F(ActiveCallViewTest, ASteadyCallRepaintsOnlyItsStatusAndNothingWhileMinimised) {
  video(1);
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(800, 900);
  auto view = make(&root);
  view->setGeometry(root.rect());
  root.show();
  ASSERT_TRUE(waitUntil([&] { return framesIn(*view); }));
  // Lets the paints still due from the first showing happen now, before the logs are cleared, so
  // they are not blamed on the clock.
  QCoreApplication::processEvents();
  ParticipantVideoTile* stage = view->tiles()[0];
  stage->clearPaintLog();
  view->pipTile()->clearPaintLog();
  const int backdrops = view->backdropPaintCount();
  // One second at a time, with a wait for the header's paint: several changes at once could merge
  // into a single repaint and hide a wider one.
  for (int s = 62; s <= 64; ++s) {
    const int before = view->header()->paintCount();
    port.state.duration = std::chrono::seconds(s);
    Q_EMIT port.changed();
    ASSERT_TRUE(waitUntil([&] { return view->header()->paintCount() > before; }));
  }
  // Only what lies under the status widgets was drawn again; the picture-in-picture not at all.
  const QRegion header = QRegion(view->header()->geometry()).translated(-stage->pos());
  EXPECT_TRUE(header.contains(stage->paintedRegion().boundingRect()) || stage->paintedRegion().isEmpty())
      << stage->paintedRegion().boundingRect().height();
  // The tile lies over the stage in the same window, so a repaint of the whole view would show up
  // here.
  EXPECT_TRUE(view->pipTile()->paintedRegion().isEmpty());
  EXPECT_EQ(view->backdropPaintCount(), backdrops) << "the backdrop is one static layer";

  // A new frame repaints its own tile.
  const int stagePaints = stage->paintCount();
  stage->clearPaintLog();
  textures.setFrame(*port.mediaState.remoteStreams[0].videoTextureId, picture("2", Qt::darkGreen, Qt::black));
  ASSERT_TRUE(waitUntil([&] { return stage->paintCount() > stagePaints; }));
  // The log was cleared before the frame came, so this region is what the new picture caused: the
  // whole tile.
  EXPECT_EQ(stage->paintedRegion().boundingRect(), stage->rect());

  // Minimised: neither a new frame nor the clock paints anything.
  root.showMinimized();
  ASSERT_TRUE(waitUntil([&] { return root.isMinimized(); }));
  // Lets what the change of window state still paints pass before the counts are taken.
  QCoreApplication::processEvents();
  const int minimisedStage = stage->paintCount();
  const int minimisedHeader = view->header()->paintCount();
  textures.setFrame(*port.mediaState.remoteStreams[0].videoTextureId, picture("4", Qt::darkGreen, Qt::black));
  port.state.duration = 66s;
  Q_EMIT port.changed();
  // Gives a paint its chance: without a turn of the event loop the counts would stand still even
  // if a repaint had been asked for.
  QCoreApplication::processEvents();
  EXPECT_EQ(stage->paintCount(), minimisedStage);
  EXPECT_EQ(view->header()->paintCount(), minimisedHeader);
  root.showNormal();
  // The 66 seconds set while minimised were not lost: the header takes them from the state once
  // shown, as 01:06.
  ASSERT_TRUE(waitUntil([&] { return view->header()->state().durationText == QStringLiteral("01:06"); }))
      << "the running time catches up once shown";

  root.hide();
  const int hidden = stage->paintCount();
  textures.setFrame(*port.mediaState.remoteStreams[0].videoTextureId, picture("3", Qt::darkGreen, Qt::black));
  port.state.duration = 65s;
  Q_EMIT port.changed();
  QCoreApplication::processEvents();
  // A hidden window must behave like a minimised one; here the frame and the duration change again
  // after hide().
  EXPECT_EQ(stage->paintCount(), hidden);
}

// The contrast of white text on `c` (WCAG's ratio of relative luminances).
double contrastWithWhite(const QColor& c) {
  // Undoes the sRGB curve, as luminance adds up in linear light. White gives 1.05 / 1.05 = 1 and
  // black 1.05 / 0.05 = 21. A ratio of 4.5 therefore needs a luminance of at most 1.05 / 4.5 -
  // 0.05, about 0.183.
  const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  const double luminance = 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  return 1.05 / (luminance + 0.05);
}

// The video header's white name and time stay readable over a white camera picture, in both
// themes and in the compact header: behind the text the picture is shaded to at least the 4.5:1
// that small text needs, while the same picture further down keeps its own brightness.
TEST_F(ActiveCallViewTest, TheVideoHeaderStaysReadableOverABrightPicture) {
  video(1);
  for (const QSize size : {QSize(800, 900), QSize(400, 700)}) {
    // As large as the window, so the picture has the stage's proportions and there is white
    // wherever a sample is taken.
    QImage white(size, QImage::Format_RGB32);
    white.fill(Qt::white);
    textures.setFrame(*port.mediaState.remoteStreams[0].videoTextureId, white);
    for (bool dark : {false, true}) {
      SCOPED_TRACE(::testing::Message() << size.width() << (dark ? " dark" : " light"));
      GlassThemeHost root(GlassStyle::forDark(dark));
      root.resize(size);
      auto view = make(&root);
      view->setGeometry(root.rect());
      root.show();
      // Without the wait the grab could catch the stage before its white picture is converted, and
      // the dark samples would prove nothing.
      ASSERT_TRUE(waitUntil([&] { return framesIn(*view); }));
      const QImage shown = root.grab().toImage();
      // The view fills the root from its corner, so the header's place in the view is also its
      // place in the grabbed picture.
      const QRect header = view->header()->geometry();
      // Left of the text, from its top to its bottom line.
      for (int y = header.top() + 16; y <= header.top() + 48; y += 8)
        EXPECT_GE(contrastWithWhite(shown.pixelColor(8, y)), 4.5) << "at y " << y;
      // Under 1.2 means a luminance above 0.825, which is nearly white. It keeps the shade from
      // being spread over the whole picture just to pass the check above.
      EXPECT_LT(contrastWithWhite(shown.pixelColor(8, header.bottom() + 120)), 1.2) << "the picture itself is white";
    }
  }
}

TEST_F(ActiveCallViewTest, ThePipTileStaysInsideASmallerWindowAndComesBackWhenEnlarged) {
  video(1);
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(800, 900);
  auto view = make(&root);
  view->setGeometry(root.rect());
  root.show();
  ASSERT_TRUE(view->pipTile()->isVisible());
  ActiveCallLayout::PipInput window;
  // The controller does not know the window's size, so the drag brings it along; it has to match
  // the view's size set above.
  window.view = QSizeF(800, 900);
  const QRect start = view->pipTile()->geometry();
  view->controller()->dragPip(window, QPointF(-400, -300));
  // The move glides: on its way the tile is between where it was and where it goes.
  ASSERT_FALSE(settled(*view));
  ASSERT_TRUE(waitUntil([&] { return settled(*view); }));
  const QRect dragged = view->pipTile()->geometry();
  // The tile moves by the full offset, so the drag stayed within the limits of the large window
  // and the later return can be compared with it.
  EXPECT_EQ(dragged.topLeft(), start.topLeft() - QPoint(400, 300));
  // Too narrow and too low for the tile's old distance from the edges to be taken for granted, so
  // the view has to keep it inside by itself.
  view->resize(460, 700);
  ASSERT_TRUE(waitUntil([&] { return settled(*view); }));
  EXPECT_TRUE(QRect(0, 0, 460, 700).contains(view->pipTile()->geometry()));
  view->resize(800, 900);
  ASSERT_TRUE(waitUntil([&] { return settled(*view); }));
  // The small window moved the tile on screen but did not overwrite the place the user chose,
  // which comes back with the space.
  EXPECT_EQ(view->pipTile()->geometry(), dragged);
  view->pipHideButton()->click();
  EXPECT_FALSE(view->pipTile()->isVisible());
  EXPECT_TRUE(view->pipRestoreButton()->isVisible());
  EXPECT_EQ(view->pipRestoreButton()->accessibleName(), QStringLiteral("Показать собственное видео"));
  ASSERT_TRUE(waitUntil([&] { return settled(*view); }));
  // Compared after the glide, and by the corner alone, since the handle and the tile differ in
  // size.
  EXPECT_EQ(view->pipRestoreButton()->geometry().topLeft(), dragged.topLeft()) << "the handle at the tile's corner";
  view->pipRestoreButton()->click();
  ASSERT_TRUE(waitUntil([&] { return settled(*view); }));
  EXPECT_EQ(view->pipTile()->geometry(), dragged);
  EXPECT_EQ(view->pipBadge()->accessibleName(), QStringLiteral("Вы"));
}

// Hiding the tile and restoring it cross-fade the two forms over 280 ms of the screen's clock: the
// form that goes fades out (ease-in cubic) as the one that comes fades in (ease-out cubic), and
// nothing of the fade is left afterwards.
TEST_F(ActiveCallViewTest, HidingAndRestoringThePipCrossFadeTheTileAndItsHandleOnTheClock) {
  video(1);
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(800, 900);
  auto view = make(&root);
  view->setGeometry(root.rect());
  root.show();
  ASSERT_TRUE(view->pipTile()->isVisible());
  EXPECT_EQ(view->pipCrossFade(), nullptr) << "the first showing does not fade";
  // Counted before any fade, so that a picture of the going form left behind shows up as one
  // widget too many.
  const qsizetype widgets = view->findChildren<QWidget*>().size();

  struct Step {
    CallControlButton* press;
    QWidget* coming;
  };
  // The order matters: the second step restores what the first one hid, so its button is there to
  // be pressed.
  for (const Step& step : {Step{view->pipHideButton(), view->pipRestoreButton()},
                           Step{view->pipRestoreButton(), view->pipTile()}}) {
    // A glide still running from the last step would move the forms during the fade.
    ASSERT_TRUE(waitUntil([&] { return settled(*view); }));
    step.press->click();
    CallPipCrossFade* fade = view->pipCrossFade();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->incoming(), step.coming);
    EXPECT_TRUE(step.coming->isVisible());
    // The coming form is the real widget, made transparent by an effect; the going one is drawn by
    // a still, as it is already hidden.
    ASSERT_NE(step.coming->graphicsEffect(), nullptr);
    // The clock is driven by hand, so right after the press no time has passed and the fade stands
    // exactly at its start.
    EXPECT_DOUBLE_EQ(fade->outgoingOpacity(), 1.0);
    EXPECT_DOUBLE_EQ(fade->incomingOpacity(), 0.0);
    EXPECT_EQ(view->findChildren<QWidget*>().size(), widgets + 1) << "the going form's still over the stage";

    // Half way on the clock: the going form has lost an eighth, the coming one has seven eighths.
    clock.advance(CallPipCrossFade::kDuration / 2);
    // Half of the time cubed is 0.5 × 0.5 × 0.5 = 0.125. The going form has 1 - 0.125 = 0.875
    // left, and the coming one, eased the other way, has reached 1 - 0.125 as well.
    EXPECT_NEAR(fade->outgoingOpacity(), 0.875, 0.05);
    EXPECT_NEAR(fade->incomingOpacity(), 0.875, 0.05);
    EXPECT_TRUE(fade->isRunning());

    // The second half plus one more frame, so that a tick falls after the end and not just before
    // it.
    clock.advance(CallPipCrossFade::kDuration / 2 + CallPipCrossFade::kFrame);
    ASSERT_TRUE(waitUntil([&] { return view->pipCrossFade() == nullptr; }));
    // An effect left on the widget would send each later paint through it, so it has to go with
    // the fade.
    EXPECT_EQ(step.coming->graphicsEffect(), nullptr);
    EXPECT_EQ(view->findChildren<QWidget*>().size(), widgets);
  }

  // Hidden again during a fade: the newer one takes over, and the tile keeps no effect.
  ASSERT_TRUE(waitUntil([&] { return settled(*view); }));
  view->pipHideButton()->click();
  // Pressed with no time passed, so the first fade is still at its very start when the second
  // replaces it.
  view->pipRestoreButton()->click();
  ASSERT_NE(view->pipCrossFade(), nullptr);
  EXPECT_EQ(view->pipCrossFade()->incoming(), view->pipTile());
  EXPECT_EQ(view->pipRestoreButton()->graphicsEffect(), nullptr);
  // One still, not two: that of the first fade went with it.
  EXPECT_EQ(view->findChildren<QWidget*>().size(), widgets + 1);
  clock.advance(CallPipCrossFade::kDuration + CallPipCrossFade::kFrame);
  ASSERT_TRUE(waitUntil([&] { return view->pipCrossFade() == nullptr; }));
  EXPECT_EQ(view->pipTile()->graphicsEffect(), nullptr);
}

TEST_F(ActiveCallViewTest, APeersTileOpensItsActionsAThumbnailTakesTheStageAndManyOutputsOpenTheMenu) {
  video(6);
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(900, 900);
  auto view = make(&root);
  view->setGeometry(root.rect());
  root.show();
  ParticipantVideoTile* thumb = view->tiles()[1];
  // Copied before the click, because the tiles are given other people when the thumbnail takes the
  // stage.
  const QString picked = thumb->inputs().displayName;
  QTest::mouseClick(thumb, Qt::LeftButton, {}, thumb->rect().center());
  EXPECT_EQ(view->tiles()[0]->inputs().displayName, picked);
  // The same kind of click means something else here: on the stage it opens the person's actions,
  // on a thumbnail it brings that person to the stage.
  QTest::mouseClick(view->tiles()[0], Qt::LeftButton, {}, view->tiles()[0]->rect().center());
  ASSERT_TRUE(waitUntil([&] { return root.findChild<ParticipantActionsSheet*>() != nullptr; }));
  EXPECT_EQ(root.findChild<ParticipantActionsSheet*>()->controller()->displayName(), picked);
  // The sheet covers the view and would lie over the menu opened next.
  for (GlassOverlay* overlay : root.findChildren<GlassOverlay*>()) overlay->close();

  CallAudioDevice usb;
  usb.id = QStringLiteral("usb");
  usb.label = QStringLiteral("USB Audio");
  // A third output beside the earpiece and the speaker; with this many the button opens a list to
  // choose from.
  port.mediaState.audioRouteOptions.push_back(usb);
  port.setMedia(port.mediaState);
  view->control(Kind::audioRoute)->click();
  // The menu is looked for by its text under the whole root, since it need not be a child of the
  // view.
  ASSERT_TRUE(waitUntil([&] {
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
      if (button->text() == QStringLiteral("USB Audio")) return true;
    return false;
  }));
  for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
    if (button->text() == QStringLiteral("USB Audio")) button->click();
  ASSERT_TRUE(waitUntil([&] { return !port.routes.empty(); }));
  // What reaches the port is the device's id, not the label the user pressed.
  EXPECT_EQ(port.routes, std::vector<QString>{QStringLiteral("usb")});
}

TEST_F(ActiveCallViewTest, AGroupVoiceCallListsTheOthersOnItsRail) {
  groupAudio();
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(800, 900);
  auto view = make(&root);
  view->setGeometry(root.rect());
  root.show();
  ASSERT_TRUE(view->participantsRail()->isVisible());
  const auto& markers = view->participantsRail()->markers();
  // The participants are six, with the own person and the Anna of SetUp(); the rail shows the four
  // named in the group's ids.
  ASSERT_EQ(markers.size(), 4u);
  EXPECT_TRUE(markers[0].speaking);
  EXPECT_FALSE(markers[1].speaking) << "a locally muted peer never shows speaking";
  // The name read out joins the person and the lost connection, so the state is not told by the
  // drawing alone.
  EXPECT_EQ(view->participantsRail()->paintedControl(3).name, QStringLiteral("Дарья • Нет связи"));
  // The markers are painted and are no widgets of their own, so the test presses one by its index
  // instead of sending it a click.
  view->participantsRail()->activatePaintedControl(0);
  ASSERT_TRUE(waitUntil([&] { return root.findChild<ParticipantActionsSheet*>() != nullptr; }));
  EXPECT_EQ(root.findChild<ParticipantActionsSheet*>()->controller()->displayName(), QStringLiteral("Борис"));
  // An incoming call rings without the sidebar.
  port.state.phase = CallPhase::ringingIn;
  // The phase was assigned directly, so the signal is needed to make the view look again.
  Q_EMIT port.changed();
  EXPECT_FALSE(view->addParticipantButton()->isVisible());
}

TEST_F(ActiveCallViewTest, GridTilesCarryTheirPeersBadgesWhoseMenuOnlyTheGroupsHostGets) {
  video(4);
  // Id 11 is the second peer, which makes it the badge at index 1 below.
  port.mediaState.presence[11] = CallScreenPresence::offline;
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(800, 1000);
  auto view = make(&root);
  view->setGeometry(root.rect());
  root.show();
  ASSERT_EQ(view->controller()->stage(), ActiveCallLayout::Stage::grid);
  QStringList named;
  // Tiles and badges share their index: the badge at i belongs to the tile at i. Hidden tiles are
  // passed over, so the names come from the visible ones.
  for (size_t i = 0; i < view->tiles().size(); ++i) {
    if (!view->tiles()[i]->isVisible()) continue;
    CallParticipantBadge* badge = view->badges()[i];
    ASSERT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->pos(), QPoint(10, 10));
    named << badge->accessibleName();
  }
  EXPECT_EQ(named, (QStringList{"Анна", "Гость 2", "Гость 3", "Гость 4"}));
  EXPECT_EQ(view->badges()[1]->state().presence, CallScreenPresence::offline);
  // A tap on a badge opens the person's actions.
  view->badges()[0]->click();
  ASSERT_TRUE(waitUntil([&] { return root.findChild<ParticipantActionsSheet*>() != nullptr; }));
  EXPECT_EQ(root.findChild<ParticipantActionsSheet*>()->controller()->displayName(), QStringLiteral("Анна"));
  for (GlassOverlay* overlay : root.findChildren<GlassOverlay*>()) overlay->close();

  // No menu outside a group call's host; the host's offers removal and a call again.
  Q_EMIT view->badges()[0]->menuRequested();
  EXPECT_EQ(GlassContextMenu::shownOver(&root), nullptr);
  using Item = ActiveCallController::ParticipantMenuItem;
  EXPECT_TRUE(view->controller()->participantMenuItems(CallScreenPresence::connected).empty());
  port.mediaState.isHost = true;
  port.mediaState.isGroupCall = true;
  port.setMedia(port.mediaState);
  // The order is part of the check, as the click further down takes the first item for the
  // removal. The flag is true for the removal and false for calling again.
  EXPECT_EQ(view->controller()->participantMenuItems(CallScreenPresence::connected),
            (std::vector<Item>{{Item::Kind::remove, "Удалить из звонка", true},
                               {Item::Kind::reinvite, "Повторный вызов", false}}));
  EXPECT_EQ(view->controller()->participantMenuItems(CallScreenPresence::offline)[1].label,
            QStringLiteral("Позвать снова"));
  // The menu key instead of a right click, so the menu can be reached without a mouse. The event
  // carries the badge's centre both in its own and in screen coordinates.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, view->badges()[0]->rect().center(),
                        view->badges()[0]->mapToGlobal(view->badges()[0]->rect().center()));
  QCoreApplication::sendEvent(view->badges()[0], &key);
  GlassContextMenu* menu = GlassContextMenu::shownOver(&root);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->itemWidgets().size(), 2u);
  QTest::mouseClick(menu->itemWidgets()[0], Qt::LeftButton, {}, menu->itemWidgets()[0]->rect().center());
  // Choosing the item leads all the way to the port; the wait covers what the menu does between
  // the press and the action.
  ASSERT_TRUE(waitUntil([&] { return port.count(QStringLiteral("removeParticipantFromCall")) == 1; }));
}

TEST_F(ActiveCallViewTest, TheCallersPictureLiesBehindAVoiceCallAndGoesWithTheVideo) {
  // The picture's address below is a bare path, so it has to be joined to this base before it can
  // be loaded.
  port.apiBase = QStringLiteral("https://api.example.org");
  port.mediaState.peerAvatarUrl = QStringLiteral("/api/v1/files/anna.png");
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(800, 900);
  auto view = make(&root);
  view->setGeometry(root.rect());
  root.show();
  ASSERT_TRUE(view->portrait()->isVisible());
  EXPECT_TRUE(view->portraitVeil()->isVisible());
  ASSERT_NE(view->header()->miniAvatar(), nullptr);
  EXPECT_FALSE(view->header()->miniAvatar()->isVisible()) << "a voice call shows the picture whole";
  EXPECT_EQ(view->portrait()->params().url, QStringLiteral("https://api.example.org/api/v1/files/anna.png"));
  EXPECT_EQ(view->portrait()->geometry(), view->rect());
  // Not an http(s) address: the plain backdrop.
  port.mediaState.peerAvatarUrl = QStringLiteral("ftp://api.example.org/anna.png");
  port.setMedia(port.mediaState);
  EXPECT_FALSE(view->portrait()->isVisible());
  port.mediaState.peerAvatarUrl = QStringLiteral("https://cdn.example.org/anna.png");
  port.setMedia(port.mediaState);
  // A full https address is taken as it stands, with no base put before it.
  EXPECT_TRUE(view->portrait()->isVisible());
  video(1);
  // The view already exists, so the call turned to video by video() has to be announced.
  port.setMedia(port.mediaState);
  EXPECT_FALSE(view->portrait()->isVisible()) << "the video stage covers it";
  // The video header carries the peer's picture as its small ringed avatar, before the name.
  ASSERT_TRUE(waitUntil([&] { return view->header()->miniAvatar()->isVisible(); }));
  const CallMiniAvatar* mini = view->header()->miniAvatar();
  EXPECT_EQ(mini->params().avatarUrl, std::optional<QString>(QStringLiteral("https://cdn.example.org/anna.png")));
  EXPECT_FALSE(mini->params().showOnlineIndicator);
  EXPECT_EQ(mini->params().size, 36);
  // Compares the centre with the middle of the header, so it holds without knowing the exact
  // margin.
  EXPECT_LT(mini->geometry().center().x(), view->header()->width() / 2) << "it stands before the name";
}

TEST_F(ActiveCallViewTest, TheVoiceWavesMoveOnlyWhileSomeoneShownSpeaksAndTheWindowIsNotMinimised) {
  groupAudio();
  // The group starts with two speakers; they are cleared so that the waves begin at rest.
  port.mediaState.speaking.clear();
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(800, 900);
  auto view = make(&root);
  view->setGeometry(root.rect());
  root.show();
  EXPECT_FALSE(view->pulse()->isRunning()) << "nobody speaks";
  port.mediaState.speaking = {20};
  port.setMedia(port.mediaState);
  EXPECT_TRUE(view->participantsRail()->markers()[0].speaking) << "who speaks reaches the rail without a rebuild";
  EXPECT_TRUE(view->pulse()->isRunning());
  root.showMinimized();
  // Stopping the waves while minimised keeps the animation from waking the process for something
  // nobody sees. The speaker has not changed, so the window's state alone stops it.
  ASSERT_TRUE(waitUntil([&] { return !view->pulse()->isRunning(); }));
  root.showNormal();
  ASSERT_TRUE(waitUntil([&] { return view->pulse()->isRunning(); }));
  root.hide();
  // No wait here: hiding stops the waves at once.
  EXPECT_FALSE(view->pulse()->isRunning());
  root.show();
  port.mediaState.speaking.clear();
  port.setMedia(port.mediaState);
  // Shown again but with nobody speaking: being visible is not enough to run them.
  EXPECT_FALSE(view->pulse()->isRunning());
}

// Goes through a table of cases, each drawn in the light and the dark theme. setUp prepares the
// port before the view is built, and after works on the view once it is shown. The checks are that
// the pictures and overlays settle and that a file is written; the image is not compared with an
// earlier one.
TEST_F(ActiveCallViewTest, Screenshots) {
  struct Case {
    const char* name;
    QSize size;
    std::function<void()> setUp;
    std::function<void(ActiveCallView&, QWidget& root)> after;
  };
  const std::vector<Case> cases = {
      {"active_call_audio", {800, 900}, [] {}, {}},
      {"active_call_audio_compact", {420, 640}, [] {}, {}},
      {"active_call_video", {800, 900}, [this] { video(1); }, {}},
      {"active_call_video_pip_hidden",
       {800, 900},
       [this] { video(1); },
       [](ActiveCallView& v, QWidget&) { v.controller()->setPipHidden(true); }},
      {"active_call_video_swapped",
       {800, 900},
       [this] { video(1); },
       [](ActiveCallView& v, QWidget&) { v.controller()->tapPip(); }},
      {"active_call_grid_4", {800, 1000}, [this] { video(4); }, {}},
      {"active_call_group_audio", {800, 900}, [this] { groupAudio(); }, {}},
      {"active_call_voice_persona",
       {800, 900},
       [] {},
       [this](ActiveCallView& v, QWidget&) {
         v.setVoicePersonas(&personas);
         // The persona comes as the host's reply, with its fields under "data", so the picture
         // shows what the service made of it.
         personas.applyFromHostCapabilityResponse(
             Json{{"data", {{"persona_id", "robot"}, {"engine", "ai"}, {"label", "Робот"}}}});
       }},
      {"active_call_participant_menu",
       {800, 1000},
       [this] {
         video(4);
         port.mediaState.isHost = true;
         port.mediaState.isGroupCall = true;
       },
       [](ActiveCallView& v, QWidget& root) {
         // Works because setUp made the user the host of a group call; otherwise no menu would
         // come and the wait below would time out.
         Q_EMIT v.badges()[0]->menuRequested();
         // A failed ASSERT leaves just this lambda, not the test: the loop goes on to its own
         // checks.
         ASSERT_TRUE(waitUntil([&] {
           GlassContextMenu* menu = GlassContextMenu::shownOver(&root);
           return menu && menu->state().progress() >= 1;
         }));
       }},
      {"active_call_speaker_6",
       {900, 900},
       [this] {
         video(6);
         port.mediaState.isGroupCall = true;
       },
       {}},
      {"active_call_incoming",
       {800, 900},
       [this] {
         CallInvite invite;
         invite.callId = QStringLiteral("c9");
         invite.callerName = QStringLiteral("Анна");
         port.state.phase = CallPhase::ringingIn;
         port.state.statusText = QStringLiteral("Входящий звонок");
         port.mediaState.incomingInvite = invite;
       },
       {}},
      {"active_call_focused_control",
       {800, 900},
       [] {},
       [](ActiveCallView& v, QWidget&) {
         v.control(Kind::mic)->setFocus(Qt::TabFocusReason);
         // Tab from the microphone moves the focus on by keyboard, so the picture has the focus
         // mark on the control after it.
         QTest::keyClick(v.control(Kind::mic), Qt::Key_Tab);
       }},
      {"call_rating_dialog",
       {800, 900},
       [] {},
       [this](ActiveCallView&, QWidget& root) {
         GlassOverlay* overlay = CallRatingDialog::open(&root, &port, QStringLiteral("c1"), 61s);
         auto* dialog = overlay->findChild<CallRatingDialog*>();
         // The third star, counted from 0, so the dialog is pictured with a rating of 3.
         dialog->stars()[2]->click();
       }},
      {"call_invite_sheet",
       {900, 900},
       [this] {
         port.contactPages = {Json::array({Json{{"slot_id", "ANNA"}, {"display_name", "Анна"}, {"is_online", true}},
                                           Json{{"slot_id", "BORIS"}, {"display_name", "Борис"}},
                                           Json{{"slot_id", "VERA"}, {"display_name", "Вера"}}})};
       },
       [this](ActiveCallView&, QWidget& root) { InviteParticipantsSheet::show(&root, &port); }},
      {"call_participant_sheet",
       {800, 900},
       [this] {
         port.mediaState.isHost = true;
         port.mediaState.isGroupCall = true;
       },
       [this](ActiveCallView&, QWidget& root) {
         // Id 2 is the Anna of SetUp(). The reconnecting presence gives the call-again row its
         // other label.
         ParticipantActionsSheet::show(&root, nullptr, &port, 2, QStringLiteral("Анна"),
                                       CallScreenPresence::reconnecting);
       }},
  };
  for (const Case& c : cases) {
    for (bool dark : {false, true}) {
      SCOPED_TRACE(c.name);
      // The test framework runs SetUp() once for the whole test, so it is called by hand for each
      // picture. It must come before the case's own setUp, which builds on it.
      SetUp();
      c.setUp();
      // A new root for each theme; it is declared before the view, so the view goes first at the
      // end of the round.
      GlassThemeHost root(GlassStyle::forDark(dark));
      root.resize(c.size);
      auto view = make(&root);
      view->setGeometry(root.rect());
      root.show();
      // Most cases need no further step and leave this function empty, and calling an empty
      // std::function would throw.
      if (c.after) c.after(*view, root);
      ASSERT_TRUE(waitUntil([&] { return framesIn(*view); }));
      // Overlays finish their entrance.
      ASSERT_TRUE(waitUntil([&] {
        for (GlassOverlay* overlay : root.findChildren<GlassOverlay*>())
          if (overlay->progress() < 1) return false;
        return true;
      }));
      // The theme ends the name, as in active_call_audio_dark, so the two pictures of a case do
      // not overwrite each other.
      const QString name = QStringLiteral("%1_%2").arg(c.name).arg(dark ? "dark" : "light");
      EXPECT_FALSE(saveScreenshot(&root, name).isEmpty());
    }
  }
}

// A screen reader finds the end button by its caption and presses it as a click would.
class AtSpiActiveCallView : public ActiveCallViewTest {};

TEST_F(AtSpiActiveCallView, FindsTheEndButtonAndInvokesIt) {
  // Without the bus there is nobody to read from, so the test is skipped instead of failing on an
  // ordinary run.
  if (!qEnvironmentVariableIsSet("TAMRIX_ACCESSIBILITY_BUS"))
    GTEST_SKIP() << "needs the accessibility bus: run through tests/support/with_accessibility_bus.sh";
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(800, 900);
  auto view = make(&root);
  view->setGeometry(root.rect());
  root.show();
  // Qt turns its accessibility on when asked from outside, which may take a while after the start,
  // hence the long limit.
  ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); }, 10000ms)) << "the AT-SPI bridge did not come up";
  // The accessibility bus is separate from the session bus; the session bus is asked for its
  // address, and a second connection is made to it.
  const auto address = QDBusConnection::sessionBus().call(
      QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
  ASSERT_EQ(address.type(), QDBusMessage::ReplyMessage);
  QDBusConnection bus = QDBusConnection::connectToBus(address.arguments().at(0).toString(), "tamrix-call-reader");
  ASSERT_TRUE(bus.isConnected());
  const atspi::Node registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
  std::optional<atspi::Node> end;
  ASSERT_TRUE(waitUntil(
      [&] {
        // The registry's children are the running applications, and each is searched for the
        // button's caption. The assignment in the condition keeps the node found for the steps
        // after the wait.
        for (const atspi::Node& app : atspi::children(bus, registry))
          if ((end = atspi::find(bus, app, QStringLiteral("Завершить")))) return true;
        return false;
      },
      15000ms))
      << "no node named Завершить on the accessibility bus";
  EXPECT_EQ(atspi::roleName(bus, *end), QStringLiteral("push button"));
  // Action 0 is the first one the button offers, and it has to press it.
  ASSERT_TRUE(atspi::call(bus, *end, "org.a11y.atspi.Action", "DoAction", {0}));
  // The press is seen through the hangup port, the same counter that a click or the Enter key
  // raises.
  ASSERT_TRUE(waitUntil([&] { return hangups == 1; }, 5000ms));
}

}  // namespace

}  // namespace active_call_view_test
