// The call's UI log: the lines it keeps for the screen and the ones it hands on to the remote log.
#include "calls/core/state/call_log.h"

#include "core/clock.h"
#include "logging/remote_logger_service.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace tamrix;
using tamrix::testing::LogCapture;

namespace call_log_test {

namespace {

// The log keeps its last 50 lines. Of the ordinary lines one in four goes on to the remote log;
// errors, warnings, alarms, phase lines and anything strict, failed or a fallback always go, and
// do not move the sampling; the call's end starts the sampling again.
TEST(CallLogTest, KeepsFiftyLinesAndHandsOnOneOrdinaryLineInFourAndEveryAlarm) {
  ManualClock clock;
  CallLog log(clock, &remoteLogger());
  LogCapture remote;
  for (int i = 1; i <= 51; ++i) log.add(QStringLiteral("ℹ️ line %1").arg(i));
  ASSERT_EQ(log.lines().size(), 50);
  EXPECT_TRUE(log.lines().front().endsWith(QStringLiteral("] ℹ️ line 2")));
  EXPECT_TRUE(log.lines().back().endsWith(QStringLiteral("] ℹ️ line 51")));
  const QStringList sampled = remote.infosStartingWith(QStringLiteral("CALL: ℹ️ line "));
  ASSERT_EQ(sampled.size(), 12);
  EXPECT_EQ(sampled.front(), QStringLiteral("CALL: ℹ️ line 4"));
  EXPECT_EQ(sampled.back(), QStringLiteral("CALL: ℹ️ line 48"));

  const char* always[] = {"❌ offer failed",   "⚠️ переподключение",
                          "🚨 ключ не совпал", "CALL_PHASE_TRANSITION x",
                          "🔐 Strict mode",    "🔀 WebRTC FALLBACK",
                          "📡 ICE Failed"};
  for (const char* text : always) {
    SCOPED_TRACE(text);
    const QString line = QString::fromUtf8(text);
    EXPECT_TRUE(log.shouldSendToRemote(line));
    log.add(line);
    EXPECT_EQ(remote.infosStartingWith(QStringLiteral("CALL: ") + line).size(), 1);
  }
  // A warning sign without its emoji form is an ordinary line; the sampling went on from line 51.
  log.add(QStringLiteral("⚠ bare sign"));
  log.add(QStringLiteral("ℹ️ line 53"));
  EXPECT_EQ(remote.infosStartingWith(QStringLiteral("CALL: ⚠ bare sign")).size(), 1);
  EXPECT_TRUE(remote.infosStartingWith(QStringLiteral("CALL: ℹ️ line 53")).isEmpty());

  log.resetCall();
  for (int i = 1; i <= 4; ++i) log.add(QStringLiteral("ℹ️ next call %1").arg(i));
  EXPECT_EQ(remote.infosStartingWith(QStringLiteral("CALL: ℹ️ next call ")),
            QStringList{QStringLiteral("CALL: ℹ️ next call 4")});
}

}  // namespace

}  // namespace call_log_test
