/*
 * Turns the command line into a start route in up to three steps: the raw argument is extracted,
 * decoded into a route, and the window kind is then corrected by the profile role. The functions
 * keep no state, and bad input ends in a usable route instead of an error.
 */
#include "app_shell/startup/window_arguments.h"

#include "core/json.h"
#include "logging/logger.h"
#include "utils/json_text_form.h"

#include <QUrl>

namespace tamrix {

QString WindowArguments::fromCommandLine(const QStringList& arguments) {
  const QString option = QLatin1String(kOption);
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    // The option as the last word has no value and gives an empty string, which resolves to the
    // main window.
    if (argument == option) return i + 1 < arguments.size() ? arguments.at(i + 1) : QString();
    if (argument.startsWith(option + QLatin1Char('='))) return argument.mid(option.size() + 1);
  }
  return {};
}

QString WindowArguments::encodeUriComponent(const QString& text) {
  // `toPercentEncoding` keeps letters, digits and "-._~" already; the rest of the unreserved marks
  // of a URI component are added here.
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

StartupRoute WindowArguments::resolve(const QString& argument) {
  StartupRoute route;
  if (argument.isEmpty()) return route;
  // Set before parsing, so even an unreadable argument yields a second window on the plain splash
  // route.
  route.isMainWindow = false;
  try {
    const Json decoded = Json::parse(argument.toStdString());
    if (!decoded.is_object()) return route;
    const auto it = decoded.find("route");
    if (it == decoded.end() || it->is_null()) return route;
    const QString target = jsonTextForm(*it).value_or(QString());
    // For example, {"route":"/chat/7"} becomes /splash?target=%2Fchat%2F7; the encoding keeps a
    // '&' or '?' inside the route from splitting the query.
    route.initialRoute = QLatin1String(kSplashRoute) + QStringLiteral("?target=") + encodeUriComponent(target);
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ MAIN: Failed to read window arguments: ") +
                            QString::fromUtf8(error.what()));
  }
  return route;
}

StartupRoute WindowArguments::forProfileRole(StartupRoute route, platform::ProfileChannel::Role role) {
  if (role != platform::ProfileChannel::Role::none) route.isMainWindow = role == platform::ProfileChannel::Role::owner;
  return route;
}

}  // namespace tamrix
