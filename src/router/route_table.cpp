/*
 * Holds the ordered list of routes and finds the one that fits a path. `routes` builds the list on
 * first use; `definition` searches it by id and `match` by path segments, both from top to bottom.
 * A match points into that list, which is never changed afterwards, so the pointer stays valid
 * after the call. Apart from the table, `screenKindName` turns screen kinds into fixed text.
 */
#include "router/route_table.h"

#include <QStringList>
#include <QUrl>

namespace tamrix {

// The results are string literals, so callers must not free them. A new kind needs its own case
// here.
const char* screenKindName(ScreenKind kind) {
  switch (kind) {
    case ScreenKind::splash:
      return "SplashScreen";
    case ScreenKind::login:
      return "LoginScreen";
    case ScreenKind::accountAccess:
      return "AccountAccessScreen";
    case ScreenKind::main:
      return "MainScreen";
    case ScreenKind::onboardingWizard:
      return "OnboardingWizardScreen";
    case ScreenKind::deviceLinkNewDevice:
      return "DeviceLinkNewDeviceScreen";
    case ScreenKind::deviceLinkScan:
      return "DeviceLinkScanScreen";
    case ScreenKind::myBots:
      return "MyBotsScreen";
    case ScreenKind::botProfile:
      return "BotProfileScreen";
    case ScreenKind::oemSetup:
      return "OemSetupScreen";
    case ScreenKind::settingsAccounts:
      return "SettingsAccountsScreen";
    case ScreenKind::serverSelect:
      return "ServerSelectScreen";
    case ScreenKind::devices:
      return "DevicesScreen";
    case ScreenKind::e2eEncryptionSettings:
      return "E2EEncryptionSettingsScreen";
    case ScreenKind::interfaceSettings:
      return "InterfaceSettingsScreen";
    case ScreenKind::callSecuritySettings:
      return "CallSecuritySettingsScreen";
    case ScreenKind::quicSettings:
      return "QuicSettingsScreen";
    case ScreenKind::miniAppsManage:
      return "MiniAppsManageScreen";
    case ScreenKind::contacts:
      return "ContactsScreen";
    case ScreenKind::notesChatBootstrap:
      return "NotesChatBootstrapScreen";
    case ScreenKind::notesChat:
      return "NotesChatScreen";
    case ScreenKind::myQrCode:
      return "MyQrCodeScreen";
    case ScreenKind::call:
      return "CallScreen";
    case ScreenKind::tasksCalendar:
      return "TasksCalendarScreen";
    // The text does not always follow the enumerator: the list is "ChatScreen", the single
    // conversation "ChatConversationScreen".
    case ScreenKind::chatList:
      return "ChatScreen";
    case ScreenKind::chatConversation:
      return "ChatConversationScreen";
    case ScreenKind::routerError:
      return "RouterErrorScreen";
  }
  // Reached only for a value that is no declared enumerator; the caller still gets valid text
  // instead of null.
  return "";
}

// The name is given without the colon of the pattern: "chatId" for `/chat/:chatId`. A name the
// pattern lacks gives none.
std::optional<QString> RouteMatch::pathParameter(const QString& name) const {
  const auto it = pathParameters.constFind(name);
  if (it == pathParameters.constEnd()) return std::nullopt;
  return *it;
}

// Order matters, because `match` returns the first fit: a literal `/chat/new` placed below
// `/chat/:chatId` would never be reached. The fourth value is the fixed page key, which only `/`
// has. The last is true just for `/home` and `/my-qr-code`, the routes that always redirect.
const std::vector<RouteDefinition>& RouteTable::routes() {
  using P = PageTransitionKind;
  static const std::vector<RouteDefinition> table = {
      {RouteId::splash, QStringLiteral("/splash"), P::fade, {}, false},
      {RouteId::login, QStringLiteral("/login"), P::fade, {}, false},
      {RouteId::accountAccess, QStringLiteral("/account-access"), P::fade, {}, false},
      {RouteId::main, QStringLiteral("/"), P::none, QStringLiteral("main_screen"), false},
      {RouteId::onboarding, QStringLiteral("/onboarding"), P::slideFromRight, {}, false},
      {RouteId::deviceLinkNew, QStringLiteral("/device-link/new"), P::slideFromRight, {}, false},
      {RouteId::deviceLinkScan, QStringLiteral("/device-link/scan"), P::slideFromRight, {}, false},
      {RouteId::home, QStringLiteral("/home"), P::none, {}, true},
      {RouteId::settings, QStringLiteral("/settings"), P::none, {}, false},
      {RouteId::myBots, QStringLiteral("/my-bots"), P::slideFromRight, {}, false},
      {RouteId::botProfile, QStringLiteral("/bot/:username"), P::slideFromRight, {}, false},
      {RouteId::oemSetup, QStringLiteral("/oem-setup"), P::liquidGlass, {}, false},
      {RouteId::settingsAccounts, QStringLiteral("/settings/accounts"), P::slideFromRight, {}, false},
      {RouteId::server, QStringLiteral("/server"), P::slideFromRight, {}, false},
      {RouteId::devices, QStringLiteral("/devices"), P::slideFromRight, {}, false},
      {RouteId::settingsE2e, QStringLiteral("/settings/e2e"), P::slideFromRight, {}, false},
      {RouteId::settingsInterface, QStringLiteral("/settings/interface"), P::slideFromRight, {}, false},
      {RouteId::settingsCallsSecurity, QStringLiteral("/settings/calls-security"), P::platformDefault, {}, false},
      {RouteId::settingsQuic, QStringLiteral("/settings/network/quic"), P::slideFromRight, {}, false},
      {RouteId::settingsMiniApps, QStringLiteral("/settings/mini-apps"), P::slideFromRight, {}, false},
      {RouteId::profile, QStringLiteral("/profile"), P::none, {}, false},
      {RouteId::contacts, QStringLiteral("/contacts"), P::liquidGlass, {}, false},
      {RouteId::notes, QStringLiteral("/notes"), P::liquidGlass, {}, false},
      {RouteId::notesLocal, QStringLiteral("/notes/local"), P::liquidGlass, {}, false},
      {RouteId::myQr, QStringLiteral("/my-qr"), P::slideFromRight, {}, false},
      {RouteId::myQrCode, QStringLiteral("/my-qr-code"), P::none, {}, true},
      {RouteId::call, QStringLiteral("/call"), P::liquidGlass, {}, false},
      {RouteId::tasksCalendar, QStringLiteral("/tasks/calendar"), P::liquidGlass, {}, false},
      {RouteId::chat, QStringLiteral("/chat/:chatId"), P::liquidGlass, {}, false},
  };
  return table;
}

// An id without a row falls back to the first one, the splash route, so the reference is always
// valid.
const RouteDefinition& RouteTable::definition(RouteId id) {
  for (const auto& route : routes()) {
    if (route.id == id) return route;
  }
  return routes().front();
}

std::optional<RouteMatch> RouteTable::match(const QString& path) {
  // Empty parts are skipped, so "/" has no segments and fits only the main route, and "/chat//5"
  // reads like "/chat/5".
  const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (const auto& route : routes()) {
    const QStringList pattern = route.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Lengths must agree, so there are no prefix matches: `/settings` does not fit
    // `/settings/accounts`, and `/chat` without an id fits nothing.
    if (pattern.size() != segments.size()) continue;
    RouteMatch match;
    bool ok = true;
    for (qsizetype i = 0; i < pattern.size() && ok; ++i) {
      if (pattern[i].startsWith(QLatin1Char(':'))) {
        // Decoding after the split keeps an escaped slash inside its segment: `/bot/a%2Fb` gives
        // the username "a/b".
        match.pathParameters.insert(pattern[i].mid(1), QUrl::fromPercentEncoding(segments[i].toUtf8()));
      } else {
        // Literal segments are compared case-sensitively and without decoding; the first mismatch
        // ends the loop.
        ok = pattern[i] == segments[i];
      }
    }
    if (!ok) continue;
    match.route = &route;
    // Built from the segments of the path, not from the pattern, so "/chat/5/" gives "/chat/5".
    // The sign-in rule compares this text with its free locations.
    match.matchedLocation = segments.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + segments.join('/');
    return match;
  }
  // The resolver turns this into its "no routes" error.
  return std::nullopt;
}

}  // namespace tamrix
