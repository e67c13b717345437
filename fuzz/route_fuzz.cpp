// Window launch arguments and router locations on arbitrary text: `WindowArguments` always gives a
// splash location, and the route resolver ends every location on a match or an error within its
// redirect limit.

#include "app_shell/startup/window_arguments.h"
#include "fuzz_support.h"
#include "router/route_location.h"
#include "router/route_resolver.h"

namespace {

using tamrix::Json;
using tamrix::RouteLocation;
using tamrix::RouteResolver;

void resolveEverywhere(const QString& location, const Json& extra) {
  for (const bool signedIn : {false, true}) {
    tamrix::RouteContext context;
    context.auth.authenticated = signedIn;
    const tamrix::RouteResolution resolution = RouteResolver::resolve(location, extra, context);
    TAMRIX_FUZZ_CHECK(resolution.ok() || !resolution.error.isEmpty());
    TAMRIX_FUZZ_CHECK(resolution.redirects.size() <= RouteResolver::kRedirectLimit + 1);
    if (resolution.ok()) TAMRIX_FUZZ_CHECK(resolution.match->route != nullptr);
  }
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(tamrix::fuzz::bytesOf(data, size));

  const std::optional<Json> extra = tamrix::parseJson(text.toUtf8());
  // A text that is not JSON is logged as a warning; short ones only, so that the log's memory of
  // distinct lines does not turn every input into a leak check of the whole heap.
  if (extra || text.size() < 8) {
    const tamrix::StartupRoute startup = tamrix::WindowArguments::resolve(text);
    TAMRIX_FUZZ_CHECK(startup.initialRoute.startsWith(QLatin1String("/splash")));
    TAMRIX_FUZZ_CHECK(startup.isMainWindow == text.isEmpty());
  }
  (void)tamrix::WindowArguments::fromCommandLine(
      {QStringLiteral("tamrix"), QStringLiteral("--window-args"), text, QStringLiteral("--window-args=") + text});
  const QString encoded = tamrix::WindowArguments::encodeUriComponent(text);
  TAMRIX_FUZZ_CHECK(QByteArray::fromPercentEncoding(encoded.toLatin1()) == text.toUtf8());

  const RouteLocation location = RouteLocation::parse(text);
  TAMRIX_FUZZ_CHECK(!location.path().isEmpty());
  // A location's text form reads back as a location whose text form no longer changes. A path
  // that begins with "//" is the exception: its text reads back as an authority, one segment
  // shorter each time, until the path no longer begins so.
  RouteLocation settled = RouteLocation::parse(location.toString());
  while (settled.path().startsWith(QLatin1String("//"))) {
    const RouteLocation shorter = RouteLocation::parse(settled.toString());
    TAMRIX_FUZZ_CHECK(shorter.toString().size() < settled.toString().size());
    settled = shorter;
  }
  const RouteLocation again = RouteLocation::parse(settled.toString());
  TAMRIX_FUZZ_CHECK(again.toString() == settled.toString());
  TAMRIX_FUZZ_CHECK(again.queryItems() == settled.queryItems());
  const QString component = RouteLocation::encodeQueryComponent(text);
  TAMRIX_FUZZ_CHECK(RouteLocation::decodeQueryComponent(component) == QString::fromUtf8(text.toUtf8()));
  (void)RouteResolver::homeRedirectLocation(location);

  resolveEverywhere(text, extra ? *extra : Json());
  resolveEverywhere(QStringLiteral("/call?x=") + component, extra ? *extra : Json());
  return 0;
}
