#pragma once

#include "core/json.h"
#include "providers/session/router_auth_state.h"
#include "router/call_route_guard.h"
#include "router/navigator_entry.h"
#include "router/route_resolver.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace tamrix {

// The router of one window: the navigator stack of pages built from locations through the route
// table and its redirects. `go` sets the current location and replaces the stack; `push` puts a
// page on top without changing the current location. Pages that keep their key across a `go` are
// kept and only receive their new values (the main screen keeps its state across `/?tab=…`).
class Router : public QObject {
  Q_OBJECT
public:
  Router(RouterAuthState& auth, const QString& initialLocation, CallRouteStateLookup callState = {},
         QObject* parent = nullptr);

  // The location most recently set by `go` (or the initial location), after its redirects.
  QString location() const { return _location; }
  QUrl locationUrl() const { return QUrl(_location); }

  // Every route on the stack, oldest first (routed pages and pageless routes).
  const std::vector<NavigatorEntry>& entries() const { return _entries; }
  // The routed pages only, oldest first: the match list, each with its own location.
  std::vector<NavigatorEntry> matches() const;
  const NavigatorEntry& top() const { return _entries.back(); }

  void go(const QString& location, const Json& extra = Json());
  void push(const QString& location, const Json& extra = Json());
  // A conversation's location with the request it was opened for: its page is built from the
  // request itself, and the location, what the history keeps, is not read back into one.
  void go(const QString& location, const ChatOpenRequest& chat);
  void push(const QString& location, const ChatOpenRequest& chat);
  // Replaces the top route by the page of `location`.
  void pushReplacement(const QString& location, const Json& extra = Json());

  bool canPop() const { return _entries.size() > 1; }
  // Removes the top route; false when only one is left.
  bool pop();
  // Back from a page: pops it, or goes to `fallback` when nothing is below. Queued, so that a page
  // is never removed inside its own signal.
  void popOrGoLater(const QString& fallback);
  void popUntilFirst();

  // A route pushed over the window without a location of its own, named by what it shows
  // ("chat-info", a full-screen viewer's "fullscreen-media"), with the values it is shown with in
  // its `extra`; returns its key for `removeRoute`.
  QString pushPageless(const QString& name, const Json& args = Json());
  bool removeRoute(const QString& key);
  // Pops every route above the top routed page (sheets' pushed pages, viewers); returns how many.
  int popPagelessRoutes();

  // Evaluates the redirects of the stack again (the session changed).
  void refresh();

  void addObserver(NavigatorObserver* observer);
  void removeObserver(NavigatorObserver* observer);

Q_SIGNALS:
  // The stack or the values of one of its pages changed.
  void changed();

private:
  RouteContext _context() const;
  using ChatRequest = std::shared_ptr<const ChatOpenRequest>;
  NavigatorEntry _entryFor(const RouteResolution& resolution, const Json& extra, const QString& pageKey,
                           const ChatRequest& chat) const;
  QString _uniqueKey(const QString& base);
  void _applyGo(const RouteResolution& resolution, const Json& extra, const ChatRequest& chat);
  void _push(const QString& location, const Json& extra, const ChatRequest& chat);

  RouterAuthState& _auth;
  CallRouteStateLookup _callState;
  QString _location;
  std::vector<NavigatorEntry> _entries;
  std::vector<NavigatorObserver*> _observers;
  int _keyCounter = 0;
};

}  // namespace tamrix
