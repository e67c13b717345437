#pragma once

#include "core/json.h"
#include "models/chat_open_request.h"
#include "navigation/navigation_context.h"
#include "navigation/navigation_intent_mode.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class CallNavigationPort;
class Clock;
class Router;

// The one way the program opens a conversation or the call screen by itself (notification taps,
// the chat list, contacts, shares, the call screen): it decides whether a navigation is needed at
// all, reuses a page that is already on the stack, and otherwise hands the router a location of the
// shape the layout wants, a stacked conversation on narrow windows or the main screen's shell
// location on split ones. It also turns the raw payloads of notifications and deep links into one
// canonical map. All operations are static; the only state is the process-wide record of the last
// chat and call navigations that keeps a double tap from opening a page twice.
class NavigationIntentLayer {
public:
  static constexpr int64_t kChatDuplicateWindowMs = 900;
  static constexpr int64_t kCallDuplicateWindowMs = 1200;

  // How a conversation is opened; what is opened is the request.
  struct ChatOptions {
    NavigationIntentMode mode = NavigationIntentMode::auto_;
    bool force = false;
    bool forceBackToRootOnPop = false;
  };

  // Where the duplicate records take their time from and where the diagnostic lines go (standard
  // error by default). Setting a clock starts the records afresh: times of another clock mean
  // nothing on this one.
  static void setClock(Clock* clock);
  using ConsoleOutput = std::function<void(const QString& line)>;
  static void setConsoleOutput(ConsoleOutput output);

  // True when it navigated or revealed the conversation by popping; false when nothing was to be
  // done (the conversation is shown, or the same request came moments ago).
  // The request's location shows its title, type and scroll-to (blank ones left out); the route's
  // extra map carries the request itself.
  static bool navigateToChat(const NavigationContext& context, const ChatOpenRequest& request,
                             const ChatOptions& options);
  static bool navigateToChat(const NavigationContext& context, const ChatOpenRequest& request);
  // A bare id: the conversation finds its title and members itself.
  static bool navigateToChat(const NavigationContext& context, int64_t chatId, const ChatOptions& options);
  static bool navigateToChat(const NavigationContext& context, int64_t chatId);

  static Json normalizePayload(const Json& payload, const QString& source);
  static std::optional<int64_t> resolveChatId(const Json& payload);
  static std::optional<QString> resolveRoute(const Json& payload);
  static std::optional<QString> resolveEventId(const Json& payload);
  static std::optional<QString> resolveMessageId(const Json& payload);
  static std::optional<int64_t> resolveRecipientUserId(const Json& payload);
  static std::optional<QString> resolveRecipientSlotId(const Json& payload);

  // A window at least 900 wide or with a shortest side of at least 600; false when no size is known.
  static bool isSplitLayout(const NavigationContext& context);
  // The path trimmed; "/?tab=0" for an empty path, a call location or a bare shell chat location.
  static QString normalizeStoredCallReturnPath(const QString& path);

  // Shows "/call" at most once per 1.2 s; reuses a call page on the stack; always pushes on split
  // layouts.
  static bool navigateToCall(const NavigationContext& context, const Json& extra = Json(),
                             NavigationIntentMode mode = NavigationIntentMode::replace);
  // What a press in the call panel calls: a press is the user's own, no repeat of the call's
  // navigations, so the 1.2 s record does not hold it back (it is renewed all the same). True when
  // the call screen is shown afterwards, whether it already was, was revealed or was opened.
  static bool showCallOnRequest(const NavigationContext& context, const Json& extra = Json(),
                                NavigationIntentMode mode = NavigationIntentMode::stack);
  // What chat and contact screens call when the user starts a call: remembers where to return to,
  // starts the call of a `start_call` extra, and opens "/call" only for a call with video (a voice
  // call lives in the native call panel).
  static bool startCall(const NavigationContext& context, const std::function<void(const QString&)>& setReturnPath,
                        NavigationIntentMode mode = NavigationIntentMode::replace, const Json& extra = Json());
  // The location to go to when the call screen closes or the call ends.
  static QString resolveReturnPathAfterCall(const NavigationContext& context, const std::optional<QString>& storedPath,
                                            std::optional<bool> wasSplit);
  static QString resolveReturnPathForLayout(const NavigationContext& context, const QString& path);

private:
  static Router* _router(const NavigationContext& context);
  static bool _tryPopUntilMatching(const NavigationContext& context,
                                   const std::function<bool(const QString&)>& matches);
  static QString _resolveSplitLayoutPath(const QString& path);
  static void _startMacOsCallFromExtra(CallNavigationPort& calls, const Json& extra);
  static bool _isMacOsStartCallExtra(const Json& extra);
  static void _rememberCallNavigation();
  static bool _isRecentDuplicateCallNavigation();
  static bool _openCall(const NavigationContext& context, Router& router, const QString& path, const Json& extra,
                        NavigationIntentMode mode);
  static void _print(const QString& line);
};

}  // namespace tamrix
