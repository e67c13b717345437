// The Linux call window behind the call window channel: what it shows for the call service's
// payloads, the actions its buttons and keys send back, its accessibility, that it repaints only
// for a new payload, that it closes by itself after a call and from its own close control, that it
// steps aside while the program's window shows the call screen, and screenshots in both themes
// with a focused button.
#include "widgets/call_panel/linux_call_panel_host.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "platform/host_channel.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/paint_counter.h"
#include "support/screenshot.h"
#include "widgets/call_panel/call_panel_window.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tamrix::testing {
namespace {

const QString kWindow = QStringLiteral("call_window");

Json ringingIn() {
  return Json{{"callId", "c7"},
              {"status", "ringing_in"},
              {"canAccept", true},
              {"contactName", "Алиса"},
              {"callTypeLabel", "Аудиозвонок"},
              {"deviceSource", "Динамики"},
              {"ringWaitSeconds", 4},
              {"durationSec", 0},
              {"isMuted", false},
              {"connectionQuality", "Качество: —"}};
}

Json connected(bool muted) {
  Json payload = ringingIn();
  payload["status"] = "connected";
  payload["canAccept"] = false;
  payload["durationSec"] = 83;
  payload["isMuted"] = muted;
  payload["connectionQuality"] = "Качество: Хорошо (3.50)";
  payload["audioRoutes"] = Json::array({Json{{"id", "spk"}, {"label", "Динамики"}, {"selected", true}},
                                        Json{{"id", "hs"}, {"label", "Гарнитура"}, {"selected", false}}});
  payload["securityChips"] = Json::array(
      {Json{{"text", "Ключи не проверены"}, {"tone", "lightGreen"}, {"icon", "lock"}},
       Json{{"text", "Медиа без дополнительной защиты"}, {"tone", "deepOrange"}, {"icon", "noEncryption"}}});
  return payload;
}

class LinuxCallPanelHostTest : public ::testing::Test {
protected:
  explicit LinuxCallPanelHostTest(bool dark = true) : theme(GlassStyle::forDark(dark)) {
    theme.resize(600, 400);
    theme.setAttribute(Qt::WA_DontShowOnScreen);
    fake.answerWith(kWindow, QStringLiteral("callPanelAction"), [this](const QVariant& arguments) {
      actions.push_back(arguments.toMap());
      return QVariant();
    });
  }

  void send(const QString& method, const Json& payload) {
    runTask(channel.invoke(kWindow, method, QVariant::fromValue(payload)), 5s);
  }
  QAbstractButton* button(const char* name) { return host.window()->findChild<QAbstractButton*>(name); }
  // The oldest press the channel received and not yet looked at.
  QVariantMap nextAction() {
    EXPECT_TRUE(waitUntil([&] { return !actions.empty(); }, 5s));
    if (actions.empty()) return {};
    const QVariantMap first = actions.front();
    actions.erase(actions.begin());
    return first;
  }

  GlassThemeHost theme;
  platform::HostChannel channel;
  FakeHost fake{channel};
  ManualClock clock;
  LinuxCallPanelHost host{channel, [this]() -> QWidget* { return &theme; }, clock};
  std::vector<QVariantMap> actions;
};

TEST_F(LinuxCallPanelHostTest, AnIncomingCallShowsAnAlwaysOnTopDialogThatAnswersFromItsButtons) {
  runTask(channel.invoke(kWindow, QStringLiteral("callPanelReady")), 5s);
  EXPECT_EQ(host.window(), nullptr);
  send(QStringLiteral("showCallWindow"), ringingIn());
  CallPanelWindow* window = host.window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(window->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(window);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->role(), QAccessible::Dialog);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Алиса"));

  ASSERT_TRUE(button("accept") && button("decline") && button("hangup"));
  EXPECT_TRUE(button("accept")->isVisible());
  EXPECT_TRUE(button("decline")->isVisible());
  EXPECT_FALSE(button("hangup")->isVisible());
  QAccessibleInterface* accept = QAccessible::queryAccessibleInterface(button("accept"));
  EXPECT_EQ(accept->text(QAccessible::Name), QStringLiteral("Принять"));

  button("accept")->click();
  const QVariantMap accepted = nextAction();
  EXPECT_EQ(accepted.value("action").toString(), QStringLiteral("accept"));
  EXPECT_EQ(accepted.value("withVideo"), QVariant(false));

  // From the keyboard: the decline button takes Tab focus and Return presses it.
  EXPECT_EQ(button("decline")->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  QTest::keyClick(button("decline"), Qt::Key_Return);
  EXPECT_EQ(nextAction().value("action").toString(), QStringLiteral("decline"));

  // A video invite is answered with video.
  Json video = ringingIn();
  video["callTypeLabel"] = "Видеозвонок";
  video["isVideoCall"] = true;
  send(QStringLiteral("showCallWindow"), video);
  button("accept")->click();
  EXPECT_EQ(nextAction().value("withVideo"), QVariant(true));
}

TEST_F(LinuxCallPanelHostTest, AConnectedCallMutesAndMovesToTheNextOutput) {
  send(QStringLiteral("showCallWindow"), connected(false));
  EXPECT_FALSE(button("accept")->isVisible());
  ASSERT_TRUE(button("mute")->isVisible());
  EXPECT_EQ(button("mute")->text(), QStringLiteral("Выключить микрофон"));
  button("mute")->click();
  const QVariantMap muted = nextAction();
  EXPECT_EQ(muted.value("action").toString(), QStringLiteral("toggleMute"));
  EXPECT_EQ(muted.value("isMuted"), QVariant(true));

  // The camera of a voice call asks for video on, and once the call reports it, for video off.
  ASSERT_TRUE(button("camera") && button("camera")->isVisible());
  EXPECT_EQ(button("camera")->text(), QStringLiteral("Включить камеру"));
  button("camera")->click();
  const QVariantMap camera = nextAction();
  EXPECT_EQ(camera.value("action").toString(), QStringLiteral("toggleVideo"));
  EXPECT_EQ(camera.value("isVideo"), QVariant(true));
  Json filming = connected(false);
  filming["isVideo"] = true;
  send(QStringLiteral("updateCallWindow"), filming);
  EXPECT_EQ(button("camera")->text(), QStringLiteral("Выключить камеру"));
  button("camera")->click();
  EXPECT_EQ(nextAction().value("isVideo"), QVariant(false));

  send(QStringLiteral("updateCallWindow"), connected(true));
  EXPECT_EQ(button("mute")->text(), QStringLiteral("Включить микрофон"));
  button("output")->click();
  const QVariantMap output = nextAction();
  EXPECT_EQ(output.value("action").toString(), QStringLiteral("selectOutput"));
  EXPECT_EQ(output.value("routeId").toString(), QStringLiteral("hs"));

  Json ended = connected(true);
  ended["status"] = "ended";
  send(QStringLiteral("updateCallWindow"), ended);
  EXPECT_TRUE(button("redial")->isVisible());
  EXPECT_FALSE(button("hangup")->isVisible());
  EXPECT_FALSE(button("camera")->isVisible());
  button("redial")->click();
  EXPECT_EQ(nextAction().value("action").toString(), QStringLiteral("redial"));
}

// The call's encryption, as the call screen's chips say it, is one line that opens the call
// screen; a running call takes a third person from the add control.
TEST_F(LinuxCallPanelHostTest, ARunningCallShowsItsEncryptionThatOpensTheCallScreenAndTakesAThirdPerson) {
  send(QStringLiteral("showCallWindow"), ringingIn());
  EXPECT_FALSE(button("security")->isVisible()) << "a ringing invite has no keys to speak of";
  EXPECT_FALSE(button("add")->isVisible());
  send(QStringLiteral("updateCallWindow"), connected(false));
  QAbstractButton* security = button("security");
  ASSERT_TRUE(security && security->isVisible());
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(security);
  EXPECT_EQ(node->role(), QAccessible::Button);
  EXPECT_EQ(node->text(QAccessible::Name),
            QStringLiteral("Шифрование: Ключи не проверены, Медиа без дополнительной защиты"));
  EXPECT_EQ(security->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  QTest::keyClick(security, Qt::Key_Return);
  EXPECT_EQ(nextAction().value("action").toString(), QStringLiteral("openCallScreen"));

  ASSERT_TRUE(button("add")->isVisible());
  EXPECT_EQ(button("add")->text(), QStringLiteral("Добавить участников"));
  button("add")->click();
  const QVariantMap add = nextAction();
  EXPECT_EQ(add.value("action").toString(), QStringLiteral("addParticipant"));
  EXPECT_FALSE(add.contains(QStringLiteral("userId"))) << "the call's own sheet picks whom";
}

// The name and the avatar are the way back to the call too: a click on either, Enter or Space
// on the control they make, ringing or in the call; a call that is over has none.
TEST_F(LinuxCallPanelHostTest, TheNameAndTheAvatarOpenTheCallScreen) {
  send(QStringLiteral("showCallWindow"), ringingIn());
  CallPanelWindow* window = host.window();
  QAbstractButton* head = button("head");
  ASSERT_TRUE(head && head->isVisible());
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(head);
  EXPECT_EQ(node->role(), QAccessible::Button);
  EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Алиса"));
  EXPECT_EQ(node->text(QAccessible::Description), QStringLiteral("Открыть экран звонка"));
  EXPECT_EQ(head->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
  // Where the window paints the avatar and the name.
  for (const QPoint at : {QPoint(48, 48), QPoint(140, 34), QPoint(140, 62)}) {
    QWidget* hit = window->childAt(at);
    ASSERT_EQ(hit, head) << at.x() << "," << at.y();
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(window, at));
    EXPECT_EQ(nextAction().value("action").toString(), QStringLiteral("openCallScreen"));
  }
  send(QStringLiteral("updateCallWindow"), connected(false));
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
    QTest::keyClick(head, key);
    EXPECT_EQ(nextAction().value("action").toString(), QStringLiteral("openCallScreen")) << key;
  }
  EXPECT_NE(window->childAt(QPoint(window->width() - 28, 28)), head) << "the close control stays its own";
  Json over = connected(false);
  over["status"] = "ended";
  send(QStringLiteral("updateCallWindow"), over);
  EXPECT_FALSE(head->isVisible());
}

// How a call ended is told in its own words, each with the redial.
TEST_F(LinuxCallPanelHostTest, EachEndOfACallIsToldInItsOwnWords) {
  const struct {
    const char* status;
    const char* caption;
  } cases[] = {{"declined", "Собеседник сбросил звонок"},
               {"no_answer", "Собеседник не ответил"},
               {"rejected", "Отклонённый звонок"},
               {"missed", "Пропущенный звонок"},
               {"ended", "Звонок завершён"}};
  send(QStringLiteral("showCallWindow"), connected(false));
  for (const auto& c : cases) {
    Json over = connected(false);
    over["status"] = c.status;
    send(QStringLiteral("updateCallWindow"), over);
    EXPECT_EQ(host.window()->accessibleDescription(), QString::fromUtf8(c.caption)) << c.status;
    EXPECT_TRUE(button("redial")->isVisible()) << c.status;
    EXPECT_FALSE(button("hangup")->isVisible() || button("security")->isVisible()) << c.status;
  }
}

TEST_F(LinuxCallPanelHostTest, RepaintsOnlyForANewPayloadAndComesBackForTheNextCall) {
  send(QStringLiteral("showCallWindow"), connected(false));
  CallPanelWindow* window = host.window();
  QApplication::processEvents();
  PaintCounter counter;
  window->installEventFilter(&counter);
  EXPECT_FALSE(window->setPayload(connected(false)));
  send(QStringLiteral("updateCallWindow"), connected(false));
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);
  send(QStringLiteral("updateCallWindow"), connected(true));
  EXPECT_TRUE(waitUntil([&] { return counter.paints > 0; }, 5s));
  window->removeEventFilter(&counter);

  // Closed by the person after the call: updates of the ended call leave it closed, the next
  // call brings it back.
  Json ended = connected(true);
  ended["status"] = "ended";
  send(QStringLiteral("updateCallWindow"), ended);
  window->close();
  ended["durationSec"] = 90;
  send(QStringLiteral("updateCallWindow"), ended);
  EXPECT_FALSE(window->isVisible());
  send(QStringLiteral("updateCallWindow"), ringingIn());
  EXPECT_TRUE(window->isVisible());
}

// A call that is over leaves its window for a moment to call back, then the window goes by
// itself; its own close control closes it at any time, and the next call brings it back.
TEST_F(LinuxCallPanelHostTest, AWindowClosesByItselfAfterTheCallAndFromItsOwnCloseControl) {
  send(QStringLiteral("showCallWindow"), connected(false));
  CallPanelWindow* window = host.window();
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(clock.activeTimerCount(), 0) << "a running call's window stays";
  QAbstractButton* close = button("close");
  ASSERT_TRUE(close && close->isVisible());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(close)->text(QAccessible::Name), QStringLiteral("Закрыть"));
  EXPECT_EQ(close->focusPolicy() & Qt::TabFocus, Qt::TabFocus);

  for (const char* end : {"ended", "declined", "missed"}) {
    SCOPED_TRACE(end);
    send(QStringLiteral("updateCallWindow"), connected(false));
    Json over = connected(false);
    over["status"] = end;
    send(QStringLiteral("updateCallWindow"), over);
    ASSERT_EQ(clock.armedTimerDelays(), std::vector<std::chrono::milliseconds>{LinuxCallPanelHost::kCloseAfterEnd});
    // Later updates of the ended call do not put the moment off.
    clock.advance(LinuxCallPanelHost::kCloseAfterEnd / 2);
    over["durationSec"] = 90;
    send(QStringLiteral("updateCallWindow"), over);
    EXPECT_TRUE(window->isVisible());
    clock.advance(LinuxCallPanelHost::kCloseAfterEnd / 2);
    EXPECT_FALSE(window->isVisible());
    send(QStringLiteral("updateCallWindow"), over);
    EXPECT_FALSE(window->isVisible()) << "an update of the ended call leaves it closed";
    send(QStringLiteral("updateCallWindow"), ringingIn());
    EXPECT_TRUE(window->isVisible()) << "the next call brings it back";
    EXPECT_EQ(clock.activeTimerCount(), 0);
  }

  // From the keyboard, during the call: closed until the next call.
  close->setFocus(Qt::TabFocusReason);
  QTest::keyClick(close, Qt::Key_Return);
  EXPECT_FALSE(window->isVisible());
  send(QStringLiteral("updateCallWindow"), ringingIn());
  EXPECT_FALSE(window->isVisible());
}

// While the program's window shows the call screen the floating window keeps out of its way, and
// it comes back when the screen goes or the program's window is minimised.
TEST_F(LinuxCallPanelHostTest, TheWindowStepsAsideWhileTheCallScreenIsInSight) {
  theme.show();
  Json onScreen = connected(false);
  onScreen["callScreenVisible"] = true;
  send(QStringLiteral("showCallWindow"), onScreen);
  CallPanelWindow* window = host.window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(host.steppedAside());
  EXPECT_FALSE(window->isVisible());

  send(QStringLiteral("updateCallWindow"), connected(false));
  EXPECT_FALSE(host.steppedAside());
  EXPECT_TRUE(window->isVisible());

  send(QStringLiteral("updateCallWindow"), onScreen);
  EXPECT_FALSE(window->isVisible());
  theme.showMinimized();
  ASSERT_TRUE(waitUntil([&] { return window->isVisible(); })) << "a minimised program shows no call screen";
  theme.showNormal();
  ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));

  // A window the person closed stays closed when the screen goes.
  send(QStringLiteral("updateCallWindow"), connected(false));
  ASSERT_TRUE(window->isVisible());
  window->close();
  send(QStringLiteral("updateCallWindow"), onScreen);
  send(QStringLiteral("updateCallWindow"), connected(false));
  EXPECT_FALSE(window->isVisible());
}

class LinuxCallPanelLightTest : public LinuxCallPanelHostTest {
protected:
  LinuxCallPanelLightTest() : LinuxCallPanelHostTest(false) {}
};

void screenshotWithFocus(platform::HostChannel& channel, LinuxCallPanelHost& host, const QString& name) {
  runTask(channel.invoke(kWindow, QStringLiteral("showCallWindow"), QVariant::fromValue(connected(false))), 5s);
  CallPanelWindow* window = host.window();
  ASSERT_NE(window, nullptr);
  QApplication::setActiveWindow(window);
  window->findChild<QAbstractButton*>("hangup")->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(waitUntil([&] { return window->findChild<QAbstractButton*>("hangup")->hasFocus(); }, 5s));
  EXPECT_FALSE(saveScreenshot(window, name).isEmpty());
}

// A group call that ended, on a machine without a sound output: the longest name and sound line
// the window shows, beside its close control.
void screenshotGroupEnded(platform::HostChannel& channel, LinuxCallPanelHost& host, const QString& name) {
  Json ended = connected(false);
  ended["status"] = "ended";
  ended["contactName"] = "Алиса, Борис и ещё 3";
  ended["deviceSource"] = "Нет устройства вывода";
  runTask(channel.invoke(kWindow, QStringLiteral("showCallWindow"), QVariant::fromValue(ended)), 5s);
  ASSERT_NE(host.window(), nullptr);
  EXPECT_FALSE(saveScreenshot(host.window(), name).isEmpty());
}

// A group call that rings names its caller and the group; the letters are the caller's.
void screenshotGroupRinging(platform::HostChannel& channel, LinuxCallPanelHost& host, const QString& name) {
  Json ringing = ringingIn();
  ringing["contactName"] = "Анна Каренина · Команда проекта";
  ringing["isGroupCall"] = true;
  runTask(channel.invoke(kWindow, QStringLiteral("showCallWindow"), QVariant::fromValue(ringing)), 5s);
  ASSERT_NE(host.window(), nullptr);
  EXPECT_FALSE(saveScreenshot(host.window(), name).isEmpty());
}

TEST_F(LinuxCallPanelHostTest, ScreenshotDark) {
  screenshotWithFocus(channel, host, QStringLiteral("call_panel_dark"));
  screenshotGroupEnded(channel, host, QStringLiteral("call_panel_group_ended_dark"));
  screenshotGroupRinging(channel, host, QStringLiteral("call_panel_group_ringing_dark"));
}

TEST_F(LinuxCallPanelLightTest, ScreenshotLight) {
  screenshotWithFocus(channel, host, QStringLiteral("call_panel_light"));
  screenshotGroupEnded(channel, host, QStringLiteral("call_panel_group_ended_light"));
  screenshotGroupRinging(channel, host, QStringLiteral("call_panel_group_ringing_light"));
}

}  // namespace
}  // namespace tamrix::testing
