#include "services/notifications/app_notification_service.h"

#include "core/clock.h"
#include "support/event_loop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

// The queue of the process, on a clock the test moves; every change is recorded as the message
// shown then ("" for none).
class ToastQueueTest : public ::testing::Test {
protected:
  void SetUp() override {
    AppNotificationService::setInstance(&service);
    QObject::connect(&service, &AppNotificationService::changed,
                     [this] { seen.push_back(service.current() ? service.current()->message : QString()); });
  }
  void TearDown() override { AppNotificationService::setInstance(nullptr); }

  void settle() { QCoreApplication::processEvents(); }
  QString current() const { return service.current() ? service.current()->message : QString(); }

  ManualClock clock;
  AppNotificationService service{clock};
  QStringList seen;
};

TEST_F(ToastQueueTest, ThreeSuccessToastsShowThreeSecondsEachInTurn) {
  AppNotificationService::success("один");
  AppNotificationService::success("два");
  AppNotificationService::success("три");
  EXPECT_EQ(current(), "один");
  EXPECT_EQ(service.waitingCount(), 2);
  for (const char* next : {"два", "три"}) {
    clock.advance(2999ms);
    settle();
    EXPECT_NE(current(), next);
    clock.advance(1ms);
    EXPECT_EQ(current(), "");  // a moment with no toast, then the next one
    settle();
    EXPECT_EQ(current(), next);
  }
  clock.advance(3000ms);
  settle();
  EXPECT_EQ(current(), "");
  EXPECT_EQ(seen, (QStringList{"один", "", "два", "", "три", ""}));
}

TEST_F(ToastQueueTest, DurationsByKind) {
  struct Case {
    void (*show)(const QString&);
    std::chrono::milliseconds duration;
  };
  for (const Case c : {Case{&AppNotificationService::success, 3s}, Case{&AppNotificationService::error, 5s},
                       Case{&AppNotificationService::info, 3s}, Case{&AppNotificationService::warning, 4s},
                       Case{&AppNotificationService::loading, 30s}}) {
    c.show("x");
    clock.advance(c.duration - 1ms);
    EXPECT_EQ(current(), "x") << c.duration.count();
    clock.advance(1ms);
    EXPECT_EQ(current(), "") << c.duration.count();
  }
  bool ran = false;
  AppNotificationService::withAction("с действием", "Отменить", [&] { ran = true; });
  ASSERT_TRUE(service.current());
  EXPECT_EQ(service.current()->type, AppNotifyType::info);
  EXPECT_EQ(service.current()->actionLabel, QString("Отменить"));
  service.current()->action();
  EXPECT_TRUE(ran);
  clock.advance(4999ms);
  EXPECT_EQ(current(), "с действием");
  clock.advance(1ms);
  EXPECT_EQ(current(), "");
  AppNotificationService::withAction(
      "долгий", "Ок", [] {}, 8s);
  clock.advance(7999ms);
  EXPECT_EQ(current(), "долгий");
}

TEST_F(ToastQueueTest, DismissShowsTheNextWaitingToast) {
  // With nothing shown and nothing waiting, it only notifies.
  AppNotificationService::dismiss();
  EXPECT_EQ(seen, QStringList{""});

  // An older toast waits behind a loading one; the loading one is closed and a success follows
  // in the same step: the older toast comes first.
  AppNotificationService::loading("загрузка");
  AppNotificationService::info("старый");
  AppNotificationService::dismiss();
  AppNotificationService::success("готово");
  EXPECT_EQ(current(), "");
  settle();
  EXPECT_EQ(current(), "старый");
  clock.advance(3s);
  settle();
  EXPECT_EQ(current(), "готово");
}

TEST_F(ToastQueueTest, AToastReplacedByTheTimerIsNotShownTwice) {
  AppNotificationService::info("a");
  AppNotificationService::info("b");
  AppNotificationService::info("c");
  // The timer and a close from the banner land in the same step.
  clock.advance(3s);
  AppNotificationService::dismiss();
  settle();
  EXPECT_EQ(current(), "b");
  clock.advance(3s);
  settle();
  EXPECT_EQ(current(), "c");
}

}  // namespace

namespace {

// A download's progress rewrites the loading toast on screen; it neither queues a toast per
// figure nor keeps the toast up past its time.
TEST_F(ToastQueueTest, ProgressRewritesTheLoadingToastInPlace) {
  AppNotificationService::updateLoading("Скачивание: a.pdf");
  EXPECT_EQ(current(), "Скачивание: a.pdf");
  clock.advance(20s);
  AppNotificationService::updateLoading("Скачивание: a.pdf (40%)");
  AppNotificationService::updateLoading("Скачивание: a.pdf (90%)");
  EXPECT_EQ(current(), "Скачивание: a.pdf (90%)");
  EXPECT_EQ(service.waitingCount(), 0);
  clock.advance(10s);
  EXPECT_EQ(current(), "");

  // Over another kind of toast it waits its turn as a loading toast.
  AppNotificationService::success("готово");
  AppNotificationService::updateLoading("Скачивание: b.pdf (10%)");
  EXPECT_EQ(current(), "готово");
  EXPECT_EQ(service.waitingCount(), 1);
  clock.advance(3s);
  settle();
  EXPECT_EQ(current(), "Скачивание: b.pdf (10%)");
  EXPECT_EQ(service.current()->type, AppNotifyType::loading);
}

}  // namespace
