// The active-call view's logic over a recording port: which rows and buttons it offers, the
// hints before local media, one action per control while it runs, the audio route's cycle and
// menu, the incoming row's accept and reply, the invite flow, the picture-in-picture state with
// its swap falling back after a frame, the sticky speaker on the test clock, and a view model
// that stays equal while only the running time moves.
#include "features/calls/controllers/active_call_controller.h"

#include "core/clock.h"
#include "core/frame_scheduler.h"
#include "support/event_loop.h"
#include "support/recording_call_screen_port.h"
#include "support/toast_recorder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace active_call_controller_test {

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::RecordingCallScreenPort;
using tamrix::testing::runTask;
using tamrix::testing::ToastRecorder;
using tamrix::testing::waitUntil;
using Kind = ActiveCallControlsModel::Kind;

namespace {

// The slot follows from the id: 12 gives "S12". Video is on unless a test changes it; the audio
// flag keeps its default.
CallScreenParticipant person(int64_t id, QString name, bool local = false) {
  CallScreenParticipant p;
  p.userId = id;
  p.displayName = std::move(name);
  p.slotId = QStringLiteral("S%1").arg(id);
  p.isLocal = local;
  p.videoEnabled = true;
  return p;
}

// A stream belongs to a participant by user id; videoOf(2) carries the tracks "a2" and "v2".
CallScreenStream videoOf(int64_t id) {
  CallScreenStream stream;
  stream.userId = id;
  stream.tracks = {{QStringLiteral("audio"), QStringLiteral("a%1").arg(id)},
                   {QStringLiteral("video"), QStringLiteral("v%1").arg(id)}};
  return stream;
}

class ActiveCallControllerTest : public ::testing::Test {
protected:
  // The starting point is a connected video call of two with local media ready but no remote
  // stream yet. A test that needs another start changes `port` before make(); later changes go
  // through setMedia or the changed signal.
  void SetUp() override {
    port.state.phase = CallPhase::connected;
    port.state.hasActiveCall = true;
    port.state.callId = QStringLiteral("c1");
    CallScreenMedia& m = port.mediaState;
    m.isVideoCall = true;
    m.isLocalVideoOn = true;
    m.hasLocalStream = true;
    m.localStreamHasVideo = true;
    m.participants = {person(1, QStringLiteral("Я"), true), person(2, QStringLiteral("Анна"))};
    // Exactly two outputs: with two the sound button switches between them, and a third one turns
    // it into a menu.
    m.audioRouteOptions = {CallAudioDevice::defaultEarpiece(), CallAudioDevice::defaultSpeaker()};
  }
  // The lambdas read and write fixture members, so `pick`, `reply` and `sendFails` can be changed
  // after the controller is built. Tests hold the controller in a local variable, which ends
  // before the fixture it points into.
  std::unique_ptr<ActiveCallController> make() {
    ActiveCallController::Ports ports;
    ports.calls = &port;
    ports.hangup = [this] { ++hangups; };
    ports.hangingUp = [] { return false; };
    ports.decline = [this](QString callId) -> QCoro::Task<void> {
      declined.push_back(callId);
      co_return;
    };
    ports.pickParticipants = [this]() -> QCoro::Task<std::optional<InviteParticipantsSelection>> {
      // Counts openings of the picker, also those that end without a choice.
      ++picks;
      std::optional<InviteParticipantsSelection> out = pick;
      co_return out;
    };
    ports.askReply = [this]() -> QCoro::Task<std::optional<QString>> {
      std::optional<QString> out = reply;
      co_return out;
    };
    ports.sendMessage = [this](int64_t chatId, QString text) -> QCoro::Task<void> {
      // Noted before the throw, so a failed attempt is in `sent` too; tests look at the last entry
      // rather than at the size.
      sent.emplace_back(chatId, text);
      if (sendFails) throw AppException(QStringLiteral("нет сети"));
      co_return;
    };
    ports.openChat = [this](int64_t chatId, QString title, QString type) { opened.push_back({chatId, title, type}); };
    return std::make_unique<ActiveCallController>(std::move(ports), clock);
  }
  // Keeps the order of the row, so a comparison checks which buttons there are and also where they
  // stand.
  static std::vector<QString> captions(const std::vector<ActiveCallControlsModel::Item>& row) {
    std::vector<QString> out;
    for (const auto& item : row) out.push_back(item.caption);
    return out;
  }

  ManualClock clock;
  ToastRecorder toasts{clock};
  RecordingCallScreenPort port;
  int hangups = 0;
  int picks = 0;
  std::optional<InviteParticipantsSelection> pick;
  std::optional<QString> reply;
  bool sendFails = false;
  std::vector<QString> declined;
  std::vector<std::pair<int64_t, QString>> sent;
  struct Opened {
    int64_t chatId;
    QString title;
    QString type;
  };
  std::vector<Opened> opened;
};

TEST_F(ActiveCallControllerTest, RowsFollowTheCallAndTheHangupCaptionFollowsThePhase) {
  auto screen = make();
  EXPECT_EQ(captions(screen->controls()), (std::vector<QString>{"Микро", "Камера", "Звук", "Завершить"}));
  port.mediaState.canSwitchCamera = true;
  port.state.phase = CallPhase::ringingOut;
  // Editing mediaState alone tells the controller nothing; handing it to setMedia publishes it.
  // The phase changed just before is in effect by then as well.
  port.setMedia(port.mediaState);
  // The camera switch appears between camera and sound, and the last button reads "Отмена" while
  // the call still rings at the other side.
  EXPECT_EQ(captions(screen->controls()), (std::vector<QString>{"Микро", "Камера", "Перекл.", "Звук", "Отмена"}));
  CallInvite invite;
  invite.callId = QStringLiteral("c9");
  port.state.phase = CallPhase::ringingIn;
  port.mediaState.incomingInvite = invite;
  port.setMedia(port.mediaState);
  // An incoming call replaces the whole row instead of adding to it.
  EXPECT_EQ(captions(screen->controls()), (std::vector<QString>{"Отклонить", "Сообщ.", "Принять"}));
  screen->activate(Kind::decline);
  // The id comes from the invite ("c9"), not from the call in the port's state ("c1").
  EXPECT_EQ(declined, std::vector<QString>{QStringLiteral("c9")});
}

TEST_F(ActiveCallControllerTest, BeforeLocalMediaTheControlsOnlyHint) {
  // Set before make(), so the controller begins without local media.
  port.mediaState.hasLocalStream = false;
  auto screen = make();
  screen->activate(Kind::mic);
  screen->activate(Kind::camera);
  EXPECT_EQ(port.count(QStringLiteral("toggleAudio")) + port.count(QStringLiteral("toggleVideo")), 0);
  // takeAll also empties the recorder, so a later check does not see these hints again.
  EXPECT_EQ(toasts.takeAll(),
            (QStringList{QStringLiteral("Подключаем микрофон и медиа, попробуйте через секунду."),
                         QStringLiteral("Видео станет доступно после инициализации локального медиа.")}));
  port.mediaState.hasLocalStream = true;
  port.setMedia(port.mediaState);
  // The same press that gave a hint now reaches the port, without a new controller.
  screen->activate(Kind::mic);
  EXPECT_EQ(port.count(QStringLiteral("toggleAudio")), 1);
}

TEST_F(ActiveCallControllerTest, AControlRunsOneActionAtATimeAndShowsItBusy) {
  // The camera control stands here twice: in a video call it toggles the video, in an audio call
  // it has to turn the call into one with video.
  struct Case {
    Kind kind;
    bool videoCall;
    const char* action;
  };
  const Case cases[] = {{Kind::mic, true, "toggleAudio"},
                        {Kind::camera, true, "toggleVideo"},
                        {Kind::camera, false, "enableVideoInCall"},
                        {Kind::switchCamera, true, "switchCamera"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const QString action = QString::fromLatin1(c.action);
    // The port is shared by the cases while the controller is new in each, so the recorded calls
    // must be dropped to keep the count at one.
    port.calls.clear();
    port.mediaState.isVideoCall = c.videoCall;
    port.mediaState.canSwitchCamera = true;
    // A held action stays unfinished until release(), which gives the second press something to
    // run into. The failure set next decides how it ends.
    port.held = {action};
    port.failures[action] = QStringLiteral("busy");
    auto screen = make();
    screen->activate(c.kind);
    // Pressed while the first action is still running: it must be dropped, not queued, so the
    // count below remains 1.
    screen->activate(c.kind);
    EXPECT_EQ(port.count(action), 1);
    // Gives false also when the control is missing from the row, so the check for true proves that
    // it is there and marked.
    const auto busy = [&] {
      for (const auto& item : screen->controls())
        if (item.kind == c.kind) return item.loading;
      return false;
    };
    EXPECT_TRUE(busy());
    port.release();
    // The action ends in a failure, and the control must come free all the same, or it would stay
    // locked for the rest of the call.
    ASSERT_TRUE(waitUntil([&] { return !busy(); }));
    // A failure goes to the log, not onto the screen.
    EXPECT_TRUE(toasts.takeAll().isEmpty());
  }
}

TEST_F(ActiveCallControllerTest, TheRouteCyclesTwoOutputsOpensTheMenuForMoreAndTellsAFailure) {
  auto screen = make();
  int menus = 0;
  screen->onOpenRouteMenu = [&] { ++menus; };
  screen->activate(Kind::audioRoute);  // nothing selected: the first option
  port.mediaState.selectedAudioOutput = CallAudioDevice::defaultEarpiece();
  port.setMedia(port.mediaState);
  screen->activate(Kind::audioRoute);
  port.mediaState.selectedAudioOutput = CallAudioDevice::defaultSpeaker();
  port.setMedia(port.mediaState);
  screen->activate(Kind::audioRoute);
  // With nothing selected the first press takes the earpiece; with the earpiece selected the next
  // takes the speaker; with the speaker selected the third goes back to the earpiece. The test
  // sets the selected output itself between the presses.
  EXPECT_EQ(port.routes, (std::vector<QString>{"earpiece", "speaker", "earpiece"}));

  CallAudioDevice usb;
  usb.id = QStringLiteral("usb");
  usb.label = QStringLiteral("USB Audio");
  usb.type = CallAudioDeviceType::unknown;
  // With a third output a press no longer picks the next one: the menu opens once and the list of
  // chosen routes stays at three.
  port.mediaState.audioRouteOptions.push_back(usb);
  port.failures[QStringLiteral("setAudioRouteOption")] = QStringLiteral("нет устройства");
  port.setMedia(port.mediaState);
  screen->activate(Kind::audioRoute);
  EXPECT_EQ(menus, 1);
  EXPECT_EQ(port.routes.size(), 3u);
  // Choosing from the menu does reach the port. Its failure is told to the user, unlike a failed
  // microphone or camera action, and the changing flag must drop afterwards.
  screen->chooseAudioRoute(usb);
  ASSERT_TRUE(waitUntil([&] { return !screen->isChangingAudioRoute(); }));
  EXPECT_EQ(toasts.takeAll(), QStringList{QStringLiteral("Ошибка переключения аудио: нет устройства")});

  // A device of unknown type goes by its own label. With no device the caption is the general
  // "Звук", even though the route passed in is the speaker.
  EXPECT_EQ(ActiveCallControlsModel::routeLook(usb, CallAudioRoute::earpiece).caption, QStringLiteral("USB Audio"));
  EXPECT_EQ(ActiveCallControlsModel::routeLook(std::nullopt, CallAudioRoute::speaker).caption, QStringLiteral("Звук"));
}

TEST_F(ActiveCallControllerTest, ReplyDeclinesAndOpensTheChatOnlyAfterTheMessageWent) {
  CallInvite invite;
  invite.callId = QStringLiteral("c9");
  invite.chatId = 7;
  port.state.phase = CallPhase::ringingIn;
  port.mediaState.incomingInvite = invite;
  auto screen = make();
  // No answer at all, and one of spaces only: neither sends a message.
  for (std::optional<QString> answer : {std::optional<QString>(), std::optional<QString>(QStringLiteral("   "))}) {
    reply = answer;
    screen->activate(Kind::message);
  }
  EXPECT_TRUE(sent.empty());
  reply = QStringLiteral(" Перезвоню позже ");
  sendFails = true;
  screen->activate(Kind::message);
  EXPECT_EQ(toasts.takeAll(), QStringList{QStringLiteral("Не удалось отправить сообщение: нет сети")});
  // The message goes first and the decline second, so a failed send leaves the call ringing and
  // can be tried again.
  EXPECT_TRUE(declined.empty());
  sendFails = false;
  screen->activate(Kind::message);
  ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
  // The outer spaces are cut off before sending. The last entry is checked because the failed
  // attempt was recorded as well.
  EXPECT_EQ(sent.back(), std::make_pair(int64_t(7), QStringLiteral("Перезвоню позже")));
  EXPECT_EQ(declined, std::vector<QString>{QStringLiteral("c9")});
  // The invite here has an id and a chat but no title, so the chat opens with an empty title and
  // as "direct".
  EXPECT_EQ(opened[0].title, QString());
  EXPECT_EQ(opened[0].type, QStringLiteral("direct"));

  port.failures[QStringLiteral("acceptInvite")] = QStringLiteral("занято");
  screen->activate(Kind::accept);
  // all() looks without removing, so the wait can repeat it; takeAll then reads the same toast and
  // clears it.
  ASSERT_TRUE(waitUntil([&] { return !toasts.all().isEmpty(); }));
  EXPECT_EQ(toasts.takeAll(), QStringList{QStringLiteral("Не удалось принять звонок: занято")});
}

TEST_F(ActiveCallControllerTest, InviteSendsThePickOnceAndNothingWithoutOne) {
  auto screen = make();
  // `pick` is still unset: the picker opens and closes without a choice, and no invitation goes
  // out.
  runTask(screen->inviteParticipants());
  EXPECT_EQ(port.count(QStringLiteral("inviteParticipantsToCall")), 0);
  pick = InviteParticipantsSelection{{QStringLiteral("B")}, {5}};
  port.held.insert(QStringLiteral("inviteParticipantsToCall"));
  // The task starts running at the call and stops at the held port action, so the flag is already
  // set on the next line. The task object is kept to be finished below.
  auto first = screen->inviteParticipants();
  EXPECT_TRUE(screen->isInvitingParticipants());
  // The service's own request while one runs does nothing either.
  Q_EMIT port.inviteParticipantsRequested();
  // One opening for the empty choice and one for the invitation now running; the signal in between
  // opened no third.
  EXPECT_EQ(picks, 2);
  port.release();
  // Without this the last invitation of the test would be held too, and runTask would not come
  // back.
  port.held.clear();
  runTask(std::move(first));
  ASSERT_EQ(port.invites.size(), 1u);
  EXPECT_EQ(port.invites[0].slotIds, std::vector<QString>{QStringLiteral("B")});
  // The toast comes after the port action has finished, hence after release() and the awaited
  // task.
  EXPECT_EQ(toasts.takeAll(), QStringList{QStringLiteral("Приглашение в звонок отправлено. Состав чата не изменён")});
  port.failures[QStringLiteral("inviteParticipantsToCall")] = QStringLiteral("403");
  runTask(screen->inviteParticipants());
  EXPECT_EQ(toasts.takeAll(), QStringList{QStringLiteral("Ошибка приглашения: 403")});
  // The flag must drop after a failure too, or no further invitation could be started.
  EXPECT_FALSE(screen->isInvitingParticipants());
}

TEST_F(ActiveCallControllerTest, ASwapWhosePeerVideoGoesFallsBackAfterAFrame) {
  auto screen = make();
  EXPECT_EQ(screen->stage(), ActiveCallLayout::Stage::own);  // before the peer's media
  port.mediaState.remoteStreams = {videoOf(2)};
  port.setMedia(port.mediaState);
  EXPECT_EQ(screen->stage(), ActiveCallLayout::Stage::peer);
  screen->tapPip();
  // The swap puts the own picture on the stage and the peer into the small tile.
  EXPECT_EQ(screen->stage(), ActiveCallLayout::Stage::own);
  port.mediaState.remoteStreams.clear();
  port.setMedia(port.mediaState);
  // The peer's video has gone, but the swap is not taken back within the same update; it lasts
  // until a frame has been drawn.
  EXPECT_TRUE(screen->isPipSwapped());
  // No window draws here, so the test reports the frame itself through the shared scheduler.
  tamrix::FrameScheduler::instance().frameRendered();
  ASSERT_TRUE(waitUntil([&] { return !screen->isPipSwapped(); }));
  port.mediaState.remoteStreams = {videoOf(2)};
  port.setMedia(port.mediaState);
  // The fallback really cleared the swap: when the video returns the peer is back on the stage,
  // not in the tile.
  EXPECT_EQ(screen->stage(), ActiveCallLayout::Stage::peer);
  // Hidden, the tile takes no swap and no drag.
  screen->setPipHidden(true);
  screen->tapPip();
  ActiveCallLayout::PipInput window;
  window.view = QSizeF(800, 900);
  screen->dragPip(window, QPointF(-50, -50));
  EXPECT_FALSE(screen->isPipSwapped());
  // The offset is optional and still empty, so the ignored drag did not even store a position of
  // zero.
  EXPECT_FALSE(screen->pipOffset());
}

TEST_F(ActiveCallControllerTest, TheSpeakerSticksForOneAndAHalfSeconds) {
  // Keeps the local participant and adds five others with the ids 12 to 16, so the first remote
  // one is 12.
  port.mediaState.participants.resize(1);
  for (int id = 2; id <= 6; ++id)
    port.mediaState.participants.push_back(person(id + 10, QStringLiteral("P%1").arg(id)));
  auto screen = make();
  EXPECT_EQ(screen->activeSpeaker(), 12);  // nobody speaks: the first
  port.mediaState.speaking = {14};
  port.setMedia(port.mediaState);
  // 14 has begun to speak, but 12 was chosen a moment ago and holds the place.
  EXPECT_EQ(screen->activeSpeaker(), 12);
  clock.advance(1500ms);
  EXPECT_EQ(screen->activeSpeaker(), 12);  // 1.5 s inclusive
  clock.advance(1ms);
  // At 1500 ms 12 still holds; at 1501 ms the hold is over and the one who speaks, 14, takes over.
  EXPECT_EQ(screen->activeSpeaker(), 14);
  // A pin takes effect at once, although 16 is not speaking. After 1000 ms, less than the 1500 ms
  // hold, 16 is still shown while 14 speaks.
  screen->pinSpeaker(16);
  clock.advance(1000ms);
  EXPECT_EQ(screen->activeSpeaker(), 16);
  // A sticky participant that leaves is replaced at once.
  port.mediaState.participants.erase(port.mediaState.participants.end() - 1);
  port.setMedia(port.mediaState);
  EXPECT_EQ(screen->activeSpeaker(), 14);
}

TEST_F(ActiveCallControllerTest, TheRunningTimeMovesOnlyTheStatus) {
  auto screen = make();
  // Two signals split the work: vmChanged stands for a changed view model, statusChanged for the
  // status alone.
  QSignalSpy rebuilt(screen.get(), &ActiveCallController::vmChanged);
  QSignalSpy status(screen.get(), &ActiveCallController::statusChanged);
  for (int s = 1; s <= 3; ++s) {
    port.state.duration = std::chrono::seconds(s);
    // The port reports a change each second of a call. If that rebuilt the view model, the whole
    // view would be renewed with it.
    Q_EMIT port.changed();
  }
  EXPECT_EQ(rebuilt.count(), 0);
  EXPECT_EQ(status.count(), 3);
  port.mediaState.participants[1].audioEnabled = false;
  port.setMedia(port.mediaState);
  // One changed field of one participant gives exactly one rebuild, which shows that the zero
  // above was not due to a dead signal.
  EXPECT_EQ(rebuilt.count(), 1);
  const ActiveCallVm a = ActiveCallVm::fromMedia(port.mediaState);
  // The same two people in another order must give another signature, so a reordering is noticed
  // as a change. `a` was made before the swap and keeps the earlier order.
  std::swap(port.mediaState.participants[0], port.mediaState.participants[1]);
  EXPECT_NE(a.participantsSignature, ActiveCallVm::fromMedia(port.mediaState).participantsSignature);
}

}  // namespace

}  // namespace active_call_controller_test
