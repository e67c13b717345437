/*
 * Runs the cache clearing on a real temporary folder and then feeds finished outcomes to its
 * report, checking what is left on disk and what the toast says. The first test waits for the
 * asynchronous run to end before it looks at the folder. The second puts its own notification
 * service in place of the process-wide one for as long as it reads toasts.
 */
#include "app_shell/clear_cache_flow.h"

#include "core/clock.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/pending_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace tamrix;

TEST(ClearCacheFlow, TemporaryFilesGoAndTheFolderStays) {
  tamrix::testing::TempDir dir;
  const QString temp = dir.path() + QStringLiteral("/tmp");
  ASSERT_TRUE(QDir().mkpath(temp + QStringLiteral("/thumbs/a")));
  // A plain file, a hidden one and one two folders deep: a clearing that skips dotfiles or does
  // not descend would leave something for the listing below.
  for (const char* name : {"/upload-1.bin", "/.hidden", "/thumbs/a/p.jpg"}) {
    QFile file(temp + QString::fromLatin1(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  auto run = tamrix::testing::startTask(ClearCacheFlow::run(nullptr, nullptr, temp));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return run->done; }));
  ASSERT_TRUE(run->value);
  EXPECT_TRUE(run->value->ok);
  EXPECT_TRUE(QDir(temp).exists());
  EXPECT_TRUE(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_EQ(ClearCacheFlow::emptyFolder(dir.path() + QStringLiteral("/missing")), std::nullopt);
}

TEST(ClearCacheFlow, ToastSaysClearedOnlyWhenEveryStepSucceeded) {
  ManualClock clock;
  AppNotificationService toasts(clock);
  AppNotificationService::setInstance(&toasts);
  ClearCacheFlow::report({true, {}});
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->message, QStringLiteral("Кэш очищен"));
  toasts.dismissCurrent();
  ClearCacheFlow::report({false, QStringLiteral("disk busy")});
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->message, QStringLiteral("Ошибка: disk busy"));
  EXPECT_EQ(toasts.current()->type, AppNotifyType::error);
  AppNotificationService::setInstance(nullptr);
}

}  // namespace
