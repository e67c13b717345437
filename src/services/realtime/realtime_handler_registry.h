#pragma once

#include "services/realtime/realtime_handler.h"

#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace tamrix {

// Event type -> ordered listeners. Delivery calls every listener of the type in registration
// order over a copy of the list; a listener that throws is reported and the next one still runs.
class RealtimeHandlerRegistry {
public:
  using ErrorReporter = std::function<void(const QString& type, const QString& error)>;

  void add(const QString& type, RealtimeHandler handler);
  // Removes the first registration of `handler`; a type left without listeners is dropped when
  // `dropEmptyType` is set. Unknown types are ignored.
  void remove(const QString& type, const RealtimeHandler& handler, bool dropEmptyType = true);
  bool contains(const QString& type) const { return _handlers.contains(type); }
  bool hasListeners(const QString& type) const;
  // Every (type, listener) in type order, then registration order.
  std::vector<std::pair<QString, RealtimeHandler>> all() const;
  // True when the type had listeners.
  bool deliver(const QString& type, const Json& payload, const ErrorReporter& onError) const;

private:
  std::map<QString, std::vector<RealtimeHandler>> _handlers;
};

}  // namespace tamrix
