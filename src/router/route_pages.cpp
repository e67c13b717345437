/*
 * Turns a matched route into a page description, drawing on the route's definition, the location,
 * the extra value and the context. `build` first sets the route id, transition and key, then a
 * switch on the id picks the screen and its arguments. The local helpers parse numbers, merge the
 * values of a conversation and read a scanned code. Nothing is stored between calls. The match
 * must carry a route, since `build` dereferences the pointer at once.
 */
#include "router/route_pages.h"

#include "utils/json_text_form.h"

namespace tamrix {

namespace {

// Gives none for text that is missing, empty, not wholly a decimal number or outside 64 bits: " 42
// " reads as 42, "12a" as none.
std::optional<int64_t> parseInteger(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const qlonglong value = text->trimmed().toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return static_cast<int64_t>(value);
}

// Presence decides, not content: an empty `?title=` in the location still wins over a title in the
// extra map.
std::optional<QString> firstOf(const std::optional<QString>& a, const std::optional<QString>& b) { return a ? a : b; }

// A fixed key replaces the caller's. The main route has one, so going from `/?tab=1` to `/?tab=2`
// keeps the same page and only hands it new values.
QString routerPageKey(const RouteDefinition& route, const QString& pageKey) {
  return route.fixedPageKey.isEmpty() ? pageKey : route.fixedPageKey;
}

// The request the route's extra map carries, under what the location shows: its title, type and
// scroll-to, and its back-to-root flags of deep links.
ChatOpenRequest conversationRequest(int64_t chatId, const RouteLocation& location, const Json& extra) {
  ChatOpenRequest request = ChatOpenRequest::fromExtra(chatId, extra);
  // The location's title wins whenever the key is present, even with an empty value; the default
  // text is used only when neither source has a title.
  if (const auto shown = location.queryValue("title"))
    request.title = *shown;
  else if (request.title.isEmpty())
    request.title = QStringLiteral("Чат");
  if (auto type = location.queryValue("type")) request.type = type;
  // Assigned without a condition, unlike the type above: a location lacking `scrollTo` clears
  // whatever the request held.
  request.scrollTo = location.queryValue("scrollTo");
  // The location can only switch this on, never off, and only the exact text "true" counts; a
  // missing key compares as unequal.
  request.backToRoot = request.backToRoot || location.queryValue("forceBackToRoot") == QStringLiteral("true") ||
                       location.queryValue("deepLink") == QStringLiteral("true");
  return request;
}

// A request the program made by itself, as it is; only a chat without a title gets the shown one.
ChatOpenRequest namedRequest(ChatOpenRequest request) {
  if (request.title.trimmed().isEmpty()) request.title = QStringLiteral("Чат");
  return request;
}

// Takes the code either as the bare extra text or under `qr` in a map. Both are trimmed and a
// blank one counts as none, so "  abc " gives "abc" and the screen is never handed an empty code.
std::optional<QString> scanInitialQr(const Json& extra) {
  if (extra.is_string()) {
    const QString text = toQString(extra.get<std::string>()).trimmed();
    if (!text.isEmpty()) return text;
    return std::nullopt;
  }
  if (extra.is_object()) {
    const auto qr = RoutePages::extraText(extra, "qr");
    if (qr && !qr->trimmed().isEmpty()) return qr->trimmed();
  }
  return std::nullopt;
}

}  // namespace

Json RoutePages::extraMap(const Json& extra) { return extra.is_object() ? extra : Json(); }

std::optional<QString> RoutePages::extraText(const Json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return jsonTextForm(*it);
}

// Only the tab and the section are set; the other fields keep their defaults, so no chat, title or
// extra map reaches the main screen this way.
MainScreenArgs RoutePages::settingsMainScreenArgs(const QString& section) {
  MainScreenArgs args;
  args.tab = 3;
  args.section = section;
  return args;
}

// `route` stays unset, which marks the page as the error page, and the caller's key is used as
// given.
PageSpec RoutePages::errorPage(const QString& message, const QString& pageKey) {
  PageSpec page;
  page.screen = ScreenKind::routerError;
  page.transition = PageTransitionKind::none;
  page.pageKey = pageKey;
  page.args = RouterErrorArgs{message};
  return page;
}

PageSpec RoutePages::build(const RouteMatch& match, const RouteLocation& location, const Json& extra,
                           const RouteContext& context, const QString& pageKey, const ChatOpenRequest* chat) {
  const RouteDefinition& route = *match.route;
  PageSpec page;
  page.route = route.id;
  page.transition = route.transition;
  page.pageKey = routerPageKey(route, pageKey);
  // For screens inside a settings section frame. The id names the section, not the path: `/server`
  // sits in "network". The arguments stay `NoPageArgs`, the variant's default.
  const auto section = [&](ScreenKind screen, const char* id) {
    page.screen = screen;
    page.settingsSection = QString::fromLatin1(id);
  };

  // There is no default case, so compiler warnings can point out a new `RouteId` that lacks one.
  // Without a case, its page would keep the initial `routerError` screen.
  switch (route.id) {
    case RouteId::splash:
      page.screen = ScreenKind::splash;
      page.args = SplashPageArgs{location.queryValue("source") == QStringLiteral("account-switch")};
      break;
    case RouteId::login:
      page.screen = ScreenKind::login;
      break;
    case RouteId::accountAccess:
      page.screen = ScreenKind::accountAccess;
      page.args = AccountAccessPageArgs{location.queryValue("reason")};
      break;
    case RouteId::main: {
      const Json map = extraMap(extra);
      MainScreenArgs args;
      // Unreadable numbers count as absent: `/?tab=2&chatId=x` gives tab 2 and no chat.
      args.tab = parseInteger(location.queryValue("tab")).value_or(0);
      args.chatId = parseInteger(location.queryValue("chatId"));
      args.section = location.queryValue("section");
      args.title = firstOf(location.queryValue("title"), extraText(map, "title"));
      args.type = firstOf(location.queryValue("type"), extraText(map, "type"));
      args.scrollTo = location.queryValue("scrollTo");
      args.extra = map;
      // The request is attached only when the location names the same chat. With `/?chatId=7` and
      // a request for chat 8, or with no `chatId` at all, `args.chat` stays empty.
      if (chat && args.chatId == chat->chatId) args.chat = *chat;
      page.screen = ScreenKind::main;
      page.args = std::move(args);
      break;
    }
    case RouteId::onboarding: {
      bool adding = false;
      if (extra.is_object()) {
        const auto it = extra.find("isAddingAccount");
        // The type is checked before the read, because reading a bool from another JSON type
        // throws. The text "true" therefore counts as false.
        adding = it != extra.end() && it->is_boolean() && it->get<bool>();
      }
      page.screen = ScreenKind::onboardingWizard;
      page.args = OnboardingPageArgs{adding};
      break;
    }
    case RouteId::deviceLinkNew:
      page.screen = ScreenKind::deviceLinkNewDevice;
      break;
    case RouteId::deviceLinkScan:
      page.screen = ScreenKind::deviceLinkScan;
      page.args = DeviceLinkScanPageArgs{scanInitialQr(extra)};
      break;
    case RouteId::settings:
      page.screen = ScreenKind::main;
      page.args = settingsMainScreenArgs(location.queryValue("section").value_or(QStringLiteral("account")));
      break;
    case RouteId::profile:
      page.screen = ScreenKind::main;
      page.args = settingsMainScreenArgs(QStringLiteral("profile"));
      break;
    case RouteId::myBots:
      page.screen = ScreenKind::myBots;
      break;
    case RouteId::botProfile:
      page.screen = ScreenKind::botProfile;
      page.args = BotProfilePageArgs{match.pathParameter("username").value_or(QString())};
      break;
    case RouteId::oemSetup:
      page.screen = ScreenKind::oemSetup;
      page.args = OemSetupPageArgs{location.queryValue("source").value_or(QStringLiteral("settings"))};
      break;
    case RouteId::settingsAccounts:
      section(ScreenKind::settingsAccounts, "accounts");
      break;
    case RouteId::server:
      section(ScreenKind::serverSelect, "network");
      break;
    case RouteId::devices:
      section(ScreenKind::devices, "my_devices");
      break;
    case RouteId::settingsE2e:
      section(ScreenKind::e2eEncryptionSettings, "e2e");
      break;
    case RouteId::settingsInterface:
      section(ScreenKind::interfaceSettings, "interface");
      break;
    case RouteId::settingsCallsSecurity:
      section(ScreenKind::callSecuritySettings, "call_security");
      break;
    case RouteId::settingsQuic:
      page.screen = ScreenKind::quicSettings;
      break;
    case RouteId::settingsMiniApps:
      page.screen = ScreenKind::miniAppsManage;
      break;
    case RouteId::contacts:
      page.screen = ScreenKind::contacts;
      break;
    case RouteId::notes:
      page.screen = ScreenKind::notesChatBootstrap;
      break;
    case RouteId::notesLocal:
      page.screen = ScreenKind::notesChat;
      page.args = NotesChatPageArgs{location.queryValue("search")};
      break;
    case RouteId::myQr:
      page.screen = ScreenKind::myQrCode;
      // The account comes from the sign-in snapshot, so the location has no say in whose code is
      // shown.
      page.args = MyQrPageArgs{context.auth.activeAccountId};
      break;
    case RouteId::call:
      page.screen = ScreenKind::call;
      page.args = CallPageArgs{extraMap(extra)};
      break;
    case RouteId::tasksCalendar:
      page.screen = ScreenKind::tasksCalendar;
      break;
    case RouteId::chat: {
      const auto chatId = parseInteger(match.pathParameter("chatId"));
      // A chat id that is not a number leads to the chat list, not to an error: `/chat/abc` shows
      // the list.
      if (!chatId) {
        page.screen = ScreenKind::chatList;
        break;
      }
      page.screen = ScreenKind::chatConversation;
      // The ready request is used only if its id equals the one in the path; otherwise the
      // location and the extra map are read.
      page.args = chat && chat->chatId == *chatId ? namedRequest(*chat)
                                                  : conversationRequest(*chatId, location, extraMap(extra));
      break;
    }
    case RouteId::home:
    case RouteId::myQrCode:
      // Redirect-only routes never reach a page; the resolver always moves on from them.
      return errorPage(QStringLiteral("no page for location: ") + location.toString(), pageKey);
  }
  return page;
}

}  // namespace tamrix
