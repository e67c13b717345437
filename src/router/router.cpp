/*
 * Keeps the navigator stack as a vector, bottom entry first. Navigating to a location resolves it
 * against a fresh session snapshot, builds an entry, edits the stack, tells the observers and last
 * emits changed, on which the page host syncs its widgets. The constructor puts in the first
 * entry, and pop and removeRoute refuse to take the last one, so top() has an entry to return.
 * Only _applyGo writes _location; pushes, pops and most replacements leave it as it was.
 */
#include "router/router.h"

#include "router/route_pages.h"

#include <algorithm>

namespace tamrix {

Router::Router(RouterAuthState& auth, const QString& initialLocation, CallRouteStateLookup callState, QObject* parent)
    : QObject(parent), _auth(auth), _callState(std::move(callState)) {
  connect(&_auth.routerRefreshNotifier(), &RouterRefreshNotifier::changed, this, &Router::refresh);
  _applyGo(RouteResolver::resolve(initialLocation, Json(), _context()), Json(), nullptr);
}

RouteContext Router::_context() const { return RouteContext{_auth.routerAuthSnapshot(), _callState}; }

std::vector<NavigatorEntry> Router::matches() const {
  std::vector<NavigatorEntry> result;
  for (const auto& entry : _entries) {
    if (!entry.pageless) result.push_back(entry);
  }
  return result;
}

// Builds an entry without touching the stack. An empty pageKey asks for the default: the matched
// location for a page, the full location for an error page.
NavigatorEntry Router::_entryFor(const RouteResolution& resolution, const Json& extra, const QString& pageKey,
                                 const ChatRequest& chat) const {
  NavigatorEntry entry;
  entry.location = resolution.location.toString();
  entry.extra = extra;
  entry.chat = chat;
  if (resolution.ok()) {
    entry.matchedLocation = resolution.match->matchedLocation;
    entry.page = RoutePages::build(*resolution.match, resolution.location, extra, _context(),
                                   pageKey.isEmpty() ? entry.matchedLocation : pageKey, chat.get());
  } else {
    entry.matchedLocation = resolution.location.path();
    entry.page = RoutePages::errorPage(resolution.error, pageKey.isEmpty() ? entry.location : pageKey);
  }
  // Read back from the page, because the built page may carry another key than the one passed in.
  // Callers that need a unique key overwrite both afterwards.
  entry.key = entry.page.pageKey;
  return entry;
}

// The counter never goes back, so pushing "/a" twice on a new router gives "/a#p1" and "/a#p2",
// and the two pages keep separate widgets.
QString Router::_uniqueKey(const QString& base) { return base + QStringLiteral("#p") + QString::number(++_keyCounter); }

void Router::_applyGo(const RouteResolution& resolution, const Json& extra, const ChatRequest& chat) {
  // Built before the stack is moved away, since extra may refer to an entry of that stack, as it
  // does when refresh calls this.
  NavigatorEntry next = _entryFor(resolution, extra, QString(), chat);
  _location = next.location;
  std::vector<NavigatorEntry> old = std::move(_entries);
  _entries.clear();
  // Only the bottom entry can survive a go. With the same key it counts as the same page with new
  // values, so observers get neither a push nor a removal for it.
  const bool kept = !old.empty() && old.front().key == next.key && !old.front().pageless;
  _entries.push_back(next);
  if (!kept) {
    for (auto* observer : _observers) observer->didPush(_entries.back());
  }
  // Removals are reported from the top down, after the push. The last reverse position is the old
  // bottom entry, which is skipped when kept.
  for (auto it = old.rbegin(); it != old.rend(); ++it) {
    if (kept && it == std::prev(old.rend())) continue;
    for (auto* observer : _observers) observer->didRemove(*it);
  }
  Q_EMIT changed();
}

void Router::go(const QString& location, const Json& extra) {
  _applyGo(RouteResolver::resolve(location, extra, _context()), extra, nullptr);
}

void Router::go(const QString& location, const ChatOpenRequest& chat) {
  _applyGo(RouteResolver::resolve(location, Json(), _context()), Json(), std::make_shared<const ChatOpenRequest>(chat));
}

void Router::push(const QString& location, const Json& extra) { _push(location, extra, nullptr); }

void Router::push(const QString& location, const ChatOpenRequest& chat) {
  _push(location, Json(), std::make_shared<const ChatOpenRequest>(chat));
}

void Router::_push(const QString& location, const Json& extra, const ChatRequest& chat) {
  const RouteResolution resolution = RouteResolver::resolve(location, extra, _context());
  const QString base = resolution.ok() ? resolution.match->matchedLocation : resolution.location.toString();
  const QString key = _uniqueKey(base);
  _entries.push_back(_entryFor(resolution, extra, key, chat));
  // A pushed page is a page of its own, even for a route whose base page has a fixed key.
  _entries.back().key = _entries.back().page.pageKey = key;
  for (auto* observer : _observers) observer->didPush(_entries.back());
  Q_EMIT changed();
}

void Router::pushReplacement(const QString& location, const Json& extra) {
  // With one route left this is a full go, which also moves the current location; with more,
  // location() stays unchanged.
  if (_entries.size() <= 1) {
    go(location, extra);
    return;
  }
  const RouteResolution resolution = RouteResolver::resolve(location, extra, _context());
  const QString base = resolution.ok() ? resolution.match->matchedLocation : resolution.location.toString();
  NavigatorEntry next = _entryFor(resolution, extra, QString(), nullptr);
  next.key = next.page.pageKey = _uniqueKey(base);
  // Copied because the next line overwrites the slot, and observers are given both the new and the
  // old entry.
  const NavigatorEntry old = _entries.back();
  _entries.back() = next;
  for (auto* observer : _observers) observer->didReplace(_entries.back(), old);
  Q_EMIT changed();
}

bool Router::pop() {
  if (!canPop()) return false;
  const NavigatorEntry popped = _entries.back();
  _entries.pop_back();
  for (auto* observer : _observers) observer->didPop(popped);
  Q_EMIT changed();
  return true;
}

// Whether there is something to pop is decided when the queued call runs, not when it is queued.
// With this as the context object, Qt drops the call if the router is destroyed first.
void Router::popOrGoLater(const QString& fallback) {
  QMetaObject::invokeMethod(
      this,
      [this, fallback] {
        if (!pop()) go(fallback);
      },
      Qt::QueuedConnection);
}

void Router::popUntilFirst() {
  while (pop()) {
  }
}

QString Router::pushPageless(const QString& name, const Json& args) {
  NavigatorEntry entry;
  entry.pageless = true;
  entry.name = name;
  entry.extra = args;
  entry.key = _uniqueKey(name);
  // Borrows the location of the route below, so top() still reports where the window is while this
  // route is up.
  entry.location = _entries.back().location;
  entry.matchedLocation = _entries.back().matchedLocation;
  _entries.push_back(entry);
  for (auto* observer : _observers) observer->didPush(_entries.back());
  Q_EMIT changed();
  // Taken from the local entry, since a handler of the signal may already have changed the stack.
  return entry.key;
}

bool Router::removeRoute(const QString& key) {
  if (_entries.size() <= 1) return false;
  // Searches the whole stack, so a route under others can be removed as well.
  const auto it = std::find_if(_entries.begin(), _entries.end(), [&](const auto& e) { return e.key == key; });
  if (it == _entries.end()) return false;
  const NavigatorEntry removed = *it;
  _entries.erase(it);
  for (auto* observer : _observers) observer->didRemove(removed);
  Q_EMIT changed();
  return true;
}

int Router::popPagelessRoutes() {
  int popped = 0;
  // The size test matches canPop, so the pop in the loop takes a route away and the count stays
  // right.
  while (_entries.size() > 1 && _entries.back().pageless) {
    pop();
    ++popped;
  }
  return popped;
}

void Router::refresh() {
  const RouteContext context = _context();
  bool pagesChanged = false;
  for (auto& entry : _entries) {
    if (entry.pageless) continue;
    const RouteResolution resolution = RouteResolver::resolve(entry.location, entry.extra, context);
    if (!resolution.redirects.isEmpty()) {
      // The session no longer allows a page of the stack: leave the stack for where it redirects.
      // The request goes with it only where the redirect leaves the chat's location as it was.
      _applyGo(resolution, entry.extra, resolution.location.toString() == entry.location ? entry.chat : nullptr);
      // The loop cannot go on: _applyGo has replaced the vector it walks.
      return;
    }
    NavigatorEntry rebuilt = _entryFor(resolution, entry.extra, entry.key, entry.chat);
    // A route with a fixed page key would otherwise lose the "#p" key it was pushed with, and the
    // comparison below would see a change that is none.
    rebuilt.page.pageKey = entry.key;
    if (!(rebuilt.page == entry.page)) {
      entry.page = rebuilt.page;
      pagesChanged = true;
    }
  }
  // Emitted once after the loop and only for a real difference, because the page host ends a
  // running transition on each signal.
  if (pagesChanged) Q_EMIT changed();
}

void Router::addObserver(NavigatorObserver* observer) {
  // Null and repeated observers are ignored. The pointers are not owned, so an observer has to be
  // removed before it is destroyed.
  if (observer && std::find(_observers.begin(), _observers.end(), observer) == _observers.end())
    _observers.push_back(observer);
}

void Router::removeObserver(NavigatorObserver* observer) {
  _observers.erase(std::remove(_observers.begin(), _observers.end(), observer), _observers.end());
}

}  // namespace tamrix
