#include "logging/logger.h"

#include "logging/log_type.h"
#include "logging/logger_service.h"
#include "logging/remote_logger_service.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using tamrix::AppLogger;
using tamrix::Json;
using tamrix::LogLevel;

namespace {

TEST(AppLogger, ForwardsItsTextToTheRemoteLog) {
  struct Case {
    std::function<void()> call;
    LogLevel level;
    QString forwarded;
  };
  auto& log = AppLogger::instance();
  const Case cases[] = {
      {[&] { log.w("⚠️ only message"); }, LogLevel::warning, "⚠️ only message "},
      {[&] { log.w("with five", Json(5)); }, LogLevel::warning, "with five | 5"},
      {[&] {
         log.w("with map", Json{{"chat", 7}, {"why", "late"}});
       },
       LogLevel::warning, "with map | {chat: 7, why: late}"},
      {[&] {
         log.w("with secret", Json{{"refresh_token", "r1"}});
       },
       LogLevel::warning, "with secret | {refresh_token: <redacted>}"},
      {[&] { log.e("❌ failed", QString("cause")); }, LogLevel::error, "❌ failed "},
      {[&] { log.fatal("💀 crash", QString("e"), QString("s")); }, LogLevel::fatal, "💀 crash"},
  };
  QSignalSpy forwarded(&tamrix::remoteLogger(), &tamrix::RemoteLoggerService::entryLogged);
  for (const Case& c : cases) {
    c.call();
    ASSERT_EQ(forwarded.count(), 1) << c.forwarded.toStdString();
    EXPECT_EQ(forwarded.at(0).at(0).value<LogLevel>(), c.level);
    EXPECT_EQ(forwarded.at(0).at(1).toString(), c.forwarded);
    forwarded.clear();
  }
  // Development lines and the local-only logger never reach the remote log.
  log.d("dev only");
  tamrix::LoggerService::instance().warning("local", QString("e"));
  EXPECT_EQ(forwarded.count(), 0);
  EXPECT_FALSE(tamrix::LoggerService::instance().persistToStorage());
}

TEST(LogLevels, NamesRoundTripAndUnknownNamesAreInfo) {
  const std::pair<LogLevel, const char*> table[] = {{LogLevel::debug, "debug"},
                                                    {LogLevel::info, "info"},
                                                    {LogLevel::warning, "warning"},
                                                    {LogLevel::error, "error"},
                                                    {LogLevel::fatal, "fatal"}};
  for (auto [level, name] : table) {
    EXPECT_EQ(tamrix::logLevelName(level), QString(name));
    EXPECT_EQ(tamrix::logLevelFromName(name), level);
  }
  EXPECT_EQ(tamrix::logLevelFromName("verbose"), LogLevel::info);
  EXPECT_LT(LogLevel::warning, LogLevel::error);
}

TEST(SplashLog, LatestEntryPrefersWhatIsNotShownYet) {
  using tamrix::LogType;
  using tamrix::SplashLogEntry;
  const SplashLogEntry a{"a", LogType::info}, b{"b", LogType::error}, c{"c", LogType::success};
  EXPECT_EQ(tamrix::latestSplashLogEntry({}, {}), std::nullopt);
  EXPECT_EQ(tamrix::latestSplashLogEntry({}, {a, b}), b);
  EXPECT_EQ(tamrix::latestSplashLogEntry({c}, {a, b}), c);
}

}  // namespace
