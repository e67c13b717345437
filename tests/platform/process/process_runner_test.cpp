#include "platform/process/process_runner.h"

#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using tamrix::platform::ProcessResult;
using tamrix::platform::ProcessRunner;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

TEST(ProcessRunner, HandsArgumentsOverAsTheyAreAndReportsExitCodeAndStandardError) {
  ProcessRunner runner;
  tamrix::testing::TempDir dir;
  // A shell's metacharacters in an argument stay text: nothing is run through a shell.
  const QString marker = dir.file("ran");
  const ProcessResult listed = runTask(runner.run("ls", {dir.file("missing; touch " + marker)}));
  EXPECT_NE(listed.exitCode, 0);
  EXPECT_TRUE(listed.standardError.contains("missing; touch")) << listed.standardError.toStdString();
  EXPECT_FALSE(QFile::exists(marker));

  EXPECT_EQ(runTask(runner.run("true", {})), (ProcessResult{0, {}, {}}));
  EXPECT_EQ(runTask(runner.run("echo", {"out"})), (ProcessResult{0, {}, "out\n"}));
  const ProcessResult absent = runTask(runner.run(dir.file("no-such-program"), {}));
  EXPECT_EQ(absent.exitCode, -1);
  EXPECT_FALSE(absent.standardError.isEmpty());
}

// A program past its limit is stopped and reported as failed, with the limit in its error.
TEST(ProcessRunner, AProgramPastItsLimitIsStopped) {
  ProcessRunner runner;
  const ProcessResult stopped = runTask(runner.run("sleep", {"30"}, std::chrono::milliseconds(200)));
  EXPECT_EQ(stopped.exitCode, -1);
  EXPECT_TRUE(stopped.standardError.contains("stopped after 200 ms")) << stopped.standardError.toStdString();
}

TEST(ProcessRunner, ADetachedStartOutlivesTheCallAndItsEndIsSeen) {
  ProcessRunner runner;
  tamrix::testing::TempDir dir;
  const QString file = dir.file("touched");
  ASSERT_TRUE(runner.startDetached("touch", {file}));
  EXPECT_TRUE(waitUntil([&] { return QFile::exists(file); }));
  EXPECT_FALSE(runner.startDetached(dir.file("no-such-program"), {}));
  // The detached process's id tells whether it still runs, until it ends.
  const std::optional<qint64> sleeper = runner.startDetached("sleep", {"0.3"});
  ASSERT_TRUE(sleeper);
  EXPECT_TRUE(runner.isRunning(*sleeper));
  EXPECT_TRUE(waitUntil([&] { return !runner.isRunning(*sleeper); }, std::chrono::seconds(10)));
}

}  // namespace
