// The calls tab over a real call history that syncs with the loopback service: a swiped call
// keeps the server's copy while its undo toast shows, comes back on "Отмена", and leaves the
// server only once the toast closed without it.
#include "app_shell/screens/call_history_screen_factory.h"
#include "calls/history/call_history_manager.h"
#include "core/clock.h"
#include "platform/box_store.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/notifications/app_notification_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_call_history_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace call_history_screen_sync_test {

using namespace std::chrono_literals;
using tamrix::AppNotificationService;
using tamrix::CallHistoryScreen;
using tamrix::CallHistoryScreenFactory;
using tamrix::calls::CallHistoryManager;
using namespace tamrix::testing;

namespace {

const QString kHistory = QStringLiteral("/api/v1/webrtc/calls/history");

void swipeAway(CallHistoryScreen& screen, int row) {
  auto* view = screen.rowsView();
  const QPointF from = view->cardRect(row).center() + QPointF(60, 0);
  const QPointF to = from - QPointF(260, 0);
  QMouseEvent press(QEvent::MouseButtonPress, from, view->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, to, view->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(view, &press);
  QApplication::sendEvent(view, &move);
  QApplication::sendEvent(view, &release);
}

TEST(CallHistoryScreenSync, TheServerCopyGoesOnlyWhenTheUndoToastClosedWithoutUndo) {
  tamrix::ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)};
  FakeService service;
  FakeAuthServer auth;
  FakeCallHistoryServer history{auth};
  auth.install(service);
  history.install(service);
  ASSERT_TRUE(service.start());
  const QString slot = auth.addAccount(tamrix::crypto::randomBytes(32));
  TempDir dir;
  auto store = tamrix::platform::BoxStore::open(dir.path());
  tamrix::ApiService api(tamrix::ApiServiceOptions{service.baseUrl(), nullptr, auth.issueAccessToken(slot), &clock});
  QStringList log;
  tamrix::platform::BoxStore* boxes = store.get();
  CallHistoryManager manager(CallHistoryManager::Collaborators{
      api, clock, [boxes] { return boxes; }, [&log](const QString& line) { log.push_back(line); }, nullptr,
      [slot] { return std::optional<QString>(slot); }});
  runTask(manager.initialize());
  ASSERT_TRUE(waitUntil([&] { return log.filter("Синхронизация завершена").size() == 1; }));
  for (const char* callId : {"c-1", "c-2"}) {
    CallHistoryManager::FinishedCall call;
    call.callId = QString::fromLatin1(callId);
    call.callTitle = "Анна";
    call.chatId = 5;
    call.duration = 10s;
    call.isOutgoing = true;
    manager.resetCaptureState();
    const size_t before = history.itemsOf(slot).size();
    runTask(manager.recordCall(call));
    // The clock moves on only once the upload is answered: it also times the request.
    ASSERT_TRUE(waitUntil([&] { return history.itemsOf(slot).size() == before + 1; }));
    ASSERT_TRUE(waitUntil([&] { return manager.history().front().synced; }));
    clock.advance(1min);
  }

  AppNotificationService toasts(clock);
  AppNotificationService::setInstance(&toasts);
  CallHistoryScreen screen(CallHistoryScreenFactory::historyPorts(manager), clock, toasts, {}, {});
  screen.resize(420, 720);
  screen.show();
  ASSERT_EQ(screen.rowsView()->rows()->size(), 3u);  // the day and two calls

  // Swiped and undone: the row comes back and the server never heard of it.
  swipeAway(screen, 1);
  ASSERT_TRUE(waitUntil([&] { return manager.history().size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return toasts.current() != nullptr; }));
  toasts.current()->action();
  toasts.dismissCurrent();
  ASSERT_TRUE(waitUntil([&] { return screen.rowsView()->rows()->size() == 3; }));
  EXPECT_EQ(service.countOf("DELETE", kHistory + "/c-2"), 0);

  // Swiped and left alone: the DELETE goes once the toast's time is up, not before.
  swipeAway(screen, 1);
  ASSERT_TRUE(waitUntil([&] { return screen.rowsView()->rows()->size() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return toasts.current() != nullptr; }));
  EXPECT_EQ(service.countOf("DELETE", kHistory + "/c-2"), 0);
  ASSERT_TRUE(advanceWhenArmedFor(clock, 5000ms));
  ASSERT_TRUE(waitUntil([&] { return service.countOf("DELETE", kHistory + "/c-2") == 1; }));
  ASSERT_TRUE(waitUntil([&] { return history.itemsOf(slot).size() == 1; }));
  AppNotificationService::setInstance(nullptr);
}

}  // namespace

}  // namespace call_history_screen_sync_test
