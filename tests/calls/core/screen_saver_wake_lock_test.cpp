/*
 * Checks that the call service keeps the display awake while its call screen is shown, with a fake
 * screen saver answering over a private session bus. Changes of the screen's visibility, of the
 * phase and the cleanup tell the service what is wanted; it passes that to the lock, which calls
 * the screen saver. The replies arrive later, so each test waits for the lock's state or a log
 * line before it reads the fake's counters.
 */
#include "calls/core/screen_saver_wake_lock.h"

#include "calls/core/call_core_fixture.h"
#include "calls/core/call_service.h"
#include "calls/signaling/call_signaling_service.h"
#include "support/fake_notification_server.h"

#include <QDBusContext>
#include <QDBusError>

#include <set>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The desktop's screen saver as the session bus offers it: it hands out cookies, forgets those
// given back, and refuses every call while `refuse` is set.
class FakeScreenSaver : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
  // The object is exported before the service name is taken, so whoever sees the name finds the
  // object behind it. If the export fails, the name is not requested and registered stays false,
  // which SetUp checks.
  explicit FakeScreenSaver(QDBusConnection bus) : _bus(std::move(bus)) {
    registered = _bus.registerObject(ScreenSaverWakeLock::kPath, this, QDBusConnection::ExportAllSlots) &&
                 _bus.registerService(ScreenSaverWakeLock::kService);
  }
  // Goes in the reverse order, giving up the name first, so that it never stands for an object
  // already gone.
  ~FakeScreenSaver() override {
    _bus.unregisterService(ScreenSaverWakeLock::kService);
    _bus.unregisterObject(ScreenSaverWakeLock::kPath);
  }

  bool registered = false;
  bool refuse = false;
  int inhibits = 0;
  int uninhibits = 0;
  std::set<uint> held;
  QStringList apps;

public Q_SLOTS:
  uint Inhibit(const QString& app, const QString&) {
    if (refuse) {
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("inhibition refused"));
      // The caller receives the error reply; QtDBus does not send this return value after it.
      return 0;
    }
    // Counted after the refusal check, so inhibits tells how many locks were granted, not how many
    // were asked for.
    ++inhibits;
    apps << app;
    held.insert(_next);
    return _next++;
  }
  void UnInhibit(uint cookie) {
    if (refuse) {
      sendErrorReply(QDBusError::AccessDenied, QStringLiteral("inhibition refused"));
      return;
    }
    // Counts a cookie that was never handed out as well, which is why the tests also look at held.
    ++uninhibits;
    held.erase(cookie);
  }

private:
  QDBusConnection _bus;
  // Starts above zero, so a cookie handed out differs from the 0 of a refused call.
  uint _next = 41;
};

// A video call of the call service with the display lock on a private session bus.
class ScreenSaverWakeLockTest : public CallCoreFixture {
protected:
  void SetUp() override {
    CallCoreFixture::SetUp();
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
    // The screen saver and the lock each get a connection of their own, so a request travels over
    // the bus as between two programs.
    saver = std::make_unique<FakeScreenSaver>(bus.connect(QStringLiteral("screen-saver")));
    ASSERT_TRUE(saver->registered);
    lock = std::make_unique<ScreenSaverWakeLock>(bus.connect(QStringLiteral("tamrix")));
    CallParty* p = &addParty(0);
    channel = std::make_unique<CallSignalingService>(*p->api, clock);
    ApiService* api = p->api.get();
    // The service's display hook holds this plain pointer, so the lock has to outlive the service.
    ScreenSaverWakeLock* display = lock.get();
    calls = std::make_unique<CallService>(
        CallService::Collaborators{*p->api,
                                   *p->deviceIds,
                                   probe,
                                   clock,
                                   *channel,
                                   nullptr,
                                   nullptr,
                                   CallJoinFlow::Account{[p] { return std::optional<int64_t>(p->userId); },
                                                         [p] { return std::optional<QString>(p->slot); }},
                                   [api] { return api->token(); },
                                   CallMediaPorts{},
                                   CallSignalingSender::Transport{},
                                   {},
                                   {},
                                   p->prefs.get(),
                                   [display](bool on) { return display->set(on); },
                                   {}});
    // The call is brought to connecting by hand, without a server, which gives each test an active
    // call whose screen is not shown yet.
    calls->beginOutgoingCall(QStringLiteral("c1"), 7, false);
    calls->setPhase(CallPhase::preparing);
    calls->setPhase(CallPhase::connecting);
  }
  void TearDown() override {
    // The service goes first, as it uses the channel and the lock; the lock goes before the screen
    // saver it talks to. The base comes last, since the parties and the clock belong to it.
    calls.reset();
    channel.reset();
    lock.reset();
    saver.reset();
    CallCoreFixture::TearDown();
  }

  PrivateSessionBus bus;
  std::unique_ptr<FakeScreenSaver> saver;
  std::unique_ptr<ScreenSaverWakeLock> lock;
  std::unique_ptr<CallSignalingService> channel;
  std::unique_ptr<CallService> calls;
};

TEST_F(ScreenSaverWakeLockTest, TheCallScreenHoldsTheDisplayAwakeUntilTheCallEnds) {
  // An active call alone is not enough: the lock waits for its screen.
  EXPECT_EQ(saver->inhibits, 0) << "no lock while the call screen is not shown";
  calls->setCallScreenVisible(true, QStringLiteral("call_screen_visible"));
  ASSERT_TRUE(waitUntil([&] { return calls->displayWakelockEnabled(); }));
  EXPECT_EQ(saver->held.size(), 1u);
  EXPECT_EQ(saver->apps, QStringList{QStringLiteral("Tamrix")});
  EXPECT_EQ(calls->log().linesWith("🔒 Display WakeLock: включён (call_screen_visible)"), 1);
  // A phase change within the call keeps the one lock.
  calls->setPhase(CallPhase::connected);
  EXPECT_EQ(saver->inhibits, 1);

  runTask(calls->cleanupInternal(CallPhase::ended));
  ASSERT_TRUE(waitUntil([&] { return !calls->displayWakelockEnabled(); }));
  EXPECT_TRUE(saver->held.empty());
  EXPECT_EQ(calls->log().linesWith("🔓 Display WakeLock: выключен (cleanup)"), 1);
}

// The lock is asked for and, before the bus answered, no longer wanted: the running switch picks
// the last wish up, and no second one starts beside it.
TEST_F(ScreenSaverWakeLockTest, TwoQuickWishesEndOnTheLastOne) {
  calls->setCallScreenVisible(true, QStringLiteral("call_screen_visible"));
  calls->setCallScreenVisible(false, QStringLiteral("call_screen_hidden"));
  // The wait is for the log line, because displayWakelockEnabled is false from the beginning and
  // waiting for that would end before the bus had answered.
  ASSERT_TRUE(waitUntil([&] { return calls->log().linesWith("🔓 Display WakeLock: выключен") == 1; }));
  EXPECT_FALSE(calls->displayWakelockEnabled());
  // One request each way: the first wish was already on the bus when the second came, so the lock
  // is taken and then given back by the same running switch.
  EXPECT_EQ(saver->inhibits, 1);
  EXPECT_EQ(saver->uninhibits, 1);
  EXPECT_TRUE(saver->held.empty());
}

TEST_F(ScreenSaverWakeLockTest, ARefusedSwitchIsLoggedAndTheCallGoesOn) {
  saver->refuse = true;
  calls->setCallScreenVisible(true, QStringLiteral("call_screen_visible"));
  // The refusal leaves displayWakelockEnabled as it was, so the log line is the sign that the
  // answer has arrived.
  ASSERT_TRUE(waitUntil([&] {
    return calls->log().linesWith(
               "⚠️ Ошибка переключения Display WakeLock (call_screen_visible): ") == 1;
  }));
  EXPECT_FALSE(calls->displayWakelockEnabled());
  EXPECT_EQ(calls->state().phase, CallPhase::connecting);
  // The next wish tries again.
  saver->refuse = false;
  // The screen still counts as visible, so a change of phase is enough to ask for the lock again;
  // a refusal is not remembered as final.
  calls->setPhase(CallPhase::connected);
  ASSERT_TRUE(waitUntil([&] { return calls->displayWakelockEnabled(); }));
  EXPECT_EQ(saver->held.size(), 1u);
}

}  // namespace

#include "screen_saver_wake_lock_test.moc"
