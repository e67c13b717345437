/*
 * Checks how a launch argument becomes the first route and the window kind, and how that argument
 * is picked out of the command line. A requested route is not opened directly but travels
 * percent-encoded as the target of the splash route.
 */
#include "app_shell/startup/window_arguments.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

using tamrix::StartupRoute;
using tamrix::WindowArguments;

struct Case {
  const char* argument;
  const char* route;
  bool mainWindow;
  // True where the text cannot be decoded as JSON; valid JSON of an unexpected shape gives the
  // plain splash route silently.
  bool warns;
};

TEST(WindowArguments, LaunchArgumentGivesTheFirstRouteAndWindowKind) {
  // Only the first case expects the main window; broken JSON still means a secondary one. In the
  // encoded targets a space becomes %20, ü becomes its UTF-8 bytes %C3%BC, and the number 4.0
  // keeps its decimal.
  const Case cases[] = {
      {"", "/splash", true, false},
      {R"({"route":"/chat/5?title=A&type=direct"})", "/splash?target=%2Fchat%2F5%3Ftitle%3DA%26type%3Ddirect", false,
       false},
      {R"({"route":42})", "/splash?target=42", false, false},
      {R"({"route":4.0})", "/splash?target=4.0", false, false},
      {R"({"route":"/a b/ü!*'()~"})", "/splash?target=%2Fa%20b%2F%C3%BC!*'()~", false, false},
      {R"({"route":null})", "/splash", false, false},
      {"{}", "/splash", false, false},
      {"[1,2]", "/splash", false, false},
      {R"("just text")", "/splash", false, false},
      {"not json", "/splash", false, true},
      {R"({"route":)", "/splash", false, true},
  };
  for (const Case& c : cases) {
    tamrix::testing::LogCapture log;
    const StartupRoute route = WindowArguments::resolve(QString::fromUtf8(c.argument));
    EXPECT_EQ(route.initialRoute, QString::fromUtf8(c.route)) << c.argument;
    EXPECT_EQ(route.isMainWindow, c.mainWindow) << c.argument;
    const QStringList warnings = log.warningsWith("⚠️ MAIN: Failed to read window arguments: ");
    EXPECT_EQ(warnings.size(), c.warns ? 1 : 0) << c.argument;
    // The size check above does not end the test, so first() needs its own guard against an empty
    // list.
    if (c.warns && !warnings.isEmpty()) {
      // The decoding error follows the colon.
      EXPECT_GT(warnings.first().trimmed().size(), QString("⚠️ MAIN: Failed to read window arguments:").size());
    }
  }
}

TEST(WindowArguments, OptionIsReadFromTheCommandLineInBothSpellings) {
  EXPECT_EQ(WindowArguments::fromCommandLine({"tamrix"}), "");
  EXPECT_EQ(WindowArguments::fromCommandLine({"tamrix", "--window-args", R"({"route":"/x"})"}), R"({"route":"/x"})");
  EXPECT_EQ(WindowArguments::fromCommandLine({"tamrix", R"(--window-args={"route":"/y"})"}), R"({"route":"/y"})");
  // A trailing option without a value gives the same result as no option.
  EXPECT_EQ(WindowArguments::fromCommandLine({"tamrix", "--window-args"}), "");
}

}  // namespace
