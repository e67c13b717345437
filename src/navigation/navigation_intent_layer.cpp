/*
 * Turns requests to open a chat or the call screen into router operations, and reads the ids,
 * routes and recipients such requests carry in their JSON payloads. An automatic navigation is
 * first checked against the current location and the last recorded navigation, then tries to pop
 * back to a page already in the stack, and only then pushes or goes to a new location. The records
 * of the last navigations are one process-wide state, so windows share the duplicate windows.
 * startCall saves the way back and starts the call before it hands over to navigateToCall.
 */
#include "navigation/navigation_intent_layer.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/console_writer.h"
#include "logging/log_redactor.h"
#include "navigation/call_navigation_port.h"
#include "navigation/navigation_values.h"
#include "responsive/breakpoints.h"
#include "router/call_route_guard.h"
#include "router/route_location.h"
#include "router/router.h"
#include "utils/tmx_identity_scope.h"

#include <exception>

namespace tamrix {
namespace {

using V = NavigationValues;

// The last chat and call navigations, in the monotonic time of the clock they were taken on.
struct Records {
  // Not owned; null selects the system clock.
  Clock* clock = nullptr;
  std::optional<QString> chatKey;
  int64_t chatAtMs = 0;
  // Empty until a call navigation is recorded, because a zero would look recent to a clock that
  // has just started.
  std::optional<int64_t> callAtMs;
  NavigationIntentLayer::ConsoleOutput console;
};

Records& records() {
  static Records state;
  return state;
}

Clock& clock() { return records().clock ? *records().clock : Clock::system(); }

// Compares with the last recorded chat alone: opening chat 5, then 6, then 5 again in quick
// succession is no duplicate, since 6 has replaced the key. The window is open-ended, so a repeat
// exactly kChatDuplicateWindowMs later goes through.
bool isChatDuplicate(const QString& key) {
  const Records& state = records();
  return state.chatKey == key && clock().monotonicMs() - state.chatAtMs < NavigationIntentLayer::kChatDuplicateWindowMs;
}

void rememberChatNavigation(const QString& key) {
  records().chatKey = key;
  records().chatAtMs = clock().monotonicMs();
}

// Gives the nested target, or a shared null value when it is missing or no object, so callers can
// look up fields without a check of their own. The reference points into the payload and lives no
// longer than it.
const Json& targetMap(const Json& payload) {
  static const Json none;
  const Json* target = V::field(payload, "target");
  return target && target->is_object() ? *target : none;
}

// The current location shows this chat (and the targeted message, when one is).
bool showsMessage(const RouteLocation& current, const std::optional<QString>& messageId) {
  // Without a requested message any scroll position counts as shown; with one, the location has to
  // name that same message in scrollTo.
  return !messageId || current.queryValue(QStringLiteral("scrollTo")) == *messageId;
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

// Times taken on two clocks cannot be compared, so changing the clock also forgets the recorded
// navigations. The console output stays as it was set.
void NavigationIntentLayer::setClock(Clock* clock) {
  Records& state = records();
  state.clock = clock;
  state.chatKey.reset();
  state.chatAtMs = 0;
  state.callAtMs.reset();
}

// An empty function brings back the normal console path in _print.
void NavigationIntentLayer::setConsoleOutput(ConsoleOutput output) { records().console = std::move(output); }

void NavigationIntentLayer::_print(const QString& line) {
  if (records().console) {
    records().console(line);
    return;
  }
  // Console only (not the logging family), but through the redactor like every other line: a
  // route can carry a token in its query.
  ConsoleWriter::line(LogRedactor::redactText(line));
}

// The QPointer reads as null once the router is destroyed, so callers have to test the result.
Router* NavigationIntentLayer::_router(const NavigationContext& context) { return context.router.data(); }

bool NavigationIntentLayer::isSplitLayout(const NavigationContext& context) {
  if (!context.windowSize) return false;
  const std::optional<QSizeF> size = context.windowSize();
  // A size that is missing or invalid counts as the single-pane layout, as does a context without
  // a size callback.
  if (!size || !size->isValid()) return false;
  return Breakpoints::fromSize(*size).isSplit();
}

// Looks for a page whose location matches and uncovers it by popping what lies above. True means
// such a page was found and the caller must not open another one; false leaves the stack
// untouched.
bool NavigationIntentLayer::_tryPopUntilMatching(const NavigationContext& context,
                                                 const std::function<bool(const QString&)>& matches) {
  Router* router = _router(context);
  if (!router) return false;
  const std::vector<NavigatorEntry> entries = router->matches();
  // With one entry there is nothing to pop back to, so the caller goes on to open the location
  // itself.
  if (entries.size() <= 1) return false;
  auto found = entries.rend();
  // Searching from the top finds the nearest match, which closes the fewest pages when several
  // match.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (matches(it->location)) {
      found = it;
      break;
    }
  }
  if (found == entries.rend()) return false;
  if (found == entries.rbegin()) return true;
  // Pop until the found page is on top: a viewer pushed without a location over it goes as well.
  const QString key = found->key;
  // The key identifies the entry itself, which a location could not do if two entries shared it.
  // The loop also ends when the router refuses to pop, so it cannot spin forever.
  while (router->top().key != key) {
    if (!router->pop()) break;
  }
  return true;
}

bool NavigationIntentLayer::navigateToChat(const NavigationContext& context, int64_t chatId,
                                           const ChatOptions& options) {
  ChatOpenRequest request;
  request.chatId = chatId;
  return navigateToChat(context, request, options);
}

bool NavigationIntentLayer::navigateToChat(const NavigationContext& context, int64_t chatId) {
  return navigateToChat(context, chatId, ChatOptions{});
}

bool NavigationIntentLayer::navigateToChat(const NavigationContext& context, const ChatOpenRequest& request) {
  return navigateToChat(context, request, ChatOptions{});
}

// Opens a chat for all the overloads. False means nothing was done: there is no router, the chat
// is already shown, or the same request was just handled. In split layout the chat becomes part of
// the shell location; otherwise it is a page of its own, reached by popping, replacing or pushing.
bool NavigationIntentLayer::navigateToChat(const NavigationContext& context, const ChatOpenRequest& request,
                                           const ChatOptions& options) {
  Router* router = _router(context);
  if (!router) return false;
  const int64_t chatId = request.chatId;
  const QString currentLocation = router->location();
  const RouteLocation current = RouteLocation::parse(currentLocation);
  // Normalised once here, so that the key, the location and the request handed to the page agree
  // on the same values.
  const std::optional<QString> messageId = V::normalizedOptionalString(request.scrollTo);
  const std::optional<QString> title = V::normalizedOptionalString(std::optional<QString>(request.title));
  const std::optional<QString> type = V::normalizedOptionalString(request.type);
  // The page gets the request itself; the location only says what the history shows.
  ChatOpenRequest opened = request;
  opened.title = title.value_or(QString());
  opened.type = type;
  opened.scrollTo = messageId;

  // The message is part of the key: chat 5 gives "chat:5:" and message 12 in it gives "chat:5:12",
  // so jumping to a message right after opening the chat is not taken for a repeat.
  const QString key =
      QStringLiteral("chat:") + QString::number(chatId) + QLatin1Char(':') + messageId.value_or(QString());
  if (isSplitLayout(context)) {
    if (!options.force) {
      // In split layout the chat is open only when a shell path carries it in its chatId query. A
      // chatId that does not parse equals no chat and so does not block the navigation.
      const bool shellPath = current.path() == QLatin1String("/") || current.path() == QLatin1String("/home");
      const auto shownChat = current.queryValue(QStringLiteral("chatId"));
      if (shellPath && shownChat && V::parsePositiveInt(*shownChat) == chatId && showsMessage(current, messageId))
        return false;
      if (isChatDuplicate(key)) return false;
    }
    // Recorded before the router moves, so a repeat raised while it is navigating already counts
    // as a duplicate.
    rememberChatNavigation(key);
    router->go(V::splitChatShellLocation(chatId, messageId, title, type), opened);
    return true;
  }

  // force skips these two checks but not the search for an existing page below.
  if (!options.force) {
    if (V::chatIdOfLocation(currentLocation) == chatId && showsMessage(current, messageId)) return false;
    if (isChatDuplicate(key)) return false;
  }
  if (_tryPopUntilMatching(context,
                           [chatId](const QString& location) { return V::chatIdOfLocation(location) == chatId; })) {
    rememberChatNavigation(key);
    return true;
  }

  NavigationIntentMode mode = options.mode;
  // From one chat to another the page is replaced, so chats do not pile up in the back stack; from
  // elsewhere the chat is stacked on the page the user came from.
  if (mode == NavigationIntentMode::auto_)
    mode = V::isChatLikeLocation(currentLocation) ? NavigationIntentMode::replace : NavigationIntentMode::stack;

  const QString location = V::stackedChatLocation(chatId, messageId, title, type);
  rememberChatNavigation(key);
  // After a replace the previous chat is no longer beneath, so the page is told to lead back to
  // the root. Stacked pages do so only on request.
  if (options.forceBackToRootOnPop || mode == NavigationIntentMode::replace) opened.backToRoot = true;
  if (mode == NavigationIntentMode::replace) {
    if (router->canPop()) router->popUntilFirst();
    router->go(location, opened);
  } else {
    router->push(location, opened);
  }
  return true;
}

// Rewrites a payload into one canonical shape, reading snake_case and camelCase spellings at the
// top level and in target. For example, chat_id "7" and message_id "12" become the type chat_open
// and a target with chatId 7 as a number and messageId "12" as text. Top-level values win over
// those in target, and fields not handled here are dropped.
Json NavigationIntentLayer::normalizePayload(const Json& payload, const QString& source) {
  const Json& target = targetMap(payload);
  const QString sourceText = V::normalizedOptionalString(source).value_or(QStringLiteral("unknown"));
  const std::optional<QString> route = V::firstNonEmptyString({V::field(payload, "route"), V::field(target, "route")});
  // Only the first non-blank candidate counts, even when it is no id and a later one would be.
  const std::optional<QString> chatIdText =
      V::firstNonEmptyString({V::field(payload, "chat_id"), V::field(payload, "chatId"), V::field(target, "chatId"),
                              V::field(target, "chat_id")});
  std::optional<int64_t> chatId;
  if (chatIdText) chatId = V::parsePositiveInt(*chatIdText);
  const std::optional<QString> messageId =
      V::firstNonEmptyString({V::field(payload, "message_id"), V::field(payload, "messageId"),
                              V::field(target, "messageId"), V::field(target, "message_id")});

  Json result = Json::object();
  std::optional<QString> type = V::firstNonEmptyString({V::field(payload, "type")});
  // A given type is kept. Otherwise the call route decides before the chat id, so a /call payload
  // that also names a chat becomes call_open.
  if (!type && route == QLatin1String("/call")) type = QStringLiteral("call_open");
  if (!type && chatId) type = QStringLiteral("chat_open");
  if (type) result["type"] = type->toStdString();
  result["source"] = sourceText.toStdString();

  std::optional<QString> eventId = V::firstNonEmptyString(
      {V::field(payload, "event_id"), V::field(payload, "eventId"), V::field(target, "eventId")});
  // A missing id is composed from source, route, chat and time: source push, route /call and no
  // chat at 1000 ms give "evt_push__call_none_1000". Normalising the result again keeps that id,
  // as event_id is then present.
  if (!eventId) {
    eventId = QStringLiteral("evt_") + sourceText + QLatin1Char('_') +
              (route ? QString(*route).replace(QLatin1Char('/'), QLatin1Char('_')) : QStringLiteral("none")) +
              QLatin1Char('_') + (chatId ? QString::number(*chatId) : QStringLiteral("none")) + QLatin1Char('_') +
              QString::number(clock().nowMs());
  }
  result["event_id"] = eventId->toStdString();

  // target is left out when it would be empty.
  if (route || chatId || messageId) {
    Json canonicalTarget = Json::object();
    if (route) canonicalTarget["route"] = route->toStdString();
    if (chatId) canonicalTarget["chatId"] = *chatId;
    if (messageId) canonicalTarget["messageId"] = messageId->toStdString();
    result["target"] = std::move(canonicalTarget);
  }

  const TmxIdentityScope recipient = TmxIdentityScope::fromRecipientPayload(payload);
  const Json* scopeValue = V::field(payload, "accountScope");
  const TmxIdentityScope scope = scopeValue && scopeValue->is_object() ? TmxIdentityScope::fromAccountScope(*scopeValue)
                                                                       : TmxIdentityScope::empty();
  // The recipient fields win over accountScope, and each id falls back separately, so the slot may
  // come from one and the user from the other.
  std::optional<QString> slotId = recipient.slotId();
  if (!slotId) slotId = scope.slotId();
  std::optional<int64_t> userId = recipient.userId();
  if (!userId) userId = scope.userId();
  // A device id is never carried over.
  if (slotId || userId) result["accountScope"] = TmxIdentityScope(userId, slotId, std::nullopt).toAccountScopePayload();
  return result;
}

// Each candidate that is no positive number gives way to the next: a target chatId of "abc" with a
// chat_id of "7" resolves to 7. That differs from normalizePayload, which settles on the first
// non-blank text.
std::optional<int64_t> NavigationIntentLayer::resolveChatId(const Json& payload) {
  if (const Json* nested = V::field(targetMap(payload), "chatId")) {
    if (auto id = V::parsePositiveInt(*nested)) return id;
  }
  if (const Json* snake = V::field(payload, "chat_id")) {
    if (auto id = V::parsePositiveInt(*snake)) return id;
  }
  if (const Json* camel = V::field(payload, "chatId")) return V::parsePositiveInt(*camel);
  return std::nullopt;
}

// Here the route in target wins over the top-level one, the reverse of normalizePayload. The two
// agree on a normalised payload, whose route is in target alone.
std::optional<QString> NavigationIntentLayer::resolveRoute(const Json& payload) {
  if (auto nested = V::firstNonEmptyString({V::field(targetMap(payload), "route")})) return nested;
  return V::firstNonEmptyString({V::field(payload, "route")});
}

// Reads the top level only and returns nullopt when there is no id, whereas normalizePayload would
// compose one.
std::optional<QString> NavigationIntentLayer::resolveEventId(const Json& payload) {
  return V::firstNonEmptyString({V::field(payload, "event_id"), V::field(payload, "eventId")});
}

std::optional<QString> NavigationIntentLayer::resolveMessageId(const Json& payload) {
  const Json& target = targetMap(payload);
  // Once a target object exists it decides alone: if it has no message id the result is nullopt,
  // even when the top level names one.
  if (target.is_object())
    return V::firstNonEmptyString({V::field(target, "messageId"), V::field(target, "message_id")});
  return V::firstNonEmptyString({V::field(payload, "message_id"), V::field(payload, "messageId")});
}

// accountScope comes first here, and the recipient fields are read when it is absent or has no
// user id.
std::optional<int64_t> NavigationIntentLayer::resolveRecipientUserId(const Json& payload) {
  const Json* scope = V::field(payload, "accountScope");
  if (scope && scope->is_object()) {
    const TmxIdentityScope fromScope = TmxIdentityScope::fromAccountScope(*scope);
    if (fromScope.userId()) return fromScope.userId();
  }
  return TmxIdentityScope::fromRecipientPayload(payload).userId();
}

// Follows the same order as resolveRecipientUserId but is resolved on its own, so a scope with
// only a user id still lets the slot come from the recipient fields.
std::optional<QString> NavigationIntentLayer::resolveRecipientSlotId(const Json& payload) {
  const Json* scope = V::field(payload, "accountScope");
  if (scope && scope->is_object()) {
    const TmxIdentityScope fromScope = TmxIdentityScope::fromAccountScope(*scope);
    if (fromScope.slotId()) return fromScope.slotId();
  }
  return TmxIdentityScope::fromRecipientPayload(payload).slotId();
}

QString NavigationIntentLayer::normalizeStoredCallReturnPath(const QString& path) {
  const QString trimmed = path.trimmed();
  // Returning to the call screen would loop back into a finished call, so it is replaced by the
  // chats tab, as are a blank path and a bare shell chat location.
  if (trimmed.isEmpty() || V::isCallLocation(trimmed) || V::isBareShellChatLocation(trimmed))
    return QStringLiteral("/?tab=0");
  return trimmed;
}

// Calls

void NavigationIntentLayer::_rememberCallNavigation() { records().callAtMs = clock().monotonicMs(); }

// One time stamp serves all calls, whatever their extra. Before the first recorded navigation
// nothing is a duplicate.
bool NavigationIntentLayer::_isRecentDuplicateCallNavigation() {
  const auto& at = records().callAtMs;
  return at && clock().monotonicMs() - *at < kCallDuplicateWindowMs;
}

// The automatic way to the call screen: it does nothing and returns false when the screen is
// already shown or was opened a moment ago. Explicit requests go through showCallOnRequest
// instead.
bool NavigationIntentLayer::navigateToCall(const NavigationContext& context, const Json& extra,
                                           NavigationIntentMode mode) {
  Router* router = _router(context);
  if (!router) return false;
  const QString path = RouteLocation::parse(router->location()).path();
  if (path == QLatin1String("/call")) {
    _print(QStringLiteral("NAV_CALL skip already-on-call currentPath=") + path);
    return false;
  }
  if (_isRecentDuplicateCallNavigation()) {
    _print(QStringLiteral("NAV_CALL skip dedup-window currentPath=") + path + QStringLiteral(" mode=") +
           navigationIntentModeName(mode));
    return false;
  }
  return _openCall(context, *router, path, extra, mode);
}

// An explicit request is not held back by the duplicate window, and a call screen already shown
// counts as success.
bool NavigationIntentLayer::showCallOnRequest(const NavigationContext& context, const Json& extra,
                                              NavigationIntentMode mode) {
  Router* router = _router(context);
  if (!router) return false;
  const QString path = RouteLocation::parse(router->location()).path();
  if (path == QLatin1String("/call")) {
    _print(QStringLiteral("NAV_CALL already-on-call on request currentPath=") + path);
    // Refreshing the time keeps an automatic navigation that follows at once from opening the
    // screen again.
    _rememberCallNavigation();
    return true;
  }
  return _openCall(context, *router, path, extra, mode);
}

// The common last step of both entry points, which have already ruled out that /call is the
// current path. A call page deeper in the stack is uncovered as it is, and extra is not used then.
bool NavigationIntentLayer::_openCall(const NavigationContext& context, Router& router, const QString& path,
                                      const Json& extra, NavigationIntentMode mode) {
  if (_tryPopUntilMatching(context, [](const QString& location) { return V::isCallLocation(location); })) {
    _print(QStringLiteral("NAV_CALL popUntil-existing currentPath=") + path);
    _rememberCallNavigation();
    return true;
  }

  const bool isSplit = isSplitLayout(context);
  try {
    // Set before the route opens, so the flag is already in place when the call screen is built.
    if (CallNavigationPort* calls = context.callService ? context.callService() : nullptr)
      calls->setSplitLayoutFlag(isSplit);
  } catch (...) {
    // Without a call service the flag stays unset; the call screen still opens.
  }
  _rememberCallNavigation();
  // replace is honoured only outside split layout. In split layout, and for the other modes, the
  // call is pushed and the page beneath stays in the stack to return to.
  const bool push = mode != NavigationIntentMode::replace || isSplit;
  _print(QStringLiteral("NAV_CALL ") + (push ? QStringLiteral("push") : QStringLiteral("go")) +
         QStringLiteral(" currentPath=") + path + QStringLiteral(" mode=") + navigationIntentModeName(mode) +
         QStringLiteral(" isSplit=") + boolText(isSplit));
  if (push)
    router.push(QStringLiteral("/call"), extra);
  else
    router.go(QStringLiteral("/call"), extra);
  return true;
}

bool NavigationIntentLayer::_isMacOsStartCallExtra(const Json& extra) {
  const Json* action = V::field(extra, "action");
  // The type test comes first because get<std::string>() throws on any other kind of value.
  return action && action->is_string() && action->get<std::string>() == "start_call";
}

void NavigationIntentLayer::_startMacOsCallFromExtra(CallNavigationPort& calls, const Json& extra) {
  const Json* chatIdValue = V::field(extra, "chatId");
  const std::optional<int64_t> chatId = chatIdValue ? V::parsePositiveInt(*chatIdValue) : std::nullopt;
  // The chat id is the one required value. Without it no call is started, but the caller carries
  // on, since nothing is thrown.
  if (!chatId) {
    _print(QStringLiteral("NAV_CALL macOS skip start: missing chatId"));
    return;
  }
  const QString title =
      V::firstNonEmptyString({V::field(extra, "chatTitle"), V::field(extra, "title"), V::field(extra, "contactName")})
          .value_or(QStringLiteral("Звонок"));
  const std::optional<QString> slotId =
      V::firstNonEmptyString({V::field(extra, "contactSlotId"), V::field(extra, "slotId")});
  const Json* contactUserId = V::field(extra, "contactUserId");
  // A contactUserId that is present and not null is final: if it does not parse, userId is not
  // tried and the member goes without a user id.
  const Json* userIdValue = contactUserId && !contactUserId->is_null() ? contactUserId : V::field(extra, "userId");
  const std::optional<int64_t> userId = userIdValue ? V::parsePositiveInt(*userIdValue) : std::nullopt;
  const std::optional<QString> avatarUrl = V::firstNonEmptyString(
      {V::field(extra, "contactAvatarUrl"), V::field(extra, "avatarUrl"), V::field(extra, "avatar_url")});
  const bool withVideo = CallRouteGuard::isMacOsVideoCallExtra(extra);

  Json members = Json::array();
  // A member needs a slot id. With only a user id known the list stays empty, and the call is
  // identified by its chat.
  if (slotId) {
    Json member = Json::object();
    member["slot_id"] = slotId->toStdString();
    if (userId) member["user_id"] = *userId;
    if (avatarUrl) member["avatar_url"] = avatarUrl->toStdString();
    member["display_name"] = title.toStdString();
    member["name"] = title.toStdString();
    members.push_back(std::move(member));
  }
  calls.startCallFromChat(*chatId, title, members, withVideo, QStringLiteral("direct"));
}

// Stores the way back, starts the call if extra asks for it, and opens /call only when the guard
// allows the in-app surface. The result is then that of navigateToCall, which can be false; on the
// other paths it is true, including after a failure that was caught and printed.
bool NavigationIntentLayer::startCall(const NavigationContext& context,
                                      const std::function<void(const QString&)>& setReturnPath,
                                      NavigationIntentMode mode, const Json& extra) {
  // This comes first because the current location is the place to return to only until the call
  // screen opens. A failure here must not stop the call, so it has its own try block.
  try {
    Router* router = _router(context);
    const QString location = router ? router->location() : QString();
    if (!location.isEmpty() && !V::isCallLocation(location)) {
      const QString stored = normalizeStoredCallReturnPath(location);
      _print(QStringLiteral("CALL_RETURN_PATH store source=startCall raw=") + location + QStringLiteral(" stored=") +
             stored);
      if (setReturnPath) setReturnPath(stored);
    }
  } catch (...) {
    // Without a return path the call screen closes onto the chats tab.
  }

  try {
    CallNavigationPort* calls = context.callService ? context.callService() : nullptr;
    // Caught by the handler below, which prints it; no call is started and no route is opened.
    if (!calls) throw AppException(QStringLiteral("CallService is not available"));
    calls->setSplitLayoutFlag(isSplitLayout(context));
    // Decided before a call is started here: the new call must not open the call screen by itself.
    const bool inAppSurface = CallRouteGuard::shouldAllowMacOsCallRoute(extra, [calls] { return calls; });
    // The route gets this marker instead of extra, because the start request has been carried out
    // here by then.
    const Json openExisting = Json{{"macosOpenExistingCall", true}};
    if (_isMacOsStartCallExtra(extra)) {
      _startMacOsCallFromExtra(*calls, extra);
      if (inAppSurface) {
        _print(QStringLiteral("NAV_CALL macOS video surface -> /call"));
        return navigateToCall(context, openExisting, mode);
      }
    } else if (inAppSurface) {
      _print(QStringLiteral("NAV_CALL macOS active video surface -> /call"));
      return navigateToCall(context, openExisting, mode);
    } else {
      _print(QStringLiteral("NAV_CALL macOS native-panel surface, skip /call route"));
    }
  } catch (const std::exception& error) {
    _print(QStringLiteral("NAV_CALL macOS native start failed: ") + QString::fromUtf8(error.what()));
  } catch (...) {
    _print(QStringLiteral("NAV_CALL macOS native start failed: unknown error"));
  }
  // Reached when navigateToCall was not used. Recording the time here holds back an automatic
  // navigation to /call that the new call may trigger right away.
  _rememberCallNavigation();
  return true;
}

// Rewrites a chat location to the split shell's form and keeps its scrollTo, title and type. Empty
// or unparsable paths and those that name no chat come back unchanged.
QString NavigationIntentLayer::_resolveSplitLayoutPath(const QString& path) {
  if (path.isEmpty() || !QUrl(path, QUrl::TolerantMode).isValid()) return path;
  const std::optional<int64_t> chatId = V::chatIdOfLocation(path);
  if (!chatId) return path;
  const RouteLocation location = RouteLocation::parse(path);
  return V::splitChatShellLocation(*chatId, location.queryValue(QStringLiteral("scrollTo")),
                                   location.queryValue(QStringLiteral("title")),
                                   location.queryValue(QStringLiteral("type")));
}

// Decides where a closing call screen leads. The layout recorded when the call opened wins over
// the present one; without a record the window is measured now. A missing, blank or call path
// leads to the chats tab.
QString NavigationIntentLayer::resolveReturnPathAfterCall(const NavigationContext& context,
                                                          const std::optional<QString>& storedPath,
                                                          std::optional<bool> wasSplit) {
  const QString trimmed = storedPath.value_or(QString()).trimmed();
  if (trimmed.isEmpty() || V::isCallLocation(trimmed)) return QStringLiteral("/?tab=0");
  const bool split = wasSplit ? *wasSplit : isSplitLayout(context);
  const QString path = split ? _resolveSplitLayoutPath(trimmed) : trimmed;
  // Tested on the final path, so a shell location produced by the rewriting is covered as well as
  // one that was stored.
  if (V::isBareShellChatLocation(path)) return QStringLiteral("/?tab=0");
  return path;
}

// Looks at the present layout alone and has no chats tab fallback: outside split layout the path
// is returned as given.
QString NavigationIntentLayer::resolveReturnPathForLayout(const NavigationContext& context, const QString& path) {
  if (path.isEmpty() || !isSplitLayout(context)) return path;
  return _resolveSplitLayoutPath(path);
}

}  // namespace tamrix
