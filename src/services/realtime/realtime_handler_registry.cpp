/*
 * Keeps listeners in a map from event type to a list in registration order and delivers a payload
 * to one list. Registration and removal change the map, while the queries and delivery only read
 * it. Listeners are matched by shared pointer identity, so removal needs the handle that was
 * added.
 */
#include "services/realtime/realtime_handler_registry.h"

#include <algorithm>
#include <exception>

namespace tamrix {

// Duplicates are kept: a handle added twice runs twice per delivery and needs two removals.
void RealtimeHandlerRegistry::add(const QString& type, RealtimeHandler handler) {
  _handlers[type].push_back(std::move(handler));
}

void RealtimeHandlerRegistry::remove(const QString& type, const RealtimeHandler& handler, bool dropEmptyType) {
  auto it = _handlers.find(type);
  if (it == _handlers.end()) return;
  auto& list = it->second;
  auto found = std::find(list.begin(), list.end(), handler);
  if (found != list.end()) list.erase(found);
  // With `dropEmptyType` false the empty list stays, so `contains` is still true while
  // `hasListeners` is false.
  if (dropEmptyType && list.empty()) _handlers.erase(it);
}

bool RealtimeHandlerRegistry::hasListeners(const QString& type) const {
  auto it = _handlers.find(type);
  return it != _handlers.end() && !it->second.empty();
}

std::vector<std::pair<QString, RealtimeHandler>> RealtimeHandlerRegistry::all() const {
  std::vector<std::pair<QString, RealtimeHandler>> out;
  for (const auto& [type, list] : _handlers) {
    for (const auto& handler : list) out.emplace_back(type, handler);
  }
  return out;
}

bool RealtimeHandlerRegistry::deliver(const QString& type, const Json& payload, const ErrorReporter& onError) const {
  auto it = _handlers.find(type);
  if (it == _handlers.end() || it->second.empty()) return false;
  const std::vector<RealtimeHandler> copy = it->second;
  for (const auto& handler : copy) {
    // Null handles and empty functions are skipped, yet still count towards the true result.
    if (!handler || !*handler) continue;
    try {
      (*handler)(payload);
    } catch (const std::exception& e) {
      if (onError) onError(type, QString::fromUtf8(e.what()));
    } catch (...) {
      if (onError) onError(type, QStringLiteral("unknown error"));
    }
  }
  return true;
}

}  // namespace tamrix
