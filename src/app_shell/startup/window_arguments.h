#pragma once

#include "platform/profile_channel.h"

#include <QString>
#include <QStringList>

namespace tamrix {

// Where a window's program instance starts: the first location of its router and whether it is the
// main window. A second window is started with a JSON object whose `route` names the place to open;
// it still starts on the splash check, which goes on to that place once the session is known.
struct StartupRoute {
  QString initialRoute = QStringLiteral("/splash");
  bool isMainWindow = true;

  bool operator==(const StartupRoute&) const = default;
};

class WindowArguments {
public:
  static constexpr const char* kOption = "--window-args";
  static constexpr const char* kSplashRoute = "/splash";

  // The launch argument of this window from the command line (`--window-args '<json>'` or
  // `--window-args=<json>`); empty for the main window.
  static QString fromCommandLine(const QStringList& arguments);

  // The route and window kind for a launch argument. An empty argument is the main window. Any
  // other is decoded as JSON: a map with a non-null `route` gives `/splash?target=<route>` (the
  // route's text form encoded as one URI component), everything else `/splash`. A text that is not
  // JSON gives `/splash` and the warning "⚠️ MAIN: Failed to read window arguments: <error>".
  static StartupRoute resolve(const QString& argument);

  // The route as the profile channel decides it: the instance that serves the channel is the
  // profile's main window whatever its launch argument (the first one started, or the next one
  // after it ended), one that joined it is a second window; without a channel, as `route` says.
  static StartupRoute forProfileRole(StartupRoute route, platform::ProfileChannel::Role role);

  // Percent-encodes every character but ASCII letters, digits and `- _ . ! ~ * ' ( )`.
  static QString encodeUriComponent(const QString& text);
};

}  // namespace tamrix
